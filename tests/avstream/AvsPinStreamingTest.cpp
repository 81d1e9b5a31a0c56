// PCM pins end to end: a Windows audio client opens render and capture pins through Kernel
// Streaming, walks them to run and streams frames, while the USB audio driver's stream engine on
// the simulated device borrows the frames one at a time; the device loops its playback back into
// its capture. Also the pins' own behaviour when the USB driver stops asking (free run), DRM
// silence, stop against pause, positions and the clock.
#include <algorithm>

#include "AvsFilterControls.h"
#include "AvsFixture.h"
#include "AvsList.h"
#include "AvsPin.h"
#include "AvsPinFactory.h"
#include "KsFormatBuilders.h"
#include "KsPinClient.h"
#include "control/ControlClient.h"
#include "platform/ks/KsPins.h"
#include "platform/win32/Win32Errors.h"
#include "zelusb/Status.h"

using namespace avstest;
using namespace ksformat;

namespace {

constexpr ULONG kStreamingRenderPin = 0;   // the render filter's streaming pin
constexpr ULONG kCapturePinId = 1;  // the capture filter's
constexpr ULONG kStereoBlock = 8;  // 2 channels of 32-bit containers
constexpr ULONG kQueued = 8;       // frames a client keeps with the pin

class AvsPinStreamingTest : public AvsFixture {
protected:
    explicit AvsPinStreamingTest(unsigned processors = 0) : AvsFixture(processors) {}

    void SetUp() override
    {
        AvsFixture::SetUp();
        PlugAndStart();
        app = &machine.CreateProcess("audiodg.exe");
        frameBytes = Avs()->DeviceInfo().KsBufferSamples * kStereoBlock;
        format = PcmFormat(2, kRate, 32, 24);
    }
    void TearDown() override
    {
        render.reset();
        capture.reset();
        AvsFixture::TearDown();
    }

    std::unique_ptr<kspin::KsPinClient> OpenPin(const char16_t* reference, ULONG pinId, bool isRender,
                                                NTSTATUS expected = STATUS_SUCCESS)
    {
        auto client = std::make_unique<kspin::KsPinClient>(machine, *app, frameBytes, kQueued);
        EXPECT_EQ(client->Open(LinkOf(KSCATEGORY_AUDIO, reference), pinId, format.data(), format.bytes, isRender),
                  expected);
        return client;
    }
    void OpenBoth()
    {
        render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
        capture = OpenPin(u"Pcm2In01", kCapturePinId, false);
    }

    // The pin object of the open pin on the filter of `type`.
    quel_avs::AvsPin* PinOf(ZEL_USB_SOUND_DEVICE_TYPE type)
    {
        return AsAvs([&]() -> quel_avs::AvsPin* {
            quel_avs::AvsFilterControls* filters[16];
            ULONG n = std::min<ULONG>(Avs()->GetFilters(filters, 16), 16);
            for (ULONG i = 0; i < n; ++i) {
                if (filters[i]->SoundDevice()->Type != type)
                    continue;
                PLIST_ENTRY pins = filters[i]->Pins();
                if (pins->Flink != pins)
                    return AVS_CONTAINING_RECORD(pins->Flink, quel_avs::AvsPin, mLink);
            }
            return nullptr;
        });
    }

    // Render frames carry a ramp: sample n of the stream is (n + 1) << 8 on both channels, so
    // that its 24 significant bits survive the device's sample form.
    void FillRender(ULONG frame, ULONGLONG firstSample)
    {
        auto* words = reinterpret_cast<int32_t*>(render->FrameData(frame));
        for (ULONG s = 0; s < frameBytes / kStereoBlock; ++s) {
            const int32_t value = static_cast<int32_t>(((firstSample + s + 1) & 0x7FFFFF) << 8);
            words[2 * s] = value;
            words[2 * s + 1] = -value;
        }
    }

