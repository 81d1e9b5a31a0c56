// The packet codec against the simulated device's own AM824 writer and reader: sample and label
// bytes, header fields, SYT echo, DBC rules, NO-DATA and the mix, both ways.
#include "CodecTestBase.h"
#include "devsim/Am824Format.h"
#include "devsim/Am824Reader.h"
#include "devsim/Am824Writer.h"

using namespace quel_usb;
using namespace codectest;
using bundletest::Names;
namespace am824 = devsim::am824;

namespace {


// The fixture adds nothing of its own; a separate class name only keeps these cases together as
// one group.
class PacketCodecGoldenTest : public CodecTestBase {};

// The payload starts at byte 12, behind four leading bytes and eight header bytes. A slot holds
// its 24-bit sample low byte first and then the label 0x40, so 56 34 12 40 reads as the quadlet
// 0x40123456. The codec drops the label and shifts the sample up by eight bits, which gives
// 0x12345600.
TEST_F(PacketCodecGoldenTest, WireBytes56_34_12_40AreTheSample0x12345600OnCapture)
{
    In(48000, 2);
    InBoundle* stereo = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("In", 2));
    LONG* left = AddRing(Channels(stereo)[0]);
    LONG* right = AddRing(Channels(stereo)[1]);
    ASSERT_TRUE(Attach(stereo));

    devsim::Am824Writer writer(kEndpointIn, 2, kSfc48k);
    // Quadlets run slot by slot within a block, so the order is left, right, left, right: four
    // quadlets in two slots make two blocks.
    const std::vector<uint32_t> quadlets = {
        am824::PcmQuadlet(0x123456), am824::PcmQuadlet(-1),
        am824::PcmQuadlet(0x7FFFFF), am824::PcmQuadlet(-0x800000),
    };
    const Bytes wire = writer.DataPacket(quadlets, 0xFFFF);
    EXPECT_EQ(Bytes(wire.begin() + 12, wire.begin() + 16), (Bytes{0x56, 0x34, 0x12, 0x40}));

    EXPECT_EQ(Decode(wire), 2u);
    EXPECT_EQ(left[0], 0x12345600);
    // The 24-bit value -1 is 0xFFFFFF, and shifted up by eight it is 0xFFFFFF00, which is -256. A
    // result of -1 would mean that the low byte had been filled instead of cleared.
    EXPECT_EQ(right[0], -256);
    EXPECT_EQ(left[1], 0x7FFFFF00);
    EXPECT_EQ(right[1], static_cast<LONG>(0x80000000));
    EXPECT_EQ(Channels(stereo)[0]->Samples(), 2u);
    EXPECT_EQ(InStatistics().SamplesReceived, 2u);
}

