// MIDI pins end to end: a Windows audio client opens the MIDI-in and MIDI-out filters' streaming
// pins through Kernel Streaming, while the USB audio driver's MIDI ports on the simulated device's
// bulk pipes lend the pins' buffers. Bytes the device's MIDI port sends come back to the client as
// KSMUSICFORMAT messages, one per frame; events the client writes reach the device's bulk OUT pipe
// in order, at the pace of the MIDI port's credit. Also the pins' format handling, their busy
// cable, and what they do with frames when they close.
#include <algorithm>
#include <cstring>

#include "AvsFixture.h"
#include "AvsMidiPin.h"
#include "KsPinClient.h"
#include "midi/MidiFixture.h"

using namespace avstest;

namespace {

constexpr ULONG kMidiInStreamPin = 1;   // after the bridge pin
constexpr ULONG kMidiOutStreamPin = 0;  // before the bridge pin
constexpr ULONG kInFrameBytes = 8 + 64;  // a header and the longest message
constexpr ULONG kOutFrameBytes = 8192;
constexpr ULONG kFrames = 8;
constexpr uint8_t kCable = 0;  // the standard MIDI bundles' slot

// A music format as a client connects with it.
KSDATAFORMAT MusicFormat()
{
    KSDATAFORMAT f{};
    f.FormatSize = sizeof(KSDATAFORMAT);
    f.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
    f.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return f;
}

// One message of a frame.
struct Message {
    ULONG timeMs;
    std::vector<uint8_t> bytes;
};

class AvsMidiPinTest : public AvsFixture {
protected:
    explicit AvsMidiPinTest(unsigned processors = 0) : AvsFixture(processors) {}

    void SetUp() override
    {
        AvsFixture::SetUp();
        PlugAndStart();
        app = &machine.CreateProcess("midi.exe");
        AsDriver([&] {
            Engine().AddMidiInPort(&Device()->MidiIn());
            Engine().AddMidiOutPort(&Device()->MidiOut());
            Engine().SetMidiOutChannels(Driver()->Boundles(), Device());
        });
    }
    void TearDown() override
    {
        pins.clear();
        if (quel_usb::gUsbAudioDriver && Device()) {
            AsDriver([&] {
                Engine().StopAllStreams();
                Engine().RemoveMidiInPort(&Device()->MidiIn());
                Engine().RemoveMidiOutPort(&Device()->MidiOut());
            });
            ReleaseBoundles();
            AsDriver([&] { Engine().SetMidiOutChannels(Driver()->Boundles(), Device()); });
        }
        AvsFixture::TearDown();
    }

