// The rules of format negotiation on their own: what a PCM or S/PDIF non-PCM pin proposes for a
// caller's data range, and which stream format an offered wave format becomes (sample format,
// channel counts, channel map), or that it is refused.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "AvsFormatRules.h"
#include "KsFormatBuilders.h"

using namespace ksformat;
using namespace quel_avs;

namespace {

// Both the current rate handed to the rules and the single rate in the PCM pin's range, so a
// caller's range has to contain 48000 to get a proposal.
constexpr ULONG kRate = 48000;
// All ones as a channel maximum sets no limit of the caller's own: against a six-channel
// descriptor the proposal takes the descriptor's 6.
constexpr ULONG kAny = 0xFFFFFFFF;
const GUID& kWfxSpecifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
const GUID& kDsoundSpecifier = KSDATAFORMAT_SPECIFIER_DSOUND;

// A PCM pin's own range: up to `channels`, 24 to 32 bits, the current rate only.
KSDATARANGE_AUDIO OurPcm(ULONG channels, const GUID& specifier = kWfxSpecifier)
{
    return PcmRange(channels, 24, 32, kRate, kRate, specifier);
}
// AC-3 travels as two channels of 16-bit words, so channel, bit and rate limits are each a single
// value and a caller either includes them or is refused.
KSDATARANGE_AUDIO OurAc3(const GUID& specifier = kWfxSpecifier) { return AudioRange(kAc3Subtype, specifier, 2, 16, 16, 48000, 48000); }

using Map = std::array<int, 16>;
// Copies the channel map into a std::array so that one EXPECT_EQ compares and prints all 16
// entries, including those that must stay -1.
Map MapOf(const ZEL_USB_STREAM_FORMAT& f)
{
    Map m{};
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = f.ChannelMap[i];
    return m;
}
// A map with the given leading entries and -1 after them.
Map Lead(std::initializer_list<int> entries)
{
    Map m;
    // Entries not listed have to be -1, not 0, because 0 is a real channel index. The list must
    // not exceed 16 entries, since the loop below does not check.
    m.fill(-1);
    size_t i = 0;
    for (int e : entries)
        m[i++] = e;
    return m;
}

// ---- PCM proposals ----

struct PcmProposalCase {
    const char* what;
    bool capture;
    KSDATARANGE_AUDIO descriptor;
    KSDATARANGE_AUDIO caller;
    // 88 is a whole KSDATARANGE_AUDIO and 64 a bare KSDATARANGE, which the wildcard rows use. 80
    // cuts the audio part short, and 96 claims more than the structure has.
    ULONG callerSize;  // its FormatSize
    // Decides the eight-channel mask: 0x63F when true, 0xFF when false. The other rows pass true.
    bool endpoints;
    // Bytes the caller offers for the answer. 0 asks for the size only and expects
    // STATUS_BUFFER_OVERFLOW, while a nonzero size that is too small expects
    // STATUS_BUFFER_TOO_SMALL.
    ULONG buffer;
    NTSTATUS status;
    // A size query reports the size needed although nothing is written; a short buffer and a
    // refusal both report 0.
    ULONG size;  // reported, 0: none
    USHORT channels;
    ULONG mask;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failing parameter would be shown as raw bytes.
void PrintTo(const PcmProposalCase& c, std::ostream* os) { *os << c.what; }

class PcmProposalTest : public testing::TestWithParam<PcmProposalCase> {};

// Runs one row: the caller's range is laid out in a block of exactly its stated size, the output
// is filled with a known byte, and after the call both the answer and every byte that should be
// untouched are checked.
TEST_P(PcmProposalTest, ProposesOrRefuses)
{
    const PcmProposalCase& c = GetParam();
    SCOPED_TRACE(c.what);
    KSDATARANGE_AUDIO caller = c.caller;
    // The builder's size is replaced by the row's, as this field is what tells the rules how much
    // of the range there is.
    caller.DataRange.FormatSize = c.callerSize;
    // The caller's range as KS hands it over: exactly its bytes.
    Block range(c.callerSize);
    // The smaller size bounds the copy both ways: a 64-byte row takes only the leading header, and
    // a 96-byte row does not read past the 88-byte source.
    std::memcpy(range.data(), &caller, std::min<ULONG>(c.callerSize, sizeof(caller)));
    // The 16 extra bytes lie beyond the size passed to IntersectPcm, so a write past the offered
    // buffer lands where the loop below sees it.
    Block out(c.buffer + 16);
    // Fills the backing words rather than just the requested bytes, so any rounding up to eight
    // bytes is covered too.
    std::memset(out.data(), 0xA5, out.words.size() * 8);
    ULONG size = 0;
    EXPECT_EQ(IntersectPcm(c.capture, kRate, c.endpoints, *range.as<KSDATARANGE>(), c.descriptor, c.buffer, out.data(),
                           &size),
              c.status);
    EXPECT_EQ(size, c.size);
    // After a success only the tail must be untouched: with a 104-byte proposal the check starts
    // at byte 104. After any other status it starts at 0, so even a partly written header fails.
    for (ULONG i = c.status == STATUS_SUCCESS ? c.size : 0; i < out.words.size() * 8; ++i)
        ASSERT_EQ(out.data()[i], 0xA5) << "written past the proposal at " << i;
    if (c.status != STATUS_SUCCESS)
        return;
    // Drops the guard bytes from the block's length, so that from here on it describes the
    // proposal alone.
    out.bytes = c.size;
    const auto* header = out.as<KSDATAFORMAT>();
    EXPECT_EQ(header->FormatSize, c.size);
    EXPECT_EQ(header->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(header->Specifier, c.descriptor.DataRange.Specifier);
    // Samples are proposed in 4-byte containers, so a frame is 8 bytes for stereo and 24 for six
    // channels. At 48000 frames a second stereo gives 384000 bytes a second below.
    EXPECT_EQ(header->SampleSize, 4u * c.channels);
    const WAVEFORMATEXTENSIBLE w = WaveOf(out);
    EXPECT_EQ(w.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(w.Format.nChannels, c.channels);
    EXPECT_EQ(w.Format.nSamplesPerSec, kRate);
    EXPECT_EQ(w.Format.nBlockAlign, 4 * c.channels);
    EXPECT_EQ(w.Format.nAvgBytesPerSec, 4 * c.channels * kRate);
    EXPECT_EQ(w.Format.wBitsPerSample, 32);
    // The extensible part after the 18-byte WAVEFORMATEX: 40 - 18 = 22. With the 64-byte header
    // this makes the 104 bytes of the table.
    EXPECT_EQ(w.Format.cbSize, 22);
    // The container is 32 bits but only 24 carry signal, which a plain WAVEFORMATEX could not
    // express.
    EXPECT_EQ(w.Samples.wValidBitsPerSample, 24);
    EXPECT_EQ(w.dwChannelMask, c.mask);
    EXPECT_EQ(w.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    // The DirectSound form has two ULONGs between the 64-byte header and the wave format, which is
    // why it takes 112 bytes instead of 104. Both must be written as zero, not left at the fill
    // value.
    if (c.descriptor.DataRange.Specifier == kDsoundSpecifier) {
        ULONG words[2];
        std::memcpy(words, out.data() + 64, sizeof(words));
        EXPECT_EQ(words[0], 0u);
        EXPECT_EQ(words[1], 0u);
    }
}

// Its rates span 48000 without starting or ending there, so the proposal has to use the pin's
// current rate and not either limit of the caller.
const KSDATARANGE_AUDIO kStereoCaller = PcmRange(2, 24, 32, 44100, 96000);
const KSDATARANGE_AUDIO kAnyCaller = PcmRange(kAny, 16, 32, 8000, 192000);

// A finite caller maximum is used as it is or refused: 4 on six channels gives 4, but 8 on six is
// no match, whereas an unlimited caller gets 6. A 24-channel pin proposes 16, the size of the
// channel map. Mask 0x33 sets bits 0, 1, 4 and 5, the front and back pairs; mono capture gets 0x4,
// front centre. A 96-byte range passes for render and is refused for capture. Above eight channels
// the mask is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PcmProposalTest,
    testing::Values(
        PcmProposalCase{"render stereo", false, OurPcm(2), kStereoCaller, 88, true, 104, STATUS_SUCCESS, 104, 2, 0x3},
        PcmProposalCase{"size query", false, OurPcm(2), kStereoCaller, 88, true, 0, STATUS_BUFFER_OVERFLOW, 104, 0, 0},
        PcmProposalCase{"size query, DirectSound", false, OurPcm(2, kDsoundSpecifier), kStereoCaller, 88, true, 0,
                        STATUS_BUFFER_OVERFLOW, 112, 0, 0},
        PcmProposalCase{"DirectSound", true, OurPcm(2, kDsoundSpecifier), kStereoCaller, 88, true, 112, STATUS_SUCCESS, 112, 2,
                        0x3},
        PcmProposalCase{"short buffer", false, OurPcm(2), kStereoCaller, 88, true, 103, STATUS_BUFFER_TOO_SMALL, 0, 0,
                        0},
        PcmProposalCase{"any channels on six", false, OurPcm(6), kAnyCaller, 88, true, 104, STATUS_SUCCESS, 104, 6,
                        0x3F},
        PcmProposalCase{"four of six", false, OurPcm(6), PcmRange(4, 24, 24, 48000, 48000), 88, true, 104,
                        STATUS_SUCCESS, 104, 4, 0x33},
        PcmProposalCase{"mono capture of six", true, OurPcm(6), PcmRange(1, 24, 24, 48000, 48000), 88, true, 104,
                        STATUS_SUCCESS, 104, 1, 0x4},
        PcmProposalCase{"eight, Windows 6", false, OurPcm(8), kAnyCaller, 88, true, 104, STATUS_SUCCESS, 104, 8, 0x63F},
        PcmProposalCase{"eight, before 6", false, OurPcm(8), kAnyCaller, 88, false, 104, STATUS_SUCCESS, 104, 8, 0xFF},
        PcmProposalCase{"ten: no mask", false, OurPcm(10), kAnyCaller, 88, true, 104, STATUS_SUCCESS, 104, 10, 0},
        PcmProposalCase{"wildcard caller", true, OurPcm(2), WildcardRange(), 64, true, 104, STATUS_SUCCESS, 104, 2,
                        0x3},
        PcmProposalCase{"no more than the map holds", false, OurPcm(24), WildcardRange(), 64, true, 104,
                        STATUS_SUCCESS, 104, 16, 0},
        PcmProposalCase{"render range longer", false, OurPcm(2), kStereoCaller, 96, true, 104, STATUS_SUCCESS, 104, 2,
                        0x3},
        // Refused.
        PcmProposalCase{"capture range longer", true, OurPcm(2), kStereoCaller, 96, true, 104, STATUS_NO_MATCH, 0, 0,
                        0},
        PcmProposalCase{"range too short", false, OurPcm(2), kStereoCaller, 80, true, 104, STATUS_NO_MATCH, 0, 0, 0},
        PcmProposalCase{"mono caller, stereo capture", true, OurPcm(2), PcmRange(1, 24, 32, 48000, 48000), 88, true,
                        104, STATUS_NO_MATCH, 0, 0, 0},
        PcmProposalCase{"more than render has", false, OurPcm(6), PcmRange(8, 24, 32, 48000, 48000), 88, true, 104,
                        STATUS_NO_MATCH, 0, 0, 0},
        PcmProposalCase{"no channels, render", false, OurPcm(6), PcmRange(0, 24, 32, 48000, 48000), 88, true, 104,
                        STATUS_NO_MATCH, 0, 0, 0},
        PcmProposalCase{"no channels, capture", true, OurPcm(6), PcmRange(0, 24, 32, 48000, 48000), 88, true, 104,
                        STATUS_NO_MATCH, 0, 0, 0},
        PcmProposalCase{"rate outside", false, OurPcm(2), PcmRange(2, 24, 32, 88200, 96000), 88, true, 104,
                        STATUS_NO_MATCH, 0, 0, 0},
        PcmProposalCase{"16 bits only", false, OurPcm(2), PcmRange(2, 16, 16, 48000, 48000), 88, true, 104,
                        STATUS_NO_MATCH, 0, 0, 0},
        PcmProposalCase{"no wave format", false,
                        AudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_NONE, 2, 24, 32, kRate, kRate),
                        kStereoCaller, 88, true, 104, STATUS_NO_MATCH, 0, 0, 0}));

// ---- AC-3 proposals ----

TEST(Ac3ProposalTest, ProposesAc3WordsAtTheRangesRateInEitherForm)
{
    for (const GUID* specifier : {&kWfxSpecifier, &kDsoundSpecifier}) {
        // 64 bytes of header and an 18-byte WAVEFORMATEX make 82; the DirectSound form's two
        // ULONGs bring it to 90.
        const ULONG size = *specifier == kDsoundSpecifier ? 90 : 82;
        const KSDATARANGE_AUDIO ours = OurAc3(*specifier);
        Block out(size);
        ULONG reported = 0;
        // A zero length with a null buffer is the size query, so the size has to be reported
        // without touching the output.
        EXPECT_EQ(IntersectAc3(WildcardRange().DataRange, ours, 0, nullptr, &reported), STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(reported, size);
        // One byte short is enough to be refused, which pins the limit at exactly the reported
        // size.
        EXPECT_EQ(IntersectAc3(WildcardRange().DataRange, ours, size - 1, out.data(), &reported),
                  STATUS_BUFFER_TOO_SMALL);
        // The ranges meet only at 48000, the caller's upper limit, so limits count as inside the
        // range and the proposal carries 48000.
        KSDATARANGE_AUDIO caller = AudioRange(kAc3Subtype, *specifier, 2, 16, 16, 32000, 48000);
        ASSERT_EQ(IntersectAc3(caller.DataRange, ours, size, out.data(), &reported), STATUS_SUCCESS);
        EXPECT_EQ(out.as<KSDATAFORMAT>()->FormatSize, size);
        EXPECT_EQ(out.as<KSDATAFORMAT>()->SubFormat, kAc3Subtype);
        EXPECT_EQ(out.as<KSDATAFORMAT>()->SampleSize, 4u);
        const WAVEFORMATEX w = WaveOf(out).Format;
        EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_DOLBY_AC3_SPDIF);
        EXPECT_EQ(w.nChannels, 2);
        EXPECT_EQ(w.nSamplesPerSec, 48000u);
        EXPECT_EQ(w.nBlockAlign, 4);
        // 48000 frames of two 16-bit words: 48000 * 4 = 192000.
        EXPECT_EQ(w.nAvgBytesPerSec, 192000u);
        EXPECT_EQ(w.wBitsPerSample, 16);
        // No extension follows, in contrast to the PCM proposal, which is why the size ends at the
        // plain WAVEFORMATEX.
        EXPECT_EQ(w.cbSize, 0);
    }
}

TEST(Ac3ProposalTest, RefusesCallersWhoseRangesDoNotOverlap)
{
    const KSDATARANGE_AUDIO ours = OurAc3();
    Block out(82);
    ULONG size = 0;
    // Each entry misses in one respect only: the first in bits (24 to 32 against 16), the second
    // in rate (44100 against 48000).
    const KSDATARANGE_AUDIO refused[] = {AudioRange(kAc3Subtype, kWfxSpecifier, 2, 24, 32, 48000, 48000),
                                         AudioRange(kAc3Subtype, kWfxSpecifier, 2, 16, 16, 44100, 44100)};
    for (const KSDATARANGE_AUDIO& caller : refused)
        EXPECT_EQ(IntersectAc3(caller.DataRange, ours, 82, out.data(), &size), STATUS_NO_MATCH);
    KSDATARANGE_AUDIO longer = AudioRange(kAc3Subtype, kWfxSpecifier, 2, 16, 16, 48000, 48000);
    // Everything else in this range matches, so the excess length alone causes the refusal. The
    // block below really has 96 bytes, so the stated size stays within memory.
    longer.DataRange.FormatSize = 96;
    Block range(96);
    std::memcpy(range.data(), &longer, sizeof(longer));
    EXPECT_EQ(IntersectAc3(*range.as<KSDATARANGE>(), ours, 82, out.data(), &size), STATUS_NO_MATCH);
    EXPECT_EQ(size, 0u);
}

// ---- where the wave format is ----

TEST(WaveFormatOfTest, ReadsTheWaveFormatWhereItsSpecifierPutsIt)
{
    WAVEFORMATEX wave;
    // 24 bits in 3 bytes on two channels gives a block of 6, a value the checks can recognise once
    // it is read back.
    const Block wfx = DataFormat(kWfxSpecifier, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, kRate, 24, 3));
    ASSERT_TRUE(WaveFormatOf(*wfx.as<KSDATAFORMAT>(), OurPcm(2).DataRange, &wave));
    EXPECT_EQ(wave.nBlockAlign, 6);
    const Block ds = DataFormat(kDsoundSpecifier, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, kRate, 24, 3));
    // 64 + 8 + 18: the wave format starts at byte 72 here, not at 64 as in the other form.
    ASSERT_EQ(ds.as<KSDATAFORMAT>()->FormatSize, 90u);
    ASSERT_TRUE(WaveFormatOf(*ds.as<KSDATAFORMAT>(), OurPcm(2, kDsoundSpecifier).DataRange, &wave));
    EXPECT_EQ(wave.nChannels, 2);
    EXPECT_EQ(wave.nBlockAlign, 6);
    // A format of the other specifier is not this range's.
    EXPECT_FALSE(WaveFormatOf(*ds.as<KSDATAFORMAT>(), OurPcm(2).DataRange, &wave));
}

TEST(WaveFormatOfTest, RefusesAFormatTooShortForItsWaveFormat)
{
    WAVEFORMATEX wave;
    // The whole block is there, but the format says it ends before its wave format does: a
    // DirectSound format of 82 to 89 bytes holds only part of it.
    for (ULONG size : {82u, 86u, 89u}) {
        // The last argument overrides the stated size. All three sizes would hold a WAVEFORMATEX
        // placed right after the header (64 + 18 = 82), so a check that forgot the 8 bytes in
        // between would accept them; 89 lacks just the final byte.
        const Block ds = DataFormat(kDsoundSpecifier, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, kRate, 24, 3), false, 0, size);
        EXPECT_FALSE(WaveFormatOf(*ds.as<KSDATAFORMAT>(), OurPcm(2, kDsoundSpecifier).DataRange, &wave)) << size;
    }
    // One byte less than the 82 this form needs.
    const Block wfx = DataFormat(kWfxSpecifier, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, kRate, 24, 3), false, 0, 81);
    EXPECT_FALSE(WaveFormatOf(*wfx.as<KSDATAFORMAT>(), OurPcm(2).DataRange, &wave));
}

