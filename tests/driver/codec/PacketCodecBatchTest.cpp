// The packet codec while the period processor holds its clients' data: a whole run of packets goes
// to each client in one call, a channel at a time. Every client shape (four adjacent slots with one
// ring each, rings that wrap at different points inside the run, a channel with two rings or none,
// a lone channel, an unserved slot) ends up exactly as packet-by-packet delivery leaves it, also
// when the run outgrows the held room; MIDI bytes still go back packet by packet; and clients that
// come or go while data is held see exactly the packets of their attachment. The runs go through
// every codec path the processor has (the scalar one always), and so do the slot tiles: clients
// whose channels lie on runs of consecutive slots of every length (wide and narrow tiles, the
// channels left over), on slots out of order or with gaps (each channel alone), with rings that
// wrap inside a tile and block counts that leave a tile's last rows over, give every slot's samples
// to its own ring and take every ring's samples into its own slot.
#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "CodecTestBase.h"
#include "codec/CodecCallbacks.h"
#include "codec/PacketBatch.h"
#include "codec/PacketQuadlets.h"
#include "codec/VectorState.h"
#include "devsim/Am824Format.h"
#include "devsim/Am824Reader.h"
#include "devsim/Am824Writer.h"
#include "platform/kernel/Kernel.h"

using namespace quel_usb;
using namespace codectest;
using bundletest::Names;
namespace am824 = devsim::am824;

namespace {

constexpr ULONG kSlots = 12;  // A on 0-7, B on 8-10, slot 11 served by nobody

// The 24-bit sample the capture packets carry in `slot` of their n-th data block overall.
int32_t CapturedSample(size_t n, ULONG slot)
{
    return static_cast<int32_t>(((n * 7919 + slot * 104729 + 13) & 0xFFFFFF) << 8) >> 8;
}

// Mix as the playback path defines it: the 24-bit sum of left-justified sources, clamped after each.
int32_t Mixed(std::initializer_list<LONG> sources)
{
    int32_t acc = 0;
    for (LONG s : sources)
        acc = std::clamp(acc + (s >> 8), -0x800000, 0x7FFFFF);
    return acc;
}

struct BatchRun {
    const char* name;
    ULONG rate;
    std::vector<ULONG> blocks;  // per packet, repeated
    size_t packets;
    bool held;
};

void PrintTo(const BatchRun& run, std::ostream* os)
{
    *os << run.name;
}

// More packets than the held room takes, and (at 96 kHz) more blocks, so that a packet is split.
const BatchRun kRuns[] = {
    {"PacketByPacket48k", 48000, {5, 6, 7}, 45, false},
    {"Held48kPastThePacketRoom", 48000, {5, 6, 7}, 45, true},
    {"PacketByPacket96k", 96000, {11, 12, 13}, 40, false},
    {"Held96kPastTheBlockRoom", 96000, {11, 12, 13}, 40, true},
};

class PacketCodecBatchTest : public CodecTestBase,
                             public ::testing::WithParamInterface<std::tuple<BatchRun, CodecPath>> {
protected:
    void SetUp() override
    {
        CodecTestBase::SetUp();
        path = std::make_unique<CodecPathScope>(std::get<1>(GetParam()));
        if (!path->Selected())
            GTEST_SKIP() << "the processor has no " << CodecPathName(std::get<1>(GetParam()));
    }

    void TearDown() override
    {
        path.reset();
        CodecTestBase::TearDown();
    }

    static const BatchRun& Param() { return std::get<0>(GetParam()); }

    struct RingAt {
        ULONG slot;
        LONG* memory;
        AsioChannelBuffer* ring;
        ULONG start;
    };

    // The client shapes on both directions: A (8 channels, one ring each, each ring `7 * k + 3`
    // samples before its end) and B (slot 8 two rings, slot 9 none, slot 10 one ring).
    template <class B>
    void MakeClients(std::mt19937* fill)
    {
        B* a = Make<B>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("A", 8), 0);
        B* b = Make<B>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("B", 3), 8);
        for (ULONG k = 0; k < 8; ++k)
            AddRingAt(Channels(a)[k], k, kRingSamples - (7 * k + 3), fill);
        AddRingAt(Channels(b)[0], 8, 100, fill);
        AddRingAt(Channels(b)[0], 8, 900, fill);
        AddRingAt(Channels(b)[2], 10, kRingSamples - 1, fill);
        ASSERT_TRUE(Attach(a));
        ASSERT_TRUE(Attach(b));
        channelsA = Channels(a);
        channelsB = Channels(b);
    }

    void AddRingAt(BoundleChannel* channel, ULONG slot, ULONG start, std::mt19937* fill)
    {
        LONG* memory = AddRing(channel);
        if (fill)
            for (ULONG i = 0; i < kRingSamples; ++i)
                memory[i] = static_cast<LONG>((*fill)());
        AsioChannelBuffer* ring = rings.back().ring;
        Streaming([&] { ring->SetPosition(start); });
        placed.push_back({slot, memory, ring, start});
    }

    std::vector<ULONG> BlockCounts() const
    {
        std::vector<ULONG> counts;
        for (size_t p = 0; p < Param().packets; ++p)
            counts.push_back(Param().blocks[p % Param().blocks.size()]);
        return counts;
    }

    std::unique_ptr<CodecPathScope> path;
    std::vector<RingAt> placed;
    std::vector<BoundleChannel*> channelsA;
    std::vector<BoundleChannel*> channelsB;
};

TEST_P(PacketCodecBatchTest, CaptureRingsTakeEverySampleInOrder)
{
    In(Param().rate, kSlots);
    MakeClients<InBoundle>(nullptr);
    const std::vector<ULONG> counts = BlockCounts();

    devsim::Am824Writer writer(kEndpointIn, kSlots, *am824::SfcForRate(Param().rate));
    std::vector<Bytes> wire;
    size_t total = 0;
    for (ULONG blocks : counts) {
        std::vector<uint32_t> quadlets;
        for (ULONG b = 0; b < blocks; ++b)
            for (ULONG s = 0; s < kSlots; ++s)
                quadlets.push_back(am824::PcmQuadlet(CapturedSample(total + b, s)));
        total += blocks;
        wire.push_back(writer.DataPacket(quadlets, 0x1234));
    }
    Streaming([&] {
        if (Param().held)
            inCodec->HoldDelivery();
        for (Bytes& packet : wire)
            inCodec->Decode(packet.data(), static_cast<ULONG>(packet.size()));
        inCodec->ReleaseDelivery();
    });

    for (const RingAt& r : placed) {
        SCOPED_TRACE(r.slot);
        for (size_t n = 0; n < total; ++n)
            ASSERT_EQ(r.memory[(r.start + n) % kRingSamples], CapturedSample(n, r.slot) * 256) << n;
        Streaming([&] { EXPECT_EQ(r.ring->PositionSamples(), (r.start + total) % kRingSamples); });
    }
    for (BoundleChannel* c : channelsA)
        EXPECT_EQ(c->Samples(), total);
    for (BoundleChannel* c : channelsB)
        EXPECT_EQ(c->Samples(), total);
}

