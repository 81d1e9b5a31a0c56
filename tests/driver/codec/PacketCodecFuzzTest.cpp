// Random and truncated packets into the capture codec: every packet sits in a buffer of exactly
// its length, so a sanitizer run catches any read past it; results stay within what a packet of
// the rate can hold, and every packet is counted exactly once.
#include <random>

#include "CodecTestBase.h"
#include "devsim/Am824Format.h"
#include "devsim/Am824Writer.h"

using namespace quel_usb;
using namespace codectest;
using bundletest::Names;
namespace am824 = devsim::am824;

namespace {

constexpr ULONG kChannels = 4;
constexpr ULONG kSytInterval = 8;

class PacketCodecFuzzTest : public CodecTestBase {
protected:
    void SetUp() override
    {
        CodecTestBase::SetUp();
        In(48000, kChannels);
        InBoundle* stereo = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("In", 2));
        AddRing(Channels(stereo)[0]);
        AddRing(Channels(stereo)[1]);
        lent.assign(64, 0);
        client.Lend(lent);
        AddHandle(stereo, StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT24, 2));
        InBoundle* midi = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi IN 1"}, 3);
        AddHandle(midi, StreamFormat(ZEL_USB_SAMPLE_FORMAT_BYTES, 1));
        ASSERT_TRUE(Attach(stereo));
        ASSERT_TRUE(Attach(midi));
    }

    // The counters of which exactly one moves for each packet.
    static uint32_t Outcomes(const ZEL_USB_ISO_IN_STREAM_STATISTICS& s)
    {
        return s.DataPacketsReceived + s.EmptyPacketsReceived + s.NoDataPacketsReceived + s.PacketTooShort +
               s.PacketTooLong + s.InvalidCipHeader + s.UnsupportedFormat + s.SamplingFrequencyChanged;
    }

    Bytes lent;
};

TEST_F(PacketCodecFuzzTest, RandomPacketsNeitherCrashNorReadPastTheirEnd)
{
    std::mt19937 random(20240611);
    const ULONG largest = inCodec->LargestPacketSize();
    devsim::Am824Writer writer(0x82, kChannels, kSfc48k);
    constexpr int kPackets = 4000;
    for (int i = 0; i < kPackets; ++i) {
        Bytes wire;
        if (i % 2 == 0) {
            // Noise of any length up to a little past the largest packet.
            wire.resize(random() % (largest + 16));
            for (uint8_t& b : wire)
                b = static_cast<uint8_t>(random());
        } else {
            // A good packet with a few bytes changed, often in the header, and cut anywhere.
            std::vector<uint32_t> quadlets(kChannels * (random() % (kSytInterval + 1)));
            for (uint32_t& q : quadlets)
                q = random();
            wire = writer.DataPacket(quadlets, static_cast<uint16_t>(random()));
            for (int k = random() % 4; k > 0; --k)
                wire[random() % (random() % 2 ? 12 : wire.size())] = static_cast<uint8_t>(random());
            wire.resize(random() % (wire.size() + 1));
        }
        const ULONG blocks = Decode(wire);
        ASSERT_LE(blocks, kSytInterval) << "packet " << i << " of " << wire.size() << " bytes";
    }
    const auto stats = InStatistics();
    EXPECT_EQ(Outcomes(stats), static_cast<uint32_t>(kPackets));
    // The good half reaches the clients often enough to matter.
    EXPECT_GT(stats.SamplesReceived, 1000u);
    EXPECT_GT(stats.DataBlockSizeChanged + stats.DataBlockSequenceError, 0u);
}

TEST_F(PacketCodecFuzzTest, EveryTruncationOfAGoodPacketYieldsItsWholeBlocks)
{
    devsim::Am824Writer writer(0x82, kChannels, kSfc48k);
    std::vector<uint32_t> quadlets(kChannels * kSytInterval, am824::PcmQuadlet(0x123456));
    const Bytes whole = writer.DataPacket(quadlets, 0);
    for (size_t length = 0; length <= whole.size(); ++length) {
        AsDriver([&] { inCodec->StartClear(); });  // each cut starts the DBC sequence anew
        AsDriver([&] { inCodec->EnableDelivery(); });
        const ULONG expected = length < 12 ? 0 : static_cast<ULONG>((length - 12) / (4 * kChannels));
        EXPECT_EQ(Decode(Bytes(whole.begin(), whole.begin() + length)), expected) << length;
    }
    const auto stats = InStatistics();
    EXPECT_EQ(stats.PacketTooShort, 12u);
    EXPECT_EQ(stats.DataBlockSequenceError, 0u);
    EXPECT_EQ(Outcomes(stats), whole.size() + 1);
}

}  // namespace
