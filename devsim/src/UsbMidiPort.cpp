/*
 * Simulates both directions of a USB-MIDI port. Send and SendPackets queue event packets that Read
 * hands to the host, while Write records what the host sends, both as separate transfers with
 * their microframe and as one byte stream. Queue and Read share hostWaiting_, which tells the
 * sender when a refused read is worth retrying.
 */
#include "devsim/UsbMidiPort.h"

#include <algorithm>

namespace devsim {

namespace {
constexpr size_t kPacketBytes = 4;
}

bool UsbMidiPort::Queue(std::span<const uint8_t> bytes) {
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
    // True once after a Nak, and only when a whole packet is there to read; further data gives
    // false until the next Nak.
    const bool notify = hostWaiting_ && queue_.size() >= kPacketBytes;
    if (notify) hostWaiting_ = false;
    return notify;
}

bool UsbMidiPort::Send(uint8_t cable, std::span<const uint8_t> midiBytes) {
    // One encoder per cable lives on between calls, keeping running status and unfinished messages
    // apart.
    auto it = encoders_.try_emplace(cable & 0x0F, cable).first;
    std::vector<uint8_t> bytes;
    for (const auto& p : it->second.Encode(midiBytes)) bytes.insert(bytes.end(), p.begin(), p.end());
    return Queue(bytes);
}

bool UsbMidiPort::SendPackets(std::span<const uint8_t> packets) { return Queue(packets); }

WireStatus UsbMidiPort::Read(std::span<uint8_t> buffer, size_t* length) {
    *length = 0;
    // Only whole packets leave the queue: of 10 bytes, 8 can go and 2 wait for the rest.
    const size_t whole = queue_.size() / kPacketBytes * kPacketBytes;
    if (whole == 0) {
        hostWaiting_ = true;
        return WireStatus::Nak;
    }
    const size_t n = std::min(whole, buffer.size() / kPacketBytes * kPacketBytes);
    // Data is waiting but the buffer cannot take one packet; the queue stays as it is.
    if (n == 0) return WireStatus::Babble;
    std::copy_n(queue_.begin(), n, buffer.begin());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(n));
    *length = n;
    return WireStatus::Ok;
}

WireStatus UsbMidiPort::Write(uint64_t microframe, std::span<const uint8_t> data) {
    ++writes_;
    transfers_.push_back({std::vector<uint8_t>(data.begin(), data.end()), microframe});
    received_.insert(received_.end(), data.begin(), data.end());
    return WireStatus::Ok;
}

}  // namespace devsim
