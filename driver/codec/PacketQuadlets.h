// The packet as the codec sees it: the bytes as they travel on the wire, read and written as
// little-endian 32-bit words in place (no pass of their own turns them round).
// - A data quadlet of wire bytes b0 b1 b2 b3 is the word b3 << 24 | ... | b0: the label in bits
//   24-31 and the 24 data bits below it, as IEC 61883 has them. A PCM sample sits there with its
//   least significant byte first, so the left-justified sample is the word shifted left by 8, and
//   a sample goes out as its top 24 bits below the label.
// - The header quadlets are read and written in host form, the four bytes reversed:
//   b0 << 24 | b1 << 16 | b2 << 8 | b3:
//   - timestamp: frame-start flag bit 26, microframe number bits 16-25, tick counter bits 0-15;
//   - CIP quadlet 0: DBC bits 24-31, FN/QPC/SPH/reserved bits 16-23, DBS bits 8-15, SID bits 0-7;
//   - CIP quadlet 1: wire bytes 8-9 (SYT) bits 16-31, FDF bits 8-15, EOH/form/FMT bits 0-7.
#pragma once

#include "wdm.h"

namespace quel_usb {

constexpr ULONG kPacketHeaderBytes = 12;
constexpr ULONG kPacketHeaderQuadlets = 3;
constexpr ULONG kQuadletBytes = 4;

// Word indices of the header.
constexpr ULONG kTimestampQuadlet = 0;
constexpr ULONG kCip0Quadlet = 1;
constexpr ULONG kCip1Quadlet = 2;

// CIP quadlet 0 (host form).
constexpr ULONG kCip0DbcShift = 24;
constexpr ULONG kCip0ReservedMask = 0x00FF0000;  // FN, QPC, SPH and reserved: always 0
constexpr ULONG kCip0DbsShift = 8;
constexpr ULONG kCip0SidEohFormMask = 0x000000C0;  // SID byte bits 6-7: EOH and form, 0
constexpr ULONG kSidMask = 0x3F;
// CIP quadlet 1 (host form).
constexpr ULONG kCip1SytShift = 16;
constexpr ULONG kCip1FdfShift = 8;
constexpr ULONG kCip1FormatMask = 0xFF;
constexpr ULONG kEohFormAm824 = 0x90;  // EOH 1, form 0, FMT 0x10: AM824
constexpr ULONG kFdfNoData = 0xFF;
constexpr ULONG kFdfSfcMask = 0x07;
constexpr ULONG kFdfReservedMask = 0xF8;
constexpr ULONG kSytNoInformation = 0xFFFF;
// Timestamp (host form).
constexpr ULONG kTimestampFrameStartBit = 1u << 26;
constexpr ULONG kTimestampMicroframeShift = 16;
constexpr ULONG kTimestampMicroframeMask = 0x3FF;
constexpr ULONG kTimestampTickMask = 0xFFFF;
constexpr ULONG kMicroframesPerFrame = 8;

// A DBS byte of 0 stands for 256 slots.
constexpr ULONG kDbsWhenZero = 256;

// Data quadlets (wire word: label in bits 24-31).
constexpr ULONG kLabelShift = 24;
constexpr ULONG kDataMask = 0x00FFFFFF;
constexpr ULONG kLabelPcm = 0x40;
constexpr ULONG kLabelMidi = 0x80;  // + the number of MIDI bytes, 0 to 3
constexpr ULONG kLabelMidiMask = 0xFC;
constexpr ULONG kMidiCountMask = 0x03;
constexpr ULONG kLabelIdle = 0xCF;

// The 24-bit data range of a sample.
constexpr LONG kSampleMax = 8388607;
constexpr LONG kSampleMin = -8388608;

constexpr ULONG ReverseBytes(ULONG value)
{
    return __builtin_bswap32(value);
}

// A header quadlet between its wire word and its host form (the same reversal both ways).
constexpr ULONG HeaderFromWire(ULONG wire)
{
    return ReverseBytes(wire);
}
constexpr ULONG HeaderToWire(ULONG host)
{
    return ReverseBytes(host);
}

// The left-justified sample of a PCM data quadlet (wire word): its 24 data bits in bits 8-31.
constexpr LONG SampleFromWire(ULONG wire)
{
    return static_cast<LONG>(wire << 8);
}

// A data quadlet (wire word) from its label and 24 data bits.
constexpr ULONG WireQuadlet(ULONG label, ULONG data)
{
    return label << kLabelShift | (data & kDataMask);
}

// The PCM data quadlet (wire word) of a left-justified sample (its bits 0-7 are dropped).
constexpr ULONG PcmQuadletFromSample(LONG sample)
{
    return static_cast<ULONG>(sample) >> 8 | kLabelPcm << kLabelShift;
}

// The largest packet of a stream: SYT interval x channels x 4 + 12, saturated at the 32-bit range.
inline ULONG LargestPacketBytes(ULONG sytInterval, ULONG channels)
{
    const ULONGLONG bytes = static_cast<ULONGLONG>(sytInterval) * channels * kQuadletBytes + kPacketHeaderBytes;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<ULONG>(bytes);
}

}  // namespace quel_usb