TEST_F(PacketCodecGoldenTest, TheSample0x12345600GoesOutAsWireBytes56_34_12_40AndFreeSlotsAreIdle)
{
    // The stream has four slots but the stereo bundle fills only the first two, so slots 2 and 3
    // show what the codec writes where no channel supplies samples.
    Out(48000, 4);
    OutBoundle* stereo = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    AddRing(Channels(stereo)[0], 0x12345600);
    // The negative extreme has its top bit set right below the label. It shows that the sign does
    // not spill into the label byte: the quadlet must stay 0x40800000.
    AddRing(Channels(stereo)[1], static_cast<LONG>(0x80000000));
    ASSERT_TRUE(Attach(stereo));

    const Bytes wire = Build(2, 16);
    // Twelve bytes come before the payload, then two blocks of four slots at four bytes each, 44
    // bytes in all.
    ASSERT_EQ(wire.size(), 12u + 2 * 4 * 4);
    EXPECT_EQ(Bytes(wire.begin() + 12, wire.begin() + 16), (Bytes{0x56, 0x34, 0x12, 0x40}));
    // Byte 20 is slot 2 of the first block (12 + 2 * 4). An idle slot has a zero payload and its
    // own label 0xCF, so it is not the same as a PCM sample of zero, whose label is 0x40.
    EXPECT_EQ(Bytes(wire.begin() + 20, wire.begin() + 24), (Bytes{0x00, 0x00, 0x00, 0xCF}));

    auto packet = devsim::Am824Reader::Read(wire);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->slots, 4u);
    EXPECT_EQ(packet->blocks, 2u);
    EXPECT_EQ(packet->header.sid, kEndpointOut);
    EXPECT_EQ(packet->header.fnQpcSph, 0);
    EXPECT_EQ(packet->header.fdf, kSfc48k);
    EXPECT_EQ(packet->header.eohFormFmt, 0x90);
    for (uint32_t b = 0; b < 2; ++b) {
        EXPECT_EQ(am824::LeftJustified(packet->At(b, 0)), 0x12345600);
        EXPECT_EQ(am824::Sample24(packet->At(b, 1)), -0x800000);
        EXPECT_EQ(am824::Classify(packet->At(b, 1)), am824::QuadletKind::Pcm);
        EXPECT_EQ(packet->At(b, 2), am824::IdleQuadlet());
        EXPECT_EQ(packet->At(b, 3), am824::IdleQuadlet());
    }
    // The count is per channel and grows by one for each block, not by one for each slot of the
    // bundle.
    EXPECT_EQ(Channels(stereo)[1]->Samples(), 2u);
}

TEST_F(PacketCodecGoldenTest, TheSytOfACaptureHeaderIsEchoedWithItsBytesExchanged)
{
    In(48000, 2);
    Out(48000, 2);
    // Before any capture packet the echo is 0.
    Bytes first = Build(1);
    EXPECT_EQ(first[8], 0);
    EXPECT_EQ(first[9], 0);

    devsim::Am824Writer writer(kEndpointIn, 2, kSfc48k);
    // The writer puts the low byte of the SYT first, so 0x3412 lies on the wire as 12 34. The
    // codec reads the first byte as the high one and keeps 0x1234, then writes that value low byte
    // first into playback packets as 34 12. Changing the byte order on one side only would break
    // the echo.
    const Bytes capture = writer.DataPacket(std::vector<uint32_t>(2, am824::PcmQuadlet(0)), 0x3412);
    ASSERT_EQ(capture[8], 0x12);
    ASSERT_EQ(capture[9], 0x34);
    Decode(capture);
    EXPECT_EQ(gLastReceivedSyt, 0x1234);

    const Bytes playback = Build(1);
    EXPECT_EQ(playback[8], 0x34);
    EXPECT_EQ(playback[9], 0x12);
}

// The frame start is flagged when the microframe number is a multiple of 8: 0, 8 and 0x408 set it,
// while 1 and 0x3FF (1023, remainder 7) do not.
TEST_F(PacketCodecGoldenTest, PlaybackTimestampCarriesTheMicroframeTheFrameStartAndTicksThatRunOn)
{
    Out(48000, 2);
    const struct {
        ULONG microframe;
        bool frameStart;
    } cases[] = {{0, true}, {1, false}, {8, true}, {0x3FF, false}, {0x400 + 8, true}};
    uint16_t ticks = 0;
    for (const auto& c : cases) {
        // Even microframes ask for no block and odd ones for one block, so both packet forms pass
        // through the same timestamp checks.
        const Bytes wire = Build(c.microframe % 2, c.microframe);  // data and empty packets alike
        auto fields = am824::DecodePlaybackTimestamp({wire[0], wire[1], wire[2], wire[3]});
        EXPECT_EQ(fields.frameStart, c.frameStart) << c.microframe;
        // The field keeps ten bits, so microframe 0x408 is sent as 8.
        EXPECT_EQ(fields.microframe, c.microframe & 0x3FF) << c.microframe;
        EXPECT_EQ(fields.ticks, ticks) << c.microframe;
        EXPECT_EQ(wire[0] & 0xF8, 0);
        // The ticks grow by 3072 with each packet built, however far the microframe number jumps,
        // and the cast wraps them at 16 bits. After the five cases the next packet must carry 5 *
        // 3072 = 15360.
        ticks = static_cast<uint16_t>(ticks + 3072);
    }
    // A restart keeps the tick counter running.
    AsDriver([&] { outCodec->Start(kEndpointOut); });
    const Bytes wire = Build(0, 3);
    EXPECT_EQ(am824::DecodePlaybackTimestamp({wire[0], wire[1], wire[2], wire[3]}).ticks, ticks);
}