    kspin::KsPinClient& OpenMidi(bool out, NTSTATUS expected = STATUS_SUCCESS, ULONG frameBytes = 0)
    {
        if (!frameBytes)
            frameBytes = out ? kOutFrameBytes : kInFrameBytes;
        pins.push_back(std::make_unique<kspin::KsPinClient>(machine, *app, frameBytes, kFrames));
        kspin::KsPinClient& pin = *pins.back();
        const KSDATAFORMAT format = MusicFormat();
        EXPECT_EQ(pin.Open(LinkOf(KSCATEGORY_AUDIO, out ? u"MidiOut01" : u"MidiIn01"),
                           out ? kMidiOutStreamPin : kMidiInStreamPin, &format, sizeof(format), out),
                  expected);
        return pin;
    }
    void Run(kspin::KsPinClient& pin)
    {
        ASSERT_EQ(pin.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }

    // The device's MIDI port sends each byte in a packet of its own (CIN 0xF), so the pin sees
    // the bytes exactly as given, one buffer each.
    void SendSingleBytes(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> packets;
        for (uint8_t b : bytes)
            packets.insert(packets.end(), {uint8_t(kCable << 4 | 0x0F), b, 0, 0});
        device->SendMidiPackets(packets);
    }

    // The messages of the capture frames that came back, of the first `submitted` frames, in order.
    std::vector<Message> Received(kspin::KsPinClient& pin, ULONG submitted = kFrames)
    {
        std::vector<Message> messages;
        for (ULONG i = 0; i < submitted && pin.Done(i); ++i) {
            EXPECT_EQ(pin.FrameStatus(i), STATUS_SUCCESS);
            const uint8_t* frame = pin.FrameData(i);
            KSMUSICFORMAT header;
            std::memcpy(&header, frame, sizeof(header));
            EXPECT_EQ(pin.DataUsed(i), std::min<ULONG>(8 + ((header.ByteCount + 3) & ~3u), pin.FrameBytes()));
            messages.push_back({header.TimeDeltaMs, std::vector<uint8_t>(frame + 8, frame + 8 + header.ByteCount)});
        }
        return messages;
    }
    std::vector<std::vector<uint8_t>> BytesOf(const std::vector<Message>& messages)
    {
        std::vector<std::vector<uint8_t>> v;
        for (const Message& m : messages)
            v.push_back(m.bytes);
        return v;
    }

    // Render frame `i` holding these events (each a header, its bytes, padding to 4); its DataUsed.
    ULONG WriteEvents(kspin::KsPinClient& pin, ULONG i, const std::vector<std::vector<uint8_t>>& events)
    {
        uint8_t* frame = pin.FrameData(i);
        ULONG at = 0;
        for (const auto& e : events) {
            const KSMUSICFORMAT header{0, static_cast<ULONG>(e.size())};
            std::memcpy(frame + at, &header, sizeof(header));
            std::memcpy(frame + at + 8, e.data(), e.size());
            at += 8 + ((static_cast<ULONG>(e.size()) + 3) & ~3u);
        }
        return at;
    }
    static std::vector<uint8_t> Counting(size_t n, uint8_t first)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = static_cast<uint8_t>((first + i) & 0x7F);
        return v;
    }
    std::vector<uint8_t> Sent() { return device->ReceivedMidi(kCable); }
    ULONG OpenStreams()
    {
        ULONG n = 0;
        AsDriver([&] { n = Child()->OpenStreamCount(); });
        return n;
    }

    platform::Process* app = nullptr;
    std::vector<std::unique_ptr<kspin::KsPinClient>> pins;
};

// ---- MIDI in ----

TEST_F(AvsMidiPinTest, RunningStatusBytesFromTheDeviceBecomeTwoWholeMessagesWithTheirTimes)
{
    kspin::KsPinClient& in = OpenMidi(false);
    Run(in);
    StartEngine();
    for (ULONG i = 0; i < kFrames; ++i)
        ASSERT_EQ(in.Submit(i, 0), STATUS_PENDING);
    RunMs(20);
    SendSingleBytes({0x90, 0x3C, 0x64});
    RunMs(50);
    SendSingleBytes({0x3E, 0x00});
    RunMs(5);
    std::vector<Message> got = Received(in);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(got[1].bytes, (std::vector<uint8_t>{0x90, 0x3E, 0x00})) << "the running status is repeated";
    EXPECT_GE(got[0].timeMs, 20u);
    EXPECT_LE(got[0].timeMs, 25u);
    EXPECT_GE(got[1].timeMs - got[0].timeMs, 49u) << "milliseconds since run";
    EXPECT_LE(got[1].timeMs - got[0].timeMs, 52u);
    EXPECT_FALSE(in.Done(2));

    // The position counts the message bytes handed on; the write offset adds the frames' room.
    std::optional<KSAUDIO_POSITION> position = in.Position();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->PlayOffset, 6u);
    EXPECT_EQ(position->WriteOffset, 6u + (kFrames - 2) * kInFrameBytes);
}

TEST_F(AvsMidiPinTest, ASystemExclusiveMessageOfAHundredBytesArrivesInPiecesOf64And38)
{
    kspin::KsPinClient& in = OpenMidi(false);
    Run(in);
    StartEngine();
    for (ULONG i = 0; i < kFrames; ++i)
        ASSERT_EQ(in.Submit(i, 0), STATUS_PENDING);
    std::vector<uint8_t> sysex{0xF0};
    const std::vector<uint8_t> body = Counting(100, 1);
    sysex.insert(sysex.end(), body.begin(), body.end());
    sysex.push_back(0xF7);
    device->SendMidi(kCable, sysex);  // as the device encodes it: three bytes a packet
    RunMs(10);
    std::vector<Message> got = Received(in);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes.size(), 64u);
    EXPECT_EQ(got[1].bytes.size(), 38u);
    std::vector<uint8_t> joined = got[0].bytes;
    joined.insert(joined.end(), got[1].bytes.begin(), got[1].bytes.end());
    EXPECT_EQ(joined, sysex);
    EXPECT_EQ(in.DataUsed(0), 72u);
    EXPECT_EQ(in.DataUsed(1), 8u + 40u) << "38 bytes rounded up to 4";
}

