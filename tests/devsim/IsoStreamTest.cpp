// Isochronous streaming on the wire: capture packets at the device's exact rate, playback
// packets read and recorded, loopback and MIDI quadlets.
#include <gtest/gtest.h>

#include "WireHelpers.h"
#include "devsim/Am824Reader.h"
#include "devsim/Am824Writer.h"
#include "devsim/DefaultDevice.h"
#include "devsim/LoopbackDelay.h"
#include "devsim/SampleClock.h"

namespace devsim::test {
namespace {

using D = DefaultDevice;
using namespace am824;
// Room handed to IsoIn for one packet. It must hold the largest packet a device sends here, since
// too little room gives Babble, as the 100-byte poll in NoPacketsWithoutAStreamingAlternate shows.
constexpr size_t kBuffer = 3072;

// Polls `count` consecutive microframes and returns one packet for each, so packet i belongs to
// microframe first + i. Callers that poll one device in several steps pass the next unpolled
// microframe as `first`; a gap counts as lost microframes and moves the DBC on. A failed poll is
// reported but does not stop the loop.
std::vector<std::vector<uint8_t>> Capture(AudioDevice& dev, uint64_t first, uint64_t count, uint8_t ep = D::kCaptureEndpoint) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> buffer(kBuffer);
    for (uint64_t m = first; m < first + count; ++m) {
        // Reset for each poll, so that a length from the previous packet cannot be taken for this
        // one's.
        size_t length = 0;
        EXPECT_EQ(dev.IsoIn(ep, m, buffer, &length), WireStatus::Ok) << m;
        // The one buffer is reused for the whole run, so each packet is copied out at its reported
        // length before the next poll overwrites it.
        packets.emplace_back(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(length));
    }
    return packets;
}

// A default device streaming both ways at a rate, on the alternate that carries it.
std::unique_ptr<AudioDevice> StreamingDevice(uint32_t rate) {
    // The interfaces are switched to their alternate first and the clock is set afterwards by a
    // control request. Nothing is polled in between, so the first packet a test sees already runs
    // at `rate`.
    auto dev = D::Create();
    // 96000 itself still belongs to the lower alternate; 176400 and 192000, for example, need the
    // upper one.
    const uint8_t alt = rate <= 96000 ? D::kAlternateUpTo96k : D::kAlternateUpTo192k;
    Stream(*dev, D::kPlaybackInterface, D::kCaptureInterface, alt);
    EXPECT_EQ(Uac2Set(*dev, D::kClockInternal, uac2::kCsSamFreq, 0, Le32(rate)).status, WireStatus::Ok);
    return dev;
}

// Adds up the blocks of 8000 consecutive microframes, which are one second, and expects the sum to
// equal the rate with no rounding loss. At 44.1 kHz a microframe is worth 5.5125 samples, so the
// packets must mix 5 and 6 blocks to reach 44100.
TEST(CaptureStream, OneSecondCarriesExactlyTheRate) {
    for (uint32_t rate : D::kRates) {
        SCOPED_TRACE(rate);
        auto dev = StreamingDevice(rate);
        // The limit comes from the top rate of the selected alternate, not from the rate under
        // test: at 44.1 kHz the reader still checks against the packet size for 96 kHz plus the
        // spare blocks.
        const uint16_t maxPacket = AlternateDesc::PacketSizeFor(D::kChannels, rate <= 96000 ? 96000 : 192000, D::kSpareBlocks);
        Am824Reader reader({D::kChannels, SfcForRate(rate), maxPacket});
        const uint64_t first = 123457;  // any microframe: every 8000 in a row hold the rate
        uint64_t blocks = 0;
        // Floor and ceiling of the samples per microframe. For 44100 they are 5 and 52099 / 8000 =
        // 6; for 48000 both are 6, because the rate divides by 8000.
        const uint32_t low = rate / 8000, high = (rate + 7999) / 8000;
        bool sawLow = false, sawHigh = false;
        uint64_t m = first;
        for (const auto& p : Capture(*dev, first, 8000)) {
            const auto v = reader.Check(p);
            ASSERT_TRUE(v.Clean()) << "microframe " << m;
            const uint32_t n = v.packet->blocks;
            ASSERT_TRUE(n == low || n == high) << n;
            sawLow |= n == low;
            sawHigh |= n == high;
            // The mask keeps the low six bits of the endpoint address, which drops the direction
            // bit.
            EXPECT_EQ(v.packet->header.sid, D::kCaptureEndpoint & 0x3F);
            EXPECT_EQ(v.packet->header.timestamp[0], 0) << "no lead correction";
            // The header holds only the low byte of the microframe number. The first one, 123457,
            // is 482 * 256 + 65, so its packet carries 65. `m` has to advance in step with the
            // packets for this to hold.
            EXPECT_EQ(v.packet->header.timestamp[1], static_cast<uint8_t>(m));
            blocks += n;
            ++m;
        }
        EXPECT_EQ(blocks, rate);
        EXPECT_TRUE(sawHigh);
        if (low != high) {
            EXPECT_TRUE(sawLow) << "44.1 kHz is 5 or 6 blocks; 48 kHz 6 every time";
        }
        // The device's own counters must agree with what was read off the wire. Polling starts at
        // microframe 123457, and the microframes before that add nothing to them.
        const auto stats = dev->CaptureStats(D::kCaptureEndpoint);
        EXPECT_EQ(stats.dataPackets, 8000u);
        EXPECT_EQ(stats.blocks, rate);
    }
}

// Gives each slot a ramp with its own start and compares what arrives with the same formula. The
// starts lie 1 << 20 apart, while 4410 samples in steps of 3 climb only 13227, so a sample that
// slipped into the neighbouring slot cannot match.
TEST(CaptureStream, SourcesArriveSampleForSampleInTheirSlots) {
    auto dev = StreamingDevice(44100);
    for (uint32_t slot = 0; slot < D::kChannels; ++slot)
        dev->SetSource(D::kCaptureEndpoint, slot, sources::Ramp(static_cast<int32_t>(slot << 20), 3));
    std::vector<std::vector<int32_t>> got(D::kChannels);
    for (const auto& bytes : Capture(*dev, 0, 800)) {
        auto p = Am824Reader::Read(bytes);
        for (uint32_t b = 0; b < p->blocks; ++b)
            for (uint32_t s = 0; s < D::kChannels; ++s) {
                EXPECT_EQ(Label(p->At(b, s)), kLabelPcm);
                got[s].push_back(Sample24(p->At(b, s)));
            }
    }
    // 800 microframes are a tenth of a second, so 44100 / 10 samples. Without this check the loop
    // below would pass on an empty capture.
    ASSERT_EQ(got[0].size(), 4410u);
    for (uint32_t s = 0; s < D::kChannels; ++s)
        for (size_t i = 0; i < got[s].size(); ++i)
            ASSERT_EQ(got[s][i], RampValue(static_cast<int32_t>(s << 20), 3, i)) << "slot " << s << " sample " << i;
}

// Checks that a packet carries a SYT exactly when it holds a block whose running number is a
// multiple of 8, and that successive stamps lie 8 sample times apart. With 6 blocks a packet, a
// DBC of 0, 6 and 12 covers the multiples 0, 8 and 16, while a DBC of 18 covers 18 to 23 and gets
// no stamp.
TEST(CaptureStream, SytStampsTheBlockAtEachIntervalBoundary) {
    auto dev = StreamingDevice(48000);
    int stamped = 0;
    std::optional<uint32_t> lastTicks;
    for (const auto& bytes : Capture(*dev, 64, 400)) {
        auto p = Am824Reader::Read(bytes);
        bool boundary = false;
        // The cast wraps the sum at 256 like the DBC itself. As 256 is a multiple of 8, the
        // boundaries stay in place across the wrap.
        for (uint32_t b = 0; b < p->blocks; ++b) boundary |= static_cast<uint8_t>(p->header.dbc + b) % 8 == 0;
        ASSERT_EQ(p->header.syt != kSytNoInfo, boundary);
        if (!boundary) continue;
        ++stamped;
        // The upper four bits of the SYT count microframes and the lower twelve are ticks within
        // one, so the stamp becomes a single tick count that repeats after 16 microframes.
        const uint32_t ticks = (p->header.syt >> 12) * kTicksPerMicroframe + (p->header.syt & 0xFFF);
        ASSERT_LT(p->header.syt & 0xFFF, kTicksPerMicroframe);
        if (lastTicks) {
            // Adding one whole period before the subtraction keeps the unsigned difference from
            // going below zero when the stamp wraps. With 3072 ticks a microframe the period is
            // 49152: from 47104 to 2048 gives (2048 + 49152 - 47104) % 49152 = 4096.
            EXPECT_EQ((ticks + 16 * kTicksPerMicroframe - *lastTicks) % (16 * kTicksPerMicroframe), 4096u)
                << "8 samples at 48 kHz are 4096 ticks of 24.576 MHz";
        }
        lastTicks = ticks;
    }
    // 400 packets of 6 blocks make 2400 consecutive block numbers, and one in eight of them is a
    // boundary: 300 stamps.
    EXPECT_EQ(stamped, 400 * 6 / 8);
}

// Changes the clock while the stream runs and reads the effect from the very next packet. The
// captures use microframes 0 to 4 without a gap, so the DBC moves only by the blocks that were
// sent.
TEST(CaptureStream, RateChangesAndClockChainShowInThePackets) {
    auto dev = StreamingDevice(48000);
    auto before = Am824Reader::Read(Capture(*dev, 0, 1)[0]);
    EXPECT_EQ(before->header.fdf, 2);
    Uac2Set(*dev, D::kClockInternal, uac2::kCsSamFreq, 0, Le32(44100));
    auto after = Am824Reader::Read(Capture(*dev, 1, 1)[0]);
    EXPECT_EQ(after->header.fdf, 1);
    // The packet at microframe 0 held 6 blocks at 48 kHz, so the next one starts at 6. Setting the
    // rate does not restart the count; selecting the alternate does, as
    // NoPacketsWithoutAStreamingAlternate shows.
    EXPECT_EQ(after->header.dbc, 6) << "the DBC runs on";

    dev->SetSelectorPosition(D::kClockSelector, 0);  // no clock: header-only packets
    auto none = Am824Reader::Read(Capture(*dev, 2, 1)[0]);
    EXPECT_EQ(none->blocks, 0u);
    EXPECT_EQ(none->header.fdf, IsoInEndpoint::kUnknownRateSfc);

    // Position 3 feeds the stream from the word clock. The new frequency is given to that clock
    // and not to the internal one, so rate code 4 shows that the selector is followed.
    dev->SetSelectorPosition(D::kClockSelector, 3);
    dev->SetClockFrequency(D::kClockWord, 96000);
    EXPECT_EQ(Am824Reader::Read(Capture(*dev, 3, 1)[0])->header.fdf, 4);
    dev->SetLeadCorrection(D::kCaptureEndpoint, 5, 2);
    // The first byte of the packet packs the two parts of the correction: 5 << 5 is 160 and 2 << 2
    // is 8, together 168. Without a correction this byte is 0.
    EXPECT_EQ(Capture(*dev, 4, 1)[0][0], 5 << 5 | 2 << 2);
}

// Walks the device from unconfigured to streaming and checks the answer to a poll at each stage,
// so the order of the steps is the test itself.
TEST(CaptureStream, NoPacketsWithoutAStreamingAlternate) {
    auto dev = D::Create();
    std::vector<uint8_t> buffer(kBuffer);
    // Starts at a value no refused poll should leave behind, so the 0 checked below proves that
    // IsoIn writes the length even when it does not answer.
    size_t length = 99;
    EXPECT_EQ(dev->IsoIn(D::kCaptureEndpoint, 0, buffer, &length), WireStatus::NoResponse) << "not configured";
    EXPECT_EQ(length, 0u);
    SetConfiguration(*dev);
    EXPECT_EQ(dev->IsoIn(D::kCaptureEndpoint, 0, buffer, &length), WireStatus::NoResponse) << "alternate 0";
    SetInterface(*dev, D::kCaptureInterface, 1);
    EXPECT_EQ(dev->IsoIn(D::kCaptureEndpoint, 0, buffer, &length), WireStatus::Ok);
    EXPECT_EQ(dev->IsoIn(D::kPlaybackEndpoint, 0, buffer, &length), WireStatus::NoResponse) << "an OUT endpoint";
    // Only the capture interface was switched to alternate 1. The two directions are selected
    // separately, so playback still refuses data.
    EXPECT_EQ(dev->IsoOut(D::kPlaybackEndpoint, 0, buffer), WireStatus::NoResponse) << "its alternate is 0";
    std::vector<uint8_t> tiny(100);
    EXPECT_EQ(dev->IsoIn(D::kCaptureEndpoint, 1, tiny, &length), WireStatus::Babble);
    // On Babble the length is what fitted into the buffer, 100 bytes here, and not the size of the
    // packet that was due.
    EXPECT_EQ(length, 100u);
    // Selects the alternate that is already active. That alone sets the DBC back to 0; otherwise
    // it would have run on from the packets of microframes 0 and 1.
    SetInterface(*dev, D::kCaptureInterface, 1);
    EXPECT_EQ(Am824Reader::Read(Capture(*dev, 5, 1)[0])->header.dbc, 0) << "selecting the alternate restarts the stream";
}

// Builds n blocks of PCM quadlets, block after block, with the value seed + 16 * block + slot.
// With seed 0, block 2 slot 3 holds 35. The stride of 16 keeps values unique for up to 16 slots,
// and a caller that adds n * 16 to the seed continues the series in the next packet.
std::vector<uint32_t> Blocks(uint32_t n, uint32_t slots, uint32_t seed) {
    std::vector<uint32_t> q;
    for (uint32_t b = 0; b < n; ++b)
        for (uint32_t s = 0; s < slots; ++s) q.push_back(PcmQuadlet(static_cast<int32_t>(seed + b * 16 + s)));
    return q;
}

// Plays 100 packets of one unbroken number series and reads it back from the record, once as
// counters and once as the samples of a slot.
TEST(PlaybackStream, RecordsEverySlotOfCleanPackets) {
    auto dev = StreamingDevice(48000);
    // The last argument is the rate code the writer puts into its packets; 2 is 48 kHz and has to
    // match the device's clock, or the packets count as sfcMismatch.
    Am824Writer writer(D::kPlaybackEndpoint, D::kChannels, 2);
    uint32_t seed = 0;
    for (uint64_t m = 0; m < 100; ++m) {
        ASSERT_EQ(dev->IsoOut(D::kPlaybackEndpoint, m, writer.DataPacket(Blocks(6, D::kChannels, seed), 0)), WireStatus::Ok);
        seed += 6 * 16;
    }
    const auto rec = dev->PlaybackRecord(D::kPlaybackEndpoint);
    EXPECT_EQ(rec.stats.packets, 100u);
    EXPECT_EQ(rec.stats.dataPackets, 100u);
    EXPECT_EQ(rec.stats.blocks, 600u);
    EXPECT_EQ(rec.stats.dbcDiscontinuities + rec.stats.badHeader + rec.stats.sfcMismatch + rec.stats.tooLong, 0u);
    ASSERT_EQ(rec.packets.size(), 100u);
    EXPECT_EQ(rec.packets[7].microframe, 7u);
    const auto slot3 = rec.Samples(3);
    ASSERT_EQ(slot3.size(), 600u);
    // The seed grows by 96 per packet of 6 blocks, so the series has no seam between packets:
    // sample 599 of slot 3 is 599 * 16 + 3 = 9587.
    for (uint32_t i = 0; i < 600; ++i) ASSERT_EQ(slot3[i], static_cast<int32_t>(i * 16 + 3));
    dev->ClearPlaybackRecord(D::kPlaybackEndpoint);
    EXPECT_EQ(dev->PlaybackRecord(D::kPlaybackEndpoint).stats.packets, 0u);
}

// Sends one good packet and then one odd packet to a fresh device for each case, and expects the
// matching counter to stand at exactly 1. IsoOut still answers Ok, because an isochronous transfer
// has no handshake to refuse data with; the counters are where a fault shows.
TEST(PlaybackStream, CountsWhatIsWrongWithAPacket) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(Am824Writer&)> packet;
        // A pointer to the member of IsoOutStats that this case must raise, so one loop can check
        // a different counter for each row.
        uint64_t IsoOutStats::*counter;
    };
    const std::vector<uint32_t> six = Blocks(6, D::kChannels, 0);
    // The cases alter finished packets by position: byte 4 is the DBC, byte 10 the FDF. 0x12 keeps
    // the rate code 2 and changes only the upper part, so it tests the format and not the rate.
    // The 12-slot packet needs a writer of its own because a writer's slot count is fixed when it
    // is built.
    const Case cases[] = {
        {"under 12 bytes", [](Am824Writer&) { return std::vector<uint8_t>(8); }, &IsoOutStats::tooShort},
        {"byte 5 set", [&](Am824Writer& w) { auto b = w.DataPacket(six, 0); b[5] = 0x10; return b; }, &IsoOutStats::badHeader},
        {"rate code of 96 kHz", [&](Am824Writer& w) { auto b = w.DataPacket(six, 0); b[10] = 4; return b; }, &IsoOutStats::sfcMismatch},
        {"FDF 0x10", [&](Am824Writer& w) { auto b = w.DataPacket(six, 0); b[10] = 0x12; return b; }, &IsoOutStats::unsupportedFormat},
        {"DBC off by one", [&](Am824Writer& w) { auto b = w.DataPacket(six, 0); b[4] += 1; return b; }, &IsoOutStats::dbcDiscontinuities},
        {"NO-DATA", [](Am824Writer& w) { return w.NoDataPacket(); }, &IsoOutStats::noDataPackets},
        {"header only", [](Am824Writer& w) { return w.EmptyPacket(); }, &IsoOutStats::emptyPackets},
        {"a stray 2 bytes", [&](Am824Writer& w) { auto b = w.DataPacket(six, 0); b.push_back(0); b.push_back(0); return b; }, &IsoOutStats::partialBlocks},
        {"above wMaxPacketSize", [](Am824Writer& w) { return w.DataPacket(Blocks(14, D::kChannels, 0), 0); }, &IsoOutStats::tooLong},
        {"12 slots", [](Am824Writer&) { Am824Writer other(D::kPlaybackEndpoint, 12, 2); return other.DataPacket(Blocks(6, 12, 0), 0); }, &IsoOutStats::dbsMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto dev = StreamingDevice(48000);
        Am824Writer writer(D::kPlaybackEndpoint, D::kChannels, 2);
        // The good packet gives the device a DBC to expect next; without it an altered DBC in the
        // second packet would have nothing to be out of step with.
        dev->IsoOut(D::kPlaybackEndpoint, 0, writer.DataPacket(six, 0));
        EXPECT_EQ(dev->IsoOut(D::kPlaybackEndpoint, 1, c.packet(writer)), WireStatus::Ok);
        const auto rec = dev->PlaybackRecord(D::kPlaybackEndpoint);
        EXPECT_EQ(rec.stats.*c.counter, 1u);
        // Both packets count, even the one of 8 bytes that is too short to hold a header.
        EXPECT_EQ(rec.stats.packets, 2u);
    }
}

