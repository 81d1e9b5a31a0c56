// The statistics panel on the real driver with the default simulated device: the tree and the
// driver information it reports, the tree following an unplug and a replug, and the driver's
// configuration events (a rebuild only when the bundles changed).
#include "StatsProgram.h"
#include "ZelUsbDriver.h"
#include "usb/UsbAudioDeviceTest.h"

using namespace statstest;

namespace {

class StatsRealDriverTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        // Plug and Play starts the driver, which starts all devices and enables the control device.
        idleAfterPlug = false;
    }
    // The driver's statistics as another program reads them.
    ZEL_USB_ISO_STATISTICS ReadStatistics()
    {
        ZEL_USB_ISO_STATISTICS record{};
        if (!reader)
            reader = &machine.CreateProcess("statistics_reader");
        machine.RunInProcess(*reader, "reader", [&] {
            CZelUsbDriver driver;
            ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
            ASSERT_EQ(driver.GetIsoStatistics(&record), 0u);
        });
        return record;
    }
    std::string DriverText() const { return StatsProgram::Text(stats.Page(IDD_FORM_DRV_INFO), IDC_DRIVER_INFO_TEXT); }

    StatsProgram stats{machine};
    platform::Process* reader = nullptr;
};

// The default device streams one IN and one OUT stream and makes three bundles each way.
const std::vector<std::string> kDefaultTree{"Driver Info",           "Statistics",
                                            "  IN Stream 0",         "  OUT Stream 0",
                                            "  IN Channel Bundle 0", "  IN Channel Bundle 1",
                                            "  IN Channel Bundle 2", "  OUT Channel Bundle 0",
                                            "  OUT Channel Bundle 1", "  OUT Channel Bundle 2"};

TEST_F(StatsRealDriverTest, TheTreeAndTheDriverInformationShowWhatTheDriverReports)
{
    PlugDefault();
    machine.RunUntilIdle();
    stats.Start();
    EXPECT_EQ(stats.TreeItems(), kDefaultTree);
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_DRV_INFO);
    const std::string version =
        "Driver version: \t  6.19." + std::to_string(ZEL_USB_DRIVER_BUILD_NUMBER) + " (release build)";
    EXPECT_NE(DriverText().find(version), std::string::npos) << DriverText();
    EXPECT_NE(DriverText().find("Interface version: 3.00 "), std::string::npos) << DriverText();
    EXPECT_EQ(stats.Exit(), 1u);
}

// The removal's configuration change is read before the handle closes: the removed device's
// pages go, and the device that comes back gets new ones.
TEST_F(StatsRealDriverTest, UnplugAndReplugRebuildTheTree)
{
    PlugDefault();
    machine.RunUntilIdle();
    stats.Start();
    ASSERT_EQ(stats.TreeItems(), kDefaultTree);

    controller->Unplug(*port);
    port = nullptr;
    stats.Settle();
    stats.Tick();
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics"}));
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 0);
    // With the last device the control device went: the driver page says so when it is shown
    // again (the timer refreshes no page while the driver is closed). On several processors the
    // panel's reopen at the interface's removal can come before the driver's removal lets the
    // control device go; the panel then keeps a control device that still answers, and its page
    // shows that driver. On one processor the removal always comes first.
    stats.Select("Statistics");
    stats.Select("Driver Info");
    const bool keptOpen = g_pZelUsbDriver && g_pZelUsbDriver->IsOpen();
    if (machine.ProcessorCount() == 1) {
        EXPECT_FALSE(keptOpen);
    }
    if (keptOpen) {
        EXPECT_NE(DriverText().find("Interface version: 3.00 "), std::string::npos) << DriverText();
    } else {
        EXPECT_EQ(DriverText(), CFormDrvInfo::kNoDriverText);
    }

    // The timer finds the new device's bundles within a second; the tick after finds the same
    // counts and refreshes the page shown.
    PlugDefault();
    stats.Settle();
    stats.Tick();
    EXPECT_EQ(stats.TreeItems(), kDefaultTree);
    stats.Tick();
    EXPECT_NE(DriverText().find("Interface version: 3.00 "), std::string::npos) << DriverText();
    EXPECT_EQ(stats.Exit(), 1u);
}

