// The control panel on the real driver with the default simulated device: the device count, and
// the pages emptied by an unplug and refreshed by the next plug.
#include "RealDriverCplTest.h"

using namespace cpltest;

namespace {

class RealDriverTest : public RealDriverCplTest {};

TEST_F(RealDriverTest, TheDevicesPageCountsTheStartedDevice)
{
    PlugDefault();
    machine.RunUntilIdle();
    platform::Process& a = cpl.Start("");
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_DEVICES);
    EXPECT_EQ(cpl.Pane(0), "Devices");
    EXPECT_EQ(cpl.Pane(1), "1 Device(s) connected.");
    EXPECT_EQ(cpl.Quit(a), 0u);
}

// The panel's notificator keeps its handle on the control device across the removal of the last
// device: the driver stays loaded for it, and the re-open that the removal broadcast causes reaches
// a control device that answers.
TEST_F(RealDriverTest, TheDevicesPageEmptiesWhenTheDeviceIsUnpluggedAndCountsItAgainWhenItIsBack)
{
    PlugDefault();
    machine.RunUntilIdle();
    platform::Process& a = cpl.Start("");
    EXPECT_EQ(cpl.Pane(1), "1 Device(s) connected.");

    controller->Unplug(*port);
    port = nullptr;
    cpl.Settle();
    EXPECT_EQ(cpl.Pane(1), "0 Device(s) connected.");
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_DEVICES);

    PlugDefault();
    cpl.Settle();
    EXPECT_EQ(cpl.Pane(1), "1 Device(s) connected.");

    EXPECT_EQ(cpl.Quit(a), 0u);
}

TEST_F(RealDriverTest, WithoutADriverThePagesAreEmptyUntilTheFirstDeviceArrives)
{
    platform::Process& a = cpl.Start("-asio");
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_SETTINGS);
    EXPECT_EQ(cpl.Pane(1), "0 Device(s) connected.");
    PlugDefault();
    cpl.Settle();
    EXPECT_EQ(cpl.Pane(1), "1 Device(s) connected.");
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_SETTINGS);
    EXPECT_EQ(cpl.Quit(a), 0u);
}

}  // namespace