TEST(PlaybackStream, ReadsSpdifTransparentFramesOnTheSpdifPair) {
    auto dev = StreamingDevice(48000);
    iec60958::ChannelStatus status;
    // A few bits are set so that a channel status read back as all zeros would fail the comparison
    // at the end.
    status.bits[1] = status.bits[2] = status.bits[25] = true;
    iec60958::FrameWriter spdif(status, status);
    Am824Writer writer(D::kPlaybackEndpoint, D::kChannels, 2);
    for (uint64_t m = 0; m < 100; ++m) {  // 600 frames: three whole blocks
        // The other slots carry idle quadlets, so the S/PDIF pair is the only one with frames and
        // the record must list exactly one pair.
        std::vector<uint32_t> q(6 * D::kChannels, IdleQuadlet());
        for (uint32_t b = 0; b < 6; ++b) {
            auto [a, bb] = spdif.Frame16(0x1234, 0x5678, true);
            q[b * D::kChannels + D::kFirstSpdifSlot] = a;
            q[b * D::kChannels + D::kFirstSpdifSlot + 1] = bb;
        }
        dev->IsoOut(D::kPlaybackEndpoint, m, writer.DataPacket(q, 0));
    }
    const auto rec = dev->PlaybackRecord(D::kPlaybackEndpoint);
    ASSERT_EQ(rec.spdif.size(), 1u);
    EXPECT_EQ(rec.spdif[0].firstSlot, D::kFirstSpdifSlot);
    EXPECT_EQ(rec.spdif[0].frames, 600u);
    // An S/PDIF block has 192 frames: 600 frames hold three of them, 576 frames, and leave 24 of a
    // fourth that must not be counted as complete.
    EXPECT_EQ(rec.spdif[0].completedBlocks, 3u);
    EXPECT_EQ(rec.spdif[0].parityErrors + rec.spdif[0].preambleErrors, 0u);
    EXPECT_EQ(rec.spdif[0].blockA, status);
}

