// The AVStream driver's state that two threads reach at once: a pin's state walk against the
// device's power changes, and the device information that a format negotiation refreshes while
// the USB driver reports a rate change. On one processor the threads take turns at their waits;
// the race detector's runs (two and four processors) run them at once and see any access that no
// lock orders.
#include <algorithm>

#include "AvsFilterControls.h"
#include "AvsFixture.h"
#include "AvsList.h"
#include "AvsPin.h"
#include "KsFormatBuilders.h"
#include "KsPinClient.h"
#include "control/ControlClient.h"

using namespace avstest;
using namespace ksformat;

namespace {

constexpr ULONG kRaceRenderPin = 0;
constexpr int kPowerCycles = 12;
constexpr int kRateChanges = 4;
constexpr int kNegotiations = 40;

class AvsRaceTest : public AvsFixture {
protected:
    void SetUp() override
    {
        AvsFixture::SetUp();
        PlugAndStart();
        app = &machine.CreateProcess("audiodg.exe");
    }

    // A machine thread of the client's process.
    platform::MachineThread* SpawnInApp(const std::string& name, std::function<void()> body)
    {
        return machine.GetScheduler().CreateThread(name, app, false, std::move(body));
    }

    quel_avs::AvsPin* RenderPin()
    {
        return AsAvs([&]() -> quel_avs::AvsPin* {
            quel_avs::AvsFilterControls* filters[16];
            const ULONG n = std::min<ULONG>(Avs()->GetFilters(filters, 16), 16);
            for (ULONG i = 0; i < n; ++i) {
                PLIST_ENTRY pins = filters[i]->Pins();
                if (filters[i]->SoundDevice()->Type == ZEL_USB_SOUND_DEVICE_PCM_OUT && pins->Flink != pins)
                    return AVS_CONTAINING_RECORD(pins->Flink, quel_avs::AvsPin, mLink);
            }
            return nullptr;
        });
    }

    platform::Process* app = nullptr;
};

// The client walks its pin between pause and run while the device powers down and up: each
// stream start and stop happens once, so the pin ends running exactly as it was last asked, and
// its stream closes with it.
TEST_F(AvsRaceTest, PowerChangesAndTheStateWalkOfAPinTakeTheirTurns)
{
    const Block stereo = PcmFormat(2, kRate, 32, 24);
    kspin::KsPinClient client(machine, *app, 4096, 2);
    ASSERT_EQ(client.Open(LinkOf(KSCATEGORY_AUDIO, u"Pcm2Out01"), kRaceRenderPin, stereo.data(), stereo.bytes, true),
              STATUS_SUCCESS);
    ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    quel_avs::AvsPin* pin = RenderPin();
    ASSERT_NE(pin, nullptr);

    platform::MachineThread* power = Spawn("power", [&] {
        for (int i = 0; i < kPowerCycles; ++i) {
            AsAvs([&] { Avs()->SetPower(PowerDeviceD3); });
            AsAvs([&] { Avs()->SetPower(PowerDeviceD0); });
        }
    });
    // The client's requests, each on a thread of its process, meanwhile.
    for (int i = 0; i < kPowerCycles; ++i) {
        EXPECT_EQ(client.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        EXPECT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }
    Join(power);
    machine.RunUntilIdle();
    // Last asked to run, and the device is in D0: running on its open stream.
    EXPECT_EQ(pin->RequestedState(), KSSTATE_RUN);
    EXPECT_TRUE(pin->IsRunning());
    EXPECT_TRUE(pin->HasStream());
    ASSERT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_FALSE(pin->IsRunning());
    EXPECT_FALSE(pin->HasStream());
    EXPECT_EQ(RateChangeAnswer(), STATUS_SUCCESS);  // no stream left open in the USB driver
}

// Rate changes through the control device while a client negotiates formats: the device
// information the AVStream driver keeps ends at the USB driver's rate, never at an older answer
// that a refresh wrote back after the change.
TEST_F(AvsRaceTest, ARefreshNeverWritesBackInformationOlderThanARateChange)
{
    kspin::KsPinClient client(machine, *app, 4096, 1);
    ASSERT_EQ(client.OpenFilter(LinkOf(KSCATEGORY_AUDIO, u"Pcm2Out01")), STATUS_SUCCESS);
    const KSDATARANGE_AUDIO caller = PcmRange(2, 16, 32, 1, 192000);

    platform::MachineThread* panel = SpawnInApp("panel", [&] {
        HANDLE control = controltest::OpenControl();
        ASSERT_NE(control, INVALID_HANDLE_VALUE);
        for (int i = 0; i < kRateChanges; ++i) {
            const ULONG rate = i % 2 ? 48000 : 96000;
            EXPECT_TRUE(controltest::Send(control, IOCTL_ZEL_USB_SET_SAMPLE_RATE, ZEL_USB_SAMPLE_RATE{0, rate}).ok);
        }
        CloseHandle(control);
    });
    for (int i = 0; i < kNegotiations; ++i) {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        client.Intersect(kRaceRenderPin, &caller, sizeof(caller), &status);
    }
    Join(panel);
    machine.RunUntilIdle();
    ULONG usbRate = 0;
    AsDriver([&] { usbRate = Driver()->Geometry().currentSampleRate; });
    EXPECT_EQ(usbRate, 48000u);
    EXPECT_EQ(AsAvs([&] { return Avs()->DeviceInfo().SampleRate; }), usbRate);
}

}  // namespace
