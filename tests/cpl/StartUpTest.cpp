// Start-up, the single instance and the hand-over, the frame and the tray icon, on the
// scriptable control device.
#include "ScriptedCplTest.h"
#include "platform/gui/Rendering.h"
#include "platform/gui/WindowStation.h"

using namespace cpltest;

namespace {

using StartUpTest = ScriptedCplTest;

TEST_F(StartUpTest, WithoutOptionsTheFrameShowsTheDevicesPageAndTheDeviceCount)
{
    platform::Process& a = cpl.Start("");
    HWND frame = cpl.Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_DEVICES);
    EXPECT_EQ(cpl.Pane(0), "Devices");
    EXPECT_EQ(cpl.Pane(1), "1 Device(s) connected.");
    ASSERT_EQ(cpl.TrayIcons(), 1u);
    EXPECT_EQ(platform::gui::WindowStation::Current().trayIcons[0].tip, cpl::kWindowTitle);
    // A fixed frame that fits the form and its status bar.
    EXPECT_EQ(platform::gui::WindowStation::Current().Find(frame)->style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);
    RECT client;
    GetClientRect(frame, &client);
    EXPECT_EQ(client.right, 664);
    EXPECT_EQ(client.bottom, 302 + CStatusBar::kHeight);
    const std::string drawn = platform::gui::RenderText(frame);
    for (const char* item : {"item \"Devices\" image=1 selected\n", "item \"Input Channels\" image=3\n",
                             "item \"Output Channels\" image=3\n", "item \"Synchronisation\" image=5\n",
                             "item \"Settings\" image=2\n", "item \"Streams\" image=4\n"})
        EXPECT_NE(drawn.find(item), std::string::npos) << item << drawn;

    EXPECT_EQ(cpl.Quit(a), 0u);
    EXPECT_EQ(cpl.TrayIcons(), 0u);
    EXPECT_EQ(cpl.Frame(), nullptr);
}

}  // namespace

namespace {

TEST_F(StartUpTest, ASecondInstanceHandsOverToTheRunningOneAndEnds)
{
    platform::Process& a = cpl.Start("");
    HWND frame = cpl.Frame();
    ASSERT_NE(frame, nullptr);
    // Hidden, the frame comes back on a second start without options.
    cpl.user.CloseBySystemMenu(frame);
    ASSERT_FALSE(IsWindowVisible(frame));
    EXPECT_EQ(cpl.RunHandOver(""), 0u);
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_DEVICES);

    // "-hide", alone or with "-asio", changes nothing.
    cpl.user.CloseBySystemMenu(frame);
    for (const char* arguments : {"-hide", "-asio -HIDE"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(cpl.RunHandOver(arguments), 0u);
        EXPECT_FALSE(IsWindowVisible(frame));
        EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_DEVICES);
    }

    // "-Asio" brings the Settings page to the front.
    EXPECT_EQ(cpl.RunHandOver("-Asio"), 0u);
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(GetForegroundWindow(), frame);
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_SETTINGS);
    EXPECT_EQ(cpl.Pane(0), "Settings");
    EXPECT_FALSE(platform::win32::HasEnded(a));

    // "-exit" wins over the other options and makes the running instance quit.
    platform::Process& exit = cpl.Start("-EXIT -asio");
    EXPECT_EQ(platform::win32::WaitForProgram(machine, exit), 0u);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, a), 0u);
    EXPECT_EQ(cpl.Frame(), nullptr);
    EXPECT_EQ(cpl.TrayIcons(), 0u);
}

TEST_F(StartUpTest, ASecondStartBringsAnOpenDialogOfTheFirstToTheFront)
{
    platform::Process& a = cpl.Start("");
    HWND frame = cpl.Frame();
    // The About box stays open (modal) in the first instance.
    PostMessageA(frame, WM_COMMAND, ID_APP_ABOUT, 0);
    machine.RunUntilIdle();
    HWND about = FindWindowA(nullptr, "About Control Panel");
    ASSERT_NE(about, nullptr);
    SetForegroundWindow(frame);
    EXPECT_EQ(cpl.RunHandOver(""), 0u);
    EXPECT_EQ(GetForegroundWindow(), about);
    PostMessageA(about, WM_COMMAND, IDOK, 0);
    machine.RunUntilIdle();
    EXPECT_FALSE(IsWindow(about));
    EXPECT_EQ(cpl.Quit(a), 0u);
}

TEST_F(StartUpTest, ExitWithoutARunningInstanceEndsSilentlyAndCreatesNothing)
{
    platform::Process& exit = cpl.Start("-exit");
    EXPECT_EQ(platform::win32::WaitForProgram(machine, exit), 0u);
    EXPECT_EQ(Scripted().opens, 0);
    // No mutex was left behind: the next start is the first instance.
    platform::Process& a = cpl.Start("");
    EXPECT_NE(cpl.Frame(), nullptr);
    EXPECT_EQ(cpl.Quit(a), 0u);
}

