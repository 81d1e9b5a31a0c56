// Audio data formats as Kernel Streaming carries them: the 64-byte KSDATAFORMAT header followed by
// a wave format (the WAVEFORMATEX specifier) or by a DirectSound buffer description, whose two
// 32-bit words come before its wave format (the DSOUND specifier).
//
// Windows declares these records with the header's 8-byte alignment, so their sizeof carries tail
// padding; the bytes a format really holds (its FormatSize) are the offset of the wave format plus
// the wave format's own size, given here as the *_BYTES constants.
#pragma once

#include <cstddef>

#include "ks.h"
#include "ksmedia.h"
#include "mmreg.h"

// {00000000-0000-0000-0000-000000000000}: a caller's range that takes any major type, subtype or
// specifier.
inline constexpr GUID KSDATAFORMAT_TYPE_WILDCARD = {};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_WILDCARD = {};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WILDCARD = {};

typedef struct _KSDATAFORMAT_WAVEFORMATEX {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
} KSDATAFORMAT_WAVEFORMATEX, *PKSDATAFORMAT_WAVEFORMATEX;

typedef struct _KSDSOUND_BUFFERDESC {
    ULONG Flags;
    ULONG Control;
    WAVEFORMATEX WaveFormatEx;
} KSDSOUND_BUFFERDESC, *PKSDSOUND_BUFFERDESC;

typedef struct _KSDATAFORMAT_DSOUND {
    KSDATAFORMAT DataFormat;
    KSDSOUND_BUFFERDESC BufferDesc;
} KSDATAFORMAT_DSOUND, *PKSDATAFORMAT_DSOUND;

// Where the wave format begins in each, and the bytes of each with a WAVEFORMATEX or with a
// WAVEFORMATEXTENSIBLE as its wave format.
#define KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET offsetof(KSDATAFORMAT_WAVEFORMATEX, WaveFormatEx)
#define KSDATAFORMAT_DSOUND_WAVE_OFFSET (offsetof(KSDATAFORMAT_DSOUND, BufferDesc) + offsetof(KSDSOUND_BUFFERDESC, WaveFormatEx))
#define KSDATAFORMAT_WAVEFORMATEX_BYTES (KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET + sizeof(WAVEFORMATEX))
#define KSDATAFORMAT_WAVEFORMATEXTENSIBLE_BYTES (KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET + sizeof(WAVEFORMATEXTENSIBLE))
#define KSDATAFORMAT_DSOUND_BYTES (KSDATAFORMAT_DSOUND_WAVE_OFFSET + sizeof(WAVEFORMATEX))
#define KSDATAFORMAT_DSOUND_EXTENSIBLE_BYTES (KSDATAFORMAT_DSOUND_WAVE_OFFSET + sizeof(WAVEFORMATEXTENSIBLE))

static_assert(sizeof(KSDSOUND_BUFFERDESC) == 28 && offsetof(KSDSOUND_BUFFERDESC, WaveFormatEx) == 8,
              "KSDSOUND_BUFFERDESC layout");
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 88 && KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET == 64,
              "KSDATAFORMAT_WAVEFORMATEX layout");
static_assert(sizeof(KSDATAFORMAT_DSOUND) == 96 && KSDATAFORMAT_DSOUND_WAVE_OFFSET == 72, "KSDATAFORMAT_DSOUND layout");
static_assert(KSDATAFORMAT_WAVEFORMATEX_BYTES == 82 && KSDATAFORMAT_WAVEFORMATEXTENSIBLE_BYTES == 104 &&
                  KSDATAFORMAT_DSOUND_BYTES == 90 && KSDATAFORMAT_DSOUND_EXTENSIBLE_BYTES == 112,
              "audio data format sizes");
static_assert(offsetof(KSDATARANGE_AUDIO, MaximumChannels) == 64 && offsetof(KSDATARANGE_AUDIO, MinimumBitsPerSample) == 68 &&
                  offsetof(KSDATARANGE_AUDIO, MaximumBitsPerSample) == 72 &&
                  offsetof(KSDATARANGE_AUDIO, MinimumSampleFrequency) == 76 &&
                  offsetof(KSDATARANGE_AUDIO, MaximumSampleFrequency) == 80,
              "KSDATARANGE_AUDIO layout");
static_assert(offsetof(KSDATAFORMAT, FormatSize) == 0 && offsetof(KSDATAFORMAT, SampleSize) == 8 &&
                  offsetof(KSDATAFORMAT, MajorFormat) == 16 && offsetof(KSDATAFORMAT, SubFormat) == 32 &&
                  offsetof(KSDATAFORMAT, Specifier) == 48,
              "KSDATAFORMAT layout");
