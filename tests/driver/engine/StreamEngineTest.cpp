// The stream engine end to end on the simulated bus in virtual time: playback packets in lock
// step with capture, the period notifier's position and buffer switches, latency control,
// loopback through real clients, the statistics record, and the stopped-streams assertion.
#include <algorithm>
#include <cstring>
#include <random>

#include "engine/PeriodNotifier.h"
#include "platform/usb/HostController.h"
#include "streams/StreamFixture.h"
#include "util/Timeouts.h"

using namespace streamtest;
using devsim::IsoFault;
using devsim::PacketTrigger;
using quel_usb::InBoundle;
using quel_usb::IsoInStream;
using quel_usb::IsoOutStream;
using quel_usb::OutBoundle;

namespace {

constexpr ULONG kChannels = devsim::DefaultDevice::kChannels;
constexpr ULONG kPacketsPerPeriod = 16;  // 2 ms
constexpr ULONG kSamplesPerPeriod = 96;  // 2 ms at 48 kHz
constexpr ULONG kPrefillPackets = 3 * kPacketsPerPeriod;  // five transfers, all but two sent empty

class StreamEngineTest : public StreamFixture {
protected:
    ULONGLONG Position()
    {
        ULONGLONG position = 0;
        AsDriver([&] { position = Driver()->Notifier().GetPosition(); });
        return position;
    }

    // Packets built into the scratch area: built (data or empty) but not sent.
    ULONG ScratchPackets()
    {
        ULONG scratch = 0;
        Streaming([&] {
            const auto& s = Playback().Codec().Statistics();
            scratch = s.DataPacketsSent + s.EmptyPacketsSent - s.TotalPacketsSent;
        });
        return scratch;
    }