TEST_F(StartUpTest, HiddenStartShowsOnlyTheTrayIconUntilALeftClick)
{
    platform::Process& a = cpl.Start("-hide");
    HWND frame = cpl.Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(IsWindowVisible(frame));
    ASSERT_EQ(cpl.TrayIcons(), 1u);

    // A callback naming another icon, and button-up messages, do nothing.
    PostMessageA(frame, cpl::WM_TRAY_CALLBACK, cpl::kTrayIconId + 1, WM_LBUTTONDOWN);
    machine.RunUntilIdle();
    cpl.user.TrayEvent(frame, cpl::kTrayIconId, WM_LBUTTONUP);
    EXPECT_FALSE(IsWindowVisible(frame));
    cpl.user.TrayEvent(frame, cpl::kTrayIconId, WM_LBUTTONDOWN);
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(GetForegroundWindow(), frame);
    // Laid out while hidden, the status bar still stands below the form.
    EXPECT_EQ(platform::gui::WindowStation::Current().Find(GetDlgItem(frame, AFX_IDW_STATUS_BAR))->rect.top, 302);

    // The close box and File/Close only hide it.
    cpl.user.CloseBySystemMenu(frame);
    EXPECT_FALSE(IsWindowVisible(frame));
    cpl.user.TrayEvent(frame, cpl::kTrayIconId, WM_LBUTTONDBLCLK);
    PostMessageA(frame, WM_COMMAND, ID_HIDE_APPLICATION, 0);
    machine.RunUntilIdle();
    EXPECT_FALSE(IsWindowVisible(frame));
    EXPECT_FALSE(platform::win32::HasEnded(a));

    // The tray menu's Quit ends it.
    cpl.user.PickNextMenuItem(ID_TRAY_QUIT);
    cpl.user.TrayEvent(frame, cpl::kTrayIconId, WM_RBUTTONDOWN);
    EXPECT_EQ(cpl.user.Prompts().back().text, "&Open|&Quit");
    EXPECT_EQ(platform::win32::WaitForProgram(machine, a), 0u);
    EXPECT_EQ(cpl.TrayIcons(), 0u);
}

TEST_F(StartUpTest, AsioStartOpensOnTheSettingsPage)
{
    platform::Process& a = cpl.Start("-asio");
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_SETTINGS);
    EXPECT_EQ(cpl.Pane(0), "Settings");
    EXPECT_EQ(cpl.Quit(a), 0u);
}

TEST_F(StartUpTest, TheAboutBoxShowsTheDriverVersionsOrOnlyTheProgramsWithoutADriver)
{
    Scripted().info.Flags = ZEL_USB_DRIVER_FLAG_DEBUG_BUILD;
    platform::Process& a = cpl.Start("");
    PostMessageA(cpl.Frame(), WM_COMMAND, ID_APP_ABOUT, 0);
    machine.RunUntilIdle();
    HWND about = FindWindowA(nullptr, "About Control Panel");
    ASSERT_NE(about, nullptr);
    char text[512] = "";
    GetDlgItemTextA(about, IDC_ABOUT_TEXT, text, sizeof(text));
    EXPECT_EQ(std::string(text).rfind("Quellmar USB Driver Control Panel: V 1.01\n\n - Driver Interface Version 3.0\n\n"
                                      " - Driver Version 6.19.1234\n\n",
                                      0),
              0u)
        << text;
    // The program's icon beside the text.
    const auto* icon = platform::gui::WindowStation::Current().Icon(
        reinterpret_cast<HICON>(SendDlgItemMessageA(about, IDC_ABOUT_ICON, STM_GETICON, 0, 0)));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->picture.id, IDR_MAINFRAME);
    PostMessageA(about, WM_COMMAND, IDOK, 0);
    machine.RunUntilIdle();

    // The driver refuses its information: the short text.
    Scripted().failCode[IOCTL_ZEL_USB_GET_DRIVER_INFO] = ZEL_USB_STATUS_FAILURE;
    PostMessageA(cpl.Frame(), WM_COMMAND, ID_APP_ABOUT, 0);
    machine.RunUntilIdle();
    about = FindWindowA(nullptr, "About Control Panel");
    ASSERT_NE(about, nullptr);
    GetDlgItemTextA(about, IDC_ABOUT_TEXT, text, sizeof(text));
    EXPECT_EQ(std::string(text).rfind("Quellmar USB Driver Control Panel: V 1.01\n\n\n", 0), 0u);
    PostMessageA(about, WM_COMMAND, IDOK, 0);
    machine.RunUntilIdle();
    EXPECT_EQ(cpl.Quit(a), 0u);
}

}  // namespace
