// The stream engine against a device that keeps its own time: at every rate of the default
// device and with its clock off the bus clock either way, a minute of virtual streaming stays in
// lock step (no DBC break, no sequence error, no underrun or overrun on the device) and what the
// clients play comes back through the device's loopback bit for bit, after a round trip that
// never changes. A host that stops polling for 100 ms loses exactly the samples of that time and
// streams on; a device with 64 channels each way on high-bandwidth endpoints streams bit-exact.
//
// The long cases stream QUEL_STREAM_TEST_SECONDS of virtual time each (a minute in the 64-bit
// build, less where the build runs slowly); the QUEL_STREAM_SECONDS environment variable
// overrides it (the soak script runs ten minutes).
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "devsim/SampleClock.h"
#include "streams/StreamFixture.h"

using namespace streamtest;
using quel_usb::InBoundle;
using quel_usb::OutBoundle;

namespace {

constexpr int64_t kDefaultSeconds = QUEL_STREAM_TEST_SECONDS;
constexpr uint64_t kLoopbackDelay = devsim::AudioDevice::kDefaultLoopbackDelay;
// Each check looks at the whole capture ring, and checks come twice per ring, so every sample is
// seen before it is overwritten.
constexpr ULONG kRingSamples = 8192;
constexpr ULONG kRingSamples64 = 8192;  // 64 rings each way

int64_t StreamSeconds()
{
    const char* text = std::getenv("QUEL_STREAM_SECONDS");
    const long long seconds = text ? std::atoll(text) : 0;
    return seconds > 0 ? seconds : kDefaultSeconds;
}

// A different 24-bit noise per ring, left-justified as clients hold samples.
void FillNoise(std::vector<std::shared_ptr<std::vector<LONG>>>& rings, uint32_t seed)
{
    std::mt19937 random(seed);
    for (auto& ring : rings)
        for (LONG& sample : *ring)
            sample = static_cast<LONG>((random() & 0xFFFFFF) << 8);
}

class StreamTimingTest : public StreamFixture {
protected:
    struct Counters {
        ULONG sequenceErrors = 0, missing = 0, rxErrors = 0, busFailures = 0, scratch = 0;
    };
    Counters DriverCounters()
    {
        Counters c;
        Streaming([&] {
            const auto& in = Capture().Codec().Statistics();
            const auto& out = Playback().Codec().Statistics();
            c.sequenceErrors = in.DataBlockSequenceError;
            c.missing = in.MissingPacket;
            c.rxErrors = in.IsoRxError;
            c.busFailures = Capture().ErrorCount() + Playback().ErrorCount();
            c.scratch = out.DataPacketsSent + out.EmptyPacketsSent - out.TotalPacketsSent;
        });
        return c;
    }

    // The capture ring holds the playback ring turned by the round trip, on every channel:
    // capture sample c is played sample c - roundTrip, and both rings move in lock step.
    static bool RotatedBy(const std::vector<LONG>& played, const std::vector<LONG>& captured, size_t roundTrip)
    {
        const size_t n = played.size();
        const size_t shift = roundTrip % n;
        return std::equal(captured.begin() + static_cast<ptrdiff_t>(shift), captured.end(), played.begin()) &&
               std::equal(captured.begin(), captured.begin() + static_cast<ptrdiff_t>(shift),
                          played.end() - static_cast<ptrdiff_t>(shift));
    }

    static std::optional<size_t> FindRoundTrip(const std::vector<LONG>& played, const std::vector<LONG>& captured)
    {
        for (size_t shift = 0; shift < played.size(); ++shift)
            if (RotatedBy(played, captured, shift))
                return shift;
        return std::nullopt;
    }