TEST_F(AvsMidiPinTest, AMessageLongerThanAFrameGoesOnInTheNextWithTheSameTime)
{
    kspin::KsPinClient& in = OpenMidi(false, STATUS_SUCCESS, 16);
    Run(in);
    StartEngine();
    for (ULONG i = 0; i < kFrames; ++i)
        ASSERT_EQ(in.Submit(i, 0), STATUS_PENDING);
    const std::vector<uint8_t> sysex{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7};
    device->SendMidi(kCable, sysex);
    RunMs(5);
    std::vector<Message> got = Received(in);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, std::vector<uint8_t>(sysex.begin(), sysex.begin() + 8));
    EXPECT_EQ(got[1].bytes, std::vector<uint8_t>(sysex.begin() + 8, sysex.end()));
    EXPECT_EQ(got[0].timeMs, got[1].timeMs);
    EXPECT_EQ(in.DataUsed(0), 16u);
    EXPECT_EQ(in.DataUsed(1), 12u);
}

TEST_F(AvsMidiPinTest, AMessageThatCameBeforeAnyFrameIsDeliveredWhenTheFrameComes)
{
    kspin::KsPinClient& in = OpenMidi(false);
    Run(in);
    StartEngine();
    SendSingleBytes({0xC0, 0x05});
    RunMs(5);
    ASSERT_EQ(in.Submit(0, 0), STATUS_PENDING);
    RunMs(5);
    ASSERT_TRUE(in.Done(0)) << "the waiting message takes the new frame";
    EXPECT_EQ(BytesOf(Received(in, 1)), (std::vector<std::vector<uint8_t>>{{0xC0, 0x05}}));
}

