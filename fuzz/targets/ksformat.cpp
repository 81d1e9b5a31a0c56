// Format negotiation of the AVStream driver's streaming pins: a caller's data range offered to the
// PCM or AC-3 intersection rules, or a connection format offered to the PCM or AC-3 format rules,
// each against one of the pins' own data ranges, at a device rate. The rules need no machine: the
// pins' handlers add only the device's rate, the pin's record and its framing around them.
//
// Checked: an intersection writes nothing past the caller's buffer; it reports only the size of
// its specifier's form, and a buffer size only on a size query; a proposal states that size, has
// 1 to 16 channels, whole samples in its block, the device's rate (PCM) and this pin's subtype;
// a PCM proposal of a channel count the pin places is accepted again by the format rules. A format
// is read only within its FormatSize; a refused one leaves the stream format untouched; an
// accepted one is what the USB driver's stream accepts: 1 to 16 device and client channels, every
// mapped entry below the client channels and only device channels mapped, frames of whole samples
// of the format's block.
//
// Input: which rules, which of the pins' ranges, capture or render and Windows 6.0 or not, the
// device rate, the caller's buffer size, then the range's or format's bytes (its FormatSize is
// kept when the bytes hold it, else it becomes their length).
// Parser: avstream/AvsFormatRules.cpp
#include <cstring>
#include <memory>

#include "AvsFormatRules.h"
#include "FuzzTarget.h"
#include "KsFormatBuilders.h"

using namespace fuzzsupport;
using namespace ksformat;
using namespace quel_avs;