// The DBC in byte 4 is the number of the packet's first block, so it moves on only after a packet
// that carried blocks. For the sizes 0, 0, 8, 0, 7, 8 the packets carry 0, 0, 0, 8, 8 and 15.
TEST_F(PacketCodecGoldenTest, PlaybackDbcStartsAtZeroEmptyPacketsRepeatItAndItWrapsAt256)
{
    Out(48000, 2);
    devsim::Am824Reader reader({2, kSfc48k, 76});
    // Empty packets first: they carry the DBC of the next data packet, 0 after a start.
    for (ULONG n : {0u, 0u, 8u, 0u, 7u, 8u}) {
        const Bytes wire = Build(n);
        auto verdict = reader.Check(wire);
        ASSERT_TRUE(verdict.packet);
        EXPECT_FALSE(verdict.dbcDiscontinuity) << n;
        EXPECT_FALSE(verdict.badHeader);
        EXPECT_FALSE(verdict.dbsMismatch);
    }
    // Three data packets have gone out by now with 8 + 7 + 8 = 23 blocks, and an empty packet
    // shows the next DBC without using it up.
    EXPECT_EQ(Build(0)[4], 23);
    for (int i = 0; i < 30; ++i)
        Build(8);
    // Thirty packets of eight blocks add 240, and 263 wraps to 7 in the one-byte field.
    EXPECT_EQ(Build(0)[4], (23 + 30 * 8) % 256);

    // A new start begins the count again.
    AsDriver([&] {
        outCodec->Start(kEndpointOut);
        outCodec->EnableData();
    });
    EXPECT_EQ(Build(8)[4], 0);
    EXPECT_EQ(Build(8)[4], 8);
}

TEST_F(PacketCodecGoldenTest, EmptyPlaybackPacketsHaveTheNoDataForm)
{
    Out(96000, 2);
    // Asking for zero blocks still produces a packet, because the header must go out: twelve bytes
    // and no payload. It keeps the data-block size 2 although it carries no block.
    const Bytes wire = Build(0);
    ASSERT_EQ(wire.size(), 12u);
    auto packet = devsim::Am824Reader::Read(wire);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->IsNoData());
    EXPECT_EQ(packet->header.syt, am824::kSytNoInfo);
    EXPECT_EQ(packet->header.eohFormFmt, 0x90);
    EXPECT_EQ(packet->header.dbs, 2);
    const auto stats = OutStatistics();
    EXPECT_EQ(stats.EmptyPacketsSent, 1u);
    EXPECT_EQ(stats.DataPacketsSent, 0u);
    // 4 is the SFC code of 96 kHz. It is in the statistics even though no data packet has been
    // built yet.
    EXPECT_EQ(stats.CurrentSFC, 4u);

    Build(16);
    // Empty and data packets are counted apart: the first build moved only the empty counter, and
    // this one moves both data counters.
    EXPECT_EQ(OutStatistics().DataPacketsSent, 1u);
    EXPECT_EQ(OutStatistics().DataPacketsBuilt, 1u);
}