TEST_F(AvsMidiPinTest, StopKeepsTheInputStreamOpenAndRunStartsAfresh)
{
    kspin::KsPinClient& in = OpenMidi(false);
    Run(in);
    StartEngine();
    SendSingleBytes({0x90, 0x3C});  // a note cut short by the stop
    RunMs(5);
    ASSERT_EQ(in.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(OpenStreams(), 1u) << "the input pin keeps its stream until it goes";
    SendSingleBytes({0x90, 0x40});  // nobody listens: dropped by the USB driver
    RunMs(5);
    Run(in);
    for (ULONG i = 0; i < kFrames; ++i)
        ASSERT_EQ(in.Submit(i, 0), STATUS_PENDING);
    SendSingleBytes({0x64, 0x80, 0x3C, 0x00});
    RunMs(5);
    // The data byte after run has no status of its own; the note off is whole.
    EXPECT_EQ(BytesOf(Received(in)), (std::vector<std::vector<uint8_t>>{{0x64}, {0x80, 0x3C, 0x00}}));
}

TEST_F(AvsMidiPinTest, ClosingARunningInputPinClosesItsStreamAndGivesBackItsFramesEmpty)
{
    kspin::KsPinClient& in = OpenMidi(false);
    Run(in);
    StartEngine();
    for (ULONG i = 0; i < kFrames; ++i)
        ASSERT_EQ(in.Submit(i, 0), STATUS_PENDING);
    SendSingleBytes({0xF8});
    RunMs(5);
    ASSERT_TRUE(in.Done(0));
    EXPECT_EQ(OpenStreams(), 1u);
    // The device goes on sending while the pin closes.
    SendSingleBytes({0x90, 0x3C, 0x64, 0x90});
    in.Close();
    EXPECT_EQ(OpenStreams(), 0u);
    // Kernel Streaming's stop on the way down cancels what is queued; nothing holds data.
    for (ULONG i = 1; i < kFrames; ++i) {
        ASSERT_TRUE(in.Done(i)) << i;
        EXPECT_NE(in.FrameStatus(i), STATUS_PENDING);
        EXPECT_EQ(in.DataUsed(i), 0u);
    }
    RunMs(5);  // the bytes still on the bus find no client
}

// ---- MIDI out ----

TEST_F(AvsMidiPinTest, EventsReachTheBulkPipeInOrderAtTheMidiPortsPace)
{
    kspin::KsPinClient& out = OpenMidi(true);
    Run(out);
    StartEngine();
    RunMs(100);  // the port's credit is full: MidiOutBufferSize bytes go at once
    std::vector<uint8_t> expected;
    for (ULONG i = 0; i < 2; ++i) {
        std::vector<std::vector<uint8_t>> events{{0x90, 0x3C, 0x64}, Counting(90, uint8_t(i * 7)), {0xF8}};
        for (const auto& e : events)
            expected.insert(expected.end(), e.begin(), e.end());
        ASSERT_EQ(out.Submit(i, WriteEvents(out, i, events)), STATUS_PENDING);
    }
    RunMicroframes(2);
    EXPECT_TRUE(out.Done(0) && out.Done(1)) << "the frames' bytes are in the ring";
    EXPECT_EQ(Sent().size(), 60u) << "the credit cap at once";
    RunMs(100);
    EXPECT_EQ(Sent(), expected);
    // The other 128 bytes at 31000 / 10 bytes a second: some 41 ms after the first transfer.
    std::vector<devsim::UsbMidiPort::OutTransfer> transfers = device->ReceivedMidiTransfers();
    ASSERT_GE(transfers.size(), 3u);
    const double ms = double(transfers.back().microframe - transfers.front().microframe) / 8.0;
    EXPECT_GT(ms, 35.0);
    EXPECT_LT(ms, 55.0);
    // Each byte went as a single-byte event of the cable.
    std::vector<uint8_t> packets = device->ReceivedMidiPackets();
    ASSERT_EQ(packets.size(), 4 * expected.size());
    EXPECT_EQ(packets[0], kCable << 4 | 0x0F);

    std::optional<KSAUDIO_POSITION> position = out.Position();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->PlayOffset, expected.size()) << "the bytes the transmitter took";
}

TEST_F(AvsMidiPinTest, AFrameLargerThanTheFreeRoomIsHeldUntilTheRingIsBelowHalfThenSent)
{
    AsDriver([&] { Driver()->Settings().midiTransmitRate = 310000; });  // 31 bytes a millisecond
    kspin::KsPinClient& out = OpenMidi(true);
    Run(out);
    StartEngine();
    const std::vector<uint8_t> first = Counting(3000, 0), second = Counting(2000, 5);
    ASSERT_EQ(out.Submit(0, WriteEvents(out, 0, {first})), STATUS_PENDING);
    ASSERT_EQ(out.Submit(1, WriteEvents(out, 1, {second})), STATUS_PENDING);
    RunMicroframes(2);
    EXPECT_TRUE(out.Done(0));
    EXPECT_FALSE(out.Done(1)) << "2008 bytes do not fit the 1096 left of 4096";
    // Below half of 4096 after some 960 bytes: about 31 ms at this rate.
    RunMs(25);
    EXPECT_FALSE(out.Done(1));
    RunMs(15);
    EXPECT_TRUE(out.Done(1)) << "the transmitter's request resumed the processing";
    RunMs(150);
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Sent(), expected);
}

TEST_F(AvsMidiPinTest, AFrameLargerThanTheRingOnAnEmptyRingGrowsItAndGoesWhole)
{
    AsDriver([&] { Driver()->Settings().midiTransmitRate = 3100000; });
    kspin::KsPinClient& out = OpenMidi(true);
    Run(out);
    StartEngine();
    const std::vector<uint8_t> big = Counting(5000, 3);
    ASSERT_EQ(out.Submit(0, WriteEvents(out, 0, {big})), STATUS_PENDING);
    RunMs(50);
    EXPECT_TRUE(out.Done(0));
    EXPECT_EQ(Sent(), big);
}