TEST_P(PacketCodecBatchTest, PlaybackPacketsCarryEverySampleInOrder)
{
    Out(Param().rate, kSlots);
    std::mt19937 random(99);
    MakeClients<OutBoundle>(&random);
    const std::vector<ULONG> counts = BlockCounts();

    // Each packet in an area of its own that starts out stale, as a reused transfer buffer does.
    const ULONG room = LargestPacketBytes(Rate(Param().rate).sytInterval, kSlots);
    std::vector<std::vector<ULONG>> areas(counts.size(), std::vector<ULONG>(room / 4, 0xDEADBEEF));
    std::vector<ULONG> lengths(counts.size());
    Streaming([&] {
        if (Param().held)
            outCodec->HoldData();
        for (size_t p = 0; p < counts.size(); ++p)
            lengths[p] = outCodec->Build(areas[p].data(), room, counts[p], static_cast<ULONG>(p));
        outCodec->ReleaseData();
    });

    auto ring = [&](size_t i, size_t n) { return placed[i].memory[(placed[i].start + n) % kRingSamples]; };
    size_t n = 0;
    for (size_t p = 0; p < counts.size(); ++p) {
        SCOPED_TRACE(p);
        Bytes wire(lengths[p]);
        std::memcpy(wire.data(), areas[p].data(), lengths[p]);
        auto packet = devsim::Am824Reader::Read(wire);
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->blocks, counts[p]);
        for (ULONG b = 0; b < counts[p]; ++b, ++n) {
            for (ULONG s = 0; s < 8; ++s)
                ASSERT_EQ(packet->At(b, s), am824::PcmQuadlet(ring(s, n) >> 8)) << "block " << b << " slot " << s;
            EXPECT_EQ(packet->At(b, 8), am824::PcmQuadlet(Mixed({ring(8, n), ring(9, n)})));
            EXPECT_EQ(packet->At(b, 9), am824::PcmQuadlet(0));
            EXPECT_EQ(packet->At(b, 10), am824::PcmQuadlet(ring(10, n) >> 8));
            EXPECT_EQ(packet->At(b, 11), am824::IdleQuadlet());
        }
    }
    for (size_t i = 0; i < placed.size(); ++i)
        Streaming([&] { EXPECT_EQ(placed[i].ring->PositionSamples(), (placed[i].start + n) % kRingSamples); });
    for (BoundleChannel* c : channelsA)
        EXPECT_EQ(c->Samples(), n);
}

INSTANTIATE_TEST_SUITE_P(Runs, PacketCodecBatchTest, ::testing::Combine(::testing::ValuesIn(kRuns), ::testing::ValuesIn(kCodecPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<BatchRun, CodecPath>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    CodecPathTestName(std::get<1>(info.param));
                         });

class PacketCodecHeldClientsTest : public CodecTestBase {};

TEST_F(PacketCodecHeldClientsTest, CaptureClientsArrivingOrLeavingWhileHeldTakeThePacketsOfTheirAttachment)
{
    In(48000, 4);
    InBoundle* x = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("X", 2), 0);
    InBoundle* y = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Y", 2), 2);
    LONG* x0 = AddRing(Channels(x)[0]);
    LONG* y1 = AddRing(Channels(y)[1]);
    AddRing(Channels(x)[1]);
    AddRing(Channels(y)[0]);
    ASSERT_TRUE(Attach(x));

    devsim::Am824Writer writer(kEndpointIn, 4, kSfc48k);
    std::vector<Bytes> wire;
    for (int p = 0; p < 5; ++p) {
        std::vector<uint32_t> quadlets;
        for (uint32_t q = 0; q < 2 * 4; ++q)
            quadlets.push_back(am824::PcmQuadlet(p * 100 + static_cast<int32_t>(q)));
        wire.push_back(writer.DataPacket(quadlets, 0));
    }
    auto decode = [&](int p) { inCodec->Decode(wire[p].data(), static_cast<ULONG>(wire[p].size())); };
    Streaming([&] {
        inCodec->HoldDelivery();
        decode(0);
        decode(1);
        EXPECT_TRUE(inCodec->Attach(y));
        decode(2);
        decode(3);
        inCodec->Detach(x);
        decode(4);
        inCodec->ReleaseDelivery();
    });

    // X: slot 0 of packets 0-3; Y: slot 3 of packets 2-4, each two blocks a packet.
    EXPECT_EQ(std::vector<LONG>(x0, x0 + 9), (std::vector<LONG>{0, 4 << 8, 100 << 8, 104 << 8, 200 << 8, 204 << 8,
                                                                300 << 8, 304 << 8, 0}));
    EXPECT_EQ(std::vector<LONG>(y1, y1 + 7),
              (std::vector<LONG>{203 << 8, 207 << 8, 303 << 8, 307 << 8, 403 << 8, 407 << 8, 0}));
}

TEST_F(PacketCodecHeldClientsTest, PlaybackClientsArrivingOrLeavingWhileHeldFillThePacketsOfTheirAttachment)
{
    Out(48000, 4);
    OutBoundle* x = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("X", 2), 0);
    OutBoundle* y = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Y", 2), 2);
    AddRing(Channels(x)[0], 0x11111100);
    AddRing(Channels(x)[1], 0x22222200);
    AddRing(Channels(y)[0], 0x33333300);
    AddRing(Channels(y)[1], 0x44444400);
    ASSERT_TRUE(Attach(x));

    const ULONG room = LargestPacketBytes(8, 4);
    std::vector<std::vector<ULONG>> areas(5, std::vector<ULONG>(room / 4, 0xDEADBEEF));
    std::vector<ULONG> lengths(5);
    auto build = [&](int p) { lengths[p] = outCodec->Build(areas[p].data(), room, 2, static_cast<ULONG>(p)); };
    Streaming([&] {
        outCodec->HoldData();
        build(0);
        build(1);
        EXPECT_TRUE(outCodec->Attach(y));
        build(2);
        build(3);
        outCodec->Detach(x);
        build(4);
        outCodec->ReleaseData();
    });

    const uint32_t idle = am824::IdleQuadlet();
    const uint32_t x0 = am824::PcmQuadlet(0x111111), x1 = am824::PcmQuadlet(0x222222);
    const uint32_t y0 = am824::PcmQuadlet(0x333333), y1 = am824::PcmQuadlet(0x444444);
    const std::vector<std::vector<uint32_t>> expected = {
        {x0, x1, idle, idle}, {x0, x1, idle, idle}, {x0, x1, y0, y1}, {x0, x1, y0, y1}, {idle, idle, y0, y1},
    };
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE(p);
        Bytes wire(lengths[p]);
        std::memcpy(wire.data(), areas[p].data(), lengths[p]);
        auto packet = devsim::Am824Reader::Read(wire);
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->blocks, 2u);
        for (uint32_t b = 0; b < 2; ++b)
            EXPECT_EQ(std::vector<uint32_t>(packet->quadlets.begin() + 4 * b, packet->quadlets.begin() + 4 * b + 4),
                      expected[p]);
    }
}