// ---- PCM stream formats ----

struct PcmFormatCase {
    const char* what;
    bool capture;
    // May exceed the 16 entries of the map; the stream's own device channel count is then expected
    // to be 16.
    ULONG deviceChannels;  // the range's
    WAVEFORMATEX wave;
    // An empty value also makes the test check that the output structure was left alone, so the
    // two fields after it are unused in such rows.
    std::optional<ZEL_USB_SAMPLE_FORMAT> sample;  // none: refused
    ULONG streamDeviceChannels;
    // For render the index is the device channel and the value the client channel that feeds it,
    // -1 for none. Mono on stereo is {0, 0}: both device channels play client channel 0.
    Map map;
};

void PrintTo(const PcmFormatCase& c, std::ostream* os) { *os << c.what; }

class PcmFormatTest : public testing::TestWithParam<PcmFormatCase> {};

// Fills the output with a pattern before the call, so a refusal can be shown to write nothing and
// an accepted format to set each field that is compared.
TEST_P(PcmFormatTest, BecomesTheStreamFormatOrIsRefused)
{
    const PcmFormatCase& c = GetParam();
    SCOPED_TRACE(c.what);
    ZEL_USB_STREAM_FORMAT format;
    std::memset(&format, 0x5A, sizeof(format));
    const ZEL_USB_STREAM_FORMAT untouched = format;
    KSDATARANGE_AUDIO range = OurPcm(c.deviceChannels);
    // Only capture rows are widened. Render keeps the 24-bit minimum and so refuses 16 bits, while
    // "capture 16 bits in 4 bytes" gets past the range and must be refused for its container.
    if (c.capture && c.wave.wBitsPerSample == 16)
        range.MinimumBitsPerSample = 16;  // a range that lets 16 bits through to the sample rule
    NTSTATUS status = PcmStreamFormat(c.capture, kRate, c.wave, range, &format);
    if (!c.sample) {
        EXPECT_EQ(status, STATUS_NO_MATCH);
        EXPECT_EQ(std::memcmp(&format, &untouched, sizeof(format)), 0);
        return;
    }
    // Stops here on failure, since the fields below would hold only the fill pattern.
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(format.SampleFormat, *c.sample);
    EXPECT_EQ(format.DeviceChannels, c.streamDeviceChannels);
    EXPECT_EQ(format.ClientChannels, c.wave.nChannels);
    EXPECT_EQ(MapOf(format), c.map);
}