    // Streams `seconds` with every `channels` slots from `firstSlot` on rings in loopback,
    // checking the capture rings against the playback rings all along. Returns the round trip
    // in samples (the same at every check), or nothing after a failure.
    std::optional<size_t> StreamInLoopback(ULONG rate, int64_t seconds, ULONG channels, ULONG ringSamples)
    {
        device->EnableLoopback(kPlaybackEp, kCaptureEp, kLoopbackDelay);
        // The device records no data of its own: a minute of it would not fit.
        device->SetRecordingLimits({0, 0});
        std::vector<std::shared_ptr<std::vector<LONG>>> played, captured;
        for (ULONG first = 0; first < channels; first += quel_usb::kMaxCodecClientChannels) {
            const ULONG count = std::min<ULONG>(quel_usb::kMaxCodecClientChannels, channels - first);
            for (auto& r : AttachRings<OutBoundle>(count, ringSamples, first))
                played.push_back(r);
            for (auto& r : AttachRings<InBoundle>(count, ringSamples, first))
                captured.push_back(r);
        }
        FillNoise(played, rate);
        StartEngine();
        // Checks twice per ring, after the first ring has filled.
        const int64_t checkMs = std::max<int64_t>(1, int64_t{ringSamples} * 1000 / rate / 2);
        RunMs(2 * checkMs + 100);
        std::optional<size_t> roundTrip = FindRoundTrip(*played[0], *captured[0]);
        if (!roundTrip) {
            ADD_FAILURE() << "the played signal did not come back";
            return std::nullopt;
        }
        for (int64_t elapsed = 0; elapsed < seconds * 1000; elapsed += checkMs) {
            RunMs(checkMs);
            for (size_t c = 0; c < played.size(); ++c) {
                if (!RotatedBy(*played[c], *captured[c], *roundTrip)) {
                    ADD_FAILURE() << "channel " << c << " differs after " << elapsed << " ms";
                    return std::nullopt;
                }
            }
        }
        return roundTrip;
    }

