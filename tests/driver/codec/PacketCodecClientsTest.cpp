// The packet codec with its clients: S/PDIF transparent subframes, MIDI cables, attach rules and
// slot tables, the room of a playback packet, and the channel-status record.
#include "CodecTestBase.h"
#include "devsim/Am824Format.h"
#include "devsim/Am824Reader.h"
#include "devsim/Am824Writer.h"
#include "devsim/Iec60958.h"
#include "framework/PoolTags.h"
#include "platform/kernel/Kernel.h"

using namespace quel_usb;
using namespace codectest;
using bundletest::Names;
namespace am824 = devsim::am824;
namespace iec = devsim::iec60958;

namespace {


class PacketCodecClientsTest : public CodecTestBase {
protected:
    // An S/PDIF transparent bundle on slots 0-1 of a 2-channel stream, with a started handle.
    OutBoundle* SpdifBundle(bool withHandle = true)
    {
        Out(48000, 2);
        OutBoundle* spdif = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"SPDIF L", "SPDIF R"});
        if (withHandle)
            spdifHandle = AddHandle(spdif, StreamFormat(ZEL_USB_SAMPLE_FORMAT_NON_AUDIO, 2));
        EXPECT_TRUE(Attach(spdif));
        return spdif;
    }

    // The subframe pairs of `frames` frames, built eight per packet.
    std::vector<std::pair<uint32_t, uint32_t>> SpdifFrames(ULONG frames)
    {
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        while (pairs.size() < frames) {
            const ULONG n = std::min<ULONG>(8, frames - static_cast<ULONG>(pairs.size()));
            auto packet = devsim::Am824Reader::Read(Build(n));
            EXPECT_TRUE(packet);
            for (uint32_t b = 0; b < n; ++b)
                pairs.emplace_back(packet->At(b, 0), packet->At(b, 1));
        }
        return pairs;
    }

    AvsStreamHandle* spdifHandle = nullptr;
};

TEST_F(PacketCodecClientsTest, SpdifPreamblesParityAndChannelStatusFollowThe192FrameBlock)
{
    OutBoundle* spdif = SpdifBundle();
    // Format 3 marked the data non-audio.
    ZEL_USB_SPDIF_CHANNEL_STATUS record{};
    Streaming([&] { spdif->ChannelStatus().ToRecord(&record); });
    EXPECT_EQ(record.BlockABits[1], 1);

    Bytes data(4 * 400);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    client.Lend(data);
    auto pairs = SpdifFrames(385);

    iec::FrameReader reader;
    for (size_t f = 0; f < pairs.size(); ++f) {
        auto a = iec::Decode(pairs[f].first);
        auto b = iec::Decode(pairs[f].second);
        ASSERT_TRUE(a && b) << f;
        EXPECT_EQ(a->subframe.preamble, f % 192 == 0 ? iec::Preamble::B : iec::Preamble::M) << f;
        EXPECT_EQ(b->subframe.preamble, iec::Preamble::W) << f;
        EXPECT_TRUE(a->subframe.validity && b->subframe.validity) << f;
        EXPECT_FALSE(a->subframe.user || b->subframe.user);
        EXPECT_EQ(a->subframe.data, static_cast<uint32_t>(data[4 * f]) << 8 | static_cast<uint32_t>(data[4 * f + 1]) << 16);
        EXPECT_EQ(b->subframe.data, static_cast<uint32_t>(data[4 * f + 2]) << 8 | static_cast<uint32_t>(data[4 * f + 3]) << 16);
        reader.Feed(pairs[f].first, pairs[f].second);
    }
    EXPECT_EQ(reader.ParityErrors(), 0u);
    EXPECT_EQ(reader.PreambleErrors(), 0u);
    EXPECT_EQ(reader.CompletedBlocks(), 2u);
    // Consumer, non-audio, copy permitted, 48 kHz: bits 1, 2 and 25 of block A; block B as made.
    for (uint32_t i = 0; i < 192; ++i) {
        EXPECT_EQ(reader.BlockA().bits[i], i == 1 || i == 2 || i == 25) << i;
        EXPECT_EQ(reader.BlockB().bits[i], i == 1 || i == 2 || i == 25) << i;
    }
    EXPECT_EQ(Channels(spdif)[0]->Samples(), 385u);
}