TEST_F(PacketCodecGoldenTest, CaptureDbcRulesIncludingTheFirstPacketAfterAStart)
{
    In(48000, 2);
    devsim::Am824Writer writer(kEndpointIn, 2, kSfc48k);
    // Sixteen quadlets in two slots make eight blocks, so the writer's DBC moves on by eight with
    // each of these packets.
    const std::vector<uint32_t> eight(16, am824::PcmQuadlet(0));
    writer.SetDbc(200);  // the first packet after a start sets the sequence, whatever its DBC
    EXPECT_EQ(Decode(writer.DataPacket(eight, 0)), 8u);
    EXPECT_EQ(InStatistics().DataBlockSequenceError, 0u);
    // The sequence stands at 208 here (200 + 8). An empty packet must carry that number but does
    // not advance it, so the data packet after it carries 208 as well.
    EXPECT_EQ(Decode(writer.EmptyPacket()), 0u);  // an empty packet with the right DBC
    EXPECT_EQ(Decode(writer.DataPacket(eight, 0)), 8u);
    EXPECT_EQ(InStatistics().DataBlockSequenceError, 0u);
    EXPECT_EQ(Decode(writer.NoDataPacket()), 0u);  // not part of the sequence

    // The writer stands at 216, so the packet says 219. The jump is counted once, the eight blocks
    // are still delivered, and the codec takes up the sequence from the new number: it expects 227
    // next.
    writer.SetDbc(static_cast<uint8_t>(writer.Dbc() + 3));  // a jump
    EXPECT_EQ(Decode(writer.DataPacket(eight, 0)), 8u);
    EXPECT_EQ(InStatistics().DataBlockSequenceError, 1u);
    EXPECT_EQ(Decode(writer.DataPacket(eight, 0)), 8u);  // in step again
    writer.SetDbc(static_cast<uint8_t>(writer.Dbc() + 1));
    EXPECT_EQ(Decode(writer.EmptyPacket()), 0u);  // an empty packet is checked too
    EXPECT_EQ(InStatistics().DataBlockSequenceError, 2u);

    // A restart forgets the expected DBC but not the statistics. The jump to 17 is accepted, and
    // the error count stays at the 2 it had reached.
    AsDriver([&] { inCodec->StartClear(); });
    writer.SetDbc(17);
    Decode(writer.DataPacket(eight, 0));
    EXPECT_EQ(InStatistics().DataBlockSequenceError, 2u);
}

// Every capture check: the result and the one counter it moves.
struct DecodeCase {
    const char* what;
    Bytes wire;
    ULONG blocks;
    size_t counterWord;  // word of the statistics block that grows by 1
};

// Every slot holds the sample 0x10, which must arrive in a ring as 0x1000. The extra bytes are
// appended after whole quadlets, which makes packet lengths that are not a multiple of four.
Bytes Packet(am824::Header header, size_t quadlets, size_t extraBytes = 0)
{
    Bytes wire = devsim::Am824Writer::Write(header, std::vector<uint32_t>(quadlets, am824::PcmQuadlet(0x10)));
    wire.resize(wire.size() + extraBytes, 0);
    return wire;
}

// A header the capture codec accepts as it stands, so each case changes one field and fails for
// that reason alone. The mask keeps the endpoint out of the two top bits of the SID byte, which
// the codec checks separately.
am824::Header Header(uint8_t dbs = 2, uint8_t fdf = kSfc48k)
{
    am824::Header h;
    h.dbs = dbs;
    h.fdf = fdf;
    h.sid = kEndpointIn & 0x3F;
    h.syt = 0x1111;
    return h;
}

