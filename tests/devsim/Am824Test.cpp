// The packet format written and read by the device's own writer and reader.
#include <gtest/gtest.h>

#include "devsim/Am824Reader.h"
#include "devsim/Am824Writer.h"
#include "devsim/Iec60958.h"

namespace devsim::test {
namespace {

using namespace am824;

// Checks the packet code from the single quadlet up to whole streams: bytes on the wire, header
// fields, the reader's verdicts on damaged packets, and IEC 60958 subframes and frames. Where the
// layout matters, the expected bytes are written out by hand; elsewhere packets from the writer go
// to the reader. Writer and reader both carry the running block count (DBC) from packet to packet,
// so the order of calls within a test is part of what it checks.
TEST(Am824Quadlets, WireBytesOfSamplesMidiAndIdle) {
    struct Case {
        const char* what;
        uint32_t quadlet;
        std::array<uint8_t, 4> wire;
    };
    // The label is the top byte of the quadlet and, being stored low byte first, comes last on the
    // wire: 0x12345600 becomes 0x40123456 and is sent as 56 34 12 40. For MIDI the label is 0x80
    // plus the number of bytes, and the first byte lies next to it: 90 3C 64 gives 0x83903C64.
    const Case cases[] = {
        {"left-justified sample 0x12345600", PcmQuadletFromLeftJustified(0x12345600), {0x56, 0x34, 0x12, 0x40}},
        {"24-bit sample -1", PcmQuadlet(-1), {0xFF, 0xFF, 0xFF, 0x40}},
        {"idle slot", IdleQuadlet(), {0x00, 0x00, 0x00, 0xCF}},
        {"no MIDI byte", MidiQuadlet({}), {0x00, 0x00, 0x00, 0x80}},
        {"note on, three bytes", MidiQuadlet(std::vector<uint8_t>{0x90, 0x3C, 0x64}), {0x64, 0x3C, 0x90, 0x83}},
        {"one byte", MidiQuadlet(std::vector<uint8_t>{0xF8}), {0x00, 0x00, 0xF8, 0x81}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t bytes[4];
        StoreQuadlet(bytes, c.quadlet);
        // Store and load are both held against the same literal bytes, so a mistake made alike in
        // both directions cannot cancel out.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(c.wire.begin(), c.wire.end()));
        EXPECT_EQ(LoadQuadlet(c.wire.data()), c.quadlet);
    }
    const uint8_t sample[] = {0x56, 0x34, 0x12, 0x40};
    EXPECT_EQ(LeftJustified(LoadQuadlet(sample)), 0x12345600);
    EXPECT_EQ(Sample24(LoadQuadlet(sample)), 0x123456);
    // The lowest 24-bit value, -2^23, must come back with its sign extended to 32 bits.
    EXPECT_EQ(Sample24(PcmQuadlet(-8388608)), -8388608);
    // Left-justifying moves the sample up by eight bits: 0xFFFFFF becomes 0xFFFFFF00, which is
    // -256.
    EXPECT_EQ(LeftJustified(PcmQuadlet(-1)), -256);
    EXPECT_EQ(Classify(MidiQuadlet(std::vector<uint8_t>{1, 2})), QuadletKind::Midi);
    EXPECT_EQ(MidiByteCount(MidiQuadlet(std::vector<uint8_t>{1, 2})), 2u);
    EXPECT_EQ(MidiByte(MidiQuadlet(std::vector<uint8_t>{1, 2}), 1), 2);
    EXPECT_EQ(Classify(IdleQuadlet()), QuadletKind::Idle);
    EXPECT_EQ(Classify(0x30000000), QuadletKind::Iec60958);
    EXPECT_EQ(Classify(0x50000000), QuadletKind::Other);
}

TEST(Am824Header, FieldsLieWhereTheWireCarriesThem) {
    Am824Writer writer(0x82, 10, 2);
    // Twenty quadlets at 10 slots make two blocks, hence 12 + 80 = 92 bytes and a DBC step of 2.
    const std::vector<uint32_t> blocks(20, PcmQuadlet(0));
    auto p = writer.DataPacket(blocks, 0xABCD, CaptureTimestamp(5, 3, 0x1234, 0xBEEF));
    ASSERT_EQ(p.size(), 12u + 2 * 10 * 4);
    const std::vector<uint8_t> header(p.begin(), p.begin() + 12);
    // After the four timestamp bytes come DBC 0, a zero, the 10 slots, 0x02 from the writer's 0x82
    // (the top two bits are kept clear), 0xABCD low byte first, rate code 2 and the fixed 0x90.
    EXPECT_EQ(header, (std::vector<uint8_t>{0xAC, 0x34, 0xBE, 0xEF, 0, 0, 10, 0x02, 0xCD, 0xAB, 2, 0x90}));
    auto next = writer.DataPacket(blocks, 0x1111);
    EXPECT_EQ(next[4], 2) << "DBC advances by the blocks sent";
    auto empty = writer.EmptyPacket();
    ASSERT_EQ(empty.size(), 12u);
    EXPECT_EQ(empty[4], 4) << "an empty packet carries the DBC of the next data packet";
    EXPECT_EQ(empty[10], 2);
    EXPECT_EQ(empty[8], 0xFF);
    auto noData = writer.NoDataPacket();
    EXPECT_EQ(noData[10], kFdfNoData);
    EXPECT_EQ(noData[8] | noData[9] << 8, kSytNoInfo);

    const auto ts = PlaybackTimestamp(0x2F8, 0x1234);
    // 0x2F8 is divisible by 8, so the frame-start flag 0x04 joins the upper bits 0x02 and gives
    // 0x06; the ticks follow high byte first. 0x2F9 leaves a remainder of 1 and gets no flag.
    EXPECT_EQ(ts, (std::array<uint8_t, 4>{0x06, 0xF8, 0x12, 0x34})) << "microframe 0x2F8 starts a frame";
    const auto fields = DecodePlaybackTimestamp(ts);
    EXPECT_TRUE(fields.frameStart);
    EXPECT_EQ(fields.microframe, 0x2F8);
    EXPECT_EQ(fields.ticks, 0x1234);
    EXPECT_FALSE(DecodePlaybackTimestamp(PlaybackTimestamp(0x2F9, 0)).frameStart);

    Am824Writer wide(0x01, 256, 4);
    EXPECT_EQ(wide.EmptyPacket()[6], 0) << "256 slots are sent as DBS 0";
}

TEST(Am824Header, RateCodesAndSytIntervals) {
    const uint32_t rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    const uint32_t intervals[] = {8, 8, 8, 16, 16, 32, 32};
    // The rate code is the index into the table, checked in both directions; 7 is the first code
    // without a rate.
    for (uint8_t i = 0; i < 7; ++i) {
        EXPECT_EQ(SfcForRate(rates[i]), i);
        EXPECT_EQ(RateForSfc(i), rates[i]);
        EXPECT_EQ(SytInterval(rates[i]), intervals[i]);
    }
    EXPECT_FALSE(SfcForRate(22050).has_value());
    EXPECT_FALSE(RateForSfc(7).has_value());
}

TEST(Am824Reader, ReadsBlocksAndIgnoresATrailingPart) {
    Am824Writer writer(0x01, 3, 2);
    const std::vector<uint32_t> q = {PcmQuadlet(1), PcmQuadlet(2), PcmQuadlet(3), PcmQuadlet(4), PcmQuadlet(5), PcmQuadlet(6)};
    auto bytes = writer.DataPacket(q, 0);
    // Three bytes are less than a block of 3 * 4 = 12, so the reader counts two whole blocks and
    // reports the rest instead of failing.
    bytes.insert(bytes.end(), {1, 2, 3});
    auto p = Am824Reader::Read(bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->slots, 3u);
    EXPECT_EQ(p->blocks, 2u);
    EXPECT_EQ(p->trailingBytes, 3u);
    // Block and slot count from 0: block 1, slot 2 is quadlet 1 * 3 + 2 = 5, the sixth one.
    EXPECT_EQ(Sample24(p->At(1, 2)), 6);
    // One byte short of the 12-byte header, so there is nothing to parse.
    EXPECT_FALSE(Am824Reader::Read(std::vector<uint8_t>(11)).has_value());
}

TEST(Am824Reader, StreamChecksFindEachFault) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> breakIt;
        // Points at the verdict field that the damage must set; other fields may be set too and
        // are not checked.
        bool Am824Verdict::*flag;
    };
    const Case cases[] = {
        {"byte 5 not 0", [](auto& b) { b[5] = 1; }, &Am824Verdict::badHeader},
        {"SID bits 6-7 set", [](auto& b) { b[7] |= 0x40; }, &Am824Verdict::badHeader},
        {"byte 11 not 0x90", [](auto& b) { b[11] = 0x91; }, &Am824Verdict::badHeader},
        {"FDF 0xFF", [](auto& b) { b[10] = 0xFF; }, &Am824Verdict::noData},
        {"FDF 0x22", [](auto& b) { b[10] = 0x22; }, &Am824Verdict::unsupportedFormat},
        {"other rate code", [](auto& b) { b[10] = 4; }, &Am824Verdict::sfcMismatch},
        {"DBS 4", [](auto& b) { b[6] = 4; }, &Am824Verdict::dbsMismatch},
        {"DBC jump", [](auto& b) { b[4] += 1; }, &Am824Verdict::dbcDiscontinuity},
        {"half a block", [](auto& b) { b.resize(b.size() - 2); }, &Am824Verdict::partialBlock},
        {"longer than allowed", [](auto& b) { b.insert(b.end(), 24, 0); }, &Am824Verdict::tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Am824Writer writer(0x01, 2, 2);
        // Two slots, rate code 2 and a limit of 60 bytes, which is exactly the header plus the six
        // 8-byte blocks sent below. The added 24 bytes are three whole blocks, so that case
        // exceeds the limit without leaving a partial block.
        Am824Reader reader({2, uint8_t{2}, 12 + 6 * 8});
        const std::vector<uint32_t> six(12, PcmQuadlet(7));
        // The intact packet comes first because the reader needs a predecessor to judge the DBC:
        // it then expects 6, and the jump case delivers 7.
        EXPECT_TRUE(reader.Check(writer.DataPacket(six, 0)).Clean());
        auto bytes = writer.DataPacket(six, 0);
        c.breakIt(bytes);
        const auto v = reader.Check(bytes);
        EXPECT_TRUE(v.*c.flag);
        EXPECT_FALSE(v.Clean());
    }
    Am824Reader reader({2, std::nullopt, 0});
    EXPECT_TRUE(reader.Check(std::vector<uint8_t>(5)).tooShort);
}

TEST(Am824Reader, EmptyPacketsKeepTheDbcSequence) {
    Am824Writer writer(0x01, 2, 2);
    // A limit of 0 switches the length check off: the 28-byte packet below passes.
    Am824Reader reader({2, uint8_t{2}, 0});
    const std::vector<uint32_t> two(4, PcmQuadlet(0));
    EXPECT_TRUE(reader.Check(writer.DataPacket(two, 0)).Clean());
    // Two blocks were sent, so the empty packet carries DBC 2, just as the next data packet would.
    EXPECT_TRUE(reader.Check(writer.EmptyPacket()).Clean());
    auto wrong = writer.EmptyPacket();
    wrong[4] = 9;
    EXPECT_TRUE(reader.Check(wrong).dbcDiscontinuity);
    // Forgets the expected DBC, so the stream may go on at 200 without a discontinuity.
    reader.Restart();
    writer.SetDbc(200);
    EXPECT_FALSE(reader.Check(writer.DataPacket(two, 0)).dbcDiscontinuity) << "the first packet after a restart";
}

TEST(Iec60958, LabelBitsAndParity) {
    iec60958::Subframe s;
    s.data = 0x123400;
    s.validity = true;
    s.channelStatus = true;
    s.preamble = iec60958::Preamble::B;
    // Data 0x123400 has 5 set bits; with V and C 7: odd, so P is set.
    EXPECT_EQ(iec60958::Encode(s), 0x3D123400u);
    s.channelStatus = false;
    s.preamble = iec60958::Preamble::W;
    // Without C there are 5 + 1 = 6 set bits, an even number, so P stays clear and only V remains
    // in the label's low half.
    EXPECT_EQ(iec60958::Encode(s), 0x01123400u);
    const auto d = iec60958::Decode(0x3D123400u);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->parityOk);
    EXPECT_EQ(d->subframe.preamble, iec60958::Preamble::B);
    // The flipped lowest bit makes the number of set bits odd; the subframe is still decoded and
    // merely reported as wrong.
    EXPECT_FALSE(iec60958::Decode(0x3D123401u)->parityOk);
    EXPECT_FALSE(iec60958::Decode(0x40000000u).has_value());
}

TEST(Iec60958, FramesCarryBlockStartsEvery192AndChannelStatus) {
    iec60958::ChannelStatus a, b;
    // The two channels get different status bits, so mixing them up would show in the comparison
    // of the blocks.
    a.bits[1] = a.bits[2] = a.bits[25] = true;
    b.bits[0] = true;
    iec60958::FrameWriter writer(a, b);
    iec60958::FrameReader reader;
    // 389 frames hold two full blocks and the first five frames of a third, which starts at 384
    // and must not count as completed.
    for (uint32_t f = 0; f < 2 * 192 + 5; ++f) {
        const auto [qa, qb] = writer.Frame16(static_cast<uint16_t>(f), static_cast<uint16_t>(~f), true);
        const uint8_t pacA = (qa >> 28) & 3;
        EXPECT_EQ(pacA, f % 192 == 0 ? 3 : 1) << f;
        EXPECT_EQ((qb >> 28) & 3, 0u);
        // The 16-bit sample fills the upper two of the three data bytes, bits 8 to 23.
        EXPECT_EQ((qa >> 8) & 0xFFFF, f & 0xFFFF);
        reader.Feed(qa, qb);
    }
    EXPECT_TRUE(reader.Locked());
    EXPECT_EQ(reader.CompletedBlocks(), 2u);
    EXPECT_EQ(reader.ParityErrors(), 0u);
    EXPECT_EQ(reader.PreambleErrors(), 0u);
    EXPECT_EQ(reader.BlockA(), a);
    EXPECT_EQ(reader.BlockB(), b);

    // A block start in the wrong place is a preamble error.
    iec60958::FrameReader late;
    iec60958::FrameWriter w;
    for (int f = 0; f < 10; ++f) {
        auto [qa, qb] = w.Frame(0, 0, false);
        // Turns the preamble code of channel A from 1 into 3, a block start at frame 5 instead of
        // 192. The total of one error shows that the frames after it add no further ones.
        if (f == 5) qa |= 0x30000000;
        late.Feed(qa, qb);
    }
    EXPECT_EQ(late.PreambleErrors(), 1u);
}

}  // namespace
}  // namespace devsim::test
