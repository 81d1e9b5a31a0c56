// Lent AVStream buffers: the sample conversions of each format, the channel map, the frame walk
// over whole and partial frames, byte-wise access and the hand-back rules.
#include <cstring>
#include <vector>

#include "DriverTest.h"
#include "bundles/BoundleChannel.h"
#include "clients/AvsStreamHandle.h"
#include "clients/FakeAvsClient.h"
#include "clients/SampleConversion.h"
#include "zelusb/Status.h"

using namespace quel_usb;
using clienttest::FakeAvsClient;
using testsupport::DriverTest;

namespace {

// Builds a format whose map is indexed by device channel and holds the client channel for it.
// Entries the given map does not cover stay "not mapped". The given map must not be longer than
// ChannelMap, as the copy does not check.
ZEL_USB_STREAM_FORMAT Format(ULONG sampleFormat, ULONG deviceChannels, ULONG clientChannels,
                             std::vector<int8_t> map)
{
    ZEL_USB_STREAM_FORMAT format{};
    // The code comes in as a plain number and is cast, so tests can also pass codes that SetFormat
    // has to refuse.
    format.SampleFormat = static_cast<ZEL_USB_SAMPLE_FORMAT>(sampleFormat);
    format.DeviceChannels = deviceChannels;
    format.ClientChannels = clientChannels;
    for (int8_t& entry : format.ChannelMap)
        entry = ZEL_USB_CHANNEL_NOT_MAPPED;
    for (size_t i = 0; i < map.size(); ++i)
        format.ChannelMap[i] = map[i];
    return format;
}

// The identity map over n channels.
ZEL_USB_STREAM_FORMAT Straight(ULONG sampleFormat, ULONG channels)
{
    std::vector<int8_t> map;
    for (ULONG i = 0; i < channels; ++i)
        map.push_back(static_cast<int8_t>(i));
    return Format(sampleFormat, channels, channels, map);
}

// Gives each test a handle joined to a fake client that lends buffers and records what comes back.
// Formats are set through Start, and samples or bytes are moved inside Streaming.
class AvsStreamHandleTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        AsDriver([&] {
            channel = new BoundleChannel(nullptr, true);
            handle = new AvsStreamHandle(nullptr, &client, &context);
        });
    }
    void TearDown() override
    {
        // The handle goes before the channel. The fake client and the context are members of the
        // fixture, so the pointers the handle was given stay valid until after this.
        AsDriver([&] {
            delete handle;
            delete channel;
        });
        DriverTest::TearDown();
    }

    void Start(const ZEL_USB_STREAM_FORMAT& format)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] { status = handle->SetFormat(format); });
        // A fatal assertion in a helper leaves only the helper. The calling test goes on after a
        // refused format, so later failures may just follow from this one.
        ASSERT_EQ(status, STATUS_SUCCESS);
    }

    // With the spin lock held, as the packet codec calls.
    template <class F>
    void Streaming(F body)
    {
        AsDriver([&] {
            SpinLockGuard lock(driver->SpinLock());
            body();
        });
    }

    int context = 0;
    FakeAvsClient client;
    BoundleChannel* channel = nullptr;
    AvsStreamHandle* handle = nullptr;
};

// One sample each way per format, the extremes included: what a capture write leaves in the
// client's bytes and what a playback read of those bytes gives.
struct ConversionCase {
    // A plain number and not the enumeration, so that the table can hold a code without a name.
    ULONG format;
    LONG sample;                 // written by capture
    std::vector<uint8_t> bytes;  // the client's bytes afterwards
    LONG readBack;               // read by playback from those bytes
};