// Once the hold ends, a packet's blocks reach the clients at once again: its samples are in the
// rings when Decode returns, before anything else hands on.
TEST_F(PacketCodecHeldClientsTest, APacketDecodedAfterTheHoldEndsIsDeliveredBeforeDecodeReturns)
{
    In(48000, 2);
    InBoundle* x = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("X", 2), 0);
    LONG* x0 = AddRing(Channels(x)[0]);
    AddRing(Channels(x)[1]);
    ASSERT_TRUE(Attach(x));

    devsim::Am824Writer writer(kEndpointIn, 2, kSfc48k);
    std::vector<Bytes> wire;
    for (int p = 0; p < 3; ++p) {
        std::vector<uint32_t> quadlets;
        for (int q = 0; q < 4; ++q)
            quadlets.push_back(am824::PcmQuadlet(p * 100 + q));
        wire.push_back(writer.DataPacket(quadlets, 0));
    }
    std::vector<std::vector<LONG>> asDecoded;
    Streaming([&] {
        inCodec->HoldDelivery();
        inCodec->Decode(wire[0].data(), static_cast<ULONG>(wire[0].size()));
        inCodec->ReleaseDelivery();
        for (int p = 1; p < 3; ++p) {
            inCodec->Decode(wire[p].data(), static_cast<ULONG>(wire[p].size()));
            asDecoded.emplace_back(x0, x0 + 2 * (p + 1));
        }
    });

    EXPECT_EQ(asDecoded[0], (std::vector<LONG>{0, 2 << 8, 100 << 8, 102 << 8}));
    EXPECT_EQ(asDecoded[1], (std::vector<LONG>{0, 2 << 8, 100 << 8, 102 << 8, 200 << 8, 202 << 8}));
}

// Once the hold ends, a packet's slots are the clients' at once again: a packet built after it
// leaves Build filled, before anything else hands on.
TEST_F(PacketCodecHeldClientsTest, APacketBuiltAfterTheHoldEndsLeavesBuildFilled)
{
    Out(48000, 2);
    OutBoundle* x = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("X", 2), 0);
    AddRing(Channels(x)[0], 0x11111100);
    AddRing(Channels(x)[1], 0x22222200);
    ASSERT_TRUE(Attach(x));

    const ULONG room = LargestPacketBytes(8, 2);
    std::vector<std::vector<ULONG>> areas(3, std::vector<ULONG>(room / 4, 0xDEADBEEF));
    std::vector<std::vector<ULONG>> asBuilt(3);
    std::vector<ULONG> lengths(3);
    Streaming([&] {
        outCodec->HoldData();
        lengths[0] = outCodec->Build(areas[0].data(), room, 2, 0);
        outCodec->ReleaseData();
        asBuilt[0] = areas[0];
        for (ULONG p = 1; p < 3; ++p) {
            lengths[p] = outCodec->Build(areas[p].data(), room, 2, p);
            asBuilt[p] = areas[p];
        }
    });

    const std::vector<uint32_t> expected = {am824::PcmQuadlet(0x111111), am824::PcmQuadlet(0x222222)};
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        Bytes wire(lengths[p]);
        std::memcpy(wire.data(), asBuilt[p].data(), lengths[p]);
        auto packet = devsim::Am824Reader::Read(wire);
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->blocks, 2u);
        for (uint32_t b = 0; b < 2; ++b)
            EXPECT_EQ(std::vector<uint32_t>(packet->quadlets.begin() + 2 * b, packet->quadlets.begin() + 2 * b + 2),
                      expected);
    }
}

TEST_F(PacketCodecHeldClientsTest, HeldMidiBytesStillGoBackPacketByPacket)
{
    In(48000, 1);
    InBoundle* cable = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi IN 1"}, 0);
    AddHandle(cable, StreamFormat(ZEL_USB_SAMPLE_FORMAT_BYTES, 1));
    ASSERT_TRUE(Attach(cable));
    Bytes first(16, 0xEE), second(16, 0xEE);
    client.Lend(first);
    client.Lend(second);

    // Eight blocks a packet: the cable's turn is the block whose DBC is a multiple of 8.
    devsim::Am824Writer writer(kEndpointIn, 1, kSfc48k);
    writer.SetDbc(5);
    std::vector<uint32_t> quadlets(8, am824::MidiQuadlet({}));
    const uint8_t noteOn[] = {0x90, 0x3C, 0x7F};
    quadlets[3] = am824::MidiQuadlet(noteOn);
    Bytes one = writer.DataPacket(quadlets, 0);
    quadlets.assign(8, am824::MidiQuadlet({}));
    quadlets[3] = am824::MidiQuadlet(std::vector<uint8_t>{0xF8});
    Bytes two = writer.DataPacket(quadlets, 0);
    Streaming([&] {
        inCodec->HoldDelivery();
        inCodec->Decode(one.data(), static_cast<ULONG>(one.size()));
        inCodec->Decode(two.data(), static_cast<ULONG>(two.size()));
        inCodec->ReleaseDelivery();
    });

    ASSERT_EQ(client.released.size(), 2u);
    EXPECT_EQ(client.released[0].length, 3u);
    EXPECT_EQ(client.released[1].length, 1u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), (Bytes{0x90, 0x3C, 0x7F, 0xEE}));
    EXPECT_EQ(second[0], 0xF8);
    EXPECT_EQ(Channels(cable)[0]->MidiBytes(), 4u);
}


// A client's channels and the slot of each, in bundle order.
struct BatchShape {
    std::vector<ULONG> slots;
};

// Blocks per packet: whole tiles, and rows left over of every count.
const ULONG kBlockCounts[] = {8, 3, 8, 1, 7, 8, 5, 6, 2, 8, 4};
// More packets than the held room takes, so the run goes to the clients in two parts.
constexpr size_t kPackets = 40;

class PacketCodecTilesTest : public CodecTestBase, public ::testing::WithParamInterface<CodecPath> {
protected:
    // What a ring holds where no sample was written (a captured sample's low byte is always 0).
    static constexpr LONG kUntouched = 0x5A5A5A5A;

    struct RingAt {
        ULONG slot;
        LONG* memory;
        AsioChannelBuffer* ring;
        ULONG start;
    };

    void SetUp() override
    {
        CodecTestBase::SetUp();
        path = std::make_unique<CodecPathScope>(GetParam());
        if (!path->Selected())
            GTEST_SKIP() << "the processor has no " << CodecPathName(GetParam());
        ASSERT_EQ(ActiveCodecPath(), GetParam());
    }

    void TearDown() override
    {
        path.reset();
        CodecTestBase::TearDown();
    }