TEST_F(PacketCodecClientsTest, SpdifAudioDataClearsTheNonAudioBitAndAMissingBufferSendsZerosWithoutValidity)
{
    OutBoundle* spdif = SpdifBundle(false);
    // Started for linear PCM after the attach: the PCM path serves it, and the bit is clear.
    AvsStreamHandle* handle = AddHandle(spdif, StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT16, 2));
    ZEL_USB_SPDIF_CHANNEL_STATUS record{};
    Streaming([&] { spdif->ChannelStatus().ToRecord(&record); });
    EXPECT_EQ(record.BlockABits[1], 0);
    auto pcm = devsim::Am824Reader::Read(Build(1));
    EXPECT_EQ(am824::Classify(pcm->At(0, 0)), am824::QuadletKind::Pcm);
    (void)handle;

    // Attached with the handle: subframes; no buffer lent: V = 0, zero data, a miss.
    Streaming([&] {
        outCodec->Detach(spdif);
        ASSERT_TRUE(outCodec->Attach(spdif));
    });
    auto pairs = SpdifFrames(2);
    for (auto [qa, qb] : pairs) {
        auto a = iec::Decode(qa);
        auto b = iec::Decode(qb);
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(a->subframe.validity);
        EXPECT_FALSE(b->subframe.validity);
        EXPECT_EQ(a->subframe.data, 0u);
        EXPECT_TRUE(a->parityOk && b->parityOk);
    }
    EXPECT_EQ(iec::Decode(pairs[0].first)->subframe.preamble, iec::Preamble::B);  // the attach restarted the block
    EXPECT_EQ(iec::Decode(pairs[1].first)->subframe.preamble, iec::Preamble::M);
    EXPECT_EQ(Channels(spdif)[0]->BufferMisses(), 2u);  // the attach reset the count of the PCM read
}

TEST_F(PacketCodecClientsTest, SpdifShortTailReadsAsZerosAndNothingPastTheBuffer)
{
    OutBoundle* spdif = SpdifBundle();
    Bytes data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};  // a frame and a half
    client.Lend(data);
    auto pairs = SpdifFrames(3);
    auto second = iec::Decode(pairs[1].first);
    auto secondB = iec::Decode(pairs[1].second);
    EXPECT_EQ(second->subframe.data, 0x665500u);
    EXPECT_TRUE(second->subframe.validity);
    EXPECT_EQ(secondB->subframe.data, 0u);
    ASSERT_EQ(client.released.size(), 1u);
    EXPECT_EQ(client.released[0].length, 6u);
    EXPECT_FALSE(iec::Decode(pairs[2].first)->subframe.validity);  // nothing lent after it

    // Without any handle left the slots are idle.
    Streaming([&] { spdif->DetachClient(spdifHandle); });
    auto packet = devsim::Am824Reader::Read(Build(2));
    EXPECT_EQ(packet->At(0, 0), am824::IdleQuadlet());
    EXPECT_EQ(packet->At(1, 1), am824::IdleQuadlet());
}

