// The devices brought back after what stops them underway: repeated isochronous transfer errors
// (the restart work item), a system sleep and wake (stop at power-down, the start work item at
// D0), a restart that cannot be queued, and allocations failing in the stream configuration.
#include "AllDevicesFixture.h"
#include "platform/kernel/Kernel.h"

namespace alldevicestest {
namespace {

using platform::usb::TransferFault;

class DeviceRecoveryTest : public AllDevicesFixture {
protected:
    void FailCaptureTransfers(USBD_STATUS status, int count)
    {
        port->InjectTransferFault(kCaptureEp, TransferFault{TransferFault::Kind::Status, status, count});
    }
    bool RestartPending()
    {
        bool pending = false;
        AsDriver([&] {
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            pending = Driver()->IsRestartPending();
        });
        return pending;
    }
    ULONG CaptureErrors()
    {
        ULONG errors = 0;
        AsDriver([&] {
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            errors = Device()->CaptureStream().ErrorCount();
        });
        return errors;
    }
    // The machine sleeps (S3: the device goes to D3) for `ms`, then wakes.
    void SleepAndWake(int64_t ms)
    {
        ASSERT_EQ(Kernel().Pnp().SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
        EXPECT_EQ(Device()->GetDevicePowerState(), PowerDeviceD3);
        EXPECT_FALSE(Streams());
        const uint64_t played = device->PlaybackRecord(kPlaybackEp).stats.packets;
        RunMs(ms);
        EXPECT_EQ(device->PlaybackRecord(kPlaybackEp).stats.packets, played) << "packets while asleep";
        ASSERT_EQ(Kernel().Pnp().SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
        machine.RunUntilIdle();  // the start work item
    }
};

TEST_F(DeviceRecoveryTest, FailedCaptureTransfersRestartTheDevicesOnceUnlessTheDeviceIsGone)
{
    const struct {
        const char* name;
        USBD_STATUS status;
        int failures;
        bool restarts;
    } cases[] = {
        {"five generic failures", USBD_STATUS_ISOCH_REQUEST_FAILED, 5, true},
        // The sixth asks again while the first request is pending; capture had stopped
        // resubmitting and runs again after the restart.
        {"six generic failures", USBD_STATUS_ISOCH_REQUEST_FAILED, 6, true},
        {"five with the device gone", USBD_STATUS_DEVICE_GONE, 5, false},
        {"four generic failures", USBD_STATUS_ISOCH_REQUEST_FAILED, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlugDefault();
        HANDLE handle = OpenListeningHandle();
        RunMs(10);
        const std::vector<ULONG> ids = BoundleIds();
        FailCaptureTransfers(c.status, c.failures);
        RunMs(60);
        EXPECT_EQ(TakeEvents(handle),
                  c.restarts ? std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED} : std::vector<ULONG>{});
        EXPECT_FALSE(RestartPending());
        // The restart kept what the start created, and from now on power changes keep it too.
        ULONG mode = 0;
        AsDriver([&] {
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            mode = Driver()->RestartMode();
        });
        EXPECT_EQ(mode, c.restarts ? UsbAudioDriver::kRestart : UsbAudioDriver::kFullStart);
        EXPECT_EQ(BoundleIds(), ids);
        // A restart starts the counters anew.
        EXPECT_EQ(CaptureErrors(), c.restarts ? 0u : ULONG(c.failures));
        EXPECT_TRUE(Streams());
        ExpectFlowing();
        EXPECT_EQ(TakeLog(), std::vector<std::string>{});
        Close(handle);
        Unplug();
    }
}

TEST_F(DeviceRecoveryTest, ARestartThatCannotBeQueuedIsLoggedAndALaterErrorRestartsAgain)
{
    PlugDefault();
    HANDLE handle = OpenListeningHandle();
    RunMs(10);
    Kernel().FailNext(platform::Kernel::Resource::WorkItem);
    FailCaptureTransfers(USBD_STATUS_ISOCH_REQUEST_FAILED, 5);
    RunMs(60);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"QueueRestart failed."});
    EXPECT_TRUE(TakeEvents(handle).empty());
    // Nothing is left pending: the next errors can ask again. Meanwhile the streams run on.
    EXPECT_FALSE(RestartPending());
    ExpectFlowing();
    FailCaptureTransfers(USBD_STATUS_ISOCH_REQUEST_FAILED, 5);
    RunMs(60);
    EXPECT_EQ(TakeEvents(handle), std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED});
    EXPECT_EQ(CaptureErrors(), 0u);
    ExpectFlowing();
    Close(handle);
}

TEST_F(DeviceRecoveryTest, ASleepAndWakeStopsAndRestartsTheStreamsAndThePositionGrowsOn)
{
    const struct {
        const char* name;
        bool afterRecovery;  // an error recovery ran before: the power paths keep the bundles
    } cases[] = {{"before any recovery", false}, {"after an error recovery", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlugDefault();
        HANDLE handle = OpenListeningHandle();
        RunMs(10);
        if (c.afterRecovery) {
            FailCaptureTransfers(USBD_STATUS_ISOCH_REQUEST_FAILED, 5);
            RunMs(60);
            ASSERT_EQ(TakeEvents(handle), std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED});
        }
        ExpectFlowing();
        const std::vector<ULONG> ids = BoundleIds();
        const ULONGLONG before = Driver()->Notifier().GetPosition();

        SleepAndWake(100);
        EXPECT_EQ(TakeEvents(handle), std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED});
        EXPECT_EQ(Device()->GetDevicePowerState(), PowerDeviceD0);
        EXPECT_TRUE(Streams());
        ExpectFlowing();
        EXPECT_GT(Driver()->Notifier().GetPosition(), before);
        // A full stop and start made the bundles and the child anew; a restart kept them.
        const std::vector<ULONG> after = BoundleIds();
        EXPECT_EQ(after.size(), ids.size());
        EXPECT_EQ(after == ids, c.afterRecovery);
        EXPECT_EQ(Device()->ChildCount(), 1u);
        AsDriver([&] { EXPECT_EQ(Device()->ChildState(), quel_usb::UsbAudioDevice::kChildCreated); });
        EXPECT_EQ(TakeLog(), std::vector<std::string>{});
        Close(handle);
        Unplug();
    }
}