TEST_F(PacketCodecGoldenTest, EachCaptureCheckCountsOnceAndDeliversNothingWhenItRejects)
{
    // These are positions of 32-bit words in the statistics block, not names. When a field is
    // inserted or moved there, the numbers here and in the next test must move with it.
    constexpr size_t kDataPackets = 4, kEmpty = 5, kNoData = 6, kSamples = 7, kTooShort = 20, kTooLong = 21,
                     kBadCip = 22, kUnsupported = 23, kRateChanged = 24, kSizeChanged = 25;
    // Takes a function that spoils one header field and returns a packet with the full payload of
    // eight blocks, so its length cannot be what the codec objects to.
    auto with = [](auto change) {
        am824::Header h = Header();
        change(h);
        return Packet(h, 16);
    };
    // The largest packet is 12 + 16 * 4 = 76 bytes, so 17 quadlets (80 bytes) and one extra byte
    // (77) are both too long. FDF 0x12 has the right rate in its low three bits, but a bit above
    // them is set, so it counts as unsupported and not as a rate change. Three bytes after two
    // whole blocks are ignored.
    const DecodeCase cases[] = {
        {"shorter than a header", Bytes(11, 0), 0, kTooShort},
        {"longer than the largest packet", Packet(Header(), 17), 0, kTooLong},
        {"a byte past the largest packet", Packet(Header(), 16, 1), 0, kTooLong},
        {"FN/QPC/SPH byte set", with([](am824::Header& h) { h.fnQpcSph = 1; }), 0, kBadCip},
        {"EOH bits in the SID byte", with([](am824::Header& h) { h.sid |= 0x40; }), 0, kBadCip},
        {"not AM824", with([](am824::Header& h) { h.eohFormFmt = 0x91; }), 0, kBadCip},
        {"NO-DATA", with([](am824::Header& h) { h.fdf = 0xFF; }), 0, kNoData},
        {"reserved FDF bits", with([](am824::Header& h) { h.fdf = 0x12; }), 0, kUnsupported},
        {"another rate", with([](am824::Header& h) { h.fdf = 1; }), 0, kRateChanged},
        {"header only", Packet(Header(), 0), 0, kEmpty},
        {"three trailing bytes", Packet(Header(), 4, 3), 2, kDataPackets},
        // One slot per block where two are expected: sixteen blocks, no more than the SYT
        // interval reach the period.
        {"another data-block size", Packet(Header(1), 16), 8, kSizeChanged},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        In(48000, 2);
        InBoundle* stereo = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("In", 2));
        // The ring is filled with a pattern that no packet here contains, so a write by a rejected
        // packet shows at once.
        LONG* ring = AddRing(Channels(stereo)[0], 0x5A5A5A5A);
        ASSERT_TRUE(Attach(stereo));
        // Counters are compared as differences between two snapshots, so what earlier cases left
        // in them does not matter.
        auto before = InStatistics();
        EXPECT_EQ(Decode(c.wire), c.blocks);
        auto after = InStatistics();
        const auto* b = reinterpret_cast<const uint32_t*>(&before);
        const auto* a = reinterpret_cast<const uint32_t*>(&after);
        // Word 26 is looked at although no case names it, so it has to stand still in all of them.
        for (size_t w : {kDataPackets, kEmpty, kNoData, kTooShort, kTooLong, kBadCip, kUnsupported, kRateChanged,
                         kSizeChanged, size_t{26}})
        {
            // A packet of another block size is still a data packet.
            const bool counted = w == c.counterWord || (w == kDataPackets && c.counterWord == kSizeChanged);
            EXPECT_EQ(a[w] - b[w], counted ? 1u : 0u) << "word " << w;
        }
        if (c.counterWord == kDataPackets) {
            EXPECT_EQ(a[kSamples] - b[kSamples], c.blocks);
            EXPECT_EQ(ring[0], 0x1000);
        } else {
            // The packet of another block size ends up here too: it reports eight blocks and
            // counts as a data packet, yet no sample is counted and the ring stays untouched.
            EXPECT_EQ(a[kSamples], b[kSamples]);
            EXPECT_EQ(ring[0], 0x5A5A5A5A);
        }
    }
}