TEST_F(PacketCodecClientsTest, MidiCablesTakeTheirBlocksByDbcAndHandBackEachPacketsBytes)
{
    In(48000, 2);
    InBoundle* cable0 = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi IN 1"}, 0);
    InBoundle* cable1 = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi IN 2"}, 1);
    AddHandle(cable0, StreamFormat(ZEL_USB_SAMPLE_FORMAT_BYTES, 1));
    ASSERT_TRUE(Attach(cable0));
    ASSERT_TRUE(Attach(cable1));
    Bytes buffer(16, 0xEE);
    client.Lend(buffer);

    devsim::Am824Writer writer(kEndpointIn, 2, kSfc48k);
    const uint8_t noteOn[] = {0x90, 0x3C, 0x7F};
    std::vector<uint32_t> quadlets(16, am824::MidiQuadlet({}));
    // Each bundle is one cable, its channel 0, in its own slot. With DBC 7, block 1 is the
    // cables' turn (7 + 1 = 8); block 0 is the turn of a channel 7 that neither bundle has.
    quadlets[2 * 1 + 0] = am824::MidiQuadlet(noteOn);
    quadlets[2 * 0 + 0] = am824::MidiQuadlet(std::vector<uint8_t>{0xF8});
    // A PCM label in the second cable's turn is counted as bad.
    quadlets[2 * 1 + 1] = am824::PcmQuadlet(5);
    quadlets[2 * 2 + 1] = am824::PcmQuadlet(6);  // not its turn: not examined
    writer.SetDbc(7);
    EXPECT_EQ(Decode(writer.DataPacket(quadlets, 0)), 8u);

    ASSERT_EQ(client.released.size(), 1u);
    EXPECT_EQ(client.released[0].length, 3u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x90, 0x3C, 0x7F, 0xEE}));
    BoundleChannel* in0 = Channels(cable0)[0];
    BoundleChannel* in1 = Channels(cable1)[0];
    EXPECT_EQ(in0->MidiBytes(), 3u);
    EXPECT_EQ(in1->BadLabels(), 1u);
    EXPECT_EQ(in1->MidiBytes(), 0u);

    // Nothing lent any more: the byte is counted and missed.
    quadlets.assign(16, am824::MidiQuadlet({}));
    quadlets[2 * 1 + 0] = am824::MidiQuadlet(std::vector<uint8_t>{0xFE});  // DBC 15: block 1 again
    Decode(writer.DataPacket(quadlets, 0));
    EXPECT_EQ(in0->MidiBytes(), 4u);
    EXPECT_EQ(in0->BufferMisses(), 1u);
    EXPECT_EQ(client.released.size(), 1u);
}

TEST_F(PacketCodecClientsTest, AttachRefusesWhatCannotBeServedAndOrdersClientsByFirstSlot)
{
    In(48000, 4);
    Out(48000, 4);
    struct Case {
        const char* what;
        Boundle* boundle;
        bool capture;
        bool attaches;
    };
    const Case cases[] = {
        {"no channels", Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, {}), false, false},
        {"a slot past the stream", Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 3), false, false},
        {"seventeen channels", Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("In", 17)), true, false},
        {"S/PDIF data of three channels", Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, Names("S", 3)),
         false, false},
        {"S/PDIF data on capture", Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, Names("S", 2)), true, false},
        {"an unknown type", Make<InBoundle>(7, Names("X", 1)), true, false},
        {"nine MIDI cables", Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, Names("M", 9)), true, false},
        {"MIDI output", Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi OUT 1"}), false, true},
    };
    for (const Case& c : cases) {
        bool ok = c.capture ? Attach(static_cast<InBoundle*>(c.boundle)) : Attach(static_cast<OutBoundle*>(c.boundle));
        EXPECT_EQ(ok, c.attaches) << c.what;
        EXPECT_EQ(c.boundle->Client().link.IsLinked(), false) << c.what;  // MIDI output rides the bulk pipes
    }
    EXPECT_EQ(outCodec->FreeSlotCount(), 4u);

    // Clients are served in slot order, equal first slots in attach order.
    OutBoundle* high = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Hi", 2), 2);
    OutBoundle* low = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, Names("Lo", 1), 0);
    OutBoundle* lowToo = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, Names("Lo2", 1), 0);
    ASSERT_TRUE(Attach(high));
    ASSERT_TRUE(Attach(low));
    ASSERT_TRUE(Attach(lowToo));
    EXPECT_FALSE(Attach(low));  // attached already
    EXPECT_EQ(outCodec->FreeSlotCount(), 1u);
    AddRing(Channels(low)[0], 0x01000000);
    AddRing(Channels(lowToo)[0], 0x02000000);
    auto packet = devsim::Am824Reader::Read(Build(1));
    EXPECT_EQ(am824::LeftJustified(packet->At(0, 0)), 0x02000000);  // the later client wrote last
    EXPECT_EQ(packet->At(0, 1), am824::IdleQuadlet());

    Streaming([&] {
        outCodec->Detach(high);
        outCodec->Detach(high);
    });
    EXPECT_EQ(outCodec->FreeSlotCount(), 3u);
    packet = devsim::Am824Reader::Read(Build(1));
    EXPECT_EQ(packet->At(0, 2), am824::IdleQuadlet());
    EXPECT_EQ(packet->At(0, 3), am824::IdleQuadlet());
}