// Runs the device clock off its nominal rate for 80000 microframes, ten seconds of bus time, and
// compares the total with the exact product rounded down. For 44100 Hz at +100 ppm that is
// 441044.1, so 441044 blocks.
TEST(CaptureStream, TheSamplesPerSecondFollowTheDevicesOwnClock) {
    struct Case {
        uint32_t rate;
        int32_t ppm;
        uint64_t tenSeconds;  // floor(10 x rate x (1 + ppm / 1e6))
    };
    for (const Case c : {Case{48000, 100, 480048}, Case{48000, -100, 479952}, Case{44100, 100, 441044},
                         Case{192000, -100, 1919808}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.ppm << " ppm");
        auto dev = StreamingDevice(c.rate);
        dev->SetClockDrift(c.ppm);
        EXPECT_EQ(dev->ClockDrift(), c.ppm);
        std::vector<uint8_t> buffer(kBuffer);
        // Integer form of rate * (1 + ppm / 1e6) / 8000. 48000 Hz at +100 ppm gives 6.0006 and so
        // 6 or 7 blocks, at -100 ppm 5.9994 and so 5 or 6. None of the cases divides evenly, which
        // is why `high` can simply be low + 1.
        const uint32_t low = static_cast<uint32_t>(uint64_t{c.rate} * static_cast<uint64_t>(1000000 + c.ppm) / 8000000000ull);
        const uint32_t high = low + 1;
        uint64_t blocks = 0;
        for (uint64_t m = 0; m < 80000; ++m) {
            size_t length = 0;
            ASSERT_EQ(dev->IsoIn(D::kCaptureEndpoint, m, buffer, &length), WireStatus::Ok);
            // Works the block count out of the length alone: what follows the header is 4 bytes
            // for each slot of each block.
            const uint32_t n = static_cast<uint32_t>((length - kHeaderBytes) / (4 * D::kChannels));
            ASSERT_TRUE(n == low || n == high) << n;
            blocks += n;
        }
        EXPECT_EQ(blocks, c.tenSeconds);
        EXPECT_EQ(dev->CaptureStats(D::kCaptureEndpoint).overMaxPacket, 0u) << "the spare block leaves room";
    }
}

