// The control panel as an ASIO host opens it: the host finds the ASIO driver through the registry,
// and the driver's controlPanel starts the panel installed beside it, on its Settings page.
#include "AsioHost.h"
#include "CplProgram.h"
#include "platform/win32/Drive.h"
#include "usb/UsbAudioDeviceTest.h"

using namespace cpltest;

namespace {

const std::string kInstallFolder = "C:\\Program Files\\Quellmar\\USB\\";

class AsioControlPanelTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        idleAfterPlug = false;
    }

    CplProgram cpl{machine};
};

TEST_F(AsioControlPanelTest, TheHostsControlPanelCallStartsThePanelOnItsSettingsPage)
{
    PlugDefault();
    machine.RunUntilIdle();
    platform::Process& studio = machine.CreateProcess("Studio.exe");
    studio.GetProgram().modulePath = "C:\\Program Files\\Studio\\Studio.exe";
    machine.RunInProcess(studio, "host", [&] {
        ASSERT_EQ(asiohost::AsioHost::RegisterLibrary(kInstallFolder + platform::ImageName("quel_usb_asio") + ".dll"),
                  S_OK);
        asiohost::AsioHost host(asiohost::AsioHost::LoadDriver());
        ASSERT_NE(host.Driver(), nullptr);
        EXPECT_EQ(host.Driver()->controlPanel(), ASE_OK);
    });
    cpl.Settle();

    ASSERT_NE(cpl.Frame(), nullptr);
    DWORD panelId = 0;
    GetWindowThreadProcessId(cpl.Frame(), &panelId);
    platform::Process* panel = machine.FindProcess(panelId);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel, &studio);
    EXPECT_EQ(panel->GetProgram().commandLine, "\"c:\\program files\\quellmar\\usb\\quel_usb_cpl.exe\" -asio");
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_SETTINGS);
    EXPECT_EQ(cpl.Pane(0), "Settings");
    EXPECT_EQ(cpl.Quit(*panel), 0u);
}

}  // namespace