// INT16 keeps the upper 16 bits and cuts off the rest without rounding: 0x12345600 is stored as 34
// 12 and reads back as 0x12340000, and -256 becomes 0xFFFF and reads back as -65536. INT24 loses
// just the low byte, which is zero in these samples. Client bytes are little-endian.
const ConversionCase kConversions[] = {
    {ZEL_USB_SAMPLE_FORMAT_INT32, 0x12345600, {0x00, 0x56, 0x34, 0x12}, 0x12345600},
    {ZEL_USB_SAMPLE_FORMAT_INT32, 0x7FFFFF00, {0x00, 0xFF, 0xFF, 0x7F}, 0x7FFFFF00},
    {ZEL_USB_SAMPLE_FORMAT_INT32, static_cast<LONG>(0x80000000), {0x00, 0x00, 0x00, 0x80},
     static_cast<LONG>(0x80000000)},
    {ZEL_USB_SAMPLE_FORMAT_INT32, -256, {0x00, 0xFF, 0xFF, 0xFF}, -256},
    {ZEL_USB_SAMPLE_FORMAT_INT16, 0x12345600, {0x34, 0x12}, 0x12340000},
    {ZEL_USB_SAMPLE_FORMAT_INT16, 0x7FFFFF00, {0xFF, 0x7F}, 0x7FFF0000},
    {ZEL_USB_SAMPLE_FORMAT_INT16, static_cast<LONG>(0x80000000), {0x00, 0x80}, static_cast<LONG>(0x80000000)},
    {ZEL_USB_SAMPLE_FORMAT_INT16, -256, {0xFF, 0xFF}, -65536},
    {ZEL_USB_SAMPLE_FORMAT_INT24, 0x12345600, {0x56, 0x34, 0x12}, 0x12345600},
    {ZEL_USB_SAMPLE_FORMAT_INT24, 0x7FFFFF00, {0xFF, 0xFF, 0x7F}, 0x7FFFFF00},
    {ZEL_USB_SAMPLE_FORMAT_INT24, static_cast<LONG>(0x80000000), {0x00, 0x00, 0x80}, static_cast<LONG>(0x80000000)},
    {ZEL_USB_SAMPLE_FORMAT_INT24, -256, {0xFF, 0xFF, 0xFF}, -256},
    // Formats without samples read as silence and take nothing.
    {ZEL_USB_SAMPLE_FORMAT_NON_AUDIO, 0x7FFFFF00, {0xEE, 0xEE, 0xEE, 0xEE}, 0},
    {ZEL_USB_SAMPLE_FORMAT_BYTES, 0x7FFFFF00, {0xEE, 0xEE, 0xEE, 0xEE}, 0},
    {5, 0x7FFFFF00, {0xEE, 0xEE, 0xEE, 0xEE}, 0},
};

TEST(SampleConversionTest, EachFormatBothWaysWithTheExtremes)
{
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " sample " << std::hex << c.sample);
        // The fill value makes untouched bytes visible. For the formats without samples the
        // expected bytes are this same fill, so any store would fail the comparison.
        std::vector<uint8_t> frame(c.bytes.size(), 0xEE);
        WriteClientSample(c.format, frame.data(), 0, c.sample);
        EXPECT_EQ(frame, c.bytes);
        // The read takes the bytes from the table and not the ones just written, so an error in
        // the writer cannot be cancelled out by the same error in the reader.
        EXPECT_EQ(ReadClientSample(c.format, c.bytes.data(), 0), c.readBack);
    }
    // A word of an INT32 client keeps its low byte on the way in.
    const uint8_t full[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(ReadClientSample(ZEL_USB_SAMPLE_FORMAT_INT32, full, 0), 0x12345678);
}