    std::vector<devsim::Am824Packet> PlayedPackets()
    {
        std::vector<devsim::Am824Packet> packets;
        for (const auto& p : device->PlaybackRecord(kPlaybackEp).packets) {
            auto packet = devsim::Am824Reader::Read(p.bytes);
            EXPECT_TRUE(packet);
            if (packet)
                packets.push_back(*packet);
        }
        return packets;
    }
};

TEST_F(StreamEngineTest, EachPlaybackPacketCarriesTheBlocksOfTheCapturePacketOfItsMicroframe)
{
    PrepareDefault(48000, 2);
    // Capture packets (counted from the first) that deliver nothing or fewer blocks.
    device->Inject(IsoFault::NoData(kCaptureEp, PacketTrigger::AtPacket(40)));
    device->Inject(IsoFault::Empty(kCaptureEp, PacketTrigger::AtPacket(41)));
    device->Inject(IsoFault::Short(kCaptureEp, PacketTrigger::AtPacket(42), 0));
    device->Inject(IsoFault::Sfc(kCaptureEp, PacketTrigger::AtPacket(43), 0x03));  // rejected: 88.2 kHz code
    device->Inject(IsoFault::Status(kCaptureEp, PacketTrigger::AtPacket(44), devsim::WireStatus::DataError));
    device->Inject(IsoFault::Dbs(kCaptureEp, PacketTrigger::AtPacket(45), 12));  // not delivered, still 6 blocks
    device->Inject(IsoFault::Short(kCaptureEp, PacketTrigger::AtPacket(46), 12 + 3 * 40 + 3));  // 3 whole blocks
    StartEngine();
    RunMs(40);
    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
    EXPECT_EQ(ScratchPackets(), 0u);

    const std::vector<devsim::Am824Packet> played = PlayedPackets();
    ASSERT_GT(played.size(), kPrefillPackets + 200);
    auto expectedBlocks = [](size_t capture) -> uint32_t {
        switch (capture) {
        case 40: case 41: case 42: case 43: case 44: return 0;
        case 46: return 3;
        default: return 6;
        }
    };
    const devsim::IsoOutRecord record = device->PlaybackRecord(kPlaybackEp);
    for (size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE(i);
        const devsim::Am824Packet& p = played[i];
        const uint32_t blocks = i < kPrefillPackets ? 0 : expectedBlocks(i - kPrefillPackets);
        ASSERT_EQ(p.blocks, blocks);
        EXPECT_EQ(record.packets[i].bytes.size(), 12 + 4 * kChannels * blocks);
        EXPECT_EQ(p.header.dbs, kChannels);
        EXPECT_EQ(p.header.sid, kPlaybackEp & 0x3F);
        EXPECT_EQ(p.header.fnQpcSph, 0);
        EXPECT_EQ(p.header.eohFormFmt, 0x90);
        if (blocks == 0) {
            EXPECT_TRUE(p.IsNoData());
            EXPECT_EQ(p.header.syt, 0xFFFF);
        } else {
            EXPECT_EQ(p.header.fdf, 2);  // 48 kHz
        }
        // The timestamp: a tick counter 3072 ahead per packet, the microframe number counting
        // through each transfer from a frame's first microframe, flagged at every frame start.
        auto ts = devsim::am824::DecodePlaybackTimestamp(p.header.timestamp);
        EXPECT_EQ(ts.frameStart, ts.microframe % 8 == 0);
        if (i > 0) {
            auto previous = devsim::am824::DecodePlaybackTimestamp(played[i - 1].header.timestamp);
            EXPECT_EQ(uint16_t(ts.ticks - previous.ticks), 3072);
        }
        if (i % kPacketsPerPeriod == 0) {
            EXPECT_TRUE(ts.frameStart);
        } else {
            auto previous = devsim::am824::DecodePlaybackTimestamp(played[i - 1].header.timestamp);
            EXPECT_EQ(ts.microframe, (previous.microframe + 1) & 0x3FF);
        }
    }
    // The device's own reading of the stream: every DBC follows from the one before.
    EXPECT_EQ(record.stats.dbcDiscontinuities, 0u);
    EXPECT_EQ(record.stats.badHeader, 0u);
    EXPECT_EQ(record.stats.partialBlocks, 0u);
}

TEST_F(StreamEngineTest, WithTwoCaptureStreamsThePeriodWaitsForBothAndFollowsTheLaterListed)
{
    PrepareDefault();
    SecondDevice plugged = PlugSecond(kPacketsPerPeriod);
    devsim::AudioDevice* second = plugged.device.get();
    quel_usb::UsbAudioDevice* usb2 = plugged.usb;
    // Ten capture packets of the second device come without data blocks.
    second->Inject(IsoFault::Empty(kCaptureEp, PacketTrigger::AtPacket(20, 10)));
    const ULONGLONG start = Position();
    StartEngine();
    // Read halfway between the sixth period and the seventh (the device has played the first
    // forty packets by then), wherever the bus frames fall: on several processors both devices'
    // completions may run beside the reading.
    ASSERT_TRUE(RunUntil([&] { return Capture().Codec().Statistics().TotalPacketsReceived >= 6 * kPacketsPerPeriod; }));
    RunMs(1);
    ULONG first = 0, later = 0, missing = 0, countdown = 0;
    Streaming([&] {
        first = Capture().StreamPosition();
        later = usb2->CaptureStream().StreamPosition();
        missing = Capture().Codec().Statistics().MissingPacket + usb2->CaptureStream().Codec().Statistics().MissingPacket;
        countdown = Engine().CaptureCountdown();
    });
    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
    // Each period read one transfer of each stream: it ran after every second completion.
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(countdown, 2u);
    // The notifier advanced by the smaller position; the first stream keeps what it has beyond.
    EXPECT_EQ(later, 0u);
    EXPECT_EQ(first, 60u);
    const ULONGLONG advanced = Position() - start;
    EXPECT_EQ((advanced + 60) % kSamplesPerPeriod, 0u);
    // Both playback streams sent the block counts of the later listed capture stream.
    for (devsim::AudioDevice* d : {device.get(), second}) {
        const devsim::IsoOutRecord record = d->PlaybackRecord(kPlaybackEp);
        ASSERT_GT(record.packets.size(), kPrefillPackets + 40);
        for (size_t j = 0; j < 40; ++j) {
            auto p = devsim::Am824Reader::Read(record.packets[kPrefillPackets + j].bytes);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->blocks, j >= 20 && j < 30 ? 0u : 6u) << j;
        }
    }
    UnplugSecond(plugged);
}