TEST_F(DeviceRecoveryTest, AStartThatCannotBeQueuedAtWakeIsLoggedAndTheDevicesWaitStopped)
{
    PlugDefault();
    ASSERT_EQ(Kernel().Pnp().SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    Kernel().FailNext(platform::Kernel::Resource::WorkItem);
    ASSERT_EQ(Kernel().Pnp().SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    machine.RunUntilIdle();
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"QueueStartAll failed."});
    EXPECT_FALSE(Streams());
    // A stop and start (the restart code's) brings them back.
    ASSERT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    ASSERT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    ExpectFlowing();
}

// A transfer of either stream that cannot be built fails the stream configuration: among them the
// playback stream's, once the capture stream's transfers exist and must be released again. The
// device's start fails cleanly (without waiting on itself), and a stop and start run the device.
TEST_F(DeviceRecoveryTest, ATransferThatCannotBeBuiltFailsTheStartCleanlyAndALaterStartRuns)
{
    using quel_usb::IsoInStream;
    using quel_usb::IsoOutStream;
    // Each transfer has its memory descriptor: the MIDI ports' come first (the rate configuration
    // opens the ports), then the capture stream's six.
    const int midi = quel_usb::MidiInPort::kInTransfers + quel_usb::MidiOutPort::kOutTransfers;
    const struct {
        const char* name;
        int skip;
    } cases[] = {
        {"the capture stream's first", midi},
        {"the capture stream's last", midi + IsoInStream::kTransfers - 1},
        {"the playback stream's first", midi + IsoInStream::kTransfers},
        {"the playback stream's last", midi + IsoInStream::kTransfers + IsoOutStream::kTransfersTwoOrThreeMs - 1},
    };
    PlugDefault();
    HANDLE handle = OpenListeningHandle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Plug and Play stop and start: the device's start runs the start of all devices.
        ASSERT_EQ(Kernel().Pnp().Stop(port->Pdo()), STATUS_SUCCESS);
        machine.RunUntilIdle();
        TakeLog();
        TakeEvents(handle);
        Kernel().FailNext(platform::Kernel::Resource::Mdl, 1, c.skip);
        ASSERT_EQ(Kernel().Pnp().Start(port->Pdo()), STATUS_SUCCESS);
        Kernel().FailNext(platform::Kernel::Resource::Mdl, 0);
        machine.RunUntilIdle();
        EXPECT_EQ(TakeLog(), (std::vector<std::string>{"ConfigureAllStreams failed.", "StartAllDevices failed."}));
        EXPECT_TRUE(TakeEvents(handle).empty());
        EXPECT_FALSE(Streams());
        AsDriver([&] {
            quel_usb::UsbAudioDevice* d = Device();
            EXPECT_TRUE(d->IsListed());
            EXPECT_FALSE(d->AreStreamsConfigured());
            EXPECT_EQ(d->CaptureStream().Pool().TransferCount(), 0u);
            EXPECT_EQ(d->PlaybackStream().Pool().TransferCount(), 0u);
            EXPECT_FALSE(d->CaptureStream().IsEngineListed());
            EXPECT_FALSE(d->PlaybackStream().IsEngineListed());
        });
    }
    ASSERT_EQ(Kernel().Pnp().Stop(port->Pdo()), STATUS_SUCCESS);
    ASSERT_EQ(Kernel().Pnp().Start(port->Pdo()), STATUS_SUCCESS);
    machine.RunUntilIdle();
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
    EXPECT_EQ(TakeEvents(handle),
              (std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED, ZEL_USB_EVENT_CONFIGURATION_CHANGED}));
    EXPECT_TRUE(Streams());
    ExpectFlowing();
    Close(handle);
}

}  // namespace
}  // namespace alldevicestest