    // Runs `body` as the USB driver calls the pin: the AVStream driver's code at DISPATCH_LEVEL.
    template <class F>
    void AtDispatch(F body)
    {
        AsAvs([&] {
            KIRQL irql;
            KeRaiseIrql(DISPATCH_LEVEL, &irql);
            body();
            KeLowerIrql(irql);
        });
    }
    NTSTATUS ContentId(PKSPIN pin, KPROCESSOR_MODE mode, bool copyProtect, bool digitalOutputDisable,
                       kspin::KsPinClient* user = nullptr)
    {
        struct {
            KSPROPERTY property;
            UCHAR functions[quel_avs::AvsPinFactory::kContentIdMinProperty - sizeof(KSPROPERTY)];
        } request{};
        request.property = KSPROPERTY{KSPROPSETID_DrmAudioStream, KSPROPERTY_DRMAUDIOSTREAM_CONTENTID,
                                      KSPROPERTY_TYPE_SET};
        KSDRMAUDIOSTREAM_CONTENTID value{};
        value.ContentId = 7;
        value.DrmRights.CopyProtect = copyProtect;
        value.DrmRights.DigitalOutputDisable = digitalOutputDisable;
        if (user)  // an application's request, from its own memory
            return user->Property(&request, sizeof(request), &value, sizeof(value));
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunInProcess(*app, "drm", [&] {
            status = platform::ks::SendPinProperty(pin, mode, &request, sizeof(request), &value, sizeof(value));
        });
        return status;
    }
    ULONG FramesDone(kspin::KsPinClient& client)
    {
        ULONG n = 0;
        for (ULONG i = 0; i < client.Frames(); ++i)
            n += client.Done(i) && client.FrameStatus(i) == STATUS_SUCCESS;
        return n;
    }

    platform::Process* app = nullptr;
    ULONG frameBytes = 0;
    Block format;
    std::unique_ptr<kspin::KsPinClient> render, capture;
};

TEST_F(AvsPinStreamingTest, ARenderedRampComesBackBitExactFromTheCapturePinThroughTheDeviceLoopback)
{
    device->EnableLoopback(streamtest::kPlaybackEp, streamtest::kCaptureEp);
    OpenBoth();
    ASSERT_TRUE(render->IsOpen() && capture->IsOpen());
    for (auto* pin : {render.get(), capture.get()})
        ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(render->State(), KSSTATE_RUN);
    StartEngine();

    // Keep kQueued frames with each pin; resubmit each as it comes back.
    std::vector<int32_t> captured;
    ULONGLONG rendered = 0;
    for (ULONG i = 0; i < kQueued; ++i) {
        FillRender(i, rendered);
        rendered += frameBytes / kStereoBlock;
        ASSERT_EQ(render->Submit(i, frameBytes), STATUS_PENDING);
        ASSERT_EQ(capture->Submit(i, 0), STATUS_PENDING);
    }
    ULONG renderNext = 0, captureNext = 0, renderDone = 0;
    for (int step = 0; step < 400 && captured.size() < 2 * 4000; ++step) {
        RunMs(5);
        while (render->Done(renderNext)) {
            ASSERT_EQ(render->FrameStatus(renderNext), STATUS_SUCCESS);
            ++renderDone;
            FillRender(renderNext, rendered);
            rendered += frameBytes / kStereoBlock;
            ASSERT_EQ(render->Submit(renderNext, frameBytes), STATUS_PENDING);
            renderNext = (renderNext + 1) % kQueued;
        }
        while (capture->Done(captureNext)) {
            ASSERT_EQ(capture->FrameStatus(captureNext), STATUS_SUCCESS);
            ASSERT_EQ(capture->DataUsed(captureNext), frameBytes);
            const auto* words = reinterpret_cast<const int32_t*>(capture->FrameData(captureNext));
            captured.insert(captured.end(), words, words + frameBytes / 4);
            ASSERT_EQ(capture->Submit(captureNext, 0), STATUS_PENDING);
            captureNext = (captureNext + 1) % kQueued;
        }
    }
    ASSERT_GT(renderDone, 4u);
    // After the loopback's silence, the ramp in order, sample for sample on both channels.
    auto first = std::find_if(captured.begin(), captured.end(), [](int32_t v) { return v != 0; });
    ASSERT_NE(first, captured.end());
    const size_t at = first - captured.begin();
    ASSERT_EQ(at % 2, 0u);
    ASSERT_GT(captured.size() - at, 2000u);
    for (size_t i = at, n = 0; i + 1 < captured.size(); i += 2, ++n) {
        const int32_t expected = static_cast<int32_t>(((n + 1) & 0x7FFFFF) << 8);
        ASSERT_EQ(captured[i], expected) << "sample " << n;
        ASSERT_EQ(captured[i + 1], -expected) << "sample " << n;
    }

    // Render position: the bytes handed back; the write offset adds what is still queued.
    std::optional<KSAUDIO_POSITION> position = render->Position();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->PlayOffset % kStereoBlock, 0u);
    EXPECT_GE(position->PlayOffset, ULONGLONG(renderDone) * frameBytes);
    EXPECT_GT(position->WriteOffset, position->PlayOffset);
    // Capture: nothing played; the write offset is the room still queued for input.
    std::optional<KSAUDIO_POSITION> captureAt = capture->Position();
    ASSERT_TRUE(captureAt);
    EXPECT_EQ(captureAt->PlayOffset, 0u);
    EXPECT_GT(captureAt->WriteOffset, 0u);
    EXPECT_LE(captureAt->WriteOffset, ULONGLONG(kQueued) * frameBytes);
}