TEST_F(AvsStreamHandleTest, CaptureAndPlaybackThroughTheHandleInEachPcmFormat)
{
    for (ULONG format : {ZEL_USB_SAMPLE_FORMAT_INT32, ZEL_USB_SAMPLE_FORMAT_INT16, ZEL_USB_SAMPLE_FORMAT_INT24}) {
        SCOPED_TRACE(format);
        Start(Straight(format, 2));
        const ULONG bytes = ClientSampleBytes(format);
        // Two channels in two frames: 16 bytes for INT32, 8 for INT16 and 12 for INT24.
        std::vector<uint8_t> buffer(2 * bytes * 2, 0xEE);  // two stereo frames
        // The client lends the vector's own memory, and the handle reads and writes there. A lent
        // vector therefore has to stay alive and keep its size until the buffer is back.
        client.Lend(buffer);
        const LONG in[4] = {0x7FFFFF00, static_cast<LONG>(0x80000000), 0x12345600, -256};
        Streaming([&] {
            // Four samples fill both frames exactly. The buffer goes back with the last sample and
            // not with a later access, so one release is already recorded below.
            for (LONG sample : in)
                handle->WriteSample(sample, channel);
        });
        ASSERT_EQ(client.released.size(), 1u);
        EXPECT_EQ(client.released[0].length, buffer.size());

        // The same bytes are lent again without a change, so playback has to return what capture
        // stored in them.
        client.Lend(buffer);
        LONG out[4] = {};
        Streaming([&] {
            for (LONG& sample : out)
                sample = handle->ReadSample(channel);
        });
        for (int i = 0; i < 4; ++i) {
            // INT16 lost the lower half of each sample on the way out, so only the upper 16 bits
            // can be expected back; the other two formats return the test samples whole.
            const LONG expected = format == ZEL_USB_SAMPLE_FORMAT_INT16 ? (in[i] & static_cast<LONG>(0xFFFF0000)) : in[i];
            EXPECT_EQ(out[i], expected) << i;
        }
        // The next format expects exactly one release again, so the records of this round are
        // dropped.
        client.released.clear();
        client.getCalls = 0;
    }
    EXPECT_EQ(channel->BufferMisses(), 0u);
}

TEST_F(AvsStreamHandleTest, FourClientChannelsOnSixDeviceChannels)
{
    // Device channels 1 and 4 have no client channel.
    Start(Format(ZEL_USB_SAMPLE_FORMAT_INT32, 6, 4, {3, -1, 0, 2, -1, 1}));
    EXPECT_EQ(handle->FrameSize(), 16u);
    std::vector<uint8_t> buffer(2 * 16, 0xEE);
    client.Lend(buffer);
    // Each value tells where it came from: the top byte is the frame plus one, the second lowest
    // the device channel plus one. Frame 1 and device channel 5 give 0x02000600. No value is zero,
    // so a real sample cannot be taken for silence.
    auto sample = [](int frame, int device) { return static_cast<LONG>((frame + 1) << 24 | (device + 1) << 8); };
    Streaming([&] {
        // The codec offers every device channel in turn. The two without a client channel store
        // nothing but still count as steps, and a frame ends after the sixth call, not after the
        // fourth.
        for (int f = 0; f < 2; ++f)
            for (int d = 0; d < 6; ++d)
                handle->WriteSample(sample(f, d), channel);
    });
    ASSERT_EQ(client.released.size(), 1u);
    EXPECT_EQ(client.released[0].length, 32u);
    // Client channel k of frame f carries device channel map^-1(k): 2, 5, 3, 0.
    const int deviceOf[4] = {2, 5, 3, 0};
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 4; ++k) {
            // The word is copied out because the byte vector is addressed at computed offsets and
            // should not be read through a cast pointer.
            LONG word;
            std::memcpy(&word, &buffer[f * 16 + k * 4], 4);
            EXPECT_EQ(word, sample(f, deviceOf[k])) << "frame " << f << " client channel " << k;
        }

    client.Lend(buffer);
    std::vector<LONG> read;
    // Playback steps through the same twelve places. The unmapped device channels have to return
    // silence without taking a client sample, or all later channels would be shifted.
    Streaming([&] {
        for (int i = 0; i < 12; ++i)
            read.push_back(handle->ReadSample(channel));
    });
    for (int f = 0; f < 2; ++f)
        for (int d = 0; d < 6; ++d) {
            const LONG expected = (d == 1 || d == 4) ? 0 : sample(f, d);
            EXPECT_EQ(read[f * 6 + d], expected) << "frame " << f << " device channel " << d;
        }
}