TEST_F(StreamEngineTest, ThePositionGrowsOnlyWhilePlaybackDataIsEnabled)
{
    PrepareDefault();
    const ULONGLONG start = Position();
    StartEngine(false);
    RunMs(20);
    EXPECT_EQ(Position(), start);
    // The capture positions are still used up each period.
    EXPECT_LE(Capture().StreamPosition(), kSamplesPerPeriod);

    EnableEngine();
    RunMs(20);
    const ULONGLONG advanced = Position() - start;
    EXPECT_GE(advanced, 8 * kSamplesPerPeriod);
    EXPECT_EQ(advanced % kSamplesPerPeriod, 0u);

    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
    const ULONGLONG stopped = Position();
    RunMs(10);
    EXPECT_EQ(Position(), stopped);
}

TEST_F(StreamEngineTest, AnAsioClientSwitchesEveryPeriodOfItsBufferAndCountsWhatItMissed)
{
    PrepareDefault();
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    ZEL_USB_BUFFER_SWITCH_COUNTERS counters{};
    quel_usb::PeriodClient client{{}, 1024, 0, &event, &counters};
    NTSTATUS joined = STATUS_UNSUCCESSFUL;
    Streaming([&] { joined = Driver()->Notifier().Join(&client); });
    ASSERT_EQ(joined, STATUS_SUCCESS);
    const ULONGLONG start = Position();
    const ZEL_USB_ASIO_STATISTICS before = Driver()->AsioStatistics();

    StartEngine();
    // 96 samples a period: the 11th period reaches 1056, the 32 beyond the buffer carry over.
    ASSERT_TRUE(RunUntil([&] { return KeReadStateEvent(&event) != 0; }));
    EXPECT_EQ(Position() - start, 11 * kSamplesPerPeriod);
    EXPECT_EQ(client.accumulated, 32u);
    EXPECT_EQ(counters.BuffersIssued, 2u);
    EXPECT_EQ(Driver()->AsioStatistics().MissedBufferSwitches, before.MissedBufferSwitches);

    // The client never acknowledges: after k switches k - 1 were missed.
    for (uint32_t k = 2; k <= 5; ++k) {
        SCOPED_TRACE(k);
        KeClearEvent(&event);
        ASSERT_TRUE(RunUntil([&] { return KeReadStateEvent(&event) != 0; }));
        EXPECT_EQ(Driver()->AsioStatistics().MissedBufferSwitches - before.MissedBufferSwitches, k - 1);
        EXPECT_EQ(Driver()->AsioStatistics().MissedBuffers - before.MissedBuffers, k - 1);
        EXPECT_EQ(counters.BuffersIssued, k + 1);
        EXPECT_EQ(counters.BuffersAcknowledged, k);
    }
    Streaming([&] { Driver()->Notifier().Leave(&client); });
}

