/*
 * Packs and unpacks IEC 60958 subframes as 32-bit quadlets, a label byte above 24 data bits.
 * FrameWriter adds preambles and channel status bits frame by frame through Encode. FrameReader
 * decodes pairs, follows the block structure, counts errors and keeps the last complete channel
 * status block of both channels.
 */
#include "devsim/Iec60958.h"

#include <bit>

namespace devsim::iec60958 {

namespace {
constexpr uint32_t kDataMask = 0x00FFFFFF;
constexpr uint8_t kV = 0x01, kU = 0x02, kC = 0x04, kP = 0x08;
constexpr uint32_t kPacShift = 4;
constexpr uint8_t kNonIecBits = 0xC0;

// Parity covers data, V, U and C but not the preamble. Encode sets P when the count is odd, so
// data 0x000001 without flags gets P and 0x000003 does not.
bool OddBits(const Subframe& s) {
    const int bits = std::popcount(s.data & kDataMask) + s.validity + s.user + s.channelStatus;
    return (bits & 1) != 0;
}
}  // namespace

uint32_t Encode(const Subframe& s) {
    uint8_t label = static_cast<uint8_t>(static_cast<uint8_t>(s.preamble) << kPacShift);
    if (s.validity) label |= kV;
    if (s.user) label |= kU;
    if (s.channelStatus) label |= kC;
    if (OddBits(s)) label |= kP;
    return static_cast<uint32_t>(label) << 24 | (s.data & kDataMask);
}

std::optional<Decoded> Decode(uint32_t quadlet) {
    const uint8_t label = static_cast<uint8_t>(quadlet >> 24);
    // A label with either top bit set yields no subframe. Wrong parity still decodes and is
    // reported in parityOk.
    if (label & kNonIecBits) return std::nullopt;
    Decoded d;
    d.subframe.data = quadlet & kDataMask;
    d.subframe.validity = label & kV;
    d.subframe.user = label & kU;
    d.subframe.channelStatus = label & kC;
    d.subframe.preamble = static_cast<Preamble>((label >> kPacShift) & 0x03);
    d.parity = label & kP;
    d.parityOk = d.parity == OddBits(d.subframe);
    return d;
}

std::pair<uint32_t, uint32_t> FrameWriter::Frame(uint32_t dataA, uint32_t dataB, bool valid) {
    Subframe a{dataA, valid, false, a_.bits[frame_], frame_ == 0 ? Preamble::B : Preamble::M};
    Subframe b{dataB, valid, false, b_.bits[frame_], Preamble::W};
    frame_ = (frame_ + 1) % kFramesPerBlock;
    return {Encode(a), Encode(b)};
}

std::pair<uint32_t, uint32_t> FrameWriter::Frame16(uint16_t sampleA, uint16_t sampleB, bool valid) {
    return Frame(static_cast<uint32_t>(sampleA) << 8, static_cast<uint32_t>(sampleB) << 8, valid);
}

void FrameReader::Feed(uint32_t quadletA, uint32_t quadletB) {
    ++frames_;
    const auto a = Decode(quadletA);
    const auto b = Decode(quadletB);
    if (!a || !b) {
        ++notIec_;
        return;
    }
    if (!a->parityOk) ++parityErrors_;
    if (!b->parityOk) ++parityErrors_;
    const bool blockStart = a->subframe.preamble == Preamble::B;
    if (b->subframe.preamble != Preamble::W) ++preambleErrors_;
    if (!locked_) {
        // Until the first B preamble the position in the block is unknown, so channel status bits
        // are not stored.
        if (!blockStart) {
            if (a->subframe.preamble != Preamble::M) ++preambleErrors_;
            return;
        }
        locked_ = true;
        index_ = 0;
    } else if (blockStart != (index_ == 0) || (!blockStart && a->subframe.preamble != Preamble::M)) {
        // Reached when B comes at an index other than 0, when it is missing at 0, or when A
        // carries neither B nor M.
        ++preambleErrors_;
        if (blockStart) index_ = 0;  // follow the sender's block
    }
    curA_.bits[index_] = a->subframe.channelStatus;
    curB_.bits[index_] = b->subframe.channelStatus;
    if (++index_ == kFramesPerBlock) {
        index_ = 0;
        // Copied only when full, so a block cut short by an early B does not replace the last one.
        doneA_ = curA_;
        doneB_ = curB_;
        ++blocks_;
    }
}

}  // namespace devsim::iec60958