TEST_F(AvsStreamHandleTest, UnmappedClientChannelKeepsItsBytesAndTheWalkFollowsTheMapOfTwentyFourBitFrames)
{
    // Capture with map {1, 0} on a 3-channel INT24 frame: client channel 2 is never written.
    Start(Format(ZEL_USB_SAMPLE_FORMAT_INT24, 2, 3, {1, 0}));
    // One frame of three client channels with three bytes each.
    std::vector<uint8_t> buffer(9, 0xEE);
    client.Lend(buffer);
    Streaming([&] {
        // Device channel 0 goes to client channel 1, bytes 3 to 5, and device channel 1 to client
        // channel 0, bytes 0 to 2. The walk has to find each place from the map and cannot just
        // move forward by a sample.
        handle->WriteSample(0x11223300, channel);
        handle->WriteSample(0x44556600, channel);
    });
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE, 0xEE}));
    // Two writes complete the frame although the client has three channels, since the end of a
    // frame is counted in device channels.
    ASSERT_EQ(client.released.size(), 1u);
}

TEST_F(AvsStreamHandleTest, ABufferShorterThanAFrameGoesBackUntouchedAndCountsAMiss)
{
    Start(Straight(ZEL_USB_SAMPLE_FORMAT_INT32, 2));
    std::vector<uint8_t> shortBuffer(5, 0xEE);  // less than one 8-byte frame
    std::vector<uint8_t> next(8, 0xEE);
    // The buffers are handed out in the order they were lent, so the short one is met first.
    client.Lend(shortBuffer);
    client.Lend(next);
    Streaming([&] {
        // This sample is lost: refusing the buffer uses up the access and counts as the miss. The
        // walk stays at channel 0, so the next sample starts the next buffer's frame.
        handle->WriteSample(0x7FFFFF00, channel);  // the short buffer is refused here
        handle->WriteSample(0x01000000, channel);  // the next buffer, channel 0
        handle->WriteSample(0x02000000, channel);
    });
    EXPECT_EQ(shortBuffer, std::vector<uint8_t>(5, 0xEE));
    ASSERT_EQ(client.released.size(), 2u);
    EXPECT_EQ(client.released[0].data, shortBuffer.data());
    // A released length of 0 tells the client that the buffer carries no data.
    EXPECT_EQ(client.released[0].length, 0u);
    EXPECT_EQ(client.released[1].length, 8u);
    EXPECT_EQ(channel->BufferMisses(), 1u);
    EXPECT_EQ(next, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 2}));
}

TEST_F(AvsStreamHandleTest, APartialLastFrameIsNeitherReadNorWrittenAndTheBufferGoesBackWithItsWholeFrames)
{
    Start(Straight(ZEL_USB_SAMPLE_FORMAT_INT16, 2));  // 4-byte frames
    // Exactly sized, so a sanitizer run catches any access past the end.
    std::vector<uint8_t> capture(10, 0xEE);
    // Ten bytes are two frames of four and two bytes over. The buffer goes back with a length of 8
    // once the second frame is complete.
    client.Lend(capture);
    Streaming([&] {
        for (int i = 0; i < 6; ++i)  // three frames offered, two fit
            handle->WriteSample(0x7FFF0000, channel);
    });
    ASSERT_GE(client.released.size(), 1u);
    EXPECT_EQ(client.released[0].length, 8u);
    EXPECT_EQ(capture[8], 0xEE);
    EXPECT_EQ(capture[9], 0xEE);
    // Misses count samples and not frames: both channels of the third frame asked for a buffer and
    // got none.
    EXPECT_EQ(channel->BufferMisses(), 2u);  // the third frame found no buffer

    client.released.clear();
    // One whole frame and half of another. The second half would hold one more sample, but it is
    // not played.
    std::vector<uint8_t> playback(6, 0x11);
    client.Lend(playback);
    // Starts at a value that is not silence, so the 0 expected later has to come from the read.
    LONG third = -1;
    Streaming([&] {
        handle->ReadSample(channel);
        handle->ReadSample(channel);
        // The buffer went back after the second read with a length of 4, so this read finds none
        // and gives silence instead of the bytes 0x11 0x11.
        third = handle->ReadSample(channel);
    });
    ASSERT_EQ(client.released.size(), 1u);
    EXPECT_EQ(client.released[0].length, 4u);
    EXPECT_EQ(third, 0);
}