TEST_F(PacketCodecClientsTest, APlaybackPacketNeverGrowsPastTheRoomItIsGiven)
{
    Out(48000, 2);
    OutBoundle* stereo = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    AddRing(Channels(stereo)[0], 0x01000000);
    ASSERT_TRUE(Attach(stereo));
    const struct {
        ULONG room;
        ULONG blocks;
        size_t length;
    } cases[] = {{76, 8, 76}, {75, 8, 68}, {20, 8, 20}, {19, 8, 12}, {12, 8, 12}, {11, 8, 0}, {0, 1, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> area(c.room + 8, 0xAB);
        ULONG length = 0;
        Streaming([&] { length = outCodec->Build(area.data(), c.room, c.blocks, 1); });
        EXPECT_EQ(length, c.length) << c.room;
        for (size_t i = c.room; i < area.size(); ++i)
            ASSERT_EQ(area[i], 0xAB) << "room " << c.room << " byte " << i;
    }
    // A packet cut to its room carries its blocks and counts as what it became.
    const auto stats = OutStatistics();
    EXPECT_EQ(stats.DataPacketsSent, 3u);
    EXPECT_EQ(stats.EmptyPacketsSent, 2u);
}

TEST_F(PacketCodecClientsTest, WithoutSlotTablesEveryFreeSlotIsStillIdle)
{
    Kernel().GetPool().FailAllocations(1, kBufferPoolTag);
    Out(48000, 4);
    OutBoundle* stereo = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 1);
    AddRing(Channels(stereo)[0], 0x01000000);
    ASSERT_TRUE(Attach(stereo));
    EXPECT_EQ(outCodec->FreeSlotCount(), 0u);
    auto packet = devsim::Am824Reader::Read(Build(8));
    ASSERT_TRUE(packet);
    for (uint32_t b = 0; b < 8; ++b) {
        EXPECT_EQ(packet->At(b, 0), am824::IdleQuadlet());
        EXPECT_EQ(am824::LeftJustified(packet->At(b, 1)), 0x01000000);
        EXPECT_EQ(packet->At(b, 3), am824::IdleQuadlet());
    }
    AsDriver([&] { outCodec->Start(kEndpointOut); });  // data off
    packet = devsim::Am824Reader::Read(Build(1));
    EXPECT_EQ(packet->At(0, 1), am824::IdleQuadlet());
}

TEST_F(PacketCodecClientsTest, AStreamConfiguredSmallerUnderAnAttachedBundleNeverReachesPastItsBlocks)
{
    In(48000, 4);
    Out(48000, 4);
    InBoundle* in = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("In", 2), 2);
    OutBoundle* out = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 2);
    LONG* inRing = AddRing(Channels(in)[1], 0x5A5A5A5A);
    AddRing(Channels(out)[1], 0x01000000);
    ASSERT_TRUE(Attach(in));
    ASSERT_TRUE(Attach(out));
    AsDriver([&] {
        inCodec->Configure(Rate(48000), 2);
        outCodec->Configure(Rate(48000), 2);
        outCodec->Start(kEndpointOut);
        outCodec->EnableData();
    });
    devsim::Am824Writer writer(kEndpointIn, 2, kSfc48k);
    EXPECT_EQ(Decode(writer.DataPacket(std::vector<uint32_t>(16, am824::PcmQuadlet(1)), 0)), 8u);
    EXPECT_EQ(inRing[0], 0x5A5A5A5A);
    auto packet = devsim::Am824Reader::Read(Build(8));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->quadlets.size(), 16u);
    for (uint32_t q : packet->quadlets)
        EXPECT_EQ(q, am824::IdleQuadlet());
}