TEST_F(AvsPinStreamingTest, OneFrameIsLentAtATimeAndACancelledFrameIsLentAgain)
{
    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    ASSERT_EQ(render->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);  // open, not started: nobody asks
    ASSERT_EQ(render->Submit(0, frameBytes), STATUS_PENDING);
    ASSERT_EQ(render->Submit(1, 100), STATUS_PENDING);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    ASSERT_NE(pin, nullptr);

    PVOID first = nullptr;
    AtDispatch([&] {
        PZEL_USB_CLIENT_BUFFER lent = pin->GetBuffer();
        ASSERT_NE(lent, nullptr);
        EXPECT_EQ(lent->Length, frameBytes);  // a render frame's DataUsed
        first = lent->Data;
        EXPECT_EQ(pin->GetBuffer(), nullptr);  // still on loan
        pin->CancelBuffer(lent);
        PZEL_USB_CLIENT_BUFFER again = pin->GetBuffer();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->Data, first);
        again->Length = frameBytes;
        pin->ReleaseBuffer(again);
        PZEL_USB_CLIENT_BUFFER next = pin->GetBuffer();
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next->Data, first);
        EXPECT_EQ(next->Length, 100u);
        pin->ReleaseBuffer(next);
        EXPECT_EQ(pin->GetBuffer(), nullptr);  // no frame left
    });
    machine.RunUntilIdle();
    EXPECT_TRUE(render->Done(0) && render->Done(1));
    EXPECT_EQ(render->FrameStatus(0), STATUS_SUCCESS);
    EXPECT_EQ(pin->ByteTotal(), frameBytes + 100);
    EXPECT_EQ(render->Position()->PlayOffset, frameBytes + 100);
}

TEST_F(AvsPinStreamingTest, ARenderPinNoLongerPulledCompletesFramesAtTheDeviceRateUntilTheNextRequest)
{
    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);  // the engine is not running: no requests
    for (ULONG i = 0; i < kQueued; ++i)
        ASSERT_EQ(render->Submit(i, frameBytes), STATUS_PENDING);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    const ULONG samplesPerFrame = frameBytes / kStereoBlock;
    const ULONG frameMs = samplesPerFrame * 1000 / kRate;

    RunMs(495);
    EXPECT_EQ(FramesDone(*render), 0u);
    EXPECT_FALSE(pin->IsFreeRunning());
    RunMs(10);  // the watchdog's 0.5 s have passed
    EXPECT_TRUE(pin->IsFreeRunning());
    EXPECT_EQ(FramesDone(*render), 0u);
    // One frame per frame duration.
    RunMs(3 * frameMs);
    EXPECT_EQ(FramesDone(*render), 3u);
    RunMs(2 * frameMs);
    EXPECT_EQ(FramesDone(*render), 5u);
    EXPECT_EQ(pin->PositionOffset(), 5u * samplesPerFrame);
    EXPECT_EQ(render->Position()->PlayOffset, 5ull * frameBytes);

    // The USB driver asks again: free run ends with its first request.
    StartEngine();
    RunMs(3);
    EXPECT_FALSE(pin->IsFreeRunning());
}

