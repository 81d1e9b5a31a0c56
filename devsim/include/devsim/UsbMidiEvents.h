// USB-MIDI event packets: 4 bytes, byte 0 = cable << 4 | code index number (CIN), bytes 1-3
// the MIDI bytes the CIN says. The encoder splits a MIDI byte stream of one cable into events
// (running status, system common, SysEx in threes, real-time bytes in between).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace devsim::usbmidi {

using EventPacket = std::array<uint8_t, 4>;

uint32_t BytesForCin(uint8_t cin);  // 0 for CIN 0 and 1 (reserved)

class EventEncoder {
public:
    explicit EventEncoder(uint8_t cable) : cable_(cable & 0x0F) {}
    // Events completed by these bytes; an unfinished message waits for the next call.
    std::vector<EventPacket> Encode(std::span<const uint8_t> bytes);

private:
    void Emit(std::vector<EventPacket>& out, uint8_t cin, std::span<const uint8_t> bytes);
    void Byte(std::vector<EventPacket>& out, uint8_t b);

    uint8_t cable_;
    uint8_t running_ = 0;  // channel status for running status, 0 = none
    bool sysex_ = false;
    std::vector<uint8_t> pending_;
    uint32_t needed_ = 0;  // bytes that complete the pending message
};

// The MIDI bytes that packets carry for one cable, in order; a trailing part under 4 bytes and
// packets of CIN 0 or 1 carry none.
std::vector<uint8_t> BytesOfCable(std::span<const uint8_t> packets, uint8_t cable);

}  // namespace devsim::usbmidi
