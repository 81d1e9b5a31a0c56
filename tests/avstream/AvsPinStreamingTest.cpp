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
#include "KsFormatBuilders.h"
#include "KsPinClient.h"
#include "platform/ks/KsPins.h"
#include "zelusb/Status.h"

using namespace avstest;
using namespace ksformat;

namespace {

constexpr ULONG kRenderPin = 0;   // the render filter's streaming pin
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
        render = OpenPin(u"Pcm2Out01", kRenderPin, true);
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

}  // namespace