// Leaves 50 microframes unpolled in a running stream. The device's clock goes on, so the ramp and
// the DBC both skip the 300 blocks made in the gap instead of resuming where the host stopped.
TEST(CaptureStream, MicroframesTheHostDidNotPollLoseTheirSamplesAndTheDbcJumps) {
    auto dev = StreamingDevice(48000);
    dev->SetSource(D::kCaptureEndpoint, 0, sources::Ramp(0, 1));
    std::vector<int32_t> got;
    // Appends the samples of slot 0 to `got` across calls and returns the DBC of each packet, so
    // the two calls below form one series with the gap in its middle.
    auto take = [&](uint64_t first, uint64_t count) {
        std::vector<uint8_t> dbcs;
        for (const auto& bytes : Capture(*dev, first, count)) {
            auto p = Am824Reader::Read(bytes);
            dbcs.push_back(p->header.dbc);
            for (uint32_t b = 0; b < p->blocks; ++b) got.push_back(Sample24(p->At(b, 0)));
        }
        return dbcs;
    };
    take(1000, 100);
    const auto after = take(1150, 10);  // microframes 1100 .. 1149 unpolled
    // 150 microframes of 6 blocks make 900, which the 8-bit DBC shows as 132.
    EXPECT_EQ(after[0], static_cast<uint8_t>((100 + 50) * 6)) << "the DBC counts the samples the clock made";
    const IsoInStats stats = dev->CaptureStats(D::kCaptureEndpoint);
    EXPECT_EQ(stats.lostMicroframes, 50u);
    EXPECT_EQ(stats.lostBlocks, 300u);
    ASSERT_EQ(got.size(), 660u);
    EXPECT_EQ(got[599], 599);
    // 600 samples were read before the gap and 300 were lost, so the next is number 900, and the
    // 60 samples after the gap end at 959.
    EXPECT_EQ(got[600], 900) << "the samples of the gap are gone, not delayed";
    EXPECT_EQ(got.back(), 959);
}