TEST_F(AvsMidiPinTest, WithoutMemoryForARingTheOutputPinIsNotMadeAndAFailedRegrowthDropsOneFrame)
{
    // The pin object first, then its ring.
    Kernel().GetPool().FailAllocations(1, PoolTag("avsB"), 1);
    OpenMidi(true, STATUS_INSUFFICIENT_RESOURCES);
    Kernel().GetPool().ClearFailures();

    kspin::KsPinClient& out = OpenMidi(true);
    Run(out);
    StartEngine();
    RunMs(100);
    Kernel().GetPool().FailAllocations(1, PoolTag("avsB"));
    ASSERT_EQ(out.Submit(0, WriteEvents(out, 0, {Counting(5000, 0)})), STATUS_PENDING);
    RunMs(5);
    Kernel().GetPool().ClearFailures();
    EXPECT_TRUE(out.Done(0)) << "completed with its bytes dropped";
    EXPECT_TRUE(Sent().empty());
    // The next frame finds the ring empty and gets one of its own.
    ASSERT_EQ(out.Submit(1, WriteEvents(out, 1, {{0x90, 0x3C, 0x64}})), STATUS_PENDING);
    RunMs(5);
    EXPECT_TRUE(out.Done(1));
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
}

TEST_F(AvsMidiPinTest, StopClosesTheOutputStreamAndKeepsTheByteTotal)
{
    kspin::KsPinClient& out = OpenMidi(true);
    Run(out);
    StartEngine();
    ASSERT_EQ(out.Submit(0, WriteEvents(out, 0, {{0xB0, 0x07, 0x40}})), STATUS_PENDING);
    RunMs(5);
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{0xB0, 0x07, 0x40}));
    ASSERT_EQ(out.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(OpenStreams(), 0u);
    std::optional<KSAUDIO_POSITION> position = out.Position();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->PlayOffset, 3u);
}

// ---- power ----

// The device powers down while both MIDI pins run: their streams stop (nothing comes in, nothing
// goes out) and stay open; back in D0 both stream again, as the PCM pins do.
TEST_F(AvsMidiPinTest, PowerDownPausesTheRunningMidiPinsAndPowerUpStartsThemAgain)
{
    kspin::KsPinClient& in = OpenMidi(false);
    kspin::KsPinClient& out = OpenMidi(true);
    Run(in);
    Run(out);
    StartEngine();
    RunMs(100);  // the MIDI-out port's credit is full
    for (ULONG i = 0; i < kFrames; ++i)
        ASSERT_EQ(in.Submit(i, 0), STATUS_PENDING);

    AsAvs([&] { Avs()->SetPower(PowerDeviceD3); });
    EXPECT_EQ(OpenStreams(), 2u) << "paused, not closed";
    SendSingleBytes({0x90, 0x3C, 0x64});  // nobody listens: dropped by the USB driver
    ASSERT_EQ(out.Submit(0, WriteEvents(out, 0, {{0xB0, 0x07, 0x40}})), STATUS_PENDING);
    RunMs(20);
    EXPECT_FALSE(in.Done(0));
    EXPECT_TRUE(Sent().empty());

    AsAvs([&] { Avs()->SetPower(PowerDeviceD0); });
    SendSingleBytes({0x80, 0x3C, 0x00});
    // The next frame's processing wakes the transmitter, which takes what waited first.
    ASSERT_EQ(out.Submit(1, WriteEvents(out, 1, {{0xB0, 0x07, 0x00}})), STATUS_PENDING);
    RunMs(20);
    EXPECT_EQ(BytesOf(Received(in)), (std::vector<std::vector<uint8_t>>{{0x80, 0x3C, 0x00}}));
    EXPECT_EQ(Sent(), (std::vector<uint8_t>{0xB0, 0x07, 0x40, 0xB0, 0x07, 0x00}));
}

// ---- creation, formats, state ----

