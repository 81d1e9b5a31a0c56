// The start and stop of all devices on the simulated bus: the rate each start chooses with the
// alternate settings and clock that follow from it, streams and engine running, what a restart
// keeps and a full stop removes, the ASIO minimum raised from the previous rate, and the starts
// that fail.
#include "AllDevicesFixture.h"

namespace alldevicestest {
namespace {

constexpr ULONG kManual = 0;
constexpr ULONG kFollowDevice = 1;

class AllDevicesTest : public AllDevicesFixture {
protected:
    // The default device whose clocks support only `rates` (none: every rate).
    static devsim::DeviceDescription WithRates(const std::vector<uint32_t>& rates)
    {
        devsim::DeviceDescription d = D::Description();
        if (!rates.empty())
            for (auto& clock : d.audio.clocks)
                clock.ranges = devsim::DiscreteRates(rates);
        return d;
    }
};

// The default device offers 44.1 to 192 kHz on two alternate settings: up to 96 kHz and above.
TEST_F(AllDevicesTest, AFullStartRunsTheDeviceAtEachRateItSupportsInBothRateModes)
{
    const struct {
        ULONG rate;
        UCHAR alternate;
    } rates[] = {{44100, 1}, {48000, 1}, {88200, 1}, {96000, 1}, {176400, 2}, {192000, 2}};
    for (ULONG mode : {kManual, kFollowDevice}) {
        for (const auto& c : rates) {
            SCOPED_TRACE(std::to_string(c.rate) + (mode == kManual ? " manual" : " following the device"));
            SetSetting(u"SampleRateSelectionMode", mode);
            // Following the device, the saved rate is not the one that runs.
            const ULONG saved = mode == kManual ? c.rate : 32000;
            SetSetting(u"SampleRate[Hz]", saved);
            beforePlug = [&](devsim::AudioDevice& d) {
                if (mode == kFollowDevice)
                    d.SetClockFrequency(D::kClockInternal, c.rate);
            };
            PlugDefault();
            EXPECT_EQ(Driver()->Geometry().currentSampleRate, c.rate);
            EXPECT_EQ(device->ClockFrequency(D::kClockInternal), c.rate);
            EXPECT_EQ(device->AlternateSetting(D::kCaptureInterface), c.alternate);
            EXPECT_EQ(device->AlternateSetting(D::kPlaybackInterface), c.alternate);
            EXPECT_EQ(device->StreamRate(kCaptureEp), c.rate);
            AsDriver([&] {
                quel_usb::UsbAudioDevice* d = Device();
                EXPECT_TRUE(Driver()->IsRunning());
                EXPECT_TRUE(d->IsConfigured());
                EXPECT_TRUE(d->AreStreamsConfigured());
                EXPECT_TRUE(d->AreBoundlesCreated());
                EXPECT_TRUE(d->IsKsChildCreated());
                EXPECT_EQ(d->ChildState(), quel_usb::UsbAudioDevice::kChildCreated);
                EXPECT_TRUE(d->IsFirstInterfaceEnabled());
            });
            EXPECT_TRUE(Streams());
            ExpectFlowing();
            EXPECT_FALSE(BoundleIds().empty());
            EXPECT_EQ(SavedSetting(u"SampleRate[Hz]"), saved);
            EXPECT_EQ(TakeLog(), std::vector<std::string>{});
            Unplug();
        }
    }
}

TEST_F(AllDevicesTest, TheRateIsTheSavedOneItsDoubleItsHalfOrTheFirstTheDevicesList)
{
    const struct {
        const char* name;
        ULONG mode;
        ULONG saved;                  // SampleRate[Hz]
        std::vector<uint32_t> rates;  // the device's (empty: its RANGE request stalls)
        ULONG clock;                  // the device clock's rate
        ULONG chosen;                 // 0: the discovery fails
    } cases[] = {
        {"saved rate supported", kManual, 48000, {48000, 96000}, 48000, 48000},
        {"its double", kManual, 48000, {96000, 192000}, 48000, 96000},
        {"its half before the list", kManual, 96000, {48000}, 48000, 48000},
        {"its half, not the first listed", kManual, 192000, {44100, 48000, 88200, 96000}, 48000, 96000},
        {"the first listed", kManual, 48000, {44100}, 44100, 44100},
        {"nothing readable", kManual, 48000, {}, 48000, 48000},
        {"following the device", kFollowDevice, 48000, {88200}, 88200, 88200},
        {"a device rate without a row", kFollowDevice, 48000, {22050}, 22050, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSetting(u"SampleRateSelectionMode", c.mode);
        SetSetting(u"SampleRate[Hz]", c.saved);
        beforePlug = [&](devsim::AudioDevice& d) {
            d.SetClockFrequency(D::kClockInternal, c.clock);
            if (c.rates.empty())
                d.Inject(devsim::ControlFault{devsim::RequestMatch::Uac2(2, D::kClockInternal)});
        };
        Plug(WithRates(c.rates));
        EXPECT_EQ(Driver()->Geometry().currentSampleRate, c.chosen);
        EXPECT_EQ(SavedSetting(u"SampleRate[Hz]"), c.saved);
        if (c.chosen) {
            EXPECT_EQ(device->ClockFrequency(D::kClockInternal), c.chosen);
            EXPECT_TRUE(Streams());
            EXPECT_EQ(TakeLog(), std::vector<std::string>{});
        } else {
            // The device start logs the failed start of all devices and still succeeds.
            EXPECT_FALSE(Streams());
            EXPECT_EQ(TakeLog(), (std::vector<std::string>{"DiscoverAllDevices failed.", "StartAllDevices failed."}));
            NTSTATUS status = STATUS_SUCCESS;
            AsDriver([&] { status = Driver()->DiscoverAllDevices(); });
            EXPECT_EQ(status, usbtest::Status(ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE));
        }
        Unplug();
    }
}

// The minimum is figured with the rate the start runs at: a tenth above one transfer's samples,
// rounded up to a multiple of 16.
TEST_F(AllDevicesTest, AStartRaisesTheAsioBufferToTheMinimumOfItsOwnRateByDepth)
{
    const ULONG rates[] = {44100, 48000, 96000, 192000};
    const struct {
        ULONG depthMs;
        ULONG minimum[4];  // by rate, as above
    } depths[] = {
        {1, {48, 64, 112, 224}},
        {2, {96, 112, 224, 432}},
        {16, {784, 848, 1696, 3392}},
    };
    SetSetting(u"AsioBufferSamples", 16);
    PlugDefault();
    // The first start already raises it, to what 2 ms at 48 kHz need.
    EXPECT_EQ(SavedSetting(u"AsioBufferSamples"), 112u);
    EXPECT_EQ(Driver()->Geometry().effectiveAsioBufferSamples, 112u);
    for (const auto& d : depths) {
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::to_string(d.depthMs) + " ms at " + std::to_string(rates[i]));
            AsDriver([&] {
                Driver()->Settings().isoStreamBufferDepthMs = d.depthMs;
                Driver()->Settings().sampleRateHz = rates[i];
                Driver()->Settings().asioBufferSamples = 16;
            });
            ASSERT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
            ASSERT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
            ULONG minimum = 0;
            AsDriver([&] { minimum = Driver()->MinimumAsioBufferSamples(); });
            EXPECT_EQ(minimum, d.minimum[i]);
            EXPECT_EQ(SavedSetting(u"AsioBufferSamples"), d.minimum[i]);
            EXPECT_EQ(Driver()->Geometry().effectiveAsioBufferSamples, d.minimum[i]);
            EXPECT_EQ(Driver()->AsioStatistics().AsioPeriodSamples, d.minimum[i]);
        }
    }
    // A buffer above the minimum stays as it is.
    AsDriver([&] {
        Driver()->Settings().isoStreamBufferDepthMs = 2;
        Driver()->Settings().sampleRateHz = 48000;
    });
    ASSERT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    ASSERT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    AsDriver([&] { Driver()->Settings().asioBufferSamples = 1024; });
    ASSERT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    ASSERT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    EXPECT_EQ(Driver()->Geometry().effectiveAsioBufferSamples, 1024u);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

TEST_F(AllDevicesTest, ARaisedBufferThatCannotBeSavedFailsTheStartBeforeTheDevicesAreConfigured)
{
    SetSetting(u"AsioBufferSamples", 1024);
    PlugDefault();
    ASSERT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    AsDriver([&] { Driver()->Settings().asioBufferSamples = 64; });
    Registry().InjectFailure(platform::Registry::Op::SetValue, u"\\ConfigDB\\Settings", u"AsioBufferSamples",
                             STATUS_ACCESS_DENIED);
    EXPECT_EQ(StartAll(UsbAudioDriver::kFullStart), usbtest::Status(ZEL_USB_STATUS_REGISTRY_ERROR));
    // The raised value is in use; only the rate was chosen, and nothing was logged.
    AsDriver([&] { EXPECT_EQ(Driver()->Settings().asioBufferSamples, 112u); });
    EXPECT_EQ(SavedSetting(u"AsioBufferSamples"), 1024u);
    EXPECT_FALSE(Streams());
    AsDriver([&] { EXPECT_FALSE(Device()->IsConfigured()); });
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
    // The next start runs with it.
    ASSERT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    EXPECT_EQ(Driver()->Geometry().effectiveAsioBufferSamples, 112u);
    EXPECT_TRUE(Streams());
}

TEST_F(AllDevicesTest, ARestartKeepsBundlesChildAndRateWhereAFullStopRemovesThem)
{
    PlugDefault();
    HANDLE handle = OpenListeningHandle();
    const std::vector<ULONG> ids = BoundleIds();
    ASSERT_FALSE(ids.empty());
    const ULONG children = Device()->ChildCount();
    ASSERT_EQ(children, 1u);

    // A stop in restart mode: streams and interfaces go, the rest stays (the bundles stale).
    ASSERT_EQ(StopAll(UsbAudioDriver::kRestart), STATUS_SUCCESS);
    EXPECT_FALSE(Streams());
    EXPECT_EQ(device->AlternateSetting(D::kCaptureInterface), 0);
    EXPECT_EQ(BoundleIds(), ids);
    AsDriver([&] {
        EXPECT_FALSE(Driver()->IsRunning());
        EXPECT_FALSE(Device()->IsConfigured());
        EXPECT_TRUE(Device()->IsKsChildCreated());
        EXPECT_TRUE(Device()->IsFirstInterfaceEnabled());
        for (quel_usb::Boundle* b = Driver()->Boundles().FirstBoundle(); b; b = Driver()->Boundles().NextBoundle(b))
            EXPECT_TRUE(b->IsStale());
    });
    EXPECT_EQ(Device()->ChildCount(), children);

    // A restart: no discovery, the same rate, bundles and child; event 2 all the same.
    device->ClearRequests();
    ASSERT_EQ(StartAll(UsbAudioDriver::kRestart), STATUS_SUCCESS);
    EXPECT_TRUE(Streams());
    ExpectFlowing();
    EXPECT_EQ(BoundleIds(), ids);
    EXPECT_EQ(Device()->ChildCount(), children);
    EXPECT_EQ(Driver()->Geometry().currentSampleRate, 48000u);
    // The kept bundles stay listed and stale: out of the ASIO channel list until a full start.
    AsDriver([&] {
        ZEL_USB_CHANNEL_LISTS all{}, asio{};
        EXPECT_GT(Driver()->Boundles().GetChannelLists(&all), 0u);
        EXPECT_EQ(Driver()->Boundles().GetAsioChannelLists(&asio), 0u);
    });
    for (const auto& r : device->Requests())
        EXPECT_NE(r.setup.bRequest, 2) << "a RANGE request: the restart discovered again";
    EXPECT_EQ(TakeEvents(handle), std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED});

