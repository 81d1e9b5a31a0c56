// What travels between the host controller and a device plugged into a port: setup packets,
// control data, isochronous and bulk packets, bus resets. A simulated device implements
// WireDevice; the host controller implements WireHost. Nothing above the wire is visible here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::usb {

enum class WireStatus : uint8_t {
    Ok,
    Stall,       // the endpoint answered STALL
    Nak,         // bulk/interrupt: no data now (the host retries when the device says it is ready)
    DataError,   // CRC or bit-stuff error, a damaged packet
    Babble,      // the device sent more than the host asked for
    NoResponse,  // the device did not answer (time-out on the bus)
    DeviceGone,  // the device has left the bus
};

struct SetupPacket {
    uint8_t bmRequestType;  // bit 7: 1 = device to host; bits 6..5: type; bits 4..0: recipient
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

struct ControlReply {
    WireStatus status = WireStatus::Ok;
    size_t length = 0;  // IN: bytes the device wrote into the data stage; OUT: bytes it took
};

constexpr ControlReply kStall{WireStatus::Stall, 0};

class WireHost {
public:
    virtual ~WireHost() = default;
    // A bulk or interrupt IN endpoint that answered Nak has data now.
    virtual void EndpointReady(uint8_t endpointAddress) = 0;
    // The device left the bus (unplugged or vanished).
    virtual void DeviceDetached() = 0;
    // The device dropped off the bus by itself and attaches again `awayMicroframes` later (the
    // detach-attach sequence of a device that restarts on its own, such as one that detaches
    // itself into its DFU firmware): the hub reports the disconnect, then the new connect.
    virtual void DeviceReattaching(uint64_t awayMicroframes) = 0;
};

class WireDevice {
public:
    virtual ~WireDevice() = default;

    // Called when the device is plugged into a port (host) and unplugged (null).
    virtual void Connect(WireHost* host) = 0;
    virtual bool IsHighSpeed() const = 0;
    // A bus reset (also a port cycle): the device returns to its default, unconfigured state.
    virtual void BusReset() = 0;

    // A control transfer on endpoint 0. `data` is the data stage: wLength bytes; for a request
    // from device to host the device writes into it.
    virtual ControlReply Control(const SetupPacket& setup, std::span<uint8_t> data) = 0;

    // One isochronous packet of an IN endpoint in the given bus microframe (125 us units since
    // the bus started); the device writes at most buffer.size() bytes and sets *length.
    virtual WireStatus IsoIn(uint8_t endpointAddress, uint64_t microframe, std::span<uint8_t> buffer,
                             size_t* length) = 0;
    // One isochronous packet to an OUT endpoint in the given microframe.
    virtual WireStatus IsoOut(uint8_t endpointAddress, uint64_t microframe, std::span<const uint8_t> data) = 0;

    // Bulk and interrupt transfers; an IN endpoint without data answers Nak and later calls
    // WireHost::EndpointReady. An OUT transfer arrives whole in the microframe it is sent in
    // (empty: a zero-length packet).
    virtual WireStatus BulkIn(uint8_t endpointAddress, std::span<uint8_t> buffer, size_t* length) = 0;
    virtual WireStatus BulkOut(uint8_t endpointAddress, uint64_t microframe, std::span<const uint8_t> data) = 0;
};

}  // namespace platform::usb