TEST_F(PacketCodecClientsTest, ABundleStraddlingASmallerDataBlockLeavesNoSlotUnwritten)
{
    Out(48000, 4);
    // Slots 1 and 2: after a configuration of two channels slot 1 is inside the block, slot 2 not.
    OutBoundle* out = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 1);
    AddRing(Channels(out)[0], 0x01000000);
    ASSERT_TRUE(Attach(out));
    AsDriver([&] { outCodec->Configure(Rate(48000), 2); });
    // Data stays enabled: the free slots come from the rebuilt table, not from a Start.
    EXPECT_EQ(outCodec->FreeSlotCount(), 2u);
    auto packet = devsim::Am824Reader::Read(Build(8));  // built over 0xDEADBEEF
    ASSERT_TRUE(packet);
    ASSERT_EQ(packet->quadlets.size(), 16u);
    for (uint32_t q : packet->quadlets)
        EXPECT_EQ(q, am824::IdleQuadlet());
    // Configured back to its size, the bundle serves its slots again.
    AsDriver([&] { outCodec->Configure(Rate(48000), 4); });
    packet = devsim::Am824Reader::Read(Build(1));
    ASSERT_TRUE(packet);
    EXPECT_EQ(am824::LeftJustified(packet->At(0, 1)), 0x01000000);
    EXPECT_EQ(packet->At(0, 3), am824::IdleQuadlet());
}

TEST_F(PacketCodecClientsTest, APacketOfAStreamWithoutChannelsIsTheNoDataForm)
{
    for (bool dataEnabled : {true, false}) {
        SCOPED_TRACE(dataEnabled);
        Out(48000, 0, dataEnabled);
        // Any block count, the largest included, gives a bare header at once.
        for (ULONG blocks : {8u, 0xFFFFFFFFu}) {
            const Bytes wire = Build(blocks);
            ASSERT_EQ(wire.size(), 12u) << blocks;
            auto packet = devsim::Am824Reader::Read(wire);
            ASSERT_TRUE(packet);
            EXPECT_TRUE(packet->IsNoData());
            EXPECT_EQ(packet->header.syt, 0xFFFF);
            EXPECT_EQ(packet->header.dbc, 0);
        }
        const auto stats = OutStatistics();
        EXPECT_EQ(stats.DataPacketsSent, 0u);
        EXPECT_EQ(stats.EmptyPacketsSent, 2u);
    }
}

TEST_F(PacketCodecClientsTest, ChannelStatusRecordRoundTripAndReset)
{
    SpdifChannelStatus status;
    ZEL_USB_SPDIF_CHANNEL_STATUS record{};
    for (int i = 0; i < 192; ++i) {
        record.BlockABits[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i);  // any non-zero byte sets
        record.BlockBBits[i] = i == 191 ? 0xFF : 0;
    }
    record.Flag1 = 0;
    record.Flag2 = 7;
    status.FromRecord(record);
    ZEL_USB_SPDIF_CHANNEL_STATUS back{};
    status.ToRecord(&back);
    for (int i = 0; i < 192; ++i) {
        EXPECT_EQ(back.BlockABits[i], i % 3 == 0 ? 0 : 1) << i;
        EXPECT_EQ(back.BlockBBits[i], i == 191 ? 1 : 0) << i;
    }
    EXPECT_EQ(back.Flag1, 0);
    EXPECT_EQ(back.Flag2, 1);

    status.Reset();
    status.ToRecord(&back);
    EXPECT_EQ(back.Flag1, 1);
    for (int i = 0; i < 192; ++i)
        EXPECT_EQ(back.BlockABits[i], i == 1 || i == 2 || i == 25 ? 1 : 0) << i;
    status.ClearNonAudio();
    EXPECT_FALSE(status.BitA(1));
    EXPECT_TRUE(status.BitB(1));
}

}  // namespace
