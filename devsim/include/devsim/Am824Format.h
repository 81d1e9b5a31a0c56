// The isochronous packet as it lies on the wire: a 12-byte header (a device timestamp quadlet
// and the two CIP quadlets) and data blocks of AM824 quadlets. CIP and data quadlets are stored
// least significant byte first: the PCM sample 0x123456 travels as 56 34 12 40. The timestamp
// quadlet is stored most significant byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace devsim::am824 {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kQuadletBytes = 4;

constexpr uint8_t kLabelPcm = 0x40;
constexpr uint8_t kLabelMidi = 0x80;     // + number of MIDI bytes, 0..3
constexpr uint8_t kLabelIdle = 0xCF;
constexpr uint8_t kLabelIec60958Max = 0x3F;  // labels 0x00..0x3F carry IEC 60958 subframes
constexpr uint8_t kEohFormFmt = 0x90;    // byte 11: EOH 1, form 0, FMT 0x10 (AM824)
constexpr uint8_t kFdfNoData = 0xFF;
constexpr uint16_t kSytNoInfo = 0xFFFF;
constexpr uint8_t kSidMask = 0x3F;
constexpr uint32_t kDbsWhenZero = 256;   // a DBS byte of 0 stands for 256 slots

constexpr uint32_t kTicksPerSecond = 24576000;  // the 24.576 MHz cycle-timer clock
constexpr uint32_t kTicksPerMicroframe = 3072;
constexpr uint32_t kMicroframesPerSecond = 8000;
constexpr uint32_t kMaxMidiBytesPerQuadlet = 3;

struct Header {
    std::array<uint8_t, 4> timestamp{};  // bytes 0..3 as sent
    uint8_t dbc = 0;                      // byte 4
    uint8_t fnQpcSph = 0;                 // byte 5: FN, QPC, SPH, reserved; 0
    uint8_t dbs = 0;                      // byte 6
    uint8_t sid = 0;                      // byte 7: bits 6-7 EOH/form 0, bits 0-5 SID
    uint16_t syt = kSytNoInfo;            // bytes 8-9, least significant first
    uint8_t fdf = 0;                      // byte 10
    uint8_t eohFormFmt = kEohFormFmt;     // byte 11

    uint32_t Slots() const { return dbs == 0 ? kDbsWhenZero : dbs; }
};

void StoreQuadlet(uint8_t* at, uint32_t value);  // little-endian
uint32_t LoadQuadlet(const uint8_t* at);

// Sampling-frequency codes of the FDF byte and the SYT interval of each rate.
std::optional<uint8_t> SfcForRate(uint32_t rate);
std::optional<uint32_t> RateForSfc(uint8_t sfc);
uint32_t SytInterval(uint32_t rate);  // 8 below 88200 Hz, 16 up to 96000 Hz, 32 above

// Quadlet values (label in bits 24-31, data in bits 0-23).
uint32_t PcmQuadlet(int32_t sample24);                 // a 24-bit two's-complement sample
uint32_t PcmQuadletFromLeftJustified(int32_t sample);  // bits 8-31 significant
int32_t Sample24(uint32_t quadlet);                    // sign-extended data bits
int32_t LeftJustified(uint32_t quadlet);               // data bits in 8-31, 0 below
uint32_t MidiQuadlet(std::span<const uint8_t> bytes);  // at most 3 bytes
uint32_t IdleQuadlet();
uint8_t Label(uint32_t quadlet);

enum class QuadletKind { Pcm, Midi, Iec60958, Idle, Other };
QuadletKind Classify(uint32_t quadlet);
uint32_t MidiByteCount(uint32_t quadlet);           // 0 unless a MIDI label
uint8_t MidiByte(uint32_t quadlet, uint32_t index);  // index 0..2

// Timestamp quadlet forms. Playback: bits 0-1 of byte 0 = bits 8-9 of the microframe number,
// bit 2 = first microframe of a 1 ms frame, byte 1 = bits 0-7, bytes 2-3 = tick counter.
// Capture: byte 0 carries lead corrections A (bits 5-7) and B (bits 2-4), 0 for none.
std::array<uint8_t, 4> PlaybackTimestamp(uint64_t microframe, uint16_t ticks);
std::array<uint8_t, 4> CaptureTimestamp(uint8_t leadA, uint8_t leadB, uint64_t microframe, uint16_t ticks);

struct PlaybackTimestampFields {
    bool frameStart = false;
    uint16_t microframe = 0;  // 10 bits
    uint16_t ticks = 0;
};
PlaybackTimestampFields DecodePlaybackTimestamp(const std::array<uint8_t, 4>& timestamp);

}  // namespace devsim::am824