namespace {

enum Rules : uint8_t { kPcmIntersect, kAc3Intersect, kPcmFormat, kAc3Format, kRuleCount };

constexpr ULONG kRates[] = {48000, 44100, 96000, 192000, 32000, 0};
constexpr ULONG kRateCount = sizeof(kRates) / sizeof(kRates[0]);
constexpr ULONG kGuardBytes = 32;
constexpr UCHAR kGuard = 0xA5;

// The data ranges the pins carry: PCM of every channel count a sound device may have, in both
// forms; the S/PDIF non-PCM pin's AC-3 and PCM ranges.
KSDATARANGE_AUDIO OurRange(uint32_t choice, ULONG rate)
{
    static constexpr ULONG kChannels[] = {1, 2, 4, 5, 6, 8, 10, 16, 24, 64};
    constexpr uint32_t kChannelChoices = sizeof(kChannels) / sizeof(kChannels[0]);
    const GUID& specifier = choice & 1 ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    choice >>= 1;
    if (choice < kChannelChoices)
        return PcmRange(kChannels[choice], 24, 32, rate, rate, specifier);
    if (choice == kChannelChoices)
        return AudioRange(kAc3Subtype, specifier, 2, 16, 16, 48000, 48000);
    return AudioRange(KSDATAFORMAT_SUBTYPE_PCM, specifier, 2, 16, 16, rate, rate);
}
constexpr uint32_t kPcmRangeChoices = 2 * 10;
constexpr uint32_t kAc3RangeChoices = 2 * 2;
constexpr uint32_t kRangeChoices = kPcmRangeChoices + kAc3RangeChoices;
// Buffers up to a little more than the longest proposal.
constexpr ULONG kMaxBuffer = 160;

bool ProposalSize(ULONG size) { return size == 82 || size == 90 || size == 104 || size == 112; }

ULONG SampleBytes(ZEL_USB_SAMPLE_FORMAT f)
{
    switch (f) {
    case ZEL_USB_SAMPLE_FORMAT_INT32:
        return 4;
    case ZEL_USB_SAMPLE_FORMAT_INT16:
    case ZEL_USB_SAMPLE_FORMAT_NON_AUDIO:
        return 2;
    case ZEL_USB_SAMPLE_FORMAT_INT24:
        return 3;
    default:
        return 0;
    }
}

FUZZ_HARNESS void CheckStreamFormat(NTSTATUS status, const ZEL_USB_STREAM_FORMAT& f,
                                    const ZEL_USB_STREAM_FORMAT& untouched, const WAVEFORMATEX& wave)
{
    if (status != STATUS_SUCCESS) {
        FUZZ_CHECK(status == STATUS_NO_MATCH);
        FUZZ_CHECK(std::memcmp(&f, &untouched, sizeof(f)) == 0);
        return;
    }
    FUZZ_CHECK(f.DeviceChannels >= 1 && f.DeviceChannels <= ZEL_USB_STREAM_MAP_ENTRIES);
    FUZZ_CHECK(f.ClientChannels >= 1 && f.ClientChannels <= ZEL_USB_STREAM_MAP_ENTRIES);
    FUZZ_CHECK(f.ClientChannels == wave.nChannels);
    for (ULONG i = 0; i < ZEL_USB_STREAM_MAP_ENTRIES; ++i) {
        const int8_t k = f.ChannelMap[i];
        FUZZ_CHECK(k == ZEL_USB_CHANNEL_NOT_MAPPED || (k >= 0 && static_cast<ULONG>(k) < f.ClientChannels));
        FUZZ_CHECK(i < f.DeviceChannels || k == ZEL_USB_CHANNEL_NOT_MAPPED);
    }
    FUZZ_CHECK(SampleBytes(f.SampleFormat) != 0);
    FUZZ_CHECK(f.ClientChannels * SampleBytes(f.SampleFormat) == wave.nBlockAlign);
}

FUZZ_HARNESS void CheckProposal(NTSTATUS status, bool pcm, bool capture, ULONG rate, const KSDATARANGE_AUDIO& ours,
                                const UCHAR* out, ULONG buffer, ULONG size)
{
    for (ULONG i = 0; i < kGuardBytes; ++i)
        FUZZ_CHECK(out[buffer + i] == kGuard);
    if (status == STATUS_NO_MATCH || status == STATUS_BUFFER_TOO_SMALL) {
        FUZZ_CHECK(size == 0);
        return;
    }
    if (status == STATUS_BUFFER_OVERFLOW) {
        FUZZ_CHECK(buffer == 0 && ProposalSize(size));
        return;
    }
    FUZZ_CHECK(status == STATUS_SUCCESS);
    FUZZ_CHECK(ProposalSize(size) && size <= buffer);
    Block proposal(size);
    std::memcpy(proposal.data(), out, size);
    const auto* header = proposal.as<KSDATAFORMAT>();
    FUZZ_CHECK(header->FormatSize == size);
    FUZZ_CHECK(header->SubFormat == ours.DataRange.SubFormat && header->Specifier == ours.DataRange.Specifier);
    WAVEFORMATEX wave;
    FUZZ_CHECK(WaveFormatOf(*header, ours.DataRange, &wave));
    FUZZ_CHECK(wave.nChannels >= 1 && wave.nChannels <= ZEL_USB_STREAM_MAP_ENTRIES);
    FUZZ_CHECK(wave.nBlockAlign == wave.nChannels * (pcm ? 4 : 2) && header->SampleSize == wave.nBlockAlign);
    if (!pcm)
        return;
    FUZZ_CHECK(wave.nSamplesPerSec == rate);
    // What a PCM pin proposes, it takes (when it places that many channels and there is a rate).
    const ULONG device = ours.MaximumChannels < 16 ? ours.MaximumChannels : 16;
    const ULONG n = wave.nChannels;
    const bool placed = capture || n == device || ((n == 1 || n == 2 || n == 6 || n == 8 || (n == 4 && device >= 6)) &&
                                                   n <= device);
    ZEL_USB_STREAM_FORMAT f{};
    if (rate && placed)
        FUZZ_CHECK(PcmStreamFormat(capture, rate, wave, ours, &f) == STATUS_SUCCESS);
}

void RunOne(FuzzInput& in)
{
    const auto rules = static_cast<Rules>(in.Below(kRuleCount));
    // The PCM rules serve the PCM pins' ranges, the AC-3 rules the S/PDIF non-PCM pin's.
    const bool pcmRules = rules == kPcmIntersect || rules == kPcmFormat;
    const uint32_t pick = in.Below(kRangeChoices);
    const uint32_t range = pcmRules ? pick % kPcmRangeChoices : kPcmRangeChoices + pick % kAc3RangeChoices;
    const uint8_t flags = in.U8();
    const bool capture = flags & 1;
    const bool endpoints = flags & 2;
    const ULONG rate = kRates[in.Below(kRateCount)];
    const bool sized = in.U8() & 1;
    const uint16_t bufferChoice = in.U16();
    const ULONG buffer = sized ? bufferChoice % kMaxBuffer : 0;
    const Bytes bytes = in.Rest();
    if (bytes.size() < sizeof(KSDATAFORMAT))
        return;

    // The range or format exactly as long as it says (or as its bytes, when they hold less).
    KSDATAFORMAT header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    ULONG formatSize = header.FormatSize;
    if (formatSize < sizeof(KSDATAFORMAT) || formatSize > bytes.size())
        formatSize = static_cast<ULONG>(bytes.size());
    std::unique_ptr<ULONGLONG[]> words(new ULONGLONG[(formatSize + 7) / 8]);
    std::unique_ptr<UCHAR[]> exact(new UCHAR[formatSize]);
    std::memcpy(exact.get(), bytes.data(), formatSize);
    std::memcpy(exact.get(), &formatSize, sizeof(formatSize));
    const auto* given = reinterpret_cast<const KSDATAFORMAT*>(exact.get());

    const KSDATARANGE_AUDIO ours = OurRange(range, rate);
    switch (rules) {
    case kPcmIntersect:
    case kAc3Intersect: {
        std::unique_ptr<UCHAR[]> out(new UCHAR[buffer + kGuardBytes]);
        std::memset(out.get(), kGuard, buffer + kGuardBytes);
        ULONG size = 0;
        const bool pcm = rules == kPcmIntersect;
        NTSTATUS status = pcm ? IntersectPcm(capture, rate, endpoints, *given, ours, buffer, out.get(), &size)
                              : IntersectAc3(*given, ours, buffer, out.get(), &size);
        CheckProposal(status, pcm, capture, rate, ours, out.get(), buffer, size);
        break;
    }
    case kPcmFormat:
    case kAc3Format: {
        WAVEFORMATEX wave;
        if (!WaveFormatOf(*given, ours.DataRange, &wave))
            return;
        ZEL_USB_STREAM_FORMAT f;
        std::memset(&f, 0x5A, sizeof(f));
        const ZEL_USB_STREAM_FORMAT untouched = f;
        NTSTATUS status = rules == kPcmFormat
                              ? PcmStreamFormat(capture, rate, wave, ours, &f)
                              : Ac3StreamFormat(rate, wave, ours, ours.DataRange.SubFormat == kAc3Subtype, &f);
        CheckStreamFormat(status, f, untouched, wave);
        break;
    }
    default:
        break;
    }
}

void SetUp() {}

// Seeds: the ranges a Windows audio client sends and the formats it connects with.
void WriteSeeds(SeedWriter& writer)
{
    auto seed = [&](const char* name, Rules rules, uint32_t range, uint8_t flags, uint8_t rate, uint16_t buffer,
                    const UCHAR* data, size_t size) {
        InputWriter w;
        w.U8(rules).U8(static_cast<uint8_t>(range)).U8(flags).U8(rate).U8(buffer ? 1 : 0).U16(buffer);
        w.Raw(Bytes(data, data + size));
        writer.Seed(name, w.Get());
    };
    const KSDATARANGE_AUDIO callers[] = {PcmRange(2, 16, 32, 8000, 192000), PcmRange(0xFFFFFFFF, 24, 32, 48000, 48000),
                                         PcmRange(2, 24, 32, 48000, 48000, KSDATAFORMAT_SPECIFIER_DSOUND),
                                         WildcardRange(), AudioRange(kAc3Subtype, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX,
                                                                     2, 16, 16, 48000, 48000)};
    int n = 0;
    for (const KSDATARANGE_AUDIO& c : callers) {
        const auto* p = reinterpret_cast<const UCHAR*>(&c);
        std::string id = std::to_string(n++);
        seed(("pcm-intersect-" + id).c_str(), kPcmIntersect, 2 * 1, 0, 0, 104, p, sizeof(c));
        seed(("pcm-intersect-dsound-" + id).c_str(), kPcmIntersect, 2 * 4 + 1, 3, 0, 112, p, sizeof(c));
        seed(("pcm-size-" + id).c_str(), kPcmIntersect, 2 * 4, 1, 0, 0, p, sizeof(c));
        seed(("ac3-intersect-" + id).c_str(), kAc3Intersect, 2 * 10, 0, 0, 82, p, sizeof(c));
    }
    struct FormatSeed {
        const char* name;
        Rules rules;
        uint32_t range;
        uint8_t flags;
        Block format;
    };
    const FormatSeed formats[] = {
        {"pcm-render-stereo", kPcmFormat, 2 * 1, 0, PcmFormat(2, 48000, 32, 24)},
        {"pcm-render-four-of-six", kPcmFormat, 2 * 4, 0, PcmFormat(4, 48000, 32, 24)},
        {"pcm-render-packed", kPcmFormat, 2 * 4, 0, PcmFormat(6, 48000, 24, 24)},
        {"pcm-capture-16", kPcmFormat, 2 * 1, 1, PcmFormat(2, 48000, 16, 16)},
        {"pcm-render-dsound", kPcmFormat, 2 * 1 + 1, 0,
         DataFormat(KSDATAFORMAT_SPECIFIER_DSOUND, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, 48000, 32, 4))},
        {"ac3-words", kAc3Format, 2 * 10, 0,
         DataFormat(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, kAc3Subtype, Wave(0x92, 2, 48000, 16, 2))},
        {"ac3-pcm", kAc3Format, 2 * 11, 0,
         DataFormat(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, 48000, 16, 2))},
    };
    for (const FormatSeed& f : formats)
        seed(f.name, f.rules, f.range, f.flags, 0, 0, f.format.data(), f.format.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    RunOne(in);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