// Every request of the USB driver restarts the watchdog's 0.5 s: a pin asked once after 0.3 s
// goes on to free run only 0.5 s after that request, not 0.5 s after its run.
TEST_F(AvsPinStreamingTest, EachRequestOfTheUsbDriverPutsTheFreeRunHalfASecondAway)
{
    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);  // the engine is not running
    for (ULONG i = 0; i < kQueued; ++i)
        ASSERT_EQ(render->Submit(i, frameBytes), STATUS_PENDING);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);

    RunMs(300);
    AtDispatch([&] {
        PZEL_USB_CLIENT_BUFFER lent = pin->GetBuffer();
        ASSERT_NE(lent, nullptr);
        pin->CancelBuffer(lent);
    });
    RunMs(495);
    EXPECT_FALSE(pin->IsFreeRunning());
    EXPECT_EQ(FramesDone(*render), 0u);
    RunMs(10);
    EXPECT_TRUE(pin->IsFreeRunning());
}

TEST_F(AvsPinStreamingTest, ACapturePinInFreeRunHandsBackSilentFullFrames)
{
    capture = OpenPin(u"Pcm2In01", kCapturePinId, false);
    ASSERT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::memset(capture->FrameData(0), 0x5A, frameBytes);
    ASSERT_EQ(capture->Submit(0, 0), STATUS_PENDING);
    RunMs(530);
    ASSERT_TRUE(capture->Done(0));
    EXPECT_EQ(capture->DataUsed(0), frameBytes);
    const uint8_t* data = capture->FrameData(0);
    EXPECT_TRUE(std::all_of(data, data + frameBytes, [](uint8_t b) { return b == 0; }));
}

TEST_F(AvsPinStreamingTest, CopyProtectionSilencesEveryLentFrameUntilTheNextRun)
{
    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    // Only the system's DRM component sets rights, in kernel mode.
    EXPECT_EQ(ContentId(pin->KsPin(), UserMode, true, false, render.get()), STATUS_INVALID_DEVICE_REQUEST);

    struct Case {
        bool copyProtect, digitalOutputDisable, silent;
    };
    for (const Case& c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.copyProtect << c.digitalOutputDisable);
        ASSERT_EQ(ContentId(pin->KsPin(), KernelMode, c.copyProtect, c.digitalOutputDisable), STATUS_SUCCESS);
        std::memset(render->FrameData(0), 0x33, frameBytes);
        ASSERT_EQ(render->Submit(0, frameBytes), STATUS_PENDING);
        AtDispatch([&] {
            PZEL_USB_CLIENT_BUFFER lent = pin->GetBuffer();
            ASSERT_NE(lent, nullptr);
            const auto* bytes = static_cast<const uint8_t*>(lent->Data);
            EXPECT_EQ(bytes[0], c.silent ? 0 : 0x33);
            EXPECT_EQ(bytes[frameBytes - 1], c.silent ? 0 : 0x33);
            pin->ReleaseBuffer(lent);
        });
        machine.RunUntilIdle();
    }
    // Entering run clears the flag.
    ASSERT_EQ(ContentId(pin->KsPin(), KernelMode, true, true), STATUS_SUCCESS);
    ASSERT_EQ(render->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::memset(render->FrameData(1), 0x44, frameBytes);
    ASSERT_EQ(render->Submit(1, frameBytes), STATUS_PENDING);
    AtDispatch([&] {
        PZEL_USB_CLIENT_BUFFER lent = pin->GetBuffer();
        ASSERT_NE(lent, nullptr);
        EXPECT_EQ(static_cast<const uint8_t*>(lent->Data)[0], 0x44);
        pin->CancelBuffer(lent);
    });
}