    void ExpectCleanStreaming()
    {
        const Counters c = DriverCounters();
        EXPECT_EQ(c.sequenceErrors, 0u);
        EXPECT_EQ(c.missing, 0u);
        EXPECT_EQ(c.rxErrors, 0u);
        EXPECT_EQ(c.busFailures, 0u);
        EXPECT_EQ(c.scratch, 0u);
        const devsim::IsoOutStats out = device->PlaybackRecord(kPlaybackEp).stats;
        EXPECT_EQ(out.dbcDiscontinuities, 0u);
        EXPECT_EQ(out.underruns, 0u);
        EXPECT_EQ(out.overruns, 0u);
        EXPECT_EQ(out.badHeader + out.sfcMismatch + out.dbsMismatch + out.tooLong + out.partialBlocks, 0u);
        const devsim::IsoInStats in = device->CaptureStats(kCaptureEp);
        EXPECT_EQ(in.lostBlocks, 0u);
        EXPECT_EQ(in.babble + in.overMaxPacket, 0u);
    }
};

struct ClockCase {
    ULONG rate;
    int32_t ppm;
};

class StreamClockTable : public StreamTimingTest, public testing::WithParamInterface<ClockCase> {};

// The default device with `channels` channels each way (fewer keep a minute of streaming cheap):
// the same clocks, rates, rate groups and spare block.
devsim::DeviceDescription DefaultWithChannels(uint32_t channels)
{
    devsim::DeviceDescription d = devsim::DefaultDevice::Description();
    for (auto& streaming : d.streaming) {
        for (size_t group = 0; group < streaming.alternates.size(); ++group) {
            devsim::AlternateDesc& alternate = streaming.alternates[group];
            devsim::MemberDesc member;
            member.channels.resize(channels);
            alternate.clusters = {devsim::ClusterDesc{alternate.clusters[0].entityId, {member}}};
            alternate.maxPacketSize = devsim::AlternateDesc::PacketSizeFor(channels, group == 0 ? 96000 : 192000,
                                                                           devsim::DefaultDevice::kSpareBlocks);
        }
    }
    return d;
}
constexpr ULONG kTableChannels = 2;

// The round trip of a sample through the driver and the device, in samples: the playback packet
// of a capture microframe goes out 48 microframes later (two transfers queued ahead of the one it
// is built into, of 16 microframes each at 2 ms), the device plays the first block of a stream two
// microframe starts after its packet's microframe began, and its loopback adds its delay.
constexpr uint64_t kPlaybackLeadMicroframes = 48;
constexpr uint64_t kPlayStartMicroframes = 1 + devsim::PlaybackBuffer::kStartMicroframes;

TEST_P(StreamClockTable, InLoopbackEverySampleComesBackBitExactWithoutABreak)
{
    const ClockCase c = GetParam();
    Prepare(DefaultWithChannels(kTableChannels), c.rate, 2);
    device->SetClockDrift(c.ppm);
    ASSERT_EQ(device->StreamRate(kCaptureEp), c.rate);
    const std::optional<size_t> roundTrip = StreamInLoopback(c.rate, StreamSeconds(), kTableChannels, kRingSamples);
    ASSERT_TRUE(roundTrip);
    ExpectCleanStreaming();
    devsim::SampleClock clock;
    clock.Set(c.rate, c.ppm);
    // The samples of that many microframes, wherever they fall.
    const uint64_t any = 1000;
    const uint64_t expected = kLoopbackDelay + clock.SamplesAt(any + kPlaybackLeadMicroframes + kPlayStartMicroframes) -
                              clock.SamplesAt(any);
    if (c.rate % 8000 == 0 && c.ppm == 0) {
        EXPECT_EQ(*roundTrip, expected);
    } else {
        // Where the 44.1 kHz pattern or the drift falls shifts the count by a sample or two.
        EXPECT_LE(*roundTrip > expected ? *roundTrip - expected : expected - *roundTrip, 2u);
    }
}

std::vector<ClockCase> ClockCases()
{
    std::vector<ClockCase> cases;
    for (uint32_t rate : devsim::DefaultDevice::kRates)
        for (int32_t ppm : {-100, 0, 100})
            cases.push_back({rate, ppm});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RatesAndDrifts, StreamClockTable, testing::ValuesIn(ClockCases()),
                         [](const testing::TestParamInfo<ClockCase>& info) {
                             const int32_t ppm = info.param.ppm;
                             return std::to_string(info.param.rate) + "Hz_" + (ppm < 0 ? "minus" : "plus") +
                                    std::to_string(ppm < 0 ? -ppm : ppm) + "ppm";
                         });

TEST_F(StreamTimingTest, AHostThatStopsPollingFor100MsLosesExactlyThoseSamplesAndStreamsOn)
{
    PrepareDefault(48000, 2);
    // A ramp on capture slot 0 shows every lost sample; a playback ring keeps the device fed.
    device->SetSource(kCaptureEp, 0, devsim::sources::Ramp(1, 1));
    constexpr ULONG kLong = 1 << 16;  // more than the run's samples
    auto captured = AttachRings<InBoundle>(1, kLong);
    auto played = AttachRings<OutBoundle>(1, 4096);
    FillNoise(played, 7);
    StartEngine();
    RunMs(200);
    ASSERT_EQ(DriverCounters().sequenceErrors, 0u);
    const devsim::IsoOutStats before = device->PlaybackRecord(kPlaybackEp).stats;
    ASSERT_EQ(before.underruns, 0u);

    port->HoldCompletions(platform::Milliseconds(100));
    RunMs(300);
    const devsim::IsoInStats lost = device->CaptureStats(kCaptureEp);
    const devsim::IsoOutStats gap = device->PlaybackRecord(kPlaybackEp).stats;
    RunMs(300);

    // The host did not poll while its completions were held and nothing was queued: the
    // device's clock ran on and those microframes' samples are gone. At 48 kHz each had 6.
    EXPECT_GT(lost.lostMicroframes, 8u * 80);
    EXPECT_LE(lost.lostMicroframes, 8u * 100);
    EXPECT_EQ(lost.lostBlocks, 6 * lost.lostMicroframes);
    EXPECT_EQ(device->CaptureStats(kCaptureEp).lostBlocks, lost.lostBlocks) << "once only";
    // The driver saw the jump once, and nothing else went wrong.
    const Counters c = DriverCounters();
    EXPECT_EQ(c.sequenceErrors, 1u);
    EXPECT_EQ(c.missing, 0u);
    EXPECT_EQ(c.rxErrors, 0u);
    EXPECT_EQ(c.busFailures, 0u);
    // The capture ring holds the ramp with exactly one jump, of the lost samples.
    const std::vector<LONG>& ring = *captured[0];
    size_t filled = 0;
    while (filled < ring.size() && ring[filled] != 0)
        ++filled;
    ASSERT_GT(filled, 48000u * 6 / 10);
    std::vector<size_t> jumps;
    for (size_t i = 1; i < filled; ++i) {
        const int64_t step = (int64_t{ring[i]} - ring[i - 1]) >> 8;
        if (step != 1) {
            jumps.push_back(i);
            EXPECT_EQ(step, static_cast<int64_t>(lost.lostBlocks) + 1) << "at " << i;
        }
    }
    EXPECT_EQ(jumps.size(), 1u);
    // Playback ran dry once and the device started over; from then on it plays undisturbed.
    EXPECT_EQ(gap.underruns, 1u);
    const devsim::IsoOutStats after = device->PlaybackRecord(kPlaybackEp).stats;
    EXPECT_EQ(after.underruns, gap.underruns);
    EXPECT_EQ(after.overruns, 0u);
    EXPECT_GT(after.dataPackets, gap.dataPackets + 2000);
    EXPECT_TRUE(Capture().IsRunning());
    EXPECT_TRUE(Playback().IsRunning());
}

TEST_F(StreamTimingTest, CapturePacketsTheHostSkipsAreCountedAndPlaybackStaysInStep)
{
    PrepareDefault(48000, 2);
    StartEngine();
    RunMs(20);
    const uint64_t first = controller->CurrentMicroframe() + 40;
    port->SkipMicroframes(kCaptureEp, first, 20);
    RunMs(40);
    // Each skipped packet failed on its own; the transfers went on, so did the periods.
    const Counters c = DriverCounters();
    EXPECT_EQ(c.rxErrors, 20u);
    EXPECT_EQ(c.sequenceErrors, 1u) << "the device's clock ran on: one DBC jump";
    EXPECT_EQ(c.busFailures, 0u);
    EXPECT_EQ(c.missing, 0u);
    const devsim::IsoInStats in = device->CaptureStats(kCaptureEp);
    EXPECT_EQ(in.lostMicroframes, 20u);
    EXPECT_EQ(in.lostBlocks, 120u);
    // Their microframes' playback packets carried nothing, as the capture packets did.
    const devsim::IsoOutRecord out = device->PlaybackRecord(kPlaybackEp);
    EXPECT_EQ(out.stats.underruns, 1u) << "nothing to play for those microframes: the device started over once";
    EXPECT_EQ(out.stats.overruns, 0u);
    size_t empty = 0;
    for (const auto& packet : out.packets)
        if (packet.microframe > first && packet.bytes.size() == 12)
            ++empty;
    EXPECT_EQ(empty, 20u);
    EXPECT_EQ(out.stats.dbcDiscontinuities, 0u);
}

TEST_F(StreamTimingTest, SixtyFourChannelsEachWayOnHighBandwidthEndpointsStreamBitExact)
{
    // Three transactions of 1024 bytes per microframe: 64 x 4 x 8 + 12 = 2060 bytes at most.
    constexpr ULONG kChannels64 = 64;
    Prepare(OnlyAlternate(kChannels64, 0x1400), 48000, 2);
    ASSERT_EQ(Capture().LargestPacketSize(), 2060u);
    const std::optional<size_t> roundTrip = StreamInLoopback(48000, StreamSeconds(), kChannels64, kRingSamples64);
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(*roundTrip, kLoopbackDelay + (kPlaybackLeadMicroframes + kPlayStartMicroframes) * 6);
    ExpectCleanStreaming();
}

}  // namespace