// Client channels 2 and 3 go to device channels 4 and 5, the back pair, and device channels 2 and
// 3 stay unfed. These are the same positions as mask 0x33 in the four-channel proposal.
Map FourOfSix()
{
    Map m = Lead({0, 1});
    m[4] = 2;
    m[5] = 3;
    return m;
}
// Mono goes to device channel 2 alone, matching the mask 0x4 of front centre; on a stereo device,
// which has no such channel, it goes to both instead.
Map CentreOnly()
{
    Map m = Lead({});
    m[2] = 0;
    return m;
}
// `n` must not exceed the map's 16 entries; the largest row uses exactly 16.
Map Identity(int n)
{
    Map m = Lead({});
    for (int i = 0; i < n; ++i)
        m[i] = i;
    return m;
}

// The container decides the sample format: 24 bits in 4 bytes become INT32, in 3 bytes INT24.
// Render refuses three and five channels, while capture takes three of six. Four channels need
// device channel 5 for the back pair, which a five-channel device, ending at index 4, does not
// have. 17 channels fit a 24-channel device but not the 16-entry map.
INSTANTIATE_TEST_SUITE_P(
    Table, PcmFormatTest,
    testing::Values(
        PcmFormatCase{"render 24 in 32", false, 2, Wave(0xFFFE, 2, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 2,
                      Lead({0, 1})},
        PcmFormatCase{"render packed 24", false, 2, Wave(1, 2, kRate, 24, 3), ZEL_USB_SAMPLE_FORMAT_INT24, 2,
                      Lead({0, 1})},
        PcmFormatCase{"render 24 in a 32-bit container", false, 2, Wave(1, 2, kRate, 24, 4),
                      ZEL_USB_SAMPLE_FORMAT_INT32, 2, Lead({0, 1})},
        PcmFormatCase{"four on six", false, 6, Wave(1, 4, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 6, FourOfSix()},
        PcmFormatCase{"stereo on six", false, 6, Wave(1, 2, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 6,
                      Lead({0, 1})},
        PcmFormatCase{"mono on stereo", false, 2, Wave(1, 1, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 2,
                      Lead({0, 0})},
        PcmFormatCase{"mono on mono", false, 1, Wave(1, 1, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 1, Lead({0})},
        PcmFormatCase{"mono on eight", false, 8, Wave(1, 1, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 8, CentreOnly()},
        PcmFormatCase{"six on six", false, 6, Wave(1, 6, kRate, 24, 3), ZEL_USB_SAMPLE_FORMAT_INT24, 6, Identity(6)},
        PcmFormatCase{"eight on ten", false, 10, Wave(1, 8, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 10,
                      Identity(8)},
        PcmFormatCase{"stereo on 24: the first 16 served", false, 24, Wave(1, 2, kRate, 32, 4),
                      ZEL_USB_SAMPLE_FORMAT_INT32, 16, Lead({0, 1})},
        PcmFormatCase{"sixteen on 24", false, 24, Wave(1, 16, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 16,
                      Identity(16)},
        PcmFormatCase{"capture stereo", true, 2, Wave(1, 2, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 2,
                      Lead({0, 1})},
        PcmFormatCase{"capture mono of six", true, 6, Wave(1, 1, kRate, 24, 3), ZEL_USB_SAMPLE_FORMAT_INT24, 6,
                      Lead({0})},
        PcmFormatCase{"capture three of six", true, 6, Wave(1, 3, kRate, 32, 4), ZEL_USB_SAMPLE_FORMAT_INT32, 6,
                      Identity(3)},
        PcmFormatCase{"capture 16 bits", true, 2, Wave(1, 2, kRate, 16, 2), ZEL_USB_SAMPLE_FORMAT_INT16, 2,
                      Lead({0, 1})},
        // Refused.
        PcmFormatCase{"render three on six", false, 6, Wave(1, 3, kRate, 32, 4), std::nullopt, 0, {}},
        PcmFormatCase{"render five on six", false, 6, Wave(1, 5, kRate, 32, 4), std::nullopt, 0, {}},
        PcmFormatCase{"render 16 bits", false, 2, Wave(1, 2, kRate, 16, 2), std::nullopt, 0, {}},
        PcmFormatCase{"another rate", false, 2, Wave(1, 2, 44100, 32, 4), std::nullopt, 0, {}},
        PcmFormatCase{"no channels", false, 2, Wave(1, 0, kRate, 32, 4), std::nullopt, 0, {}},
        PcmFormatCase{"more than the device", true, 2, Wave(1, 3, kRate, 32, 4), std::nullopt, 0, {}},
        PcmFormatCase{"more than the map", true, 24, Wave(1, 17, kRate, 32, 4), std::nullopt, 0, {}},
        PcmFormatCase{"rear pair past a five-channel device", false, 5, Wave(1, 4, kRate, 32, 4), std::nullopt, 0, {}},
        PcmFormatCase{"24 bits in 2 bytes", false, 2, Wave(1, 2, kRate, 24, 2), std::nullopt, 0, {}},
        PcmFormatCase{"32 bits in 3 bytes", false, 2, Wave(1, 2, kRate, 32, 3), std::nullopt, 0, {}},
        PcmFormatCase{"capture 16 bits in 4 bytes", true, 2, Wave(1, 2, kRate, 16, 4), std::nullopt, 0, {}}));

TEST(PcmFormatTest, ABlockThatIsNotWholeSamplesIsRefused)
{
    // 7 bytes for two channels would read as 3-byte samples, while the frames the pin's framing
    // sizes from it are a byte longer than the frames the USB driver walks.
    WAVEFORMATEX wave = Wave(1, 2, kRate, 24, 3);
    // Integer division hides the odd byte: 7 / 2 = 3, yet two 3-byte samples fill only 6 of the 7
    // bytes. The block has to be compared with the product, not just divided.
    wave.nBlockAlign = 7;
    ZEL_USB_STREAM_FORMAT format;
    EXPECT_EQ(PcmStreamFormat(false, kRate, wave, OurPcm(2), &format), STATUS_NO_MATCH);
    EXPECT_EQ(PcmStreamFormat(true, kRate, wave, OurPcm(2), &format), STATUS_NO_MATCH);
}

TEST(PcmFormatTest, NoRateIsNoCurrentRate)
{
    ZEL_USB_STREAM_FORMAT format;
    // The wave's rate is 0 as well, so comparing it with the current rate for equality would not
    // be enough to refuse it.
    EXPECT_EQ(PcmStreamFormat(false, 0, Wave(1, 2, 0, 32, 4), OurPcm(2), &format), STATUS_NO_MATCH);
}

// ---- the S/PDIF non-PCM pin's stream formats ----

TEST(Ac3FormatTest, Ac3WordsOrPcmByTheMatchingRangesSubtype)
{
    const KSDATARANGE_AUDIO ac3 = OurAc3();
    const KSDATARANGE_AUDIO pcm = AudioRange(KSDATAFORMAT_SUBTYPE_PCM, kWfxSpecifier, 2, 16, 16, kRate, kRate);
    ZEL_USB_STREAM_FORMAT format;
    // Tag 0x92 is WAVE_FORMAT_DOLBY_AC3_SPDIF. The `true` says that the matching range is the AC-3
    // one, and it yields the non-audio sample format.
    ASSERT_EQ(Ac3StreamFormat(kRate, Wave(0x92, 2, kRate, 16, 2), ac3, true, &format), STATUS_SUCCESS);
    EXPECT_EQ(format.SampleFormat, ZEL_USB_SAMPLE_FORMAT_NON_AUDIO);
    EXPECT_EQ(format.DeviceChannels, 2u);
    EXPECT_EQ(format.ClientChannels, 2u);
    EXPECT_EQ(MapOf(format), Lead({0, 1}));
    // Same channels, rate and word size as above, but matched by the PCM range, so the words are
    // treated as ordinary 16-bit samples. The PCM render pin would refuse this format.
    ASSERT_EQ(Ac3StreamFormat(kRate, Wave(1, 2, kRate, 16, 2), pcm, false, &format), STATUS_SUCCESS);
    EXPECT_EQ(format.SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT16);

    struct Refused {
        const char* what;
        WAVEFORMATEX wave;
        // Picks both the range and the flag passed to the call, so the two agree in every row.
        bool ac3;
    } refused[] = {
        {"mono", Wave(0x92, 1, kRate, 16, 2), true},
        {"another rate", Wave(0x92, 2, 44100, 16, 2), true},
        {"24 bits", Wave(0x92, 2, kRate, 24, 3), true},
        {"AC-3 words in 4 bytes", Wave(0x92, 2, kRate, 16, 4), true},
        {"PCM 16 bits in 4 bytes", Wave(1, 2, kRate, 16, 4), false},
    };
    for (const Refused& r : refused) {
        // Refilled for each row, because the accepted calls above have already written real values
        // into the structure.
        std::memset(&format, 0x5A, sizeof(format));
        EXPECT_EQ(Ac3StreamFormat(kRate, r.wave, r.ac3 ? ac3 : pcm, r.ac3, &format), STATUS_NO_MATCH) << r.what;
        // Four fill bytes of 0x5A read as one ULONG, so the refused call left this field as it
        // was.
        EXPECT_EQ(format.DeviceChannels, 0x5A5A5A5Au) << r.what;
    }
}

}  // namespace