    // One bundle per shape, one ring per channel; each ring starts its own distance before its
    // end, so the rings of one tile wrap at different blocks.
    template <class B>
    void MakeClients(const std::vector<BatchShape>& shapes, std::mt19937* fill)
    {
        ULONG ringIndex = 0;
        for (const BatchShape& shape : shapes) {
            const ULONG count = static_cast<ULONG>(shape.slots.size());
            B* boundle = Make<B>(count == 1 ? ZEL_USB_BUNDLE_TYPE_PCM_MONO : ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL,
                                 Names("T", count), 0);
            const std::vector<BoundleChannel*> channels = Channels(boundle);
            AsDriver([&] {
                for (ULONG k = 0; k < count; ++k)
                    channels[k]->SetSlotIndex(shape.slots[k]);
            });
            for (ULONG k = 0; k < count; ++k) {
                LONG* memory = AddRing(channels[k], kUntouched);
                if (fill)
                    for (ULONG i = 0; i < kRingSamples; ++i)
                        memory[i] = static_cast<LONG>((*fill)());
                AsioChannelBuffer* ring = rings.back().ring;
                const ULONG start = kRingSamples - 1 - (ringIndex * 13) % 61;
                Streaming([&] { ring->SetPosition(start); });
                placed.push_back({shape.slots[k], memory, ring, start});
                allChannels.push_back(channels[k]);
                ++ringIndex;
            }
            ASSERT_TRUE(Attach(boundle));
        }
    }

    static std::vector<ULONG> Counts()
    {
        std::vector<ULONG> counts;
        for (size_t p = 0; p < kPackets; ++p)
            counts.push_back(kBlockCounts[p % std::size(kBlockCounts)]);
        return counts;
    }

    // Capture packets of `slots` slots through the codec, held as the period processor holds them.
    size_t Capture(ULONG slots)
    {
        devsim::Am824Writer writer(kEndpointIn, slots, kSfc48k);
        std::vector<Bytes> wire;
        size_t total = 0;
        for (ULONG blocks : Counts()) {
            std::vector<uint32_t> quadlets;
            for (ULONG b = 0; b < blocks; ++b)
                for (ULONG s = 0; s < slots; ++s)
                    quadlets.push_back(am824::PcmQuadlet(CapturedSample(total + b, s)));
            total += blocks;
            wire.push_back(writer.DataPacket(quadlets, 0x1234));
        }
        Streaming([&] {
            inCodec->HoldDelivery();
            for (Bytes& packet : wire)
                EXPECT_GT(inCodec->Decode(packet.data(), static_cast<ULONG>(packet.size())), 0u);
            inCodec->ReleaseDelivery();
        });
        return total;
    }

    void ExpectCaptured(size_t total)
    {
        for (const RingAt& r : placed) {
            SCOPED_TRACE(r.slot);
            for (size_t n = 0; n < total; ++n)
                ASSERT_EQ(r.memory[(r.start + n) % kRingSamples], CapturedSample(n, r.slot) * 256) << n;
            // Nothing beyond the samples taken: the columns a tile drops land nowhere else in the ring.
            for (size_t n = total; n < kRingSamples; ++n)
                ASSERT_EQ(r.memory[(r.start + n) % kRingSamples], kUntouched) << n;
            Streaming([&] { EXPECT_EQ(r.ring->PositionSamples(), (r.start + total) % kRingSamples); });
        }
        for (BoundleChannel* c : allChannels)
            EXPECT_EQ(c->Samples(), total);
        EXPECT_EQ(InStatistics().SamplesReceived, total);
    }

    // Playback packets of `slots` slots, held, each in a stale area of its own; checked slot by slot
    // against the rings, several on one slot mixed in the order placed (slots in `silent` are served
    // by a channel without rings, other slots without a ring carry the idle label). The channels'
    // counters are checked to have grown by the blocks sent from `counted`; returns the blocks sent.
    size_t PlaybackAndCheck(ULONG slots, const std::vector<ULONG>& silent = {}, size_t counted = 0)
    {
        const std::vector<ULONG> counts = Counts();
        const ULONG room = LargestPacketBytes(Rate(48000).sytInterval, slots);
        std::vector<std::vector<ULONG>> areas(counts.size(), std::vector<ULONG>(room / 4, 0xDEADBEEF));
        std::vector<ULONG> lengths(counts.size());
        Streaming([&] {
            outCodec->HoldData();
            for (size_t p = 0; p < counts.size(); ++p)
                lengths[p] = outCodec->Build(areas[p].data(), room, counts[p], static_cast<ULONG>(p));
            outCodec->ReleaseData();
        });

        std::vector<std::vector<const RingAt*>> bySlot(slots);
        for (const RingAt& r : placed)
            bySlot[r.slot].push_back(&r);
        size_t n = 0;
        for (size_t p = 0; p < counts.size(); ++p) {
            SCOPED_TRACE(p);
            Bytes wire(lengths[p]);
            std::memcpy(wire.data(), areas[p].data(), lengths[p]);
            auto packet = devsim::Am824Reader::Read(wire);
            EXPECT_TRUE(packet);
            if (!packet)
                return n;
            EXPECT_EQ(packet->blocks, counts[p]);
            for (ULONG b = 0; b < counts[p]; ++b, ++n)
                for (ULONG s = 0; s < slots; ++s) {
                    int32_t acc = 0;
                    for (const RingAt* r : bySlot[s])
                        acc = Mixed({acc * 256, r->memory[(r->start + n) % kRingSamples]});
                    const bool served = !bySlot[s].empty() || std::count(silent.begin(), silent.end(), s) > 0;
                    const uint32_t expected = served ? am824::PcmQuadlet(acc) : am824::IdleQuadlet();
                    if (packet->At(b, s) != expected) {
                        ADD_FAILURE() << "block " << b << " slot " << s;
                        return n;
                    }
                }
        }
        for (const RingAt& r : placed)
            Streaming([&] { EXPECT_EQ(r.ring->PositionSamples(), (r.start + n) % kRingSamples); });
        for (BoundleChannel* c : allChannels)
            EXPECT_EQ(c->Samples(), counted + n);
        return n;
    }

    std::unique_ptr<CodecPathScope> path;
    std::vector<RingAt> placed;
    std::vector<BoundleChannel*> allChannels;
};

std::vector<ULONG> Consecutive(ULONG first, ULONG count)
{
    std::vector<ULONG> slots(count);
    for (ULONG i = 0; i < count; ++i)
        slots[i] = first + i;
    return slots;
}

// Runs of every length: 16 (two wide tiles), 13 (wide, narrow, one alone), 6 (narrow, two alone),
// 3 (alone), descending and spread slots (alone); slots 47 and the gaps between 40 and 46 unserved.
const ULONG kShapeSlots = 48;
std::vector<BatchShape> EveryRunLength()
{
    return {
        {Consecutive(0, 16)}, {Consecutive(16, 13)}, {Consecutive(29, 6)},           {Consecutive(35, 3)},
        {{39, 38}},           {{40, 42, 44, 46}},    {{45}},
    };
}

TEST_P(PacketCodecTilesTest, CaptureRunsOfEveryLengthGiveEachSlotToItsOwnRing)
{
    In(48000, kShapeSlots);
    MakeClients<InBoundle>(EveryRunLength(), nullptr);
    ExpectCaptured(Capture(kShapeSlots));
}