TEST_F(AvsStreamHandleTest, EmptyOrAddresslessBuffersAreHandedBackAtOnce)
{
    Start(Straight(ZEL_USB_SAMPLE_FORMAT_INT32, 1));
    uint8_t byte = 0xEE;
    // Two kinds of unusable buffer: an address with no bytes, and a length with no address.
    // Neither may be kept or written through.
    client.Lend(&byte, 0);
    client.Lend(nullptr, 64);
    // Any value but null will do here, so that the null checked below is known to come from the
    // call. The pointer is never followed.
    PUCHAR at = reinterpret_cast<PUCHAR>(1);
    Streaming([&] {
        // The two accesses between them go through both buffers, and each buffer is returned with
        // length 0.
        handle->WriteSample(0x7FFFFF00, channel);
        at = handle->CurrentBytePointer();
    });
    EXPECT_EQ(at, nullptr);
    ASSERT_EQ(client.released.size(), 2u);
    EXPECT_EQ(client.released[0].length, 0u);
    EXPECT_EQ(client.released[1].length, 0u);
    EXPECT_EQ(byte, 0xEE);
}

TEST_F(AvsStreamHandleTest, WithoutABufferPlaybackReadsSilenceCaptureDropsAndEachAccessAsksAgain)
{
    Start(Straight(ZEL_USB_SAMPLE_FORMAT_INT32, 2));
    // Nothing was lent in this test, so both accesses find the client empty-handed.
    LONG value = -1;
    Streaming([&] {
        value = handle->ReadSample(channel);
        handle->WriteSample(0x7FFFFF00, channel);
    });
    EXPECT_EQ(value, 0);
    EXPECT_EQ(channel->BufferMisses(), 2u);
    // A failed request is not remembered. Each access asks again, so streaming picks up as soon as
    // the client has a buffer.
    EXPECT_EQ(client.getCalls, 2);
    // The client gets back the very context pointer the handle was built with, which is how it can
    // tell its streams apart.
    EXPECT_EQ(client.lastContext, &context);
}

TEST_F(AvsStreamHandleTest, FormatsThatCannotBeWalkedAreRefusedAndLeaveTheFormatAsItWas)
{
    // A valid format that differs from the refused ones in its sample code or its frame size. Its
    // 6-byte frame is what shows that a refusal changed nothing.
    Start(Straight(ZEL_USB_SAMPLE_FORMAT_INT24, 2));
    // The limits in numbers: 0x40000000 channels of four bytes make 0x100000000, which is 0 in 32
    // bits, and with two client channels the valid map entries are 0, 1 and "not mapped", so 2 is
    // already outside.
    const ZEL_USB_STREAM_FORMAT refused[] = {
        Format(ZEL_USB_SAMPLE_FORMAT_INT32, 0, 2, {}),                       // no device channel
        Format(ZEL_USB_SAMPLE_FORMAT_INT32, 17, 17, {}),                     // more than the map holds
        Format(ZEL_USB_SAMPLE_FORMAT_INT32, 2, 2, {0, 2}),                   // outside the client frame
        Format(ZEL_USB_SAMPLE_FORMAT_INT32, 2, 2, {0, -2}),                  // not a channel, not "none"
        Format(ZEL_USB_SAMPLE_FORMAT_INT16, 1, 0, {-1}),                     // a PCM frame of no bytes
        Format(ZEL_USB_SAMPLE_FORMAT_INT32, 1, 0x40000000, {0}),             // a frame past 32 bits
        Format(5, 2, 2, {0, 1}),                                             // unknown code
    };
    for (const ZEL_USB_STREAM_FORMAT& format : refused) {
        // Starts as success, so the expected error has to come from SetFormat.
        NTSTATUS status = STATUS_SUCCESS;
        AsDriver([&] { status = handle->SetFormat(format); });
        EXPECT_EQ(status, static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_PARAMETER))
            << format.SampleFormat << " " << format.DeviceChannels << " " << format.ClientChannels;
        EXPECT_EQ(handle->Format().SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT24);
        EXPECT_EQ(handle->FrameSize(), 6u);
    }
    // The frame size of every accepted code, for three client channels.
    const std::pair<ULONG, ULONG> sizes[] = {{0, 12}, {1, 6}, {2, 9}, {3, 6}, {1000, 0}};
    // Bytes per sample times three client channels. Codes 1 and 3 both take two bytes, and code
    // 1000 gives a frame of 0 bytes yet is accepted, unlike a PCM format with no client channels.
    for (auto [code, size] : sizes) {
        Start(Format(code, 3, 3, {0, 1, 2}));
        EXPECT_EQ(handle->FrameSize(), size) << code;
    }
}