// A driver that was absent at start-up is opened when a device arrives; its pages come with the
// next start of the panel.
TEST_F(StatsRealDriverTest, WithoutADriverAtStartUpThePanelShowsTheNoDriverPage)
{
    stats.Start();
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_NO_DRIVER);
    EXPECT_TRUE(stats.TreeItems().empty());
    PlugDefault();
    stats.Settle();
    stats.Tick();
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_NO_DRIVER);
    EXPECT_TRUE(stats.TreeItems().empty());
    EXPECT_EQ(stats.Exit(), 1u);

    stats.Start();
    EXPECT_EQ(stats.TreeItems(), kDefaultTree);
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsRealDriverTest, ClearStatisticsResetsTheDriversCounters)
{
    PlugDefault();
    machine.RunFor(platform::Milliseconds(100));
    stats.Start();
    const uint32_t counted = ReadStatistics().In[0].TotalPacketsReceived;
    ASSERT_GT(counted, 100u);
    PostMessageA(stats.Frame(), WM_COMMAND, ID_OPTIONS_CLEAR_STATISTICS, 0);
    machine.RunUntilIdle();
    const ZEL_USB_ISO_STATISTICS cleared = ReadStatistics();
    EXPECT_LT(cleared.In[0].TotalPacketsReceived, counted / 10);
    EXPECT_EQ(cleared.NumberOfInStreams, 1u);
    EXPECT_EQ(stats.Exit(), 1u);
}

// The driver's configuration events on the real driver, each read before the panel's next tick: a
// new clock source changes no bundle (the same tree items stay, the page is refreshed); the
// device's removal takes its bundles (the tree is built anew at the event). The driver builds a
// device's bundles from its interfaces' clusters when it starts, so a rate or clock change never
// changes their count; a device that comes or goes does.
TEST_F(StatsRealDriverTest, AConfigurationEventRebuildsTheTreeOnlyWhenTheBundlesChanged)
{
    PlugDefault();
    machine.RunUntilIdle();
    stats.Start();
    ASSERT_EQ(stats.TreeItems(), kDefaultTree);
    const platform::Time started = machine.Now();
    const auto firstStream = [&] {
        return SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_CHILD,
                            SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_NEXT,
                                         SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0)));
    };
    const LRESULT before = firstStream();
    ASSERT_NE(before, 0);

    bool set = false;
    machine.RunInProcess(machine.CreateProcess("clock_chooser"), "chooser", [&] {
        CZelUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        ZEL_USB_DEVICE_LIST list{};
        ASSERT_EQ(driver.DeviceControl(IOCTL_ZEL_USB_GET_DEVICE_LIST, nullptr, 0, &list, sizeof list), 0u);
        ASSERT_EQ(list.NumberOfDevices, 1u);
        ZEL_USB_DEVICE_SYNCH_MODE_INFO record{};
        record.DeviceId = list.DeviceIds[0];
        record.CurrentClockSource.ClockId = 0x100 | devsim::DefaultDevice::kClockSpdif;
        ASSERT_EQ(driver.DeviceControl(IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE, &record,
                                       ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH, nullptr, 0),
                  0u);
        set = true;
    });
    ASSERT_TRUE(set);
    stats.Settle();
    EXPECT_EQ(stats.TreeItems(), kDefaultTree);
    EXPECT_EQ(firstStream(), before) << "the same items: refreshed, not rebuilt";

    controller->Unplug(*port);
    port = nullptr;
    stats.Settle();
    ASSERT_LT(machine.Now() - started, platform::Milliseconds(1000)) << "the panel has not ticked yet";
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics"}));
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 0);
    EXPECT_EQ(stats.Exit(), 1u);
    // The panel held the control device when the last device went, so the driver stayed loaded:
    // the device comes back for the fixture's own removal, which unloads it.
    PlugDefault();
}

}  // namespace
