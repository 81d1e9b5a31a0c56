// What a Windows audio client can get wrong on a pin, and what Kernel Streaming does with a pin the
// client closes or whose filter reports its pins: every refusal has its own status and leaves the
// pin as it was.
#include "AvsFilterControls.h"
#include "AvsFixture.h"
#include "KsFormatBuilders.h"
#include "KsPinClient.h"
#include "zelusb/Status.h"

using namespace avstest;
using namespace ksformat;

namespace {

// Each test sends one client's requests to the PCM filters of a plugged and started device, then
// checks both the returned status and what the refusal left behind. The fixture prepares a client
// process and a KsPinClient but opens nothing, so a test first chooses a filter or a pin. Creation
// requests are built by hand as raw names, while the other tests start from an open render pin and
// walk it through its states. The USB stream engine is never started here, so queued frames stay
// queued until the pin gives them back.
constexpr ULONG kRequestRenderPin = 0;
constexpr ULONG kRequestCapturePin = 1;
constexpr ULONG kRequestFrames = 4;

class AvsPinRequestTest : public AvsFixture {
protected:
    void SetUp() override
    {
        AvsFixture::SetUp();
        PlugAndStart();
        app = &machine.CreateProcess("audiodg.exe");
        // Eight bytes per sample: two channels of 32-bit containers, so 480 samples would make
        // 3840 bytes. The device has to be started first, because its buffer size comes from
        // there.
        frameBytes = Avs()->DeviceInfo().KsBufferSamples * 8;
        client = std::make_unique<kspin::KsPinClient>(machine, *app, frameBytes, kRequestFrames);
    }
    void TearDown() override
    {
        // The client works on the fixture's machine, so it has to go before the fixture is torn
        // down.
        client.reset();
        AvsFixture::TearDown();
    }
    // Leaves the pin stopped: a test that wants to queue frames must first set it to pause or run.
    NTSTATUS OpenRender()
    {
        Block f = PcmFormat(2, kRate, 32, 24);
        return client->Open(LinkOf(KSCATEGORY_AUDIO, u"Pcm2Out01"), kRequestRenderPin, f.data(), f.bytes, true);
    }
    // Kernel Streaming takes the connect record as part of the create name, after the pin GUID and
    // a backslash. The bytes are appended with an explicit length because the record contains
    // zeros that would end a terminated string. `bytes` should be even, as half a character is
    // dropped.
    std::u16string PinName(const void* record, size_t bytes)
    {
        std::u16string name = std::u16string(KSSTRING_Pin) + u"\\";
        name.append(static_cast<const char16_t*>(record), bytes / 2);
        return name;
    }