    // A full stop: the child is reported gone, the interfaces off, the bundles deleted.
    ASSERT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    EXPECT_TRUE(BoundleIds().empty());
    EXPECT_EQ(Device()->ChildCount(), 0u);
    AsDriver([&] {
        EXPECT_FALSE(Device()->IsKsChildCreated());
        EXPECT_EQ(Device()->ChildState(), quel_usb::UsbAudioDevice::kChildRemoved);
        EXPECT_FALSE(Device()->IsFirstInterfaceEnabled());
    });
    // And a full start makes everything anew.
    ASSERT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    EXPECT_EQ(Device()->ChildCount(), 1u);
    const std::vector<ULONG> again = BoundleIds();
    ASSERT_EQ(again.size(), ids.size());
    EXPECT_NE(again, ids);
    AsDriver([&] {
        ZEL_USB_CHANNEL_LISTS asio{};
        EXPECT_GT(Driver()->Boundles().GetAsioChannelLists(&asio), 0u);
    });
    ExpectFlowing();
    EXPECT_EQ(TakeEvents(handle), std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED});
    Close(handle);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

TEST_F(AllDevicesTest, AStartOfRunningDevicesFailsInTheirConfigurationAndTheyStreamOn)
{
    PlugDefault();
    EXPECT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"ConfigureAllDevices failed."});
    EXPECT_TRUE(Streams());
    ExpectFlowing();
}

TEST_F(AllDevicesTest, WithNoDeviceListedBothSequencesFailQuietly)
{
    PlugDefault();
    ASSERT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    AsDriver([&] { Driver()->DeviceList().Remove(Device()); });
    EXPECT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_UNSUCCESSFUL);
    AsDriver([&] {
        EXPECT_EQ(Driver()->DiscoverAllDevices(), usbtest::Status(ZEL_USB_STATUS_FAILURE));
        EXPECT_EQ(Driver()->ConfigureAllStreams(), usbtest::Status(ZEL_USB_STATUS_FAILURE));
    });
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
    AsDriver([&] { Driver()->DeviceList().Append(Device()); });
}

TEST_F(AllDevicesTest, TheDiscoverySelectsTheSavedClockSourceAgain)
{
    const struct {
        ULONG saved;
        uint8_t position;  // of the selector after the start
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {9, 1} /* no such input: not sent */};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        Registry().SetDword(kDeviceKey, u"ClockSourceIndex", c.saved);
        PlugDefault();
        EXPECT_EQ(device->SelectorPosition(D::kClockSelector), c.position);
        EXPECT_TRUE(Streams());
        Unplug();
    }
}

}  // namespace
}  // namespace alldevicestest