// Every single header bit of bytes 4-11 turned over in a good packet: the bits a packet of the
// stream must have as they are reject it or change its size, rate or form, each counted once as
// the check it fails; every other bit (DBC, SID, SYT) leaves a good packet.
TEST_F(PacketCodecGoldenTest, EveryHeaderBitTurnedOverCountsAsTheCheckItFails)
{
    constexpr size_t kDataPackets = 4, kEmpty = 5, kSamples = 7, kBadCip = 22,
                     kUnsupported = 23, kRateChanged = 24, kSizeChanged = 25;
    // Words 6, 20, 21 and 26 are watched although no flipped bit may move them. The length never
    // changes, and one bit cannot turn the FDF 0x02 into the NO-DATA value 0xFF.
    constexpr size_t kCounters[] = {kDataPackets, kEmpty, 6, 20, 21, kBadCip, kUnsupported, kRateChanged, kSizeChanged, 26};
    constexpr ULONG kGoodBlocks = 8;
    const Bytes good = Packet(Header(), 2 * kGoodBlocks);
    for (size_t byte = 4; byte < 12; ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            Bytes wire = good;
            wire[byte] = static_cast<uint8_t>(wire[byte] ^ 1u << bit);
            // What the packet is, byte by byte: the counter it moves and the blocks it reports.
            size_t counter = kDataPackets;
            ULONG blocks = kGoodBlocks;
            ULONG dbs = 2;
            ULONG sfc = kSfc48k;
            // Bytes 5 and 11 must match in full, but in byte 7 only the two bits above the SID are
            // fixed; its lower six bits may hold any source.
            if (byte == 5 || byte == 11 || (byte == 7 && bit >= 6)) {
                counter = kBadCip;
                blocks = 0;
            } else if (byte == 6) {
                // Sixteen quadlets are shared out anew. DBS 3 gives five whole blocks, 6 gives two
                // and 10 gives one. From 18 on, and for 0, which means 256, not one block fits,
                // and the packet counts as empty and not as a size change.
                dbs = wire[6] == 0 ? 256 : wire[6];
                blocks = 2 * kGoodBlocks / dbs;
                counter = blocks == 0 ? kEmpty : kSizeChanged;
            } else if (byte == 10) {
                // Bits 0 to 2 hold the rate, so flipping one turns 2 into 3, 0 or 6. A higher bit
                // leaves the rate at 2 but makes the format unsupported.
                sfc = wire[10] & 7u;
                counter = bit < 3 ? kRateChanged : kUnsupported;
                blocks = 0;
            }
            SCOPED_TRACE(testing::Message() << "byte " << byte << " bit " << bit);
            In(48000, 2);
            InBoundle* stereo = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("In", 2));
            LONG* ring = AddRing(Channels(stereo)[0], 0x5A5A5A5A);
            ASSERT_TRUE(Attach(stereo));
            // Cleared for each bit so that a packet rejected before its SYT is read shows as 0;
            // the header's 0x1111 stays nonzero whichever bit is flipped.
            gLastReceivedSyt = 0;
            const auto before = InStatistics();
            EXPECT_EQ(Decode(wire), blocks);
            const auto after = InStatistics();
            const auto* b = reinterpret_cast<const uint32_t*>(&before);
            const auto* a = reinterpret_cast<const uint32_t*>(&after);
            for (size_t w : kCounters) {
                const bool counted = w == counter || (w == kDataPackets && counter == kSizeChanged);
                EXPECT_EQ(a[w] - b[w], counted ? 1u : 0u) << "word " << w;
            }
            const bool delivered = counter == kDataPackets;
            EXPECT_EQ(a[kSamples] - b[kSamples], delivered ? kGoodBlocks : 0u);
            EXPECT_EQ(ring[0], delivered ? 0x1000 : 0x5A5A5A5A);
            // The fields read before a check rejects the packet keep what it said; the others stay.
            const bool cip0Read = counter != kBadCip || byte == 11;
            EXPECT_EQ(after.CurrentDBS, cip0Read ? dbs : before.CurrentDBS);
            if (counter != kBadCip) {
                EXPECT_EQ(after.CurrentSFC, sfc);
                // A wrong rate or an unsupported format rejects the payload only after the SYT has
                // been taken, so such a packet still changes what playback echoes.
                EXPECT_EQ(gLastReceivedSyt, wire[8] << 8 | wire[9]);
            } else {
                EXPECT_EQ(after.CurrentSFC, before.CurrentSFC);
                EXPECT_EQ(gLastReceivedSyt, 0);
            }
        }
    }
}