// Feeds the device one block too few, one too many or just what its clock takes, for 2000
// microframes. The surplus or shortage adds up to 2000 blocks, so at least four counts mean that
// the margin runs out again and again, while its exact depth is left open.
TEST(PlaybackStream, TheDeviceCountsUnderrunsAndOverrunsAgainstItsClock) {
    struct Case {
        const char* what;
        uint32_t blocksPerPacket;
        uint64_t IsoOutStats::*counter;
    };
    for (const Case c : {Case{"one block short per microframe", 5, &IsoOutStats::underruns},
                         Case{"one block over per microframe", 7, &IsoOutStats::overruns},
                         Case{"what the clock takes", 6, nullptr}}) {
        SCOPED_TRACE(c.what);
        auto dev = StreamingDevice(48000);
        Am824Writer writer(D::kPlaybackEndpoint, D::kChannels, 2);
        for (uint64_t m = 0; m < 2000; ++m)
            ASSERT_EQ(dev->IsoOut(D::kPlaybackEndpoint, m, writer.DataPacket(Blocks(c.blocksPerPacket, D::kChannels, 0), 0)),
                      WireStatus::Ok);
        const IsoOutStats stats = dev->PlaybackRecord(D::kPlaybackEndpoint).stats;
        // The balanced case has no counter to raise and marks that with nullptr; it must show
        // neither fault.
        if (c.counter) {
            // Each start-over refills the margin; it runs out again after the same time.
            EXPECT_GE(stats.*c.counter, 4u);
        } else {
            EXPECT_EQ(stats.underruns + stats.overruns, 0u);
        }
    }
}