TEST_F(AvsMidiPinTest, ASecondPinOnATakenCableIsBusyAtAcquire)
{
    for (bool out : {false, true}) {
        kspin::KsPinClient& first = OpenMidi(out);
        ASSERT_EQ(first.SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
        kspin::KsPinClient& second = OpenMidi(out);
        EXPECT_EQ(second.SetState(KSSTATE_ACQUIRE), STATUS_DEVICE_BUSY) << out;
        EXPECT_EQ(second.State(), KSSTATE_STOP);
        first.Close();
        EXPECT_EQ(second.SetState(KSSTATE_RUN), STATUS_SUCCESS) << "free again";
        second.Close();
    }
}

TEST_F(AvsMidiPinTest, IntersectionProposesABareMusicFormatAndRefusesOtherRanges)
{
    kspin::KsPinClient& client = OpenMidi(false);
    client.Close();
    ASSERT_EQ(client.OpenFilter(LinkOf(KSCATEGORY_AUDIO, u"MidiIn01")), STATUS_SUCCESS);
    KSDATARANGE_MUSIC range{};
    range.DataRange.FormatSize = sizeof(range);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    range.Technology = KSMUSIC_TECHNOLOGY_PORT;
    NTSTATUS status;
    std::vector<uint8_t> proposed = client.Intersect(kMidiInStreamPin, &range, sizeof(range), &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(proposed.size(), sizeof(KSDATAFORMAT));
    KSDATAFORMAT f;
    std::memcpy(&f, proposed.data(), sizeof(f));
    const KSDATAFORMAT want = MusicFormat();
    EXPECT_EQ(std::memcmp(&f, &want, sizeof(f)), 0);

    struct Case {
        const char* what;
        ULONG size;
        GUID technology;
    } cases[] = {
        {"another technology", sizeof(range), KSDATAFORMAT_TYPE_MUSIC},
        {"a range too short for a music range", sizeof(KSDATARANGE), KSMUSIC_TECHNOLOGY_PORT},
    };
    for (const Case& c : cases) {
        KSDATARANGE_MUSIC bad = range;
        bad.DataRange.FormatSize = c.size;
        bad.Technology = c.technology;
        client.Intersect(kMidiInStreamPin, &bad, c.size, &status);
        EXPECT_EQ(status, STATUS_NO_MATCH) << c.what;
    }
    // A wildcard range needs no music fields.
    KSDATARANGE wildcard = range.DataRange;
    wildcard.FormatSize = sizeof(wildcard);
    wildcard.Specifier = GUID{};
    client.Intersect(kMidiInStreamPin, &wildcard, sizeof(wildcard), &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(AvsMidiPinTest, APinCannotBeMadeWithAnAudioFormat)
{
    struct {
        KSDATAFORMAT header;
        uint8_t wave[18];
    } audio{};
    audio.header = MusicFormat();
    audio.header.FormatSize = sizeof(audio);
    audio.header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    pins.push_back(std::make_unique<kspin::KsPinClient>(machine, *app, kInFrameBytes, kFrames));
    EXPECT_EQ(pins.back()->Open(LinkOf(KSCATEGORY_AUDIO, u"MidiIn01"), kMidiInStreamPin, &audio, sizeof(audio), false),
              STATUS_NO_MATCH);
}

// ---- both directions at once ----

TEST_F(AvsMidiPinTest, InputAndOutputStreamTogetherWithEveryByteInOrder)
{
    AsDriver([&] { Driver()->Settings().midiTransmitRate = 310000; });
    kspin::KsPinClient& in = OpenMidi(false);
    kspin::KsPinClient& out = OpenMidi(true);
    Run(in);
    Run(out);
    StartEngine();
    for (ULONG i = 0; i < kFrames; ++i)
        ASSERT_EQ(in.Submit(i, 0), STATUS_PENDING);
    std::vector<uint8_t> expected;
    for (ULONG i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> bytes = Counting(700, uint8_t(i));
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(out.Submit(i, WriteEvents(out, i, {bytes})), STATUS_PENDING);
    }
    // Notes in, one a millisecond, while the output drains.
    std::vector<std::vector<uint8_t>> notes;
    for (uint8_t n = 0; n < kFrames; ++n) {
        notes.push_back({0x90, uint8_t(0x30 + n), 0x40});
        device->SendMidi(kCable, notes.back());
        RunMs(1);
    }
    ASSERT_TRUE(RunUntil([&] { return Sent().size() == expected.size(); }, 1000));
    RunMs(5);
    EXPECT_EQ(Sent(), expected);
    for (ULONG i = 0; i < kFrames; ++i)
        EXPECT_TRUE(out.Done(i));
    EXPECT_EQ(BytesOf(Received(in)), notes);
}

}  // namespace