TEST_P(PacketCodecTilesTest, PlaybackRunsOfEveryLengthPutEachRingIntoItsOwnSlot)
{
    Out(48000, kShapeSlots);
    std::mt19937 random(7);
    MakeClients<OutBoundle>(EveryRunLength(), &random);
    PlaybackAndCheck(kShapeSlots);
}

// Runs a tile leaves over (1 to 3 channels, alone or behind a narrow tile), each followed by a slot
// no client serves, the last ending at the last slot: a run that wrote one slot too many would
// overwrite an idle slot or the first slot of the next block.
TEST_P(PacketCodecTilesTest, PlaybackRunsNarrowerThanATileFillOnlyTheirOwnSlots)
{
    const ULONG slots = 24;
    Out(48000, slots);
    std::mt19937 random(5);
    MakeClients<OutBoundle>({{Consecutive(0, 2)}, {Consecutive(3, 3)}, {{7}}, {Consecutive(9, 6)}, {Consecutive(17, 7)}},
                            &random);
    PlaybackAndCheck(slots);
}

// Capture runs a tile takes over a window of slots beside them (reading slots no channel of the run
// has; the scalar path takes them one by one) or, runs of two and three, as a tile of their own
// width, at the data block's end and on blocks narrower than a tile: {slots per block, shapes}.
struct WindowCase {
    ULONG slots;
    std::vector<BatchShape> shapes;
};
const WindowCase kWindows[] = {
    {10, {{Consecutive(0, 8)}, {Consecutive(8, 2)}}},  // two at the block's end: a window from slot 6
    {13, {{Consecutive(0, 13)}}},                      // five after a wide tile: a wide window from slot 5
    {7, {{Consecutive(1, 6)}}},                        // six on a block narrower than 8: four, then two from slot 3
    {6, {{Consecutive(0, 6)}}},                        // the same from slot 0
    {9, {{Consecutive(2, 3)}}},                        // three from slot 2 reading slot 5
    {3, {{Consecutive(0, 3)}}},                        // a block narrower than any tile: one by one
    {4, {{{3}}, {Consecutive(0, 3)}}},                 // a lone channel, then three filling the block
    {16, {{Consecutive(9, 7)}, {Consecutive(2, 7)}}},  // seven twice: windows overlapping the other's run
    {11, {{Consecutive(0, 11)}}},                      // three after a wide tile, ending the block
    {2, {{Consecutive(0, 2)}}},                        // two filling a block narrower than any tile
    {7, {{Consecutive(0, 7)}}},                        // four, then three ending a block narrower than 8
    {6, {{{0}}, {Consecutive(1, 2)}, {Consecutive(3, 3)}}},  // two after a lone channel, then three
};

TEST_P(PacketCodecTilesTest, CaptureRunsTakenAsTilesOverWindowsOfSlotsGiveEachChannelItsOwnSlot)
{
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(testing::Message() << c.slots << " slots, first run at " << c.shapes[0].slots[0]);
        In(48000, c.slots);
        placed.clear();
        allChannels.clear();
        MakeClients<InBoundle>(c.shapes, nullptr);
        ExpectCaptured(Capture(c.slots));
    }
}

// How capture takes a client's runs: runs of two and three as tiles of their own width on every
// path (nothing read past them, no spare columns), runs of five to seven as a wide tile over a
// window on the vector paths only: {slots per block, the client's slots, steps on the vector
// paths, steps on the scalar one}, each step {first channel, channels, width, first slot}.
struct CapturePlanCase {
    ULONG slots;
    std::vector<ULONG> channelSlots;
    std::vector<std::array<ULONG, 4>> vectorSteps;
    std::vector<std::array<ULONG, 4>> scalarSteps;
};
const CapturePlanCase kCapturePlans[] = {
    {10, Consecutive(0, 10), {{0, 8, 8, 0}, {8, 2, 2, 8}}, {{0, 8, 8, 0}, {8, 2, 2, 8}}},
    {11, Consecutive(0, 11), {{0, 8, 8, 0}, {8, 3, 3, 8}}, {{0, 8, 8, 0}, {8, 3, 3, 8}}},
    {7, Consecutive(1, 6), {{0, 4, 4, 1}, {4, 2, 2, 5}}, {{0, 4, 4, 1}, {4, 2, 2, 5}}},
    {3, Consecutive(0, 3), {{0, 3, 3, 0}}, {{0, 3, 3, 0}}},
    {12, {0, 2, 3}, {{0, 1, 1, 0}, {1, 2, 2, 2}}, {{0, 1, 1, 0}, {1, 2, 2, 2}}},
    {13, Consecutive(0, 13), {{0, 8, 8, 0}, {8, 5, 8, 5}}, {{0, 8, 8, 0}, {8, 4, 4, 8}, {12, 1, 1, 12}}},
};

TEST_P(PacketCodecTilesTest, CaptureTakesRunsOfTwoAndThreeAsTilesOfTheirOwnWidth)
{
    for (const CapturePlanCase& c : kCapturePlans) {
        SCOPED_TRACE(testing::Message() << c.slots << " slots: " << ::testing::PrintToString(c.channelSlots));
        In(48000, c.slots);
        placed.clear();
        allChannels.clear();
        MakeClients<InBoundle>({{c.channelSlots}}, nullptr);
        ExpectCaptured(Capture(c.slots));
        const TilePlan& plan = boundles.back()->Client().plan;
        std::vector<std::array<ULONG, 4>> steps;
        for (ULONG s = 0; s < plan.stepCount; ++s) {
            const TileStep& step = plan.steps[s];
            steps.push_back({step.first, step.take, step.width, step.start});
        }
        EXPECT_EQ(steps, GetParam() == CodecPath::kScalar ? c.scalarSteps : c.vectorSteps);
    }
}

// How playback takes a client's runs: a run of five to seven, or of three, that follows a whole tile
// on the slots just before it goes as a tile over a window reaching back into that tile's slots,
// ahead of it (so that the tile then writes those slots with its own samples); a run of two goes as
// pairs, and a run after a gap as tiles of its own: {slots per block, the client's slots, steps},
// each step {first channel, channels, width, first slot}, the same on every path.
struct PlaybackPlanCase {
    ULONG slots;
    std::vector<ULONG> channelSlots;
    std::vector<std::array<ULONG, 4>> steps;
};
const PlaybackPlanCase kPlaybackPlans[] = {
    {13, Consecutive(0, 13), {{8, 5, 8, 5}, {0, 8, 8, 0}}},
    {15, Consecutive(0, 15), {{8, 7, 8, 7}, {0, 8, 8, 0}}},
    {11, Consecutive(0, 11), {{8, 3, 4, 7}, {0, 8, 8, 0}}},
    {7, Consecutive(0, 7), {{4, 3, 4, 3}, {0, 4, 4, 0}}},
    {10, Consecutive(0, 10), {{0, 8, 8, 0}, {8, 2, 2, 8}}},
    {12, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11}, {{0, 8, 8, 0}, {8, 3, 3, 9}}},
    {3, Consecutive(0, 3), {{0, 3, 3, 0}}},
    {17, Consecutive(1, 15), {{8, 7, 8, 8}, {0, 8, 8, 1}}},
};