// Plays numbered samples into the loopback and checks every captured quadlet against the one
// played a fixed number of blocks earlier. It runs at two rates because a delay given in samples
// stays the same while one given in microseconds grows with the rate: 1000 us are 44 samples at
// 44.1 kHz and 192 at 192 kHz.
TEST(Loopback, WhatIsPlayedComesBackBitForBitAfterAFixedDelayOrTheConvertersDelays) {
    struct Case {
        LoopbackDelay delay;
        uint64_t at44100, at192000;  // the whole delay in samples
    };
    // The converters' 3500 us each way are 154.35 samples at 44.1 kHz: 154 each.
    const Case cases[] = {
        {LoopbackDelay::Samples(0), 0, 0},
        {LoopbackDelay::Samples(AudioDevice::kDefaultLoopbackDelay), 32, 32},
        {LoopbackDelay::Samples(1000), 1000, 1000},
        {LoopbackDelay::Converters(), 308, 1344},
        {LoopbackDelay::Converters(1000, 3000), 44 + 132, 192 + 576},
        {LoopbackDelay::ConverterSamples(100, 20), 120, 120},
    };
    for (uint32_t rate : {44100u, 192000u}) {
        for (const Case& c : cases) {
            const uint64_t delay = rate == 44100 ? c.at44100 : c.at192000;
            SCOPED_TRACE(testing::Message() << rate << " Hz, delay " << delay);
            EXPECT_EQ(c.delay.At(rate), delay);
            auto dev = StreamingDevice(rate);
            // The delay is counted in the device's samples, so the comparison must hold on a clock
            // that is off its nominal rate too.
            dev->SetClockDrift(-100);
            // A nonzero sum means that the delay is given by the converters, in microseconds or in
            // samples. Otherwise the plain sample count goes through the other overload, so both
            // ways in are exercised.
            if (c.delay.inputMicroseconds + c.delay.outputMicroseconds + c.delay.inputSamples + c.delay.outputSamples)
                dev->EnableLoopback(D::kPlaybackEndpoint, D::kCaptureEndpoint, c.delay);
            else
                dev->EnableLoopback(D::kPlaybackEndpoint, D::kCaptureEndpoint, c.delay.samples);
            Am824Writer writer(D::kPlaybackEndpoint, D::kChannels, *SfcForRate(rate));
            // Two entries are stored for each block, slot 0 and then slot 9. That is why the
            // indexes below use 2 * latency and the block count is size() / 2.
            std::vector<uint32_t> played, captured;  // slot 0 and 9 quadlets in order
            uint32_t serial = 0;
            iec60958::FrameWriter spdif;
            for (uint64_t m = 0; m < 2000; ++m) {
                // Capture first, then play as many blocks as capture brought, as the host does.
                const auto in = Am824Reader::Read(Capture(*dev, m, 1)[0]);
                for (uint32_t b = 0; b < in->blocks; ++b) {
                    captured.push_back(in->At(b, 0));
                    captured.push_back(in->At(b, 9));
                }
                std::vector<uint32_t> q;
                for (uint32_t b = 0; b < in->blocks; ++b) {
                    const auto [sa, sb] = spdif.Frame16(static_cast<uint16_t>(serial), 0, true);
                    // Slots 8 and 9 carry the S/PDIF frame and the rest PCM. The + 1 makes the
                    // very first sample 1 and not 0, so it can be told from the silence before it;
                    // the mask keeps values positive in 24 bits.
                    for (uint32_t s = 0; s < D::kChannels; ++s)
                        q.push_back(s == 8 ? sa : s == 9 ? sb : PcmQuadlet(static_cast<int32_t>((serial * 7 + s + 1) & 0x7FFFFF)));
                    played.push_back(q[b * D::kChannels]);
                    played.push_back(q[b * D::kChannels + 9]);
                    ++serial;
                }
                // Playing as many blocks as capture brought follows the device's drifting clock,
                // so the buffer neither empties nor fills and the under- and overrun counts stay
                // 0.
                ASSERT_EQ(dev->IsoOut(D::kPlaybackEndpoint, m, writer.DataPacket(q, 0)), WireStatus::Ok);
            }
            // The first block arrived in microframe 0 and played at the start of microframe 2;
            // capture sample j (sample time j: capture began at microframe 0) hears what played
            // `delay` samples before it. Before that it carries its (silent) sources.
            SampleClock clock;
            clock.Set(rate, -100);
            // Two microframes of the drifted clock, about 11 samples at 44.1 kHz, pass before
            // playing starts; the loopback delay comes on top.
            const size_t latency = clock.SamplesAt(2) + delay;
            // Makes sure that at least 1000 blocks are left to compare after the silent start.
            ASSERT_GT(captured.size(), 2 * latency + 2000);
            for (size_t i = 0; i < 2 * latency; ++i) ASSERT_EQ(captured[i], PcmQuadlet(0)) << "quadlet " << i;
            for (size_t i = 2 * latency; i < captured.size(); ++i)
                ASSERT_EQ(captured[i], played[i - 2 * latency]) << "quadlet " << i;
            const auto record = dev->PlaybackRecord(D::kPlaybackEndpoint);
            EXPECT_EQ(record.stats.underruns + record.stats.overruns, 0u);
            // Only blocks that carry played samples count as loopback, so the silent ones at the
            // start are taken off.
            EXPECT_EQ(dev->CaptureStats(D::kCaptureEndpoint).loopbackBlocks, captured.size() / 2 - latency);
        }
    }
}

