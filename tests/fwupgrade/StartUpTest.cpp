// Start-up: the firmware library's API version, the single instance with its hand-over, the
// 32-bit program on a 64-bit system.
#include "UpgradeFixture.h"
#include "platform/win32/System.h"
#include "platform/machine/ModuleRegistry.h"

using namespace fwupgradetest;

namespace {

using StartUpTest = UpgradeFixture;

uint32_t WINAPI NextMajorApiVersion() { return 0x00020001; }

// A library of the next major API version in the place of the real one, for one test.
class NextMajorLibrary {
public:
    NextMajorLibrary() : name_(platform::ImageName("quel_usb_fwdl")), real_(*platform::ModuleRegistry::Find(name_))
    {
        platform::ModuleImage next = real_;
        next.exports["ZELUFWDL_GetApiVersion"] = reinterpret_cast<void*>(&NextMajorApiVersion);
        platform::ModuleRegistry::Add(next);
    }
    ~NextMajorLibrary() { platform::ModuleRegistry::Add(real_); }

private:
    std::string name_;
    platform::ModuleImage real_;
};

TEST_F(StartUpTest, ALibraryOfAnotherMajorApiVersionIsRefused)
{
    PlugUpgradable();
    NextMajorLibrary next;
    user.AnswerNextMessageBox(IDOK);
    platform::Process& process = Start();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"QuelUsbFwUpgrade: The used Firmware Download DLL has not the expected API version."});
    EXPECT_TRUE(platform::win32::HasEnded(process));
    EXPECT_EQ(Dialog(), nullptr);
}

TEST_F(StartUpTest, ASecondStartBringsTheFirstWindowToTheFrontAndEnds)
{
    PlugUpgradable();
    platform::Process& first = Start();
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_MINIMIZE);
    SetForegroundWindow(nullptr);
    platform::Process& second = platform::win32::StartProgram(machine, fwupgrade::kImageName, "", &QuelUsbFwUpgradeMain);
    Settle();
    EXPECT_TRUE(platform::win32::HasEnded(second));
    EXPECT_EQ(platform::win32::WaitForProgram(machine, second), 0u);
    EXPECT_FALSE(IsIconic(dialog));
    EXPECT_EQ(GetForegroundWindow(), dialog);
    EXPECT_FALSE(platform::win32::HasEnded(first));
    EXPECT_TRUE(TakeBoxes().empty());

    // An open About box of the first is what comes to the front.
    PostMessageA(dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    machine.RunUntilIdle();
    HWND about = FindWindowA(nullptr, "About");
    ASSERT_NE(about, nullptr);
    SetForegroundWindow(dialog);
    platform::Process& third = platform::win32::StartProgram(machine, fwupgrade::kImageName, "", &QuelUsbFwUpgradeMain);
    Settle();
    EXPECT_TRUE(platform::win32::HasEnded(third));
    EXPECT_EQ(GetForegroundWindow(), about);
    user.Click(about, IDOK);
}

TEST_F(StartUpTest, TheThirtyTwoBitProgramRefusesToRunOnASixtyFourBitSystem)
{
    PlugUpgradable();
    platform::win32::SetSystemArchitecture(machine, true);
    if constexpr (sizeof(void*) == 4) {
        user.AnswerNextMessageBox(IDOK);
        platform::Process& process = Start();
        ASSERT_EQ(user.Prompts().size(), 1u);
        EXPECT_EQ(user.Prompts()[0].owner, nullptr);
        EXPECT_EQ(user.Prompts()[0].style & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(TakeBoxes(),
                  std::vector<std::string>{"Quellmar USB Firmware Upgrade: Please run the 64 bit version of this application."});
        EXPECT_TRUE(platform::win32::HasEnded(process));
        EXPECT_EQ(Dialog(), nullptr);
        // On a 32-bit system it runs.
        platform::win32::SetSystemArchitecture(machine, false);
    }
    Start();
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_NE(Dialog(), nullptr);
}

// The query is looked up at run time; a system without it skips the check.
TEST_F(StartUpTest, WithoutTheSixtyFourBitQueryTheCheckIsSkipped)
{
    PlugUpgradable();
    platform::win32::SetSystemArchitecture(machine, true);
    platform::win32::HideLibraryExport(machine, "kernel32", "IsWow64Process");
    Start();
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_NE(Dialog(), nullptr);
}

}  // namespace