TEST_P(PacketCodecTilesTest, PlaybackRunsAfterATileGoAsATileOverAWindowAheadOfIt)
{
    std::mt19937 random(13);
    for (const PlaybackPlanCase& c : kPlaybackPlans) {
        SCOPED_TRACE(testing::Message() << c.slots << " slots: " << ::testing::PrintToString(c.channelSlots));
        Out(48000, c.slots);
        placed.clear();
        allChannels.clear();
        MakeClients<OutBoundle>({{c.channelSlots}}, &random);
        PlaybackAndCheck(c.slots);
        const TilePlan& plan = boundles.back()->Client().plan;
        std::vector<std::array<ULONG, 4>> steps;
        for (ULONG s = 0; s < plan.stepCount; ++s) {
            const TileStep& step = plan.steps[s];
            steps.push_back({step.first, step.take, step.width, step.start});
        }
        EXPECT_EQ(steps, c.steps);
    }
}

// What capture works out once from a client's rings (which channels go as tiles, and into which
// rings) is worked out anew when a ring joins or leaves a channel, a ring is unmapped, or the
// stream is configured with another block size under the attached bundle.
TEST_P(PacketCodecTilesTest, CaptureFollowsRingsJoiningOrLeavingAndANewBlockSizeBetweenBatches)
{
    constexpr ULONG kSlots = 16;
    In(48000, kSlots);
    MakeClients<InBoundle>({{Consecutive(0, 10)}}, nullptr);
    const std::vector<BoundleChannel*> channels = allChannels;
    // The samples of the latest capture (`total` of them, `slots` a block) in a ring that had taken
    // `before` samples from its start.
    auto expectIn = [](const LONG* memory, ULONG start, size_t before, size_t total, ULONG slot) {
        for (size_t n = 0; n < total; ++n)
            ASSERT_EQ(memory[(start + before + n) % kRingSamples], CapturedSample(n, slot) * 256) << n;
    };
    const size_t first = Capture(kSlots);
    ExpectCaptured(first);

    // A second ring on channel 3: both take every sample from now on; channel 8 loses its ring.
    LONG* second = AddRing(channels[3], 0x5A5A5A5A);
    const RingAt gone = placed[8];
    Streaming([&] { channels[8]->AsioBuffers().Remove(gone.ring); });
    std::vector<LONG> goneBefore(gone.memory, gone.memory + kRingSamples);
    const size_t next = Capture(kSlots);
    for (ULONG k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        expectIn(placed[k].memory, placed[k].start, first, next, k);
    }
    expectIn(second, 0, 0, next, 3);
    EXPECT_EQ(std::vector<LONG>(gone.memory, gone.memory + kRingSamples), goneBefore);
    EXPECT_EQ(channels[3]->Samples(), first + next);
    EXPECT_EQ(channels[8]->Samples(), first + next);  // counted without a ring, as before
    // A ring taken for a tile and then unmapped would have no room ever again: the run never ends.
    if (HasFailure())
        return;

    // Channel 9's ring unmapped (which takes it off the channel); channel 3's second ring leaves.
    AsioChannelBuffer* unmapped = placed[9].ring;
    AsDriver([&] { unmapped->Unmap(); });
    Streaming([&] { channels[3]->AsioBuffers().Remove(rings.back().ring); });
    std::vector<LONG> secondBefore(second, second + kRingSamples);
    const size_t third = Capture(kSlots);
    for (ULONG k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        expectIn(placed[k].memory, placed[k].start, first + next, third, k);
    }
    EXPECT_EQ(std::vector<LONG>(second, second + kRingSamples), secondBefore);
    EXPECT_EQ(channels[9]->Samples(), first + next + third);

    // Six channels whose wide window reads slots 6 and 7 of a 16-slot block; the same codec then
    // configured for six slots a block under the attached bundle: the tiles keep to the narrower
    // blocks (past the last block is past the packet).
    constexpr ULONG kNarrower = 6;
    In(48000, kSlots);
    placed.clear();
    allChannels.clear();
    MakeClients<InBoundle>({{Consecutive(0, kNarrower)}}, nullptr);
    const size_t wide = Capture(kSlots);
    Streaming([&] { inCodec->Configure(Rate(48000), kNarrower); });
    const size_t narrow = Capture(kNarrower);
    for (ULONG k = 0; k < kNarrower; ++k) {
        SCOPED_TRACE(k);
        expectIn(placed[k].memory, placed[k].start, wide, narrow, k);
    }
}

// What playback works out once from a client's rings (which channels go as tiles, and from which
// rings) is worked out anew when a ring joins or leaves a channel or a ring is unmapped.
TEST_P(PacketCodecTilesTest, PlaybackFollowsRingsJoiningOrLeavingBetweenBatches)
{
    constexpr ULONG kSlots = 16;
    Out(48000, kSlots);
    std::mt19937 random(3);
    MakeClients<OutBoundle>({{Consecutive(0, 10)}}, &random);
    const std::vector<BoundleChannel*> channels = allChannels;
    // Each ring placed again where the last batch left it.
    auto moveOn = [&](size_t sent) {
        for (RingAt& r : placed)
            r.start = static_cast<ULONG>((r.start + sent) % kRingSamples);
    };
    const size_t first = PlaybackAndCheck(kSlots);
    moveOn(first);

    // A second ring on channel 3 is mixed in from now on; channel 8 loses its ring and plays silence.
    LONG* second = AddRing(channels[3]);
    for (ULONG i = 0; i < kRingSamples; ++i)
        second[i] = static_cast<LONG>(random());
    const RingAt gone = placed[8];
    Streaming([&] { channels[8]->AsioBuffers().Remove(gone.ring); });
    placed.erase(placed.begin() + 8);
    placed.push_back({3, second, rings.back().ring, 0});
    const size_t next = PlaybackAndCheck(kSlots, {8}, first);
    Streaming([&] { EXPECT_EQ(gone.ring->PositionSamples(), gone.start); });
    moveOn(next);
    // A ring taken for a tile and then unmapped would have no room ever again: the run never ends.
    if (HasFailure())
        return;

    // Channel 9's ring unmapped (which takes it off the channel); channel 3's second ring leaves.
    ASSERT_EQ(placed[8].slot, 9u);
    AsioChannelBuffer* unmapped = placed[8].ring;
    AsDriver([&] { unmapped->Unmap(); });
    Streaming([&] { channels[3]->AsioBuffers().Remove(placed.back().ring); });
    placed.pop_back();
    placed.pop_back();
    PlaybackAndCheck(kSlots, {8, 9}, first + next);
}

