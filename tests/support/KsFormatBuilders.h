// Data ranges and data formats as a Windows audio client builds them: audio ranges, their lists,
// and wave formats behind the WAVEFORMATEX or DirectSound specifier, in 8-byte aligned storage.
// No test framework: the fuzz targets build their seeds with them too.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "ksaudioformat.h"

namespace ksformat {

inline constexpr GUID kAc3Subtype = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

inline KSDATARANGE_AUDIO AudioRange(const GUID& subtype, const GUID& specifier, ULONG maxChannels, ULONG minBits,
                                    ULONG maxBits, ULONG minRate, ULONG maxRate)
{
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = subtype;
    r.DataRange.Specifier = specifier;
    r.MaximumChannels = maxChannels;
    r.MinimumBitsPerSample = minBits;
    r.MaximumBitsPerSample = maxBits;
    r.MinimumSampleFrequency = minRate;
    r.MaximumSampleFrequency = maxRate;
    return r;
}
// A PCM range of the WAVEFORMATEX specifier.
inline KSDATARANGE_AUDIO PcmRange(ULONG maxChannels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate,
                                  const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
{
    return AudioRange(KSDATAFORMAT_SUBTYPE_PCM, specifier, maxChannels, minBits, maxBits, minRate, maxRate);
}
// A range that names no specifier (a wildcard caller).
inline KSDATARANGE_AUDIO WildcardRange()
{
    KSDATARANGE_AUDIO r = PcmRange(0, 0, 0, 0, 0, KSDATAFORMAT_SPECIFIER_WILDCARD);
    return r;
}

// Bytes in 8-byte words, read as the record they begin with.
struct Block {
    std::vector<ULONGLONG> words;
    ULONG bytes = 0;

    explicit Block(ULONG size = 0) : words((size + 7) / 8), bytes(size) {}
    PUCHAR data() { return reinterpret_cast<PUCHAR>(words.data()); }
    const UCHAR* data() const { return reinterpret_cast<const UCHAR*>(words.data()); }
    template <class T>
    T* as()
    {
        return reinterpret_cast<T*>(words.data());
    }
    template <class T>
    const T* as() const
    {
        return reinterpret_cast<const T*>(words.data());
    }
};

// A KSMULTIPLE_ITEM of ranges, each at an 8-byte boundary.
inline Block RangeList(std::initializer_list<KSDATARANGE_AUDIO> ranges)
{
    ULONG size = sizeof(KSMULTIPLE_ITEM);
    for (size_t i = 0; i < ranges.size(); ++i)
        size += (sizeof(KSDATARANGE_AUDIO) + 7) & ~7u;
    Block list(size);
    auto* item = list.as<KSMULTIPLE_ITEM>();
    item->Size = size;
    item->Count = static_cast<ULONG>(ranges.size());
    ULONG at = sizeof(KSMULTIPLE_ITEM);
    for (const KSDATARANGE_AUDIO& r : ranges) {
        std::memcpy(list.data() + at, &r, sizeof(r));
        at += (sizeof(KSDATARANGE_AUDIO) + 7) & ~7u;
    }
    return list;
}

inline WAVEFORMATEX Wave(USHORT tag, USHORT channels, ULONG rate, USHORT bits, USHORT bytesPerSample)
{
    WAVEFORMATEX w{};
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.nBlockAlign = static_cast<USHORT>(channels * bytesPerSample);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    w.wBitsPerSample = bits;
    return w;
}

// A data format of `subtype` behind `specifier` holding `wave` (as a WAVEFORMATEXTENSIBLE with
// `validBits` when `extensible`). `formatSize` other than 0 overrides the FormatSize the header
// states (the block keeps its full length).
inline Block DataFormat(const GUID& specifier, const GUID& subtype, const WAVEFORMATEX& wave, bool extensible = false,
                    USHORT validBits = 0, ULONG formatSize = 0)
{
    const ULONG waveAt = specifier == KSDATAFORMAT_SPECIFIER_DSOUND ? KSDATAFORMAT_DSOUND_WAVE_OFFSET
                                                                    : KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET;
    const ULONG size = waveAt + (extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
    Block f(size);
    auto* header = f.as<KSDATAFORMAT>();
    header->FormatSize = formatSize ? formatSize : size;
    header->SampleSize = wave.nBlockAlign;
    header->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header->SubFormat = subtype;
    header->Specifier = specifier;
    if (extensible) {
        WAVEFORMATEXTENSIBLE x{};
        x.Format = wave;
        x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        x.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
        x.Samples.wValidBitsPerSample = validBits;
        x.SubFormat = subtype;
        std::memcpy(f.data() + waveAt, &x, sizeof(x));
    } else {
        std::memcpy(f.data() + waveAt, &wave, sizeof(wave));
    }
    return f;
}
// The usual PCM format: `bits` significant in `bytesPerSample`, as WAVEFORMATEXTENSIBLE.
inline Block PcmFormat(USHORT channels, ULONG rate, USHORT containerBits, USHORT validBits,
                       const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
{
    return DataFormat(specifier, KSDATAFORMAT_SUBTYPE_PCM,
                  Wave(WAVE_FORMAT_PCM, channels, rate, containerBits, static_cast<USHORT>(containerBits / 8)), true,
                  validBits);
}

// The wave format a proposal or format holds behind its header.
inline WAVEFORMATEXTENSIBLE WaveOf(const Block& f)
{
    WAVEFORMATEXTENSIBLE x{};
    const auto* header = f.as<KSDATAFORMAT>();
    const ULONG at = header->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND ? KSDATAFORMAT_DSOUND_WAVE_OFFSET
                                                                        : KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET;
    const ULONG n = f.bytes - at < sizeof(x) ? f.bytes - at : sizeof(x);
    std::memcpy(&x, f.data() + at, n);
    return x;
}

}  // namespace ksformat