TEST_F(PacketCodecGoldenTest, ADbsByteOfZeroMeans256Slots)
{
    In(48000, 256);
    // The 256 quadlets form a single block. Since the zero is turned into 256 before the
    // comparison, the size matches the configured one and no change is counted.
    EXPECT_EQ(Decode(Packet(Header(0), 256)), 1u);
    const auto stats = InStatistics();
    EXPECT_EQ(stats.CurrentDBS, 256u);
    EXPECT_EQ(stats.DataBlockSizeChanged, 0u);
    EXPECT_EQ(stats.ExpectedDBS, 256u);
    EXPECT_EQ(stats.ExpectedSFC, 2u);
    // The two minimums still hold the largest 32-bit value after a packet has been decoded, so
    // this path does not update them.
    EXPECT_EQ(stats.MinPacketSize, 0xFFFFFFFFu);
    EXPECT_EQ(stats.MinDataBlocksPerPacket, 0xFFFFFFFFu);

    // The playback side sends 256 slots and more as DBS 0.
    Out(48000, 256);
    EXPECT_EQ(Build(1)[6], 0);
}

TEST_F(PacketCodecGoldenTest, SourcesMixWithSaturationInListOrder)
{
    Out(48000, 3);
    OutBoundle* multi = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("Out", 3));
    auto ch = Channels(multi);
    const LONG max = 0x7FFFFF00, min = static_cast<LONG>(0x80000000);
    // Slot 0: two rings and a stream handle at positive full scale.
    AddRing(ch[0], max);
    AddRing(ch[0], max);
    // Slot 1: three sources at negative full scale.
    AddRing(ch[1], min);
    AddRing(ch[1], min);
    // Slot 2: full scale, full scale, then the negative extreme: clamped first, then added.
    AddRing(ch[2], max);
    AddRing(ch[2], max);
    // Eight interleaved frames of three channels: every third value, starting with the first,
    // belongs to slot 0 and is the positive extreme; slots 1 and 2 get the negative one.
    std::vector<LONG> frames(3 * 8);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = i % 3 == 0 ? max : min;
    client.Lend(frames.data(), static_cast<uint32_t>(frames.size() * sizeof(LONG)));
    AddHandle(multi, StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT32, 3));
    ASSERT_TRUE(Attach(multi));

    auto packet = devsim::Am824Reader::Read(Build(8));
    ASSERT_TRUE(packet);
    for (uint32_t b = 0; b < 8; ++b) {
        EXPECT_EQ(packet->At(b, 0), 0x407FFFFFu) << b;
        EXPECT_EQ(packet->At(b, 1), 0x40800000u) << b;
        // The two rings clamp to positive full scale first, and adding the negative extreme leaves
        // -1 in 24 bits. One wide sum clamped at the end would give 0x7FFFFE00 instead, so both
        // the clamping after each source and the place of the stream after the rings matter.
        EXPECT_EQ(am824::Sample24(packet->At(b, 2)), -1) << b;
    }
    ASSERT_EQ(client.released.size(), 1u);  // the handle's buffer held exactly 8 frames
}

TEST_F(PacketCodecGoldenTest, PlaybackWithDataOffIsIdleInEverySlot)
{
    // The last argument leaves data off. The packet is still asked for eight blocks, but the slots
    // are filled without reading the bundle.
    Out(48000, 4, false);
    OutBoundle* stereo = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    LONG* ring = AddRing(Channels(stereo)[0], 0x12345600);
    ASSERT_TRUE(Attach(stereo));
    auto packet = devsim::Am824Reader::Read(Build(8));
    ASSERT_TRUE(packet);
    for (uint32_t q : packet->quadlets)
        EXPECT_EQ(q, am824::IdleQuadlet());
    // No sample is counted and the ring keeps its content, so playback data is not used up while
    // data is off.
    EXPECT_EQ(Channels(stereo)[0]->Samples(), 0u);
    EXPECT_EQ(ring[0], 0x12345600);
}

}  // namespace