TEST_F(AvsStreamHandleTest, ByteAccessWritesAndHandsBackWhatWasWritten)
{
    Start(Straight(ZEL_USB_SAMPLE_FORMAT_BYTES, 1));
    std::vector<uint8_t> buffer(4, 0xEE);
    client.Lend(buffer);
    Streaming([&] {
        // Asking for the current byte is what fetches the buffer, so the calls after it have one
        // to work on. A failed assertion here leaves just the lambda, and the checks after it
        // still run.
        ASSERT_NE(handle->CurrentBytePointer(), nullptr);
        handle->ReleasePartial();  // nothing written yet: stays held
        EXPECT_TRUE(handle->HoldsBuffer());
        // The pointer alone moves nothing. Each byte is stored first and then counted with
        // Advance, and the position is asked for again before the next one.
        for (uint8_t b : {0x90, 0x3C, 0x7F}) {
            PUCHAR at = handle->CurrentBytePointer();
            ASSERT_NE(at, nullptr);
            *at = b;
            handle->Advance(1);
        }
        EXPECT_EQ(handle->BytesRemaining(), 1u);
        // Three of four bytes were advanced over, so the buffer goes back with length 3 and its
        // last byte keeps the fill value.
        handle->ReleasePartial();
    });
    ASSERT_EQ(client.released.size(), 1u);
    EXPECT_EQ(client.released[0].length, 3u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x90, 0x3C, 0x7F, 0xEE}));

    // Advancing past the end stops at the end and hands the buffer back whole.
    client.Lend(buffer);
    Streaming([&] {
        // The buffer has to be fetched before Advance, which works on the one being held.
        ASSERT_NE(handle->CurrentBytePointer(), nullptr);
        // A count of 100 is cut down to the 4 bytes that are there. Reaching the end returns the
        // buffer by itself, with no ReleasePartial needed.
        handle->Advance(100);
    });
    ASSERT_EQ(client.released.size(), 2u);
    EXPECT_EQ(client.released[1].length, 4u);
    EXPECT_FALSE(handle->HoldsBuffer());
}

TEST_F(AvsStreamHandleTest, CancelHandsTheHeldBufferBackWithoutData)
{
    Start(Straight(ZEL_USB_SAMPLE_FORMAT_INT32, 2));
    std::vector<uint8_t> buffer(16, 0xEE);
    client.Lend(buffer);
    Streaming([&] {
        // Takes the buffer and leaves the walk at channel 1 of the first frame, so the cancel
        // comes in the middle of a frame.
        handle->WriteSample(0x01000000, channel);
        handle->CancelHeldBuffer();
        handle->CancelHeldBuffer();  // nothing held any more
    });
    // Cancelling is recorded apart from releasing: the client gets the buffer back as unused,
    // once, and no length is reported for it.
    EXPECT_EQ(client.cancelled.size(), 1u);
    EXPECT_TRUE(client.released.empty());
    EXPECT_FALSE(handle->HoldsBuffer());
    // The same buffer comes again and the walk starts with channel 0 of its first frame.
    Streaming([&] { handle->WriteSample(0x02000000, channel); });
    // Had the cancel left the walk at channel 1, the new sample would be in bytes 4 to 7 and the
    // first word would still be 0x01000000.
    LONG first;
    std::memcpy(&first, buffer.data(), 4);
    EXPECT_EQ(first, 0x02000000);
}

}  // namespace