    platform::Process* app = nullptr;
    ULONG frameBytes = 0;
    std::unique_ptr<kspin::KsPinClient> client;
};

TEST_F(AvsPinRequestTest, APinCreationThatNamesNoPinOrNoFormatOfItIsRefused)
{
    ASSERT_EQ(client->OpenFilter(LinkOf(KSCATEGORY_AUDIO, u"Pcm2Out01")), STATUS_SUCCESS);
    Block format = PcmFormat(2, kRate, 32, 24);
    struct Case {
        const char* what;
        ULONG pinId;
        ULONG recordBytes;  // of the connect record and the format sent
        GUID major;
        NTSTATUS expected;
    };
    const ULONG whole = sizeof(KSPIN_CONNECT) + format.bytes;
    // Each row breaks one thing. A KSDATAFORMAT header is 64 bytes, so 32 bytes of it cannot even
    // be read as a header. With 16 bytes cut from the end the header is complete, but its
    // FormatSize promises more than was sent.
    const Case cases[] = {
        {"a pin id past the filter's pins", 7, whole, KSDATAFORMAT_TYPE_AUDIO, STATUS_INVALID_PARAMETER},
        {"a record shorter than a connect and a format header", 0, sizeof(KSPIN_CONNECT) + 32,
         KSDATAFORMAT_TYPE_AUDIO, STATUS_INVALID_BUFFER_SIZE},
        {"a format cut short of its FormatSize", 0, whole - 16, KSDATAFORMAT_TYPE_AUDIO, STATUS_INVALID_BUFFER_SIZE},
        {"a format of no range of the pin", 0, whole, KSDATAFORMAT_TYPE_MUSIC, STATUS_NO_MATCH},
        {"a format the pin refuses", 1, whole, KSDATAFORMAT_TYPE_AUDIO, STATUS_NO_MATCH},  // the bridge pin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record is always built whole; a short case is cut only by the length given to
        // PinName.
        std::vector<uint8_t> record(whole);
        KSPIN_CONNECT connect{};
        connect.PinId = c.pinId;
        std::memcpy(record.data(), &connect, sizeof(connect));
        std::memcpy(record.data() + sizeof(connect), format.data(), format.bytes);
        // Changes the copy in the record, so `format` stays good for the following cases and the
        // open below.
        reinterpret_cast<KSDATAFORMAT*>(record.data() + sizeof(connect))->MajorFormat = c.major;
        HANDLE handle = nullptr;
        EXPECT_EQ(client->OpenNamed(PinName(record.data(), c.recordBytes), false, &handle), c.expected);
        EXPECT_EQ(handle, nullptr);
    }
    HANDLE handle = nullptr;
    EXPECT_EQ(client->OpenNamed(u"{00000000-0000-0000-0000-000000000000}\\", false, &handle),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Nothing was left open: a good pin opens and its count shows one.
    ASSERT_EQ(OpenRender(), STATUS_SUCCESS);
    // A file under a pin is no pin.
    std::vector<uint8_t> record(sizeof(KSPIN_CONNECT) + format.bytes);
    // The connect part stays zero, which names pin 0, and the format is a good one, so the parent
    // is what is wrong with this request.
    std::memcpy(record.data() + sizeof(KSPIN_CONNECT), format.data(), format.bytes);
    EXPECT_EQ(client->OpenNamed(PinName(record.data(), record.size()), true, &handle), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(AvsPinRequestTest, StreamRequestsThatTheQueueCannotTakeAreRefusedWithTheirReason)
{
    ASSERT_EQ(OpenRender(), STATUS_SUCCESS);
    // The baseline header: one full frame in the client's own memory. It is refused now only for
    // the pin's state, and the same header is accepted at the end.
    KSSTREAM_HEADER good{};
    good.Size = sizeof(KSSTREAM_HEADER);
    good.FrameExtent = frameBytes;
    good.DataUsed = frameBytes;
    good.Data = client->FrameData(0);
    // A stopped pin takes no frames.
    EXPECT_EQ(client->SubmitHeader(0, good, true), STATUS_INVALID_DEVICE_STATE);
    // Pause is enough to queue frames, and nothing is played in it, so the write offset below is
    // exact.
    ASSERT_EQ(client->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);

    // Readable by the test and of the right length, so only its owner can be the reason for the
    // refusal.
    std::vector<uint8_t> outside(frameBytes);  // not in the client's memory
    struct Case {
        const char* what;
        KSSTREAM_HEADER header;
        bool write;
        NTSTATUS expected;
    };
    // Returns a changed copy of the good header, so each case differs from it in just the field it
    // sets.
    auto with = [&](auto change) {
        KSSTREAM_HEADER h = good;
        change(h);
        return h;
    };
    const Case cases[] = {
        {"a read on a render pin", good, false, STATUS_INVALID_DEVICE_REQUEST},
        {"a header of another size", with([](KSSTREAM_HEADER& h) { h.Size = 48 + 64; }), true,
         STATUS_INVALID_BUFFER_SIZE},
        {"more data than its frame", with([&](KSSTREAM_HEADER& h) { h.DataUsed = frameBytes + 4; }), true,
         STATUS_INVALID_BUFFER_SIZE},
        {"a frame without data", with([](KSSTREAM_HEADER& h) { h.Data = nullptr; }), true, STATUS_INVALID_PARAMETER},
        {"data outside the caller's memory", with([&](KSSTREAM_HEADER& h) { h.Data = outside.data(); }), true,
         STATUS_ACCESS_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(client->SubmitHeader(0, c.header, c.write), c.expected);
    }
    std::optional<KSAUDIO_POSITION> position = client->Position();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->WriteOffset, 0u);  // nothing was queued
    // Frame slot 0 is free again because no refused request stayed pending on it.
    EXPECT_EQ(client->SubmitHeader(0, good, true), STATUS_PENDING);
    EXPECT_EQ(client->Position()->WriteOffset, frameBytes);
}

TEST_F(AvsPinRequestTest, AStateThatIsNoneOfTheFourIsRefusedAndThePinStaysWhereItWas)
{
    ASSERT_EQ(OpenRender(), STATUS_SUCCESS);
    ASSERT_EQ(client->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    KSPROPERTY set{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    // The valid states are 0 to 3, so 4 is the first value past them. The last two are negative
    // when read as signed and would slip through a check for an upper bound alone.
    for (ULONG value : {4u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(client->Property(&set, sizeof(set), &value, sizeof(value)), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(client->State(), KSSTATE_PAUSE);
    }
}

TEST_F(AvsPinRequestTest, ClosingARunningPinStopsItsStreamAndCancelsItsFrames)
{
    ASSERT_EQ(OpenRender(), STATUS_SUCCESS);
    // The instance count is a property of the filter, so the request carries the pin id in a
    // KSP_PIN.
    KSP_PIN instances{KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET}, kRequestRenderPin, 0};
    KSPIN_CINSTANCES count{};
    ASSERT_EQ(client->Property(&instances, sizeof(instances), &count, sizeof(count), nullptr, true), STATUS_SUCCESS);
    EXPECT_EQ(count.PossibleCount, 1u);
    EXPECT_EQ(count.CurrentCount, 1u);

    ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // No simulated time is run between here and the close, so no frame can complete by free run
    // and all of them must come back cancelled.
    for (ULONG i = 0; i < kRequestFrames; ++i)
        ASSERT_EQ(client->Submit(i, frameBytes), STATUS_PENDING);
    // The rate change serves as a probe: it is refused while a stream is open, and its success at
    // the end shows that the close released the stream.
    EXPECT_EQ(RateChangeAnswer(), static_cast<NTSTATUS>(ZEL_USB_STATUS_STREAMING_IN_PROGRESS));
    client->Close();  // no way down to stop first: the close walks it there
    machine.RunUntilIdle();
    for (ULONG i = 0; i < kRequestFrames; ++i) {
        EXPECT_TRUE(client->Done(i));
        EXPECT_EQ(client->FrameStatus(i), STATUS_CANCELLED);
    }
    EXPECT_EQ(RateChangeAnswer(), STATUS_SUCCESS);
}

}  // namespace
