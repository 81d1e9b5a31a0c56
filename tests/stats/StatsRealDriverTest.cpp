// The statistics panel on the real driver with the default simulated device: the tree and the
// driver information it reports, and the tree following an unplug and a replug.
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
    // again (the timer refreshes no page while the driver is closed).
    stats.Select("Statistics");
    stats.Select("Driver Info");
    EXPECT_EQ(DriverText(), CFormDrvInfo::kNoDriverText);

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

}  // namespace
