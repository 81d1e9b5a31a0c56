/*
 * Rewrites the rate, and optionally the channel count, of wave formats stored inside registry
 * values. Each of the two public Patch...Formats routines wraps its patch function in a lambda;
 * PatchEvery runs it over the listed values, and PatchValue reads a value, patches it in memory
 * and writes it back if it changed. Registry failures are not reported to the caller. The average
 * byte rate is recomputed with each patch, so it agrees with the rate and block alignment.
 */
#include "AvsStoredFormat.h"

#include "AvsRegistry.h"
#include "AvsRegistryNames.h"

namespace quel_avs {

namespace {

constexpr USHORT kExtensibleTag = 0xFFFE;
// The fields of a WAVEFORMATEXTENSIBLE that are read or written, from its start.
constexpr ULONG kTagAt = 0;
constexpr ULONG kChannelsAt = 2;
constexpr ULONG kRateAt = 4;
constexpr ULONG kAverageBytesAt = 8;
constexpr ULONG kBlockAlignAt = 12;
// The value must reach past these, up to the extension size.
constexpr ULONG kQualifyingBytes = 18;

// Copies byte by byte because a format may start at an offset that is not aligned for T.
template <class T>
T Get(const UCHAR* at)
{
    T v;
    RtlCopyMemory(&v, at, sizeof(T));
    return v;
}

template <class T>
void Set(UCHAR* at, T v)
{
    RtlCopyMemory(at, &v, sizeof(T));
}

bool Qualifies(const UCHAR* value, ULONG length, ULONG offset)
{
    // Testing the offset first keeps the unsigned subtraction from wrapping; at offset 8 the value
    // needs at least 26 bytes.
    return offset <= length && length - offset >= kQualifyingBytes &&
           Get<USHORT>(value + offset + kTagAt) == kExtensibleTag;
}

// Multiplies in 64 bits, so the callers' later 32-bit product cannot wrap.
bool FitsAverage(ULONG rate, ULONG blockAlign) { return ULONGLONG(rate) * blockAlign <= MAXULONG; }

// Patches a value at each offset; a changed value is written back whole.
template <class Patch>
VOID PatchValue(HANDLE properties, PCWSTR name, const ULONG* offsets, ULONG count, Patch patch)
{
    RawValue value;
    if (!NT_SUCCESS(ReadRaw(properties, name, kStoredFormatMaxBytes, &value)))
        return;
    bool changed = false;
    // The patch stands left of the || so that it runs at every offset, even after an earlier one
    // changed the value.
    for (ULONG i = 0; i < count; ++i)
        changed = patch(value.data, value.length, offsets[i]) || changed;
    if (changed)
        WriteValue(properties, name, value.type, value.data, value.length);
    FreeRaw(&value);
}

template <class Patch>
VOID PatchEvery(HANDLE properties, Patch patch)
{
    for (PCWSTR name : kStoredFormatValues)
        PatchValue(properties, name, &kStoredFormatOffset, 1, patch);
    PatchValue(properties, kProcessingFormatsValue, kProcessingFormatOffsets, ARRAYSIZE(kProcessingFormatOffsets),
               patch);
}

}  // namespace

bool PatchChannelsAndRate(PUCHAR value, ULONG length, ULONG offset, ULONG channels, ULONG rate)
{
    if (!Qualifies(value, length, offset))
        return false;
    UCHAR* format = value + offset;
    ULONG oldChannels = Get<USHORT>(format + kChannelsAt);
    ULONG oldRate = Get<ULONG>(format + kRateAt);
    if ((oldRate == rate && oldChannels == channels) || oldChannels == 0)
        return false;
    // Keeps the bytes per channel: 2 channels with alignment 4 have 2 each, so 8 channels get 16,
    // and at 48000 the average becomes 768000.
    ULONG blockAlign = channels * (Get<USHORT>(format + kBlockAlignAt) / oldChannels);
    // All limits are tested before the first Set, so a refused patch leaves the bytes untouched.
    if (channels > MAXUSHORT || blockAlign > MAXUSHORT || !FitsAverage(rate, blockAlign))
        return false;
    Set<ULONG>(format + kRateAt, rate);
    Set<USHORT>(format + kChannelsAt, static_cast<USHORT>(channels));
    Set<USHORT>(format + kBlockAlignAt, static_cast<USHORT>(blockAlign));
    Set<ULONG>(format + kAverageBytesAt, rate * blockAlign);
    return true;
}

bool PatchRate(PUCHAR value, ULONG length, ULONG offset, ULONG rate)
{
    if (!Qualifies(value, length, offset))
        return false;
    UCHAR* format = value + offset;
    ULONG blockAlign = Get<USHORT>(format + kBlockAlignAt);
    if (Get<ULONG>(format + kRateAt) == rate || !FitsAverage(rate, blockAlign))
        return false;
    Set<ULONG>(format + kRateAt, rate);
    Set<ULONG>(format + kAverageBytesAt, rate * blockAlign);
    return true;
}

VOID PatchStoredFormats(HANDLE properties, ULONG channels, ULONG rate)
{
    PatchEvery(properties, [&](PUCHAR v, ULONG length, ULONG offset) {
        return PatchChannelsAndRate(v, length, offset, channels, rate);
    });
}

VOID PatchStoredFormatRates(HANDLE properties, ULONG rate)
{
    PatchEvery(properties, [&](PUCHAR v, ULONG length, ULONG offset) { return PatchRate(v, length, offset, rate); });
}

}  // namespace quel_avs