TEST_F(StreamEngineTest, OneSecondPlayedInLoopbackComesBackBitExact)
{
    PrepareDefault();
    device->EnableLoopback(kPlaybackEp, kCaptureEp);
    constexpr ULONG kRing = 65536;
    constexpr size_t kSignal = 48000;
    auto played = AttachRings<OutBoundle>(kChannels, kRing);
    auto captured = AttachRings<InBoundle>(kChannels, kRing);
    // A different 24-bit noise on every channel, left-justified as clients hold samples.
    std::mt19937 random(1234);
    for (auto& ring : played)
        for (size_t i = 0; i < kSignal; ++i)
            (*ring)[i] = static_cast<LONG>((random() & 0xFFFFFF) << 8);

    StartEngine();
    RunMs(1200);
    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);

    // Where the signal begins on capture (the first playback data comes back after the
    // transfers in flight and the device's loopback delay).
    const std::vector<LONG>& in0 = *captured[0];
    const std::vector<LONG>& out0 = *played[0];
    size_t offset = 0;
    while (offset + kSignal <= in0.size() && !std::equal(out0.begin(), out0.begin() + 8, in0.begin() + offset))
        ++offset;
    ASSERT_LE(offset + kSignal, in0.size()) << "the signal did not come back";
    EXPECT_LT(offset, 2000u);
    for (ULONG c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(std::equal(played[c]->begin(), played[c]->begin() + kSignal, captured[c]->begin() + offset));
    }
    const devsim::IsoOutStats stats = device->PlaybackRecord(kPlaybackEp).stats;
    EXPECT_EQ(stats.underruns + stats.overruns, 0u);
}

TEST_F(StreamEngineTest, LatencyControlDropsPacketsWhileTheLeadIsAboveTheTarget)
{
    PrepareDefault();
    AsDriver([&] { Driver()->Settings().enableLatencyControl = true; });
    // The device reports its playback side three microframes later than the bus shows.
    device->SetLeadCorrection(kCaptureEp, 0, 3);
    StartEngine();
    RunMs(200);
    // One packet a period until the lead is back at the target.
    EXPECT_EQ(ScratchPackets(), 3u);
    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
    for (const auto& p : PlayedPackets()) {
        if (!p.IsNoData()) {
            EXPECT_EQ(p.blocks, 6u);
        }
    }
}

TEST_F(StreamEngineTest, LatencyControlAddsEmptyPacketsOnceEnoughWereSentWhileTheLeadIsBelowTheTarget)
{
    PrepareDefault();
    AsDriver([&] { Driver()->Settings().enableLatencyControl = true; });
    device->SetLeadCorrection(kCaptureEp, 2, 0);
    StartEngine();
    RunMs(200);
    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
    EXPECT_EQ(ScratchPackets(), 0u);
    const std::vector<devsim::Am824Packet> played = PlayedPackets();
    std::vector<size_t> extra;
    for (size_t i = kPrefillPackets; i < played.size(); ++i)
        if (played[i].IsNoData())
            extra.push_back(i);
    ASSERT_EQ(extra.size(), 2u);
    // Only after more than 500 packets, at the start of a period.
    EXPECT_GT(extra[0], 500u);
}

TEST_F(StreamEngineTest, EveryPeriodEndsWithAllItsSamplesTakenAndGivenWhereverTransfersEnd)
{
    PrepareDefault();
    AsDriver([&] { Driver()->Settings().enableLatencyControl = true; });
    // Latency control adds an empty packet now and then: from there on a playback transfer ends
    // inside a period, not with it.
    device->SetLeadCorrection(kCaptureEp, 2, 0);
    AttachRings<InBoundle>(kChannels, 4096);
    AttachRings<OutBoundle>(kChannels, 4096);
    quel_usb::BoundleChannel* in = rings.front().ring->Channel();
    quel_usb::BoundleChannel* out = rings.back().ring->Channel();
    StartEngine();
    // Between periods (the spin lock free) playback has used up exactly what capture delivered.
    EXPECT_FALSE(RunUntil([&] { return out->Samples() != in->Samples(); }, 200));
    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
    EXPECT_GT(in->Samples(), 9000u);
    size_t extra = 0;
    const std::vector<devsim::Am824Packet> played = PlayedPackets();
    for (size_t i = kPrefillPackets; i < played.size(); ++i)
        extra += played[i].IsNoData() ? 1 : 0;
    EXPECT_GE(extra, 1u);
}