// Every kind of step on a 24-slot block: wide, narrow and three (on capture a window with a spare
// column after it), a lone channel, and seven at the block's end (on capture a window with a spare
// column before it).
constexpr ULONG kStepKindSlots = 24;
std::vector<BatchShape> EveryStepKind()
{
    return {{Consecutive(0, 8)}, {Consecutive(8, 4)}, {Consecutive(12, 3)}, {{16}}, {Consecutive(17, 7)}};
}

// Rings placed so that the first or the last hand-on of a run ends at their end, one sample before
// it or one sample after it: every ring of the run alike (so each kind of step meets each case
// whole), or ring by ring in turn. A hand-on that fills a ring to its last sample leaves it at its
// beginning, and no step rests on (or writes past) the end.
struct RingEndCase {
    const char* name;
    bool last;  // the last hand-on rather than the first
    int shift;  // samples past the end the hand-on would reach
    bool mixed;
};
const RingEndCase kRingEnds[] = {
    {"first at the end", false, 0, false},  {"first one past", false, 1, false}, {"first one short", false, -1, false},
    {"last at the end", true, 0, false},    {"last one past", true, 1, false},   {"last one short", true, -1, false},
    {"each ring its own", false, 0, true},
};

class PacketCodecRingEndsTest : public PacketCodecTilesTest {
protected:
    void PlaceAroundRingEnds(const RingEndCase& c)
    {
        const std::vector<ULONG> counts = Counts();
        const ULONG first = std::accumulate(counts.begin(), counts.begin() + PacketBatch::kMaxPackets, 0u);
        const ULONG total = std::accumulate(counts.begin(), counts.end(), 0u);
        ASSERT_LE(first, PacketBatch::kMaxBlocks);  // the first hand-on takes the room's packets
        ASSERT_LT(total, kRingSamples);
        const int shifts[] = {0, 1, -1};
        for (size_t i = 0; i < placed.size(); ++i) {
            const bool last = c.mixed ? i % 2 == 1 : c.last;
            const int shift = c.mixed ? shifts[i / 2 % std::size(shifts)] : c.shift;
            placed[i].start = kRingSamples - (last ? total : first) - shift;
            Streaming([&] { placed[i].ring->SetPosition(placed[i].start); });
        }
    }

    void Reset()
    {
        placed.clear();
        allChannels.clear();
    }
};

TEST_P(PacketCodecRingEndsTest, CaptureHandOnsEndingAtOrBesideARingsEndGoOnFromItsBeginning)
{
    for (const RingEndCase& c : kRingEnds) {
        SCOPED_TRACE(c.name);
        In(48000, kStepKindSlots);
        Reset();
        MakeClients<InBoundle>(EveryStepKind(), nullptr);
        PlaceAroundRingEnds(c);
        ExpectCaptured(Capture(kStepKindSlots));
    }
}

TEST_P(PacketCodecRingEndsTest, PlaybackHandOnsEndingAtOrBesideARingsEndGoOnFromItsBeginning)
{
    std::mt19937 random(3);
    for (const RingEndCase& c : kRingEnds) {
        SCOPED_TRACE(c.name);
        Out(48000, kStepKindSlots);
        Reset();
        MakeClients<OutBoundle>(EveryStepKind(), &random);
        PlaceAroundRingEnds(c);
        PlaybackAndCheck(kStepKindSlots);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PacketCodecRingEndsTest, ::testing::ValuesIn(kCodecPaths),
                         [](const ::testing::TestParamInfo<CodecPath>& info) { return CodecPathTestName(info.param); });

// Channels whose slots are not one ascending run from the first: a tile taken from the first slot
// would give them each other's samples.
const std::vector<ULONG> kOutOfOrder[] = {
    {3, 2, 1, 0}, {0, 2, 4, 6}, {1, 0, 2, 3}, {0, 1, 2, 4}, {4, 5, 6, 7, 0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 7, 6},
};
constexpr ULONG kOutOfOrderSlots = 8;

TEST_P(PacketCodecTilesTest, CaptureChannelsOnSlotsOutOfOrderEachGetTheirOwnSlot)
{
    for (const std::vector<ULONG>& slots : kOutOfOrder) {
        SCOPED_TRACE(::testing::PrintToString(slots));
        In(48000, kOutOfOrderSlots);
        MakeClients<InBoundle>({{slots}}, nullptr);
        ExpectCaptured(Capture(kOutOfOrderSlots));
        for (const RingAt& r : placed)
            Streaming([&] { r.ring->Channel()->AsioBuffers().Remove(r.ring); });
        Streaming([&] { inCodec->Detach(static_cast<InBoundle*>(boundles.back())); });
        placed.clear();
        allChannels.clear();
    }
}

TEST_P(PacketCodecTilesTest, PlaybackChannelsOnSlotsOutOfOrderEachFillTheirOwnSlot)
{
    std::mt19937 random(11);
    for (const std::vector<ULONG>& slots : kOutOfOrder) {
        SCOPED_TRACE(::testing::PrintToString(slots));
        Out(48000, kOutOfOrderSlots);
        MakeClients<OutBoundle>({{slots}}, &random);
        PlaybackAndCheck(kOutOfOrderSlots);
        for (const RingAt& r : placed)
            Streaming([&] { r.ring->Channel()->AsioBuffers().Remove(r.ring); });
        Streaming([&] { outCodec->Detach(static_cast<OutBoundle*>(boundles.back())); });
        placed.clear();
        allChannels.clear();
    }
}

// The save of the vector state is taken once per hand-on; when the system cannot save it the
// clients still get every sample, through the scalar path (a vector path run unsaved would be a
// verifier finding, fatal here).
TEST_P(PacketCodecTilesTest, WhenTheVectorStateCannotBeSavedTheRunsGoScalarAndArriveWhole)
{
    const bool saves = VectorStateOfPath(GetParam()) != 0;
    In(48000, kShapeSlots);
    MakeClients<InBoundle>(EveryRunLength(), nullptr);
    Kernel().FailNext(platform::Kernel::Resource::ExtendedState);
    ExpectCaptured(Capture(kShapeSlots));
    // Taken by the codec exactly when its path needs a save.
    EXPECT_EQ(Kernel().TakeFailure(platform::Kernel::Resource::ExtendedState), !saves);

    Out(48000, kShapeSlots);
    std::mt19937 random(5);
    placed.clear();
    allChannels.clear();
    MakeClients<OutBoundle>(EveryRunLength(), &random);
    Kernel().FailNext(platform::Kernel::Resource::ExtendedState);
    PlaybackAndCheck(kShapeSlots);
    EXPECT_EQ(Kernel().TakeFailure(platform::Kernel::Resource::ExtendedState), !saves);
}

// The clients' routines on a vector path that needs saved state, handed a batch without the save
// around it: the verifier reports it; with the save, nothing.
TEST_P(PacketCodecTilesTest, AVectorPathRunWithoutItsSavedStateIsReported)
{
    if (VectorStateOfPath(GetParam()) == 0)
        GTEST_SKIP() << CodecPathName(GetParam()) << " needs no saved state on this build";
    RecordViolations();
    ExpectViolations();
    constexpr ULONG kSlots = 8;
    In(48000, kSlots);
    Out(48000, kSlots);
    MakeClients<InBoundle>({{Consecutive(0, kSlots)}}, nullptr);
    MakeClients<OutBoundle>({{Consecutive(0, kSlots)}}, nullptr);
    std::vector<ULONG> packet(kSlots * 8, am824::PcmQuadlet(0x123456));
    const std::pair<Boundle*, CodecCallback> routines[] = {{boundles[0], &CapturePcm}, {boundles[1], &PlaybackPcm}};
    for (auto [boundle, callback] : routines) {
        Verifier().Clear();
        Streaming([&] {
            CodecClient client{};
            ASSERT_TRUE(TakeBoundleChannels(client, boundle, kSlots, callback));
            client.owner = boundle;
            PacketBatch batch;
            batch.Gather(packet.data(), 8, kSlots, 0, [] {});
            client.callback(client, batch.View(ActiveSlotTiles()));
            EXPECT_TRUE(Verifier().Has(platform::Check::ExtendedStateUnbalanced));
            Verifier().Clear();
            {
                const VectorStateScope state;
                ASSERT_EQ(state.Tiles().path, GetParam());
                client.callback(client, batch.View(state.Tiles()));
            }
            EXPECT_TRUE(Verifier().Violations().empty());
        });
    }
}

TEST_P(PacketCodecTilesTest, TheBlockListGivesEveryBlockItsAddressInOrderAndStaysWithinItsRoom)
{
    // Packets of 1 to 9 blocks, so that a vector lister ends at every lane.
    constexpr ULONG kMostBlocks = 9;
    for (ULONG dbs : {1u, 10u, 64u}) {
        std::vector<ULONG> area(kMostBlocks * (kMostBlocks + 1) / 2 * dbs);
        std::vector<PacketBlocks> packets;
        std::vector<ULONG*> expected;
        ULONG* at = area.data();
        for (ULONG count = 1; count <= kMostBlocks; ++count) {
            packets.push_back(PacketBlocks{at, count, 0});
            for (ULONG b = 0; b < count; ++b, at += dbs)
                expected.push_back(at);
        }
        ULONG* const untouched = area.data() + 1;
        std::vector<ULONG*> listed(expected.size() + kBlockListSlack + 1, untouched);
        Streaming([&] {
            const VectorStateScope state;
            ASSERT_EQ(state.Tiles().path, GetParam());
            state.Tiles().listBlocks(packets.data(), static_cast<ULONG>(packets.size()), dbs, listed.data());
        });
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), listed.begin())) << "dbs " << dbs;
        EXPECT_EQ(listed.back(), untouched) << "written past its room, dbs " << dbs;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PacketCodecTilesTest, ::testing::ValuesIn(kCodecPaths),
                         [](const ::testing::TestParamInfo<CodecPath>& info) { return CodecPathTestName(info.param); });

}  // namespace

