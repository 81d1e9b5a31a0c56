// The default device (or one like it) plugged and started by Plug and Play, so the start of all
// devices ran as it does on a user's machine. The settings that start reads are written to the
// registry before the plug; a listening handle on the control device sees the driver's events.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DriverTest.h"
#include "bundles/Boundle.h"
#include "control/ControlClient.h"
#include "engine/StreamEngine.h"
#include "usb/UsbAudioDeviceTest.h"
#include "zelusb/Events.h"
#include "zelusb/Status.h"

namespace alldevicestest {

using D = devsim::DefaultDevice;
using quel_usb::UsbAudioDriver;

inline constexpr uint8_t kCaptureEp = D::kCaptureEndpoint;
inline constexpr uint8_t kPlaybackEp = D::kPlaybackEndpoint;
// The registry key of the default device's instance, where its saved settings live.
inline const std::u16string kDeviceKey = testsupport::kDevicesKey + u"\\VID_1234&PID_5678\\5&2c8d7f1&0&1";

class AllDevicesFixture : public controltest::ControlClientTest<usbtest::UsbAudioDeviceTest> {
protected:
    AllDevicesFixture() { idleAfterPlug = false; }

    UsbAudioDriver* Driver() { return quel_usb::gUsbAudioDriver; }
    void SetSetting(const char16_t* name, ULONG value) { Registry().SetDword(testsupport::kSettingsKey, name, value); }
    std::optional<ULONG> SavedSetting(const char16_t* name)
    {
        return Registry().GetDword(testsupport::kSettingsKey, name);
    }

    // The two sequences as the driver's control paths run them, under its mutex.
    NTSTATUS StartAll(ULONG mode)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] { status = Driver()->StartAllDevices(mode); });
        return status;
    }
    NTSTATUS StopAll(ULONG mode)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] { status = Driver()->StopAllDevices(mode); });
        machine.RunUntilIdle();  // Plug and Play removes what the stop reported gone
        return status;
    }

    // Both of the device's streams run in the stream engine, its playback stream the reference.
    bool Streams()
    {
        bool running = false;
        AsDriver([&] {
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            quel_usb::UsbAudioDevice* d = Device();
            running = d->CaptureStream().IsRunning() && d->PlaybackStream().IsRunning() &&
                      Driver()->Engine().ReferenceStream() == &d->PlaybackStream();
        });
        return running;
    }

    // What has flowed so far: capture packets with data decoded by the driver, playback packets
    // with data the device received, and the period notifier's sample position.
    struct Flow {
        ULONG captured;
        uint64_t played;
        ULONGLONG position;
    };
    Flow Measure()
    {
        Flow flow{};
        AsDriver([&] {
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            flow.captured = Device()->CaptureStream().Codec().Statistics().DataPacketsReceived;
        });
        flow.played = device->PlaybackRecord(kPlaybackEp).stats.dataPackets;
        flow.position = Driver()->Notifier().GetPosition();
        return flow;
    }
    // Audio flows both ways and the position grows over `ms` of machine time.
    void ExpectFlowing(int64_t ms = 20)
    {
        const Flow before = Measure();
        RunMs(ms);
        const Flow after = Measure();
        EXPECT_GT(after.captured, before.captured);
        EXPECT_GT(after.played, before.played);
        EXPECT_GT(after.position, before.position);
    }

    // The ids of every listed bundle, in list order.
    std::vector<ULONG> BoundleIds()
    {
        std::vector<ULONG> ids;
        AsDriver([&] {
            quel_usb::BoundleRegistry& r = Driver()->Boundles();
            for (quel_usb::Boundle* b = r.FirstBoundle(); b; b = r.NextBoundle(b))
                ids.push_back(b->BoundleId());
        });
        return ids;
    }

    void RunMs(int64_t ms) { machine.RunFor(platform::Milliseconds(ms)); }
    // The device leaves the bus (a table's next case plugs another).
    void Unplug()
    {
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
};

}  // namespace alldevicestest