TEST_F(StreamEngineTest, TheStatisticsRecordIsZeroedAndFilledFromBothListsInOrder)
{
    PrepareDefault();
    StartEngine();
    RunMs(20);
    ZEL_USB_ISO_STATISTICS record;
    std::memset(&record, 0xA5, sizeof(record));
    Streaming([&] { Engine().GetStatistics(&record); });
    ASSERT_EQ(record.NumberOfInStreams, 1u);
    ASSERT_EQ(record.NumberOfOutStreams, 1u);
    const ZEL_USB_ISO_IN_STREAM_STATISTICS& in = record.In[0];
    EXPECT_EQ(in.DeviceId, Device()->DeviceId());
    EXPECT_EQ(in.EndpointAddress, kCaptureEp);
    EXPECT_EQ(in.IsSampleClockMaster, 0);
    EXPECT_EQ(in.IsCallbackMaster, 0);
    EXPECT_EQ(in.Reserved[0] | in.Reserved[1], 0);
    EXPECT_GT(in.TotalPacketsReceived, 0u);
    EXPECT_EQ(in.ExpectedDBS, kChannels);
    EXPECT_EQ(in.ExpectedSFC, 2u);
    EXPECT_EQ(in.MinPacketSize, 0xFFFFFFFFu);
    EXPECT_EQ(in.MaxPacketSize, 0u);
    EXPECT_EQ(in.PendingBuffers, 0u);
    const ZEL_USB_ISO_OUT_STREAM_STATISTICS& out = record.Out[0];
    EXPECT_EQ(out.DeviceId, Device()->DeviceId());
    EXPECT_EQ(out.EndpointAddress, kPlaybackEp);
    EXPECT_EQ(out.IsSampleClockMaster, 1);
    EXPECT_EQ(out.IsCallbackMaster, 1);
    EXPECT_EQ(out.CurrentDBS, kChannels);
    EXPECT_EQ(out.CurrentSFC, 2u);
    EXPECT_GT(out.TotalPacketsSent, kPrefillPackets);
    EXPECT_EQ(out.DataPacketsBuilt, out.DataPacketsSent);
    EXPECT_EQ(out.RestartForced, 0u);
    // Unused entries are zero, not what the record held.
    const auto* raw = reinterpret_cast<const uint8_t*>(&record);
    EXPECT_TRUE(std::all_of(raw + 4 + sizeof(in), raw + 1924, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(raw + 1928 + sizeof(out), raw + sizeof(record), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(sizeof(record), 3336u);

    Streaming([&] {
        Engine().ClearStatistics();
        Engine().GetStatistics(&record);
    });
    EXPECT_EQ(record.In[0].TotalPacketsReceived, 0u);
    EXPECT_EQ(record.In[0].MinDataBlocksPerPacket, 0xFFFFFFFFu);
    EXPECT_EQ(record.Out[0].TotalPacketsSent, 0u);
    EXPECT_EQ(record.Out[0].DeviceId, Device()->DeviceId());
}

TEST_F(StreamEngineTest, TheStatisticsReportTheFirstSixteenStreams)
{
    PrepareDefault();
    std::vector<std::unique_ptr<IsoInStream>> more;
    AsDriver([&] {
        for (int i = 0; i < 16; ++i) {
            more.push_back(std::make_unique<IsoInStream>(Device()));
            Engine().AddInStream(more.back().get());
        }
        Engine().AddInStream(more.front().get());  // listed once only
    });
    ZEL_USB_ISO_STATISTICS record{};
    ULONG listed = 0;
    Streaming([&] {
        listed = Engine().InStreamCount();
        Engine().GetStatistics(&record);
    });
    EXPECT_EQ(listed, 17u);
    EXPECT_EQ(record.NumberOfInStreams, 16u);
    EXPECT_EQ(record.In[0].EndpointAddress, kCaptureEp);  // list order: the device's stream first
    EXPECT_EQ(record.In[15].EndpointAddress, 0u);
    AsDriver([&] {
        for (auto& s : more)
            Engine().RemoveInStream(s.get());
    });
    Streaming([&] { listed = Engine().InStreamCount(); });
    EXPECT_EQ(listed, 1u);
}

TEST_F(StreamEngineTest, WalksWithoutTheSpinLockAssertThatNoStreamRuns)
{
    PrepareDefault();
    StartEngine();
    RunMs(5);
    NTSTATUS raised = STATUS_SUCCESS;
    AsDriver([&] {
        try {
            Engine().AssertStreamsStopped();
        } catch (const NtException& e) {
            raised = e.Status;
        }
    });
    EXPECT_EQ(raised, quel_usb::StreamEngine::kAssertionFailure);
    ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
    AsDriver([&] { EXPECT_NO_THROW(Engine().AssertStreamsStopped()); });
}

TEST_F(StreamEngineTest, AStreamLeavingTheListsWhileAllAreStoppedDoesNotDerailTheWalk)
{
    PrepareDefault();
    // The bus keeps the capture transfers, past a cancel too.
    port->InjectTransferFault(kCaptureEp,
                              platform::usb::TransferFault{platform::usb::TransferFault::Kind::Withhold, 0, -1});
    StartEngine();
    RunMs(20);  // the whole ring at the bus, withheld
    // With the abort refused each stop cancels what is at the bus and waits for it; while the
    // capture stream's stop waits, a DPC takes that stream out of the engine's list and the bus
    // gives its transfers back.
    SurpriseRemove();
    struct Leaving {
        quel_usb::StreamEngine* engine;
        IsoInStream* stream;
        platform::usb::UsbPort* port;
    } leaving{&Engine(), &Capture(), port};
    KTIMER timer;
    KDPC dpc;
    AsDriver([&] {
        KeInitializeTimer(&timer);
        KeInitializeDpc(
            &dpc,
            [](PKDPC, PVOID context, PVOID, PVOID) {
                auto* l = static_cast<Leaving*>(context);
                l->engine->RemoveInStream(l->stream);
                l->port->ReleaseWithheld(kCaptureEp);
            },
            &leaving);
        KeSetTimer(&timer, quel_usb::RelativeTimeout(1), &dpc);
    });
    EXPECT_EQ(StopEngine(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(Capture().IsEngineListed());
    // Both streams were stopped once and have nothing at the bus.
    EXPECT_EQ(Capture().PendingTransfers(), 0);
    EXPECT_EQ(Playback().PendingTransfers(), 0);
    EXPECT_FALSE(Playback().IsRunning());
    EXPECT_EQ(port->PendingTransfers(kPlaybackEp), 0u);
    AsDriver([&] { Engine().AddInStream(&Capture()); });
}

TEST_F(StreamEngineTest, AStartNeedsACurrentRateInTheTable)
{
    PrepareDefault();
    AsDriver([&] {
        Driver()->MutableGeometry().currentSampleRate = 0;
        EXPECT_EQ(Engine().StartAllStreams(), STATUS_UNSUCCESSFUL);
    });
    EXPECT_FALSE(Capture().IsRunning());
    EXPECT_FALSE(Playback().IsRunning());
    EXPECT_EQ(port->PendingTransfers(kCaptureEp), 0u);
}

TEST_F(StreamEngineTest, APlaybackStreamThatLeavesIsNoLongerTheReference)
{
    PrepareDefault();
    AsDriver([&] { Engine().RemoveOutStream(&Playback()); });
    IsoOutStream* reference = &Playback();
    Streaming([&] { reference = Engine().ReferenceStream(); });
    EXPECT_EQ(reference, nullptr);
    AsDriver([&] { Engine().AddOutStream(&Playback()); });
}

}  // namespace
