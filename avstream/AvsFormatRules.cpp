#include "AvsFormatRules.h"

namespace quel_avs {

namespace {

// A caller's channel limit that takes whatever the pin has.
constexpr ULONG kAnyChannels = 0xFFFFFFFF;
constexpr ULONG kStereoChannels = 2;
constexpr ULONG kMaxMapped = ZEL_USB_STREAM_MAP_ENTRIES;

// What PCM pins propose: 24 significant bits in 32-bit containers.
constexpr USHORT kProposedContainerBits = 32;
constexpr USHORT kProposedValidBits = 24;
constexpr ULONG kProposedBytesPerSample = 4;
constexpr ULONG kAc3Bits = 16;
constexpr ULONG kAc3BytesPerSample = 2;

// The samples an offered format may carry: 16 bits in 2 bytes, 24 bits packed in 3, or at least 24
// significant bits in a 4-byte container.
constexpr ULONG kShortBits = 16;
constexpr ULONG kPackedBits = 24;
constexpr ULONG kShortBytes = 2;
constexpr ULONG kPackedBytes = 3;
constexpr ULONG kContainerBytes = 4;

// The DirectSound form's two words (flags and control) before its wave format: none set.
constexpr ULONG kDsoundWords[2] = {0, 0};

ULONG ChannelMask(ULONG channels, bool endpoints)
{
    switch (channels) {
    case 1:
        return SPEAKER_FRONT_CENTER;
    case 2:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 4:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 6:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
               SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 8:
        // 7.1 with side speakers from Windows 6.0; the front pair between centre and sides before.
        return endpoints ? 0x3F | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT
                         : 0x3F | SPEAKER_FRONT_LEFT_OF_CENTER | SPEAKER_FRONT_RIGHT_OF_CENTER;
    default:
        return 0;
    }
}

KSDATARANGE_AUDIO AudioRangeOf(const KSDATARANGE& range)
{
    KSDATARANGE_AUDIO audio;
    RtlCopyMemory(&audio, &range, sizeof(audio));
    return audio;
}

// The bytes of a proposal for a descriptor range's specifier, with `waveBytes` of wave format; 0
// for a specifier that carries no wave format.
ULONG ProposalBytes(const KSDATARANGE& descriptor, ULONG waveBytes, ULONG* waveOffset)
{
    if (descriptor.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        *waveOffset = KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET;
    } else if (descriptor.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND) {
        *waveOffset = KSDATAFORMAT_DSOUND_WAVE_OFFSET;
    } else {
        return 0;
    }
    return *waveOffset + waveBytes;
}

// Steps shared by both proposals: the size query, a short buffer, and the header.
NTSTATUS BeginProposal(const KSDATARANGE& descriptor, ULONG waveBytes, ULONG blockAlign, ULONG bufferSize,
                       PVOID data, PULONG dataSize, ULONG* waveOffset)
{
    ULONG size = ProposalBytes(descriptor, waveBytes, waveOffset);
    if (!size)
        return STATUS_NO_MATCH;
    if (bufferSize == 0) {
        *dataSize = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < size)
        return STATUS_BUFFER_TOO_SMALL;
    *dataSize = size;
    KSDATAFORMAT header;
    RtlCopyMemory(&header, &descriptor, sizeof(header));
    header.FormatSize = size;
    header.SampleSize = blockAlign;
    auto* out = static_cast<PUCHAR>(data);
    RtlCopyMemory(out, &header, sizeof(header));
    if (*waveOffset > sizeof(header))
        RtlCopyMemory(out + sizeof(header), kDsoundWords, sizeof(kDsoundWords));
    return STATUS_SUCCESS;
}

bool Overlap(ULONG min1, ULONG max1, ULONG min2, ULONG max2) { return max1 >= min2 && max2 >= min1; }

// The sample format of PCM samples of `bits` in `bytes`; false when the pin takes no such samples.
bool PcmSampleFormat(bool capture, ULONG bits, ULONG bytes, ZEL_USB_SAMPLE_FORMAT* format)
{
    if (capture && bits == kShortBits && bytes == kShortBytes)
        *format = ZEL_USB_SAMPLE_FORMAT_INT16;
    else if (bits >= kPackedBits && bytes == kContainerBytes)
        *format = ZEL_USB_SAMPLE_FORMAT_INT32;
    else if (bits == kPackedBits && bytes == kPackedBytes)
        *format = ZEL_USB_SAMPLE_FORMAT_INT24;
    else
        return false;
    return true;
}

// Bytes per sample of a block of whole samples; 0 when the block does not split into its channels.
ULONG BytesPerSample(const WAVEFORMATEX& wave)
{
    if (wave.nChannels == 0 || wave.nBlockAlign % wave.nChannels != 0)
        return 0;
    return wave.nBlockAlign / wave.nChannels;
}

// The device's current rate (a device without one has none to offer), and bits the range allows.
bool AtRateWithinBits(ULONG sampleRate, const WAVEFORMATEX& wave, const KSDATARANGE_AUDIO& range)
{
    return sampleRate != 0 && wave.nSamplesPerSec == sampleRate && wave.wBitsPerSample >= range.MinimumBitsPerSample &&
           wave.wBitsPerSample <= range.MaximumBitsPerSample;
}

VOID ClearMap(ZEL_USB_STREAM_FORMAT* format)
{
    for (int8_t& entry : format->ChannelMap)
        entry = ZEL_USB_CHANNEL_NOT_MAPPED;
}

// The render map of `channels` client channels onto `deviceChannels`; false for a count the pin
// does not place, or a place the device has not.
bool RenderMap(ULONG channels, ULONG deviceChannels, int8_t* map)
{
    if (channels == deviceChannels) {
        for (ULONG i = 0; i < channels; ++i)
            map[i] = static_cast<int8_t>(i);
        return true;
    }
    switch (channels) {
    case 1:
        // Mono feeds both channels of a stereo device, the centre of a larger one.
        if (deviceChannels == 2)
            map[0] = map[1] = 0;
        else
            map[2] = 0;
        break;
    case 2:
        map[0] = 0;
        map[1] = 1;
        break;
    case 4:
        // Front pair, then the rear pair behind centre and bass.
        map[0] = 0;
        map[1] = 1;
        map[4] = 2;
        map[5] = 3;
        break;
    case 6:
    case 8:
        for (ULONG i = 0; i < channels; ++i)
            map[i] = static_cast<int8_t>(i);
        break;
    default:
        return false;
    }
    // A client channel placed past the device's channels would never be played.
    for (ULONG i = deviceChannels; i < kMaxMapped; ++i)
        if (map[i] != ZEL_USB_CHANNEL_NOT_MAPPED)
            return false;
    return true;
}

}  // namespace

bool IsSpecificRange(const KSDATARANGE& caller) { return !(caller.Specifier == KSDATAFORMAT_SPECIFIER_WILDCARD); }

NTSTATUS IntersectPcm(bool capture, ULONG sampleRate, bool endpoints, const KSDATARANGE& caller,
                      const KSDATARANGE_AUDIO& descriptor, ULONG bufferSize, PVOID data, PULONG dataSize)
{
    ULONG channels = descriptor.MaximumChannels;
    if (IsSpecificRange(caller)) {
        // A capture pin takes the audio range exactly; a render pin also a longer one.
        if (capture ? caller.FormatSize != sizeof(KSDATARANGE_AUDIO) : caller.FormatSize < sizeof(KSDATARANGE_AUDIO))
            return STATUS_NO_MATCH;
        const KSDATARANGE_AUDIO range = AudioRangeOf(caller);
        if (sampleRate < range.MinimumSampleFrequency || sampleRate > range.MaximumSampleFrequency)
            return STATUS_NO_MATCH;
        if (!Overlap(descriptor.MinimumBitsPerSample, descriptor.MaximumBitsPerSample, range.MinimumBitsPerSample,
                     range.MaximumBitsPerSample))
            return STATUS_NO_MATCH;
        if (descriptor.MaximumChannels == kStereoChannels && range.MaximumChannels != kStereoChannels &&
            range.MaximumChannels != kAnyChannels)
            return STATUS_NO_MATCH;
        if (!capture && static_cast<LONG>(descriptor.MaximumChannels) < static_cast<LONG>(range.MaximumChannels))
            return STATUS_NO_MATCH;
        if (range.MaximumChannels < channels)
            channels = range.MaximumChannels;
    }
    if (channels > kMaxMapped)
        channels = kMaxMapped;
    // A caller that takes no channel (or a pin of none) gets no format: never one of 0 channels and
    // a block of 0 bytes.
    if (channels == 0)
        return STATUS_NO_MATCH;

    const ULONG blockAlign = kProposedBytesPerSample * channels;
    ULONG waveOffset = 0;
    NTSTATUS status = BeginProposal(descriptor.DataRange, sizeof(WAVEFORMATEXTENSIBLE), blockAlign, bufferSize, data,
                                    dataSize, &waveOffset);
    if (status != STATUS_SUCCESS)
        return status;
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = static_cast<USHORT>(channels);
    wave.Format.nSamplesPerSec = sampleRate;
    wave.Format.nBlockAlign = static_cast<USHORT>(blockAlign);
    wave.Format.nAvgBytesPerSec = blockAlign * sampleRate;
    wave.Format.wBitsPerSample = kProposedContainerBits;
    wave.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    wave.Samples.wValidBitsPerSample = kProposedValidBits;
    wave.dwChannelMask = ChannelMask(channels, endpoints);
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    RtlCopyMemory(static_cast<PUCHAR>(data) + waveOffset, &wave, sizeof(wave));
    return STATUS_SUCCESS;
}

NTSTATUS IntersectAc3(const KSDATARANGE& caller, const KSDATARANGE_AUDIO& descriptor, ULONG bufferSize, PVOID data,
                      PULONG dataSize)
{
    if (IsSpecificRange(caller)) {
        if (caller.FormatSize != sizeof(KSDATARANGE_AUDIO))
            return STATUS_NO_MATCH;
        const KSDATARANGE_AUDIO range = AudioRangeOf(caller);
        if (!Overlap(descriptor.MinimumSampleFrequency, descriptor.MaximumSampleFrequency,
                     range.MinimumSampleFrequency, range.MaximumSampleFrequency) ||
            !Overlap(descriptor.MinimumBitsPerSample, descriptor.MaximumBitsPerSample, range.MinimumBitsPerSample,
                     range.MaximumBitsPerSample))
            return STATUS_NO_MATCH;
    }
    const ULONG channels = descriptor.MaximumChannels;
    if (channels == 0 || channels > kMaxMapped)
        return STATUS_NO_MATCH;
    const ULONG blockAlign = kAc3BytesPerSample * channels;
    ULONG waveOffset = 0;
    NTSTATUS status =
        BeginProposal(descriptor.DataRange, sizeof(WAVEFORMATEX), blockAlign, bufferSize, data, dataSize, &waveOffset);
    if (status != STATUS_SUCCESS)
        return status;
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
    wave.nChannels = static_cast<USHORT>(channels);
    wave.nSamplesPerSec = descriptor.MaximumSampleFrequency;
    wave.wBitsPerSample = kAc3Bits;
    wave.cbSize = 0;
    wave.nBlockAlign = static_cast<USHORT>(blockAlign);
    wave.nAvgBytesPerSec = blockAlign * descriptor.MaximumSampleFrequency;
    RtlCopyMemory(static_cast<PUCHAR>(data) + waveOffset, &wave, sizeof(wave));
    return STATUS_SUCCESS;
}

bool WaveFormatOf(const KSDATAFORMAT& format, const KSDATARANGE& range, WAVEFORMATEX* wave)
{
    if (!(format.Specifier == range.Specifier))
        return false;
    ULONG waveOffset = 0;
    ULONG bytes = ProposalBytes(range, sizeof(WAVEFORMATEX), &waveOffset);
    // The DirectSound form holds its wave format after its two words: 90 bytes, not 82.
    if (!bytes || format.FormatSize < bytes)
        return false;
    RtlCopyMemory(wave, reinterpret_cast<const UCHAR*>(&format) + waveOffset, sizeof(*wave));
    return true;
}

NTSTATUS PcmStreamFormat(bool capture, ULONG sampleRate, const WAVEFORMATEX& wave, const KSDATARANGE_AUDIO& range,
                         ZEL_USB_STREAM_FORMAT* format)
{
    const ULONG channels = wave.nChannels;
    if (channels < 1 || channels > range.MaximumChannels || channels > kMaxMapped)
        return STATUS_NO_MATCH;
    if (!AtRateWithinBits(sampleRate, wave, range))
        return STATUS_NO_MATCH;

    ZEL_USB_STREAM_FORMAT result;
    ClearMap(&result);
    result.DeviceChannels = range.MaximumChannels < kMaxMapped ? range.MaximumChannels : kMaxMapped;
    result.ClientChannels = channels;
    if (capture) {
        for (ULONG i = 0; i < channels; ++i)
            result.ChannelMap[i] = static_cast<int8_t>(i);
    } else if (!RenderMap(channels, result.DeviceChannels, result.ChannelMap)) {
        return STATUS_NO_MATCH;
    }
    if (!PcmSampleFormat(capture, wave.wBitsPerSample, BytesPerSample(wave), &result.SampleFormat))
        return STATUS_NO_MATCH;
    *format = result;
    return STATUS_SUCCESS;
}

NTSTATUS Ac3StreamFormat(ULONG sampleRate, const WAVEFORMATEX& wave, const KSDATARANGE_AUDIO& range, bool ac3Subtype,
                         ZEL_USB_STREAM_FORMAT* format)
{
    const ULONG channels = wave.nChannels;
    if (channels < 1 || channels != range.MaximumChannels || channels > kMaxMapped)
        return STATUS_NO_MATCH;
    if (!AtRateWithinBits(sampleRate, wave, range))
        return STATUS_NO_MATCH;

    ZEL_USB_STREAM_FORMAT result;
    ClearMap(&result);
    result.DeviceChannels = channels;
    result.ClientChannels = channels;
    for (ULONG i = 0; i < channels; ++i)
        result.ChannelMap[i] = static_cast<int8_t>(i);
    const ULONG bytes = BytesPerSample(wave);
    if (ac3Subtype) {
        // AC-3 words are 2 bytes each whatever the bits say.
        if (bytes != kAc3BytesPerSample)
            return STATUS_NO_MATCH;
        result.SampleFormat = ZEL_USB_SAMPLE_FORMAT_NON_AUDIO;
    } else if (!PcmSampleFormat(true, wave.wBitsPerSample, bytes, &result.SampleFormat)) {
        return STATUS_NO_MATCH;
    }
    *format = result;
    return STATUS_SUCCESS;
}

}  // namespace quel_avs