// Describes a 48 kHz device whose streams have four slots: a PCM pair in slots 0 and 1, then a
// MIDI pair in slots 2 and 3. Both directions use the same layout, playback on endpoint 0x01 and
// capture on 0x81, and one clock, 0x05, feeds both terminals.
DeviceDescription MidiSlotDevice() {
    DeviceDescription d;
    d.audio.clocks = {{0x05, u"Clock", uac2::kClockInternalProgrammable, 0x07, 0, DiscreteRates({48000}), 48000, true}};
    d.audio.terminals = {{0x01, true, uac2::kTerminalUsbStreaming, 0, 0, 0x05, 4, u""},
                         {0x02, false, uac2::kTerminalUsbStreaming, 0, 0, 0x05, 0, u""}};
    MemberDesc pcm{u"", MemberKind::Pcm, 0, {{u""}, {u""}}, std::nullopt};
    MemberDesc midi{u"", MemberKind::Midi, 0, {{u""}, {u""}}, std::nullopt};
    AlternateDesc alt;
    alt.clusters = {{0x01, {pcm, midi}}};
    alt.maxPacketSize = AlternateDesc::PacketSizeFor(4, 48000);
    d.streaming = {{0x01, 0x01, u"", {alt}}, {0x81, 0x02, u"", {alt}}};
    return d;
}

