// The rules of format negotiation for the PCM streaming pins and the S/PDIF non-PCM pin, apart
// from Kernel Streaming and the device: which format a pin proposes for a caller's data range,
// and which stream format (sample format, channel counts, channel map) an offered wave format
// becomes. The pins' intersect and format handlers (AvsPinFormats) feed them the device's current
// rate.
//
// Only the device's current sample rate is ever accepted or proposed. A stream format maps at
// most ZEL_USB_STREAM_MAP_ENTRIES device channels (the map's size): no format of more channels is
// proposed or accepted, and a sound device with more channels is served on its first ones.
#pragma once

#include "ksaudioformat.h"
#include "zelusb/DirectCall.h"

namespace quel_avs {

// A caller's range that names a specifier asks for that form; one without (the wildcard) takes
// the pin's default proposal.
bool IsSpecificRange(const KSDATARANGE& caller);

// A proposal for a PCM pin: a WAVEFORMATEXTENSIBLE of 24 valid bits in 32-bit containers at
// `sampleRate`, after the descriptor range's header (with the DirectSound words for a DSOUND
// range). `caller` holds its FormatSize bytes. Size query (bufferSize 0): the size and
// STATUS_BUFFER_OVERFLOW; a smaller buffer: STATUS_BUFFER_TOO_SMALL; a caller's range this pin
// cannot meet: STATUS_NO_MATCH. `endpoints`: Windows 6.0 or later (the 8-channel speaker mask).
NTSTATUS IntersectPcm(bool capture, ULONG sampleRate, bool endpoints, const KSDATARANGE& caller,
                      const KSDATARANGE_AUDIO& descriptor, ULONG bufferSize, PVOID data, PULONG dataSize);
// A proposal for the S/PDIF non-PCM pin: a WAVEFORMATEX of AC-3 over S/PDIF (16-bit words, the
// descriptor's channels and highest rate).
NTSTATUS IntersectAc3(const KSDATARANGE& caller, const KSDATARANGE_AUDIO& descriptor, ULONG bufferSize, PVOID data,
                      PULONG dataSize);

// The wave format of a connection format (holding its FormatSize bytes) whose specifier is the
// matching range's, read from where that specifier puts it; false when the specifier differs, is
// neither WAVEFORMATEX nor DSOUND, or the format is too short to hold the wave format.
bool WaveFormatOf(const KSDATAFORMAT& format, const KSDATARANGE& range, WAVEFORMATEX* wave);

// The stream format of a PCM pin for an offered wave format, or STATUS_NO_MATCH.
NTSTATUS PcmStreamFormat(bool capture, ULONG sampleRate, const WAVEFORMATEX& wave, const KSDATARANGE_AUDIO& range,
                         ZEL_USB_STREAM_FORMAT* format);
// The stream format of the S/PDIF non-PCM pin: AC-3 words when the matching range carries the AC-3
// subtype, else PCM as a capture pin takes it; or STATUS_NO_MATCH.
NTSTATUS Ac3StreamFormat(ULONG sampleRate, const WAVEFORMATEX& wave, const KSDATARANGE_AUDIO& range, bool ac3Subtype,
                         ZEL_USB_STREAM_FORMAT* format);

}  // namespace quel_avs
