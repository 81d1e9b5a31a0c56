// The packet codec while the period processor holds its clients' data: a whole run of packets goes
// to each client in one call, a channel at a time. Every client shape (four adjacent slots with one
// ring each, rings that wrap at different points inside the run, a channel with two rings or none,
// a lone channel, an unserved slot) ends up exactly as packet-by-packet delivery leaves it, also
// when the run outgrows the held room; MIDI bytes still go back packet by packet; and clients that
// come or go while data is held see exactly the packets of their attachment.
#include <algorithm>
#include <random>

#include "CodecTestBase.h"
#include "codec/HostQuadlet.h"
#include "devsim/Am824Format.h"
#include "devsim/Am824Reader.h"
#include "devsim/Am824Writer.h"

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

struct Run {
    const char* name;
    ULONG rate;
    std::vector<ULONG> blocks;  // per packet, repeated
    size_t packets;
    bool held;
};

void PrintTo(const Run& run, std::ostream* os)
{
    *os << run.name;
}

// More packets than the held room takes, and (at 96 kHz) more blocks, so that a packet is split.
const Run kRuns[] = {
    {"PacketByPacket48k", 48000, {5, 6, 7}, 45, false},
    {"Held48kPastThePacketRoom", 48000, {5, 6, 7}, 45, true},
    {"PacketByPacket96k", 96000, {11, 12, 13}, 40, false},
    {"Held96kPastTheBlockRoom", 96000, {11, 12, 13}, 40, true},
};

class PacketCodecBatchTest : public CodecTestBase, public ::testing::WithParamInterface<Run> {
protected:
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
        for (size_t p = 0; p < GetParam().packets; ++p)
            counts.push_back(GetParam().blocks[p % GetParam().blocks.size()]);
        return counts;
    }

    std::vector<RingAt> placed;
    std::vector<BoundleChannel*> channelsA;
    std::vector<BoundleChannel*> channelsB;
};

TEST_P(PacketCodecBatchTest, CaptureRingsTakeEverySampleInOrder)
{
    In(GetParam().rate, kSlots);
    MakeClients<InBoundle>(nullptr);
    const std::vector<ULONG> counts = BlockCounts();

    devsim::Am824Writer writer(kEndpointIn, kSlots, *am824::SfcForRate(GetParam().rate));
    std::vector<Bytes> host;
    size_t total = 0;
    for (ULONG blocks : counts) {
        std::vector<uint32_t> quadlets;
        for (ULONG b = 0; b < blocks; ++b)
            for (ULONG s = 0; s < kSlots; ++s)
                quadlets.push_back(am824::PcmQuadlet(CapturedSample(total + b, s)));
        total += blocks;
        host.push_back(ReverseWords(writer.DataPacket(quadlets, 0x1234)));
    }
    Streaming([&] {
        if (GetParam().held)
            inCodec->HoldDelivery();
        for (Bytes& packet : host)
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
    Out(GetParam().rate, kSlots);
    std::mt19937 random(99);
    MakeClients<OutBoundle>(&random);
    const std::vector<ULONG> counts = BlockCounts();

    // Each packet in an area of its own that starts out stale, as a reused transfer buffer does.
    const ULONG room = LargestPacketBytes(Rate(GetParam().rate).sytInterval, kSlots);
    std::vector<std::vector<ULONG>> areas(counts.size(), std::vector<ULONG>(room / 4, 0xDEADBEEF));
    std::vector<ULONG> lengths(counts.size());
    Streaming([&] {
        if (GetParam().held)
            outCodec->HoldData();
        for (size_t p = 0; p < counts.size(); ++p)
            lengths[p] = outCodec->Build(areas[p].data(), room, counts[p], static_cast<ULONG>(p));
        outCodec->ReleaseData();
    });

    auto ring = [&](size_t i, size_t n) { return placed[i].memory[(placed[i].start + n) % kRingSamples]; };
    size_t n = 0;
    for (size_t p = 0; p < counts.size(); ++p) {
        SCOPED_TRACE(p);
        Bytes host(lengths[p]);
        std::memcpy(host.data(), areas[p].data(), lengths[p]);
        auto packet = devsim::Am824Reader::Read(ReverseWords(host));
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

INSTANTIATE_TEST_SUITE_P(Runs, PacketCodecBatchTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<Run>& info) { return std::string(info.param.name); });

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
    std::vector<Bytes> host;
    for (int p = 0; p < 5; ++p) {
        std::vector<uint32_t> quadlets;
        for (uint32_t q = 0; q < 2 * 4; ++q)
            quadlets.push_back(am824::PcmQuadlet(p * 100 + static_cast<int32_t>(q)));
        host.push_back(ReverseWords(writer.DataPacket(quadlets, 0)));
    }
    auto decode = [&](int p) { inCodec->Decode(host[p].data(), static_cast<ULONG>(host[p].size())); };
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
        Bytes host(lengths[p]);
        std::memcpy(host.data(), areas[p].data(), lengths[p]);
        auto packet = devsim::Am824Reader::Read(ReverseWords(host));
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->blocks, 2u);
        for (uint32_t b = 0; b < 2; ++b)
            EXPECT_EQ(std::vector<uint32_t>(packet->quadlets.begin() + 4 * b, packet->quadlets.begin() + 4 * b + 4),
                      expected[p]);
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
    Bytes one = ReverseWords(writer.DataPacket(quadlets, 0));
    quadlets.assign(8, am824::MidiQuadlet({}));
    quadlets[3] = am824::MidiQuadlet(std::vector<uint8_t>{0xF8});
    Bytes two = ReverseWords(writer.DataPacket(quadlets, 0));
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

}  // namespace
