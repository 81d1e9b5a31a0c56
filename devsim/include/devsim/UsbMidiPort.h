// The bulk endpoints of the MIDI streaming interface: event packets queued for the host on the
// IN endpoint (Nak while none wait, then the host is told the endpoint is ready), and every
// packet the host sends on the OUT endpoint recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

#include "devsim/UsbMidiEvents.h"
#include "platform/usb/Wire.h"

namespace devsim {

using platform::usb::WireStatus;

class UsbMidiPort {
public:
    // One OUT transfer as the sink took it: its bytes (none for a zero-length packet) and the bus
    // microframe it arrived in.
    struct OutTransfer {
        std::vector<uint8_t> bytes;
        uint64_t microframe = 0;
        bool ZeroLength() const { return bytes.empty(); }
    };

    UsbMidiPort(uint8_t inEndpoint, uint8_t outEndpoint) : in_(inEndpoint), out_(outEndpoint) {}

    uint8_t InEndpoint() const { return in_; }
    uint8_t OutEndpoint() const { return out_; }

    // MIDI bytes for the host on a cable (encoded into events), or raw event packet bytes.
    // True when the host had been told Nak and must now hear that data is there.
    bool Send(uint8_t cable, std::span<const uint8_t> midiBytes);
    bool SendPackets(std::span<const uint8_t> packets);
    size_t PendingBytes() const { return queue_.size(); }

    // Whole 4-byte packets up to the buffer's size; Nak when nothing waits; Babble when a packet
    // waits but the buffer cannot hold one.
    WireStatus Read(std::span<uint8_t> buffer, size_t* length);
    WireStatus Write(uint64_t microframe, std::span<const uint8_t> data);

    const std::vector<uint8_t>& Received() const { return received_; }
    std::vector<uint8_t> ReceivedBytes(uint8_t cable) const { return usbmidi::BytesOfCable(received_, cable); }
    uint64_t Writes() const { return writes_; }
    const std::vector<OutTransfer>& Transfers() const { return transfers_; }
    void ClearReceived() {
        received_.clear();
        transfers_.clear();
    }

private:
    bool Queue(std::span<const uint8_t> bytes);

    uint8_t in_, out_;
    std::deque<uint8_t> queue_;
    std::map<uint8_t, usbmidi::EventEncoder> encoders_;
    bool hostWaiting_ = false;
    std::vector<uint8_t> received_;
    std::vector<OutTransfer> transfers_;
    uint64_t writes_ = 0;
};

}  // namespace devsim