// Checks how MIDI bytes share the audio blocks: each of the two MIDI slots may send only on its
// own one of eight consecutive blocks. Slot 2 uses turn 0 and slot 3 turn 1, and the bytes must
// come out complete and in order.
TEST(IsoMidi, QueuedBytesLeaveOnTheirMultiplexBlocks) {
    AudioDevice dev(MidiSlotDevice());
    Stream(dev, 1, 2, 1);
    const std::vector<uint8_t> port0 = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
    const std::vector<uint8_t> port1 = {0xF8, 0xFA};
    dev.QueueIsoMidi(0x81, 2, port0);
    dev.QueueIsoMidi(0x81, 3, port1);
    std::vector<uint8_t> got0, got1;
    // 40 microframes bring 240 blocks and so 30 turns for each slot, while the longer message
    // needs 6 at one byte a turn.
    for (const auto& bytes : Capture(dev, 0, 40, 0x81)) {
        auto p = Am824Reader::Read(bytes);
        for (uint32_t b = 0; b < p->blocks; ++b) {
            // The turn is taken from the running block number and not from the position in the
            // packet, since packets of 6 blocks start at a different turn each time.
            const uint8_t mpx = static_cast<uint8_t>(p->header.dbc + b) % 8;
            for (uint32_t s : {2u, 3u}) {
                const uint32_t q = p->At(b, s);
                ASSERT_EQ(Classify(q), QuadletKind::Midi);
                if (mpx != s - 2) {
                    ASSERT_EQ(MidiByteCount(q), 0u) << "only its own multiplex block carries data";
                }
                ASSERT_LE(MidiByteCount(q), 1u) << "one byte per quadlet by default";
                for (uint32_t i = 0; i < MidiByteCount(q); ++i) (s == 2 ? got0 : got1).push_back(MidiByte(q, i));
            }
        }
    }
    EXPECT_EQ(got0, port0);
    EXPECT_EQ(got1, port1);

    dev.SetMidiBytesPerQuadlet(0x81, 3);
    dev.QueueIsoMidi(0x81, 2, port0);
    std::vector<uint32_t> labels;
    // Goes on at microframe 40, right after the first capture, so there is no gap. 48 blocks give
    // slot 2 six turns.
    for (const auto& bytes : Capture(dev, 40, 8, 0x81)) {
        auto p = Am824Reader::Read(bytes);
        for (uint32_t b = 0; b < p->blocks; ++b)
            if (MidiByteCount(p->At(b, 2))) labels.push_back(Label(p->At(b, 2)));
    }
    // At three bytes a quadlet the six bytes leave in two full quadlets. The label says how many
    // bytes are valid, so 0x83 stands for three.
    EXPECT_EQ(labels, (std::vector<uint32_t>{0x83, 0x83}));

    Am824Writer writer(0x01, 4, 2);
    std::vector<uint32_t> q(6 * 4, IdleQuadlet());
    q[2] = MidiQuadlet(std::vector<uint8_t>{0xB0, 0x07});
    // This quadlet sits one block after the other, hence on a different multiplex turn. Playback
    // gathers the bytes by slot whatever the turn, so all three end up in midi[2] in order.
    q[4 + 2] = MidiQuadlet(std::vector<uint8_t>{0x7F});
    dev.IsoOut(0x01, 0, writer.DataPacket(q, 0));
    EXPECT_EQ(dev.PlaybackRecord(0x01).midi[2], (std::vector<uint8_t>{0xB0, 0x07, 0x7F}));
}

}  // namespace
}  // namespace devsim::test
