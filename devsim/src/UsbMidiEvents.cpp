/*
 * Converts between a MIDI byte stream and four-byte USB-MIDI event packets. EventEncoder takes one
 * byte at a time and gathers a message in pending_ until it can be emitted; that state outlives a
 * call to Encode, so a message may be split over several calls. BytesOfCable goes the other way
 * and uses BytesForCin to leave out the padding.
 */
#include "devsim/UsbMidiEvents.h"

namespace devsim::usbmidi {

namespace {
constexpr uint8_t kCinTwoByteCommon = 0x2, kCinThreeByteCommon = 0x3, kCinSysexContinue = 0x4;
constexpr uint8_t kCinSysexEnd1 = 0x5, kCinSysexEnd2 = 0x6, kCinSysexEnd3 = 0x7, kCinSingleByte = 0xF;
constexpr uint8_t kSysexStart = 0xF0, kSysexEnd = 0xF7, kRealTimeFirst = 0xF8;
constexpr uint8_t kTimeCode = 0xF1, kSongPosition = 0xF2, kSongSelect = 0xF3, kTuneRequest = 0xF6;
constexpr size_t kPacketBytes = 4;
}  // namespace

uint32_t BytesForCin(uint8_t cin) {
    switch (cin & 0x0F) {
        case 0x2: case 0x6: case 0xC: case 0xD: return 2;
        case 0x3: case 0x4: case 0x7: case 0x8: case 0x9: case 0xA: case 0xB: case 0xE: return 3;
        case 0x5: case 0xF: return 1;
        default: return 0;
    }
}

void EventEncoder::Emit(std::vector<EventPacket>& out, uint8_t cin, std::span<const uint8_t> bytes) {
    // The first byte holds the cable above the code index number: cable 2 with 0x9 gives 0x29.
    // Unused data bytes stay zero.
    EventPacket p{static_cast<uint8_t>(cable_ << 4 | cin), 0, 0, 0};
    for (size_t i = 0; i < bytes.size() && i < 3; ++i) p[i + 1] = bytes[i];
    out.push_back(p);
}

void EventEncoder::Byte(std::vector<EventPacket>& out, uint8_t b) {
    // Returning before any state is touched lets the interrupted message or SysEx carry on
    // afterwards.
    if (b >= kRealTimeFirst) {  // real-time bytes may sit inside any message
        Emit(out, kCinSingleByte, std::span<const uint8_t>(&b, 1));
        return;
    }
    if (b == kSysexEnd && sysex_) {
        pending_.push_back(b);
        // At most two bytes wait here, because a third is sent at once. F0 01 02 03 F7 becomes F0
        // 01 02 with code 0x4, then 03 F7 with code 0x6.
        const uint8_t cin = pending_.size() == 1 ? kCinSysexEnd1 : pending_.size() == 2 ? kCinSysexEnd2 : kCinSysexEnd3;
        Emit(out, cin, pending_);
        pending_.clear();
        sysex_ = false;
        return;
    }
    if (b & 0x80) {
        // A new status byte abandons an unfinished message or SysEx; its bytes not yet sent are
        // dropped.
        pending_.clear();
        sysex_ = false;
        needed_ = 0;
        if (b == kSysexStart) {
            sysex_ = true;
            // SysEx and system common messages end running status, so later data bytes do not
            // revive an old channel message.
            running_ = 0;
            pending_.push_back(b);
        } else if (b < kSysexStart) {
            running_ = b;
            pending_.push_back(b);
            needed_ = ((b >> 4) == 0xC || (b >> 4) == 0xD) ? 2 : 3;
        } else {
            running_ = 0;
            if (b == kTimeCode || b == kSongSelect) {
                pending_.push_back(b);
                needed_ = 2;
            } else if (b == kSongPosition) {
                pending_.push_back(b);
                needed_ = 3;
            } else {  // tune request, undefined status bytes, a stray end of SysEx
                // Code 0x5 serves both a SysEx ending with one byte and a one-byte system common
                // message.
                Emit(out, b == kTuneRequest ? kCinSysexEnd1 : kCinSingleByte, std::span<const uint8_t>(&b, 1));
            }
        }
        return;
    }
    if (sysex_) {
        pending_.push_back(b);
        if (pending_.size() == 3) {
            Emit(out, kCinSysexContinue, pending_);
            pending_.clear();
        }
        return;
    }
    // Running status: the omitted status byte is put back, as each packet needs its own. 90 3C 40
    // 3E 40 gives 90 3C 40 and 90 3E 40.
    if (pending_.empty() && running_) {
        pending_.push_back(running_);
        needed_ = ((running_ >> 4) == 0xC || (running_ >> 4) == 0xD) ? 2 : 3;
    }
    if (pending_.empty()) {  // a data byte outside any message
        Emit(out, kCinSingleByte, std::span<const uint8_t>(&b, 1));
        return;
    }
    pending_.push_back(b);
    if (pending_.size() == needed_) {
        const uint8_t status = pending_[0];
        uint8_t cin;
        // For channel messages the code is the upper half of the status byte: 0x93 gives 0x9.
        if (status < kSysexStart) cin = status >> 4;
        else cin = needed_ == 2 ? kCinTwoByteCommon : kCinThreeByteCommon;
        Emit(out, cin, pending_);
        pending_.clear();
    }
}

std::vector<EventPacket> EventEncoder::Encode(std::span<const uint8_t> bytes) {
    std::vector<EventPacket> out;
    for (uint8_t b : bytes) Byte(out, b);
    return out;
}

std::vector<uint8_t> BytesOfCable(std::span<const uint8_t> packets, uint8_t cable) {
    std::vector<uint8_t> out;
    // An incomplete packet at the end is ignored.
    for (size_t i = 0; i + kPacketBytes <= packets.size(); i += kPacketBytes) {
        if ((packets[i] >> 4) != (cable & 0x0F)) continue;
        // Codes 0x0 and 0x1 yield no bytes, so such packets vanish from the stream.
        const uint32_t n = BytesForCin(packets[i] & 0x0F);
        for (uint32_t k = 0; k < n; ++k) out.push_back(packets[i + 1 + k]);
    }
    return out;
}

}  // namespace devsim::usbmidi