TEST_F(AvsPinStreamingTest, PauseKeepsTheStreamAndTheByteTotalStopClosesAndClearsThem)
{
    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    EXPECT_EQ(RateChangeAnswer(), STATUS_SUCCESS);  // a pin without a stream
    ASSERT_EQ(render->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_TRUE(pin->HasStream());
    // While the stream is open the USB driver refuses rate changes.
    EXPECT_EQ(RateChangeAnswer(), static_cast<NTSTATUS>(ZEL_USB_STATUS_STREAMING_IN_PROGRESS));
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    StartEngine();
    for (ULONG i = 0; i < kQueued; ++i)
        ASSERT_EQ(render->Submit(i, frameBytes), STATUS_PENDING);
    RunMs(35);
    const ULONGLONG played = render->Position()->PlayOffset;
    EXPECT_GT(played, 0u);
    EXPECT_TRUE(pin->IsRunning());

    ASSERT_EQ(render->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_FALSE(pin->IsRunning());
    EXPECT_TRUE(pin->HasStream());
    RunMs(30);
    EXPECT_EQ(render->Position()->PlayOffset, played);  // nothing more is taken while paused
    const ULONG doneWhilePaused = FramesDone(*render);

    ASSERT_EQ(render->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_FALSE(pin->HasStream());
    EXPECT_EQ(render->Position()->PlayOffset, 0u);
    EXPECT_EQ(RateChangeAnswer(), STATUS_SUCCESS);
    // The frames still queued went back cancelled on the way to stop.
    machine.RunUntilIdle();
    ULONG cancelled = 0;
    for (ULONG i = 0; i < kQueued; ++i) {
        EXPECT_TRUE(render->Done(i));
        cancelled += render->FrameStatus(i) == STATUS_CANCELLED;
    }
    EXPECT_EQ(cancelled, kQueued - doneWhilePaused);
    EXPECT_GT(cancelled, 0u);
}

// A rate change asked for through the control device, as the control panel asks for it, is refused
// while a PCM pin holds its stream, and taken once the pin is closed.
TEST_F(AvsPinStreamingTest, TheControlDeviceRefusesARateChangeWhileAPcmPinHoldsItsStream)
{
    HANDLE panel = INVALID_HANDLE_VALUE;
    machine.RunInProcess(*app, "panel", [&] { panel = controltest::OpenControl(); });
    ASSERT_NE(panel, INVALID_HANDLE_VALUE);
    const auto setRate = [&](ULONG rate) {
        controltest::Result r{};
        machine.RunInProcess(*app, "panel", [&] {
            r = controltest::Send(panel, IOCTL_ZEL_USB_SET_SAMPLE_RATE, ZEL_USB_SAMPLE_RATE{0, rate});
        });
        return r;
    };

    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    ASSERT_EQ(render->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    const controltest::Result refused = setRate(96000);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error,
              platform::win32::Win32ErrorFromStatus(static_cast<NTSTATUS>(ZEL_USB_STATUS_STREAMING_IN_PROGRESS)));
    EXPECT_TRUE(PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT)->HasStream());  // nothing was stopped

    ASSERT_EQ(render->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    render.reset();
    EXPECT_TRUE(setRate(96000).ok);
    machine.RunInProcess(*app, "panel", [&] { CloseHandle(panel); });
}

TEST_F(AvsPinStreamingTest, PowerDownPausesThePinsAskedToRunAndPowerUpStartsExactlyThose)
{
    OpenBoth();
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(capture->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    quel_avs::AvsPin* out = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    quel_avs::AvsPin* in = PinOf(ZEL_USB_SOUND_DEVICE_PCM_IN);
    ASSERT_TRUE(out && in);

    AsAvs([&] { Avs()->SetPower(PowerDeviceD3); });
    EXPECT_FALSE(out->IsRunning());
    EXPECT_TRUE(out->HasStream());  // paused, not closed
    EXPECT_EQ(out->RequestedState(), KSSTATE_RUN);
    EXPECT_FALSE(in->IsRunning());

    AsAvs([&] { Avs()->SetPower(PowerDeviceD0); });
    EXPECT_TRUE(out->IsRunning());
    EXPECT_FALSE(in->IsRunning());  // it was not asked to run
    EXPECT_TRUE(in->HasStream());
}

TEST_F(AvsPinStreamingTest, AcquireAtARateThatIsNotTheCurrentRateFailsAndTheStateStays)
{
    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    AsAvs([&] { Avs()->SetStreamOpenRate(44100); });
    EXPECT_EQ(render->SetState(KSSTATE_RUN), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(render->State(), KSSTATE_STOP);
    EXPECT_FALSE(pin->HasStream());
    AsAvs([&] { Avs()->SetStreamOpenRate(kRate); });
    EXPECT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(render->State(), KSSTATE_RUN);
}

TEST_F(AvsPinStreamingTest, TheClockCountsTheDevicePositionInHundredNanosecondsAndIsZeroWithoutARate)
{
    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    StartEngine();
    RunMs(20);
    std::optional<KSCORRELATED_TIME> t = render->ClockTime();
    ASSERT_TRUE(t);
    const ULONGLONG position = AsAvs([&] { return Avs()->UsbInterface()->GetPosition(); });
    EXPECT_GT(position, 0u);
    EXPECT_EQ(ULONGLONG(t->Time), position * 100000 / (kRate / 100));
    EXPECT_EQ(t->SystemTime, platform::Kernel::kBootSystemTime + machine.Now());
    std::optional<KSRESOLUTION> r = render->ClockResolution();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Granularity, 1);
    EXPECT_EQ(r->Error, 0);

    // No rate of at least 100 Hz to count in (no PCM format yet, or a MIDI pin's clock): 0, not a
    // division by zero.
    for (ULONG rate : {0u, 99u}) {
        AsAvs([&] { Avs()->SetStreamOpenRate(rate); });
        t = render->ClockTime();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Time, 0);
    }
}

}  // namespace

namespace {

// On two processors: the USB driver hands back a frame it held through the watchdog's 0.5 s at the
// very moment the free run steps on the other processor. Both must agree on the frame on loan
// (one lock), so that the free run neither skips a frame nor loses the one it lends meanwhile.
class AvsPinFreeRunReleaseTest : public AvsPinStreamingTest, public ::testing::WithParamInterface<int> {
protected:
    AvsPinFreeRunReleaseTest() : AvsPinStreamingTest(2) {}
};

TEST_P(AvsPinFreeRunReleaseTest, AFrameHeldThroughTheWatchdogComesBackWhileTheFreeRunSteps)
{
    render = OpenPin(u"Pcm2Out01", kStreamingRenderPin, true);
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);  // the engine is not running
    for (ULONG i = 0; i < kQueued; ++i)
        ASSERT_EQ(render->Submit(i, frameBytes), STATUS_PENDING);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    const LONGLONG tick = -quel_avs::AvsPin::kFreeRunPeriod;
    const LONGLONG watchdog = -quel_avs::AvsPin::kWatchdogPeriod;

    PZEL_USB_CLIENT_BUFFER held = nullptr;
    AtDispatch([&] { held = pin->GetBuffer(); });
    ASSERT_NE(held, nullptr);
    // Wakes when the free run takes its second step (the watchdog was armed by that request).
    platform::MachineThread* usb = Spawn("usb", [&] {
        LARGE_INTEGER until;
        until.QuadPart = -(watchdog + 2 * tick);
        KeDelayExecutionThread(KernelMode, FALSE, &until);
        AtDispatch([&] { pin->ReleaseBuffer(held); });
    });
    Join(usb);
    EXPECT_TRUE(pin->IsFreeRunning());
    // From here the free run consumes the rest, one frame a step: none stays locked or lent.
    RunMs(kQueued * tick / 10'000 + 20);
    EXPECT_EQ(FramesDone(*render), kQueued);
    EXPECT_EQ(pin->ByteTotal(), ULONGLONG(kQueued) * frameBytes);
}

INSTANTIATE_TEST_SUITE_P(Runs, AvsPinFreeRunReleaseTest, ::testing::Range(0, 6));

}  // namespace
