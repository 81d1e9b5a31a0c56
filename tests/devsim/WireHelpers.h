// Small host-side helpers for driving a simulated device directly on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devsim/AudioDevice.h"
#include "devsim/UsbConstants.h"
#include "platform/usb/Wire.h"

namespace devsim::test {

using platform::usb::ControlReply;
using platform::usb::SetupPacket;
using platform::usb::WireHost;
using platform::usb::WireStatus;

// Keeps what the device reports to its host, in the order it arrives, for a test to compare
// afterwards. It answers nothing and drops nothing: an endpoint reported ready twice stands in the
// list twice.
class RecordingHost : public WireHost {
public:
    void EndpointReady(uint8_t endpointAddress) override { ready.push_back(endpointAddress); }
    void DeviceDetached() override { ++detached; }
    void DeviceReattaching(uint64_t awayMicroframes) override { reattaching.push_back(awayMicroframes); }
    std::vector<uint8_t> ready;
    int detached = 0;
    std::vector<uint64_t> reattaching;  // the time away of each detach-attach sequence
};

// The outcome of a control read: the device's reply beside the data, which is already cut to the
// length that the reply gives.
struct InResult {
    ControlReply reply;
    std::vector<uint8_t> data;  // the bytes the device wrote
};

// Runs a control read and sets the direction bit itself, so callers pass only type and recipient.
// The buffer starts out as 0xEE, so a byte the device counts but does not write shows up as 0xEE
// and not as a plausible zero.
inline InResult ControlIn(AudioDevice& dev, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint16_t length) {
    std::vector<uint8_t> buffer(length, 0xEE);
    const SetupPacket s{static_cast<uint8_t>(requestType | usb::kDirectionIn), request, value, index, length};
    InResult r{dev.Control(s, buffer), {}};
    // Needs a reply length no larger than the requested one, as the copy runs to that point in the
    // buffer.
    r.data.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(r.reply.length));
    return r;
}

// Runs a control write and clears the direction bit. The length field is taken from the data, so
// an empty vector makes a request without a data stage; it has 16 bits and limits the data to
// 65535 bytes.
inline ControlReply ControlOut(AudioDevice& dev, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               std::vector<uint8_t> data = {}) {
    const SetupPacket s{static_cast<uint8_t>(requestType & ~usb::kDirectionIn), request, value, index,
                        static_cast<uint16_t>(data.size())};
    return dev.Control(s, data);
}

inline InResult GetDescriptor(AudioDevice& dev, uint8_t type, uint8_t index, uint16_t length, uint16_t language = 0) {
    // The descriptor type goes into the high byte of the value and the index into the low one:
    // type 2, index 0 gives 0x0200. The language travels in the request's index field.
    return ControlIn(dev, usb::kTypeStandard | usb::kRecipientDevice, usb::kGetDescriptor,
                     static_cast<uint16_t>(type << 8 | index), language, length);
}

// Reads the configuration in two steps, as a host does: first its 9-byte header, then the total
// length found there, which covers the interfaces and endpoints as well. The first read must bring
// at least four bytes.
inline std::vector<uint8_t> FullConfiguration(AudioDevice& dev) {
    auto head = GetDescriptor(dev, usb::kDescConfiguration, 0, 9);
    // The total length is little-endian in bytes 2 and 3.
    const uint16_t total = static_cast<uint16_t>(head.data[2] | head.data[3] << 8);
    return GetDescriptor(dev, usb::kDescConfiguration, 0, total).data;
}

inline ControlReply SetConfiguration(AudioDevice& dev, uint8_t value = 1) {
    return ControlOut(dev, usb::kTypeStandard | usb::kRecipientDevice, usb::kSetConfiguration, value, 0);
}

inline ControlReply SetInterface(AudioDevice& dev, uint8_t number, uint8_t alternate) {
    // The order turns round here: the alternate goes into the value field and the interface number
    // into the index field.
    return ControlOut(dev, usb::kTypeStandard | usb::kRecipientInterface, usb::kSetInterface, alternate, number);
}

constexpr uint8_t kClassInterface = usb::kTypeClass | usb::kRecipientInterface;

// Index field of a class request: entity in the high byte, interface in the low one. Entity 0x05
// on interface 0 gives 0x0500.
inline uint16_t EntityIndex(uint8_t entity, uint8_t interfaceNumber = 0) {
    return static_cast<uint16_t>(entity << 8 | interfaceNumber);
}

// The caller names the request, so this reads current values as well as ranges; Uac2Set always
// writes the current value. Both put the control selector above the channel in the value field.
inline InResult Uac2Get(AudioDevice& dev, uint8_t request, uint8_t entity, uint8_t selector, uint8_t channel,
                        uint16_t length) {
    return ControlIn(dev, kClassInterface, request, static_cast<uint16_t>(selector << 8 | channel), EntityIndex(entity),
                     length);
}

inline ControlReply Uac2Set(AudioDevice& dev, uint8_t entity, uint8_t selector, uint8_t channel,
                            std::vector<uint8_t> data) {
    return ControlOut(dev, kClassInterface, uac2::kCur, static_cast<uint16_t>(selector << 8 | channel),
                      EntityIndex(entity), std::move(data));
}

// Lowest byte first, as USB sends it: 44100 is 0xAC44 and becomes 44 AC 00 00.
inline std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}
inline uint32_t ReadLe32(const std::vector<uint8_t>& d, size_t at) {
    // Each byte is widened to 32 bits unsigned before its shift, because a byte of 0x80 or more
    // shifted by 24 does not fit an int. The caller makes sure that four bytes follow `at`.
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 | static_cast<uint32_t>(d[at + 2]) << 16 |
           static_cast<uint32_t>(d[at + 3]) << 24;
}
inline uint16_t ReadLe16(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

// Descriptors of a configuration as (offset, bytes), walked by bLength; stops at a bLength of 0
// or a descriptor that runs past the end.
struct Desc {
    size_t offset;
    std::vector<uint8_t> bytes;
    // Reads the second byte without a check, which holds for descriptors from Walk because it
    // accepts none shorter than two bytes.
    uint8_t type() const { return bytes[1]; }
    uint8_t subtype() const { return bytes.size() > 2 ? bytes[2] : 0; }
};

inline std::vector<Desc> Walk(const std::vector<uint8_t>& config) {
    std::vector<Desc> out;
    size_t at = 0;
    while (at + 2 <= config.size()) {
        const uint8_t len = config[at];
        // A length of 0 would keep the loop on the same spot and a length of 1 leaves no type
        // byte. What was found up to here is still returned, so a test can tell a cut-off walk by
        // its last offset and length.
        if (len < 2 || at + len > config.size()) break;
        out.push_back({at, std::vector<uint8_t>(config.begin() + static_cast<ptrdiff_t>(at),
                                                config.begin() + static_cast<ptrdiff_t>(at + len))});
        at += len;
    }
    return out;
}

// A configured device with the streaming interfaces of both directions on an alternate.
inline void Stream(AudioDevice& dev, uint8_t playbackInterface, uint8_t captureInterface, uint8_t alternate) {
    // The configuration has to come first: interfaces can be selected only on a configured device,
    // and configuring puts them back to alternate 0. The replies are not checked here.
    SetConfiguration(dev);
    SetInterface(dev, playbackInterface, alternate);
    SetInterface(dev, captureInterface, alternate);
}

}  // namespace devsim::test
