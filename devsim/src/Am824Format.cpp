/*
 * Packs and unpacks the 32-bit quadlets of AM824 streams and the four timestamp bytes of a packet.
 * A quadlet holds its label in bits 24-31 and its data in the 24 bits below. The sample readers
 * mask the label away without checking it, so a caller that cares about the kind asks Classify
 * first. The functions keep no state.
 */
#include "devsim/Am824Format.h"

namespace devsim::am824 {

namespace {
struct RateCode {
    uint32_t rate;
    uint8_t sfc;
};
constexpr RateCode kRateCodes[] = {
    {32000, 0}, {44100, 1}, {48000, 2}, {88200, 3}, {96000, 4}, {176400, 5}, {192000, 6},
};
constexpr uint32_t kDataMask = 0x00FFFFFF;
constexpr int32_t kSignBit = 0x00800000;
constexpr uint8_t kFrameStartFlag = 0x04;
constexpr uint32_t kMicroframesPerFrame = 8;
}  // namespace

void StoreQuadlet(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t LoadQuadlet(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

std::optional<uint8_t> SfcForRate(uint32_t rate) {
    for (const auto& c : kRateCodes)
        if (c.rate == rate) return c.sfc;
    return std::nullopt;
}

std::optional<uint32_t> RateForSfc(uint8_t sfc) {
    for (const auto& c : kRateCodes)
        if (c.sfc == sfc) return c.rate;
    return std::nullopt;
}

// The rate is not checked against the table: 48000 gives 8, 88200 gives 16 and 176400 gives 32,
// but 0 also gives 8.
uint32_t SytInterval(uint32_t rate) {
    if (rate < 88200) return 8;
    if (rate <= 96000) return 16;
    return 32;
}

uint32_t PcmQuadlet(int32_t sample24) {
    return static_cast<uint32_t>(kLabelPcm) << 24 | (static_cast<uint32_t>(sample24) & kDataMask);
}

// The shift is done unsigned, so a negative sample brings no sign bits into the label; the low 8
// bits are dropped.
uint32_t PcmQuadletFromLeftJustified(int32_t sample) {
    return static_cast<uint32_t>(kLabelPcm) << 24 | (static_cast<uint32_t>(sample) >> 8);
}

int32_t Sample24(uint32_t quadlet) {
    const int32_t data = static_cast<int32_t>(quadlet & kDataMask);
    // Subtracts 2^24 when bit 23 is set: 0xFFFFFF becomes 16777215 - 16777216 = -1.
    return (data & kSignBit) ? data - 2 * kSignBit : data;
}

int32_t LeftJustified(uint32_t quadlet) { return static_cast<int32_t>((quadlet & kDataMask) << 8); }

uint32_t MidiQuadlet(std::span<const uint8_t> bytes) {
    const uint32_t n = static_cast<uint32_t>(bytes.size() > kMaxMidiBytesPerQuadlet ? kMaxMidiBytesPerQuadlet : bytes.size());
    uint32_t q = static_cast<uint32_t>(kLabelMidi + n) << 24;
    // The first byte goes to bits 16-23 and unused positions stay 0: 0x90 0x3C gives the data
    // 0x903C00.
    for (uint32_t i = 0; i < n; ++i) q |= static_cast<uint32_t>(bytes[i]) << (16 - 8 * i);
    return q;
}

uint32_t IdleQuadlet() { return static_cast<uint32_t>(kLabelIdle) << 24; }

uint8_t Label(uint32_t quadlet) { return static_cast<uint8_t>(quadlet >> 24); }

QuadletKind Classify(uint32_t quadlet) {
    const uint8_t label = Label(quadlet);
    if (label == kLabelPcm) return QuadletKind::Pcm;
    if ((label & 0xFC) == kLabelMidi) return QuadletKind::Midi;
    if (label == kLabelIdle) return QuadletKind::Idle;
    // This is a bare upper bound, so the labels with a meaning of their own must be tested before
    // it.
    if (label <= kLabelIec60958Max) return QuadletKind::Iec60958;
    return QuadletKind::Other;
}

uint32_t MidiByteCount(uint32_t quadlet) {
    return Classify(quadlet) == QuadletKind::Midi ? Label(quadlet) & 0x03u : 0;
}

uint8_t MidiByte(uint32_t quadlet, uint32_t index) {
    return index < kMaxMidiBytesPerQuadlet ? static_cast<uint8_t>(quadlet >> (16 - 8 * index)) : 0;
}

// Bytes 0 and 1 hold the microframe modulo 1024, and the ticks follow high byte first. Microframe
// 1000 (0x3E8) is divisible by 8, so its bytes begin 0x07 0xE8.
std::array<uint8_t, 4> PlaybackTimestamp(uint64_t microframe, uint16_t ticks) {
    const uint8_t frameStart = (microframe % kMicroframesPerFrame) == 0 ? kFrameStartFlag : 0;
    return {static_cast<uint8_t>(((microframe >> 8) & 0x03) | frameStart), static_cast<uint8_t>(microframe),
            static_cast<uint8_t>(ticks >> 8), static_cast<uint8_t>(ticks)};
}

// The leads take the top six bits of byte 0 (2 and 3 give 0x4C), so just the low 8 bits of the
// microframe are kept.
std::array<uint8_t, 4> CaptureTimestamp(uint8_t leadA, uint8_t leadB, uint64_t microframe, uint16_t ticks) {
    return {static_cast<uint8_t>((leadA & 0x07) << 5 | (leadB & 0x07) << 2), static_cast<uint8_t>(microframe),
            static_cast<uint8_t>(ticks >> 8), static_cast<uint8_t>(ticks)};
}

PlaybackTimestampFields DecodePlaybackTimestamp(const std::array<uint8_t, 4>& t) {
    return {(t[0] & kFrameStartFlag) != 0, static_cast<uint16_t>((t[0] & 0x03) << 8 | t[1]),
            static_cast<uint16_t>(t[2] << 8 | t[3])};
}

}  // namespace devsim::am824