// The capture tiles on their own, on every path the processor has (the scalar one always): every
// width a plan takes them in, over block counts that leave every size of edge beside the vector
// steps, with the run at the block's start, inside it and at its end. Each sample is the wire
// quadlet's 24 data bits left-justified whatever its label, each run gets exactly `count` samples
// (nothing written past them), and the blocks are left as they were.
namespace capturetiletest {
namespace {

// Slots per block: wider than a wide tile, and odd, so that blocks start at every alignment.
constexpr ULONG kBlockSlots = 11;
constexpr ULONG kMostBlocks = 17;  // two wide steps, and one block more
constexpr ULONG kRunOffset = 3;    // runs start off any vector alignment, as ring spans do
constexpr ULONG kGuard = 8;        // samples past a run's end that must stay untouched
constexpr LONG kUntouched = 0x5A5A5A5A;


// The routine a plan uses for a run of `width` slots.
CaptureTile CaptureOfWidth(const SlotTiles& tiles, ULONG width)
{
    if (width < kNarrowTile)
        return tiles.captureFew[width - kFewestTile];
    return tiles.capture[width == kWideTile];
}

class SlotTilesTest : public ::testing::TestWithParam<CodecPath> {
protected:
    void SetUp() override
    {
        if (!ProcessorHasCodecPath(GetParam()))
            GTEST_SKIP() << "the processor has no " << CodecPathName(GetParam());
    }
};

TEST_P(SlotTilesTest, CaptureOfEveryWidthGivesEachSlotsDataLeftJustifiedToItsOwnRunAndNoMore)
{
    const SlotTiles& tiles = SlotTilesOfPath(GetParam());
    ASSERT_EQ(tiles.path, GetParam());
    std::mt19937 random(47);
    for (ULONG width : {1u, 2u, 3u, kNarrowTile, kWideTile}) {
        const CaptureTile capture = CaptureOfWidth(tiles, width);
        for (ULONG slot : {0u, (kBlockSlots - width) / 2, kBlockSlots - width}) {
            for (ULONG count = 1; count <= kMostBlocks; ++count) {
                SCOPED_TRACE(::testing::Message() << "width " << width << ", slot " << slot << ", " << count << " blocks");
                // Exactly the blocks' quadlets, so that a read past the last block's end is past the
                // allocation; labels and data bits of every value.
                std::vector<ULONG> wire(count * kBlockSlots);
                for (ULONG& quadlet : wire)
                    quadlet = static_cast<ULONG>(random());
                const std::vector<ULONG> sent = wire;
                std::vector<ULONG*> blocks(count);
                for (ULONG b = 0; b < count; ++b)
                    blocks[b] = wire.data() + b * kBlockSlots;

                std::vector<std::vector<LONG>> memory(width, std::vector<LONG>(kRunOffset + count + kGuard, kUntouched));
                std::vector<LONG*> runs(width);
                for (ULONG k = 0; k < width; ++k)
                    runs[k] = memory[k].data() + kRunOffset;
                capture(blocks.data(), count, slot, runs.data());

                EXPECT_EQ(wire, sent);
                for (ULONG k = 0; k < width; ++k) {
                    for (ULONG n = 0; n < kRunOffset; ++n)
                        ASSERT_EQ(memory[k][n], kUntouched) << "column " << k << ", before the run";
                    for (ULONG b = 0; b < count; ++b) {
                        const ULONG quadlet = sent[b * kBlockSlots + slot + k];
                        const LONG expected = static_cast<LONG>((quadlet & 0x00FFFFFF) << 8);
                        ASSERT_EQ(runs[k][b], expected) << "column " << k << ", block " << b;
                    }
                    for (ULONG n = 0; n < kGuard; ++n)
                        ASSERT_EQ(runs[k][count + n], kUntouched) << "column " << k << ", past the run";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SlotTilesTest, ::testing::ValuesIn(codectest::kCodecPaths),
                         [](const ::testing::TestParamInfo<CodecPath>& info) {
                             return codectest::CodecPathTestName(info.param);
                         });

}  // namespace
}  // namespace capturetiletest
