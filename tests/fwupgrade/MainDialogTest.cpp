// The main dialog: the device list with its placeholder and its refresh on device changes, the
// firmware file's details and the errors of a file that cannot be read, the log file in the
// temporary folder, the About box.
#include "UpgradeFixture.h"
#include "platform/gui/Rendering.h"

using namespace fwupgradetest;

namespace {

using MainDialogTest = UpgradeFixture;

const std::string kTempLog = "C:\\Windows\\Temp\\QuelUsbFwUpgrade.log";

TEST_F(MainDialogTest, OneDeviceIsListedByDecimalIdsWithItsSerialNumberAndSelected)
{
    PlugUpgradable();
    Start();
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_TRUE(IsWindowVisible(Dialog()));
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"4660 / 0001", "QM-2024-0042"}}));
    EXPECT_EQ(SelectedRow(), 0);
    // Without a file there is nothing to upgrade; a valid file enables it at once.
    EXPECT_FALSE(UpgradeEnabled());
    WriteImage(kImagePath, ImageSpec());
    OpenFile(kImagePath);
    EXPECT_TRUE(UpgradeEnabled());
    EXPECT_TRUE(TakeBoxes().empty());
    // The log goes to the temporary folder under the program's name.
    EXPECT_TRUE(drivefiles::Exists(kTempLog));
    const std::string drawn = platform::gui::RenderText(Dialog());
    EXPECT_NE(drawn.find("4660 / 0001"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("columns \"Vendor/Product ID\":380 \"Serial Number\":240\n"), std::string::npos) << drawn;
}

TEST_F(MainDialogTest, WithoutDevicesThePlaceholderShowsAndUpgradeStaysDisabled)
{
    Start();
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"--- no devices available ---", ""}}));
    WriteImage(kImagePath, ImageSpec());
    OpenFile(kImagePath);
    EXPECT_EQ(Text(Dialog(), IDC_FILE_PATH), kImagePath);
    EXPECT_FALSE(UpgradeEnabled());
    // Selecting the placeholder does not make it a device.
    user.SelectListRow(Dialog(), IDC_DEVICE_LIST, 0);
    EXPECT_FALSE(UpgradeEnabled());
}

TEST_F(MainDialogTest, TheListFollowsDevicesArrivingAndLeaving)
{
    Start();
    ASSERT_EQ(Rows().size(), 1u);
    WriteImage(kImagePath, ImageSpec());
    OpenFile(kImagePath);
    PlugUpgradable();
    Settle();
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"4660 / 0001", "QM-2024-0042"}}));
    EXPECT_TRUE(UpgradeEnabled());
    controller->Unplug(*port);
    port = nullptr;
    Settle();
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"--- no devices available ---", ""}}));
    EXPECT_FALSE(UpgradeEnabled());
}

TEST_F(MainDialogTest, TheFileDetailsShowAsTheUserReadsThem)
{
    PlugUpgradable();
    Start();
    zldimage::Spec spec = ImageSpec();
    spec.modelId = 0xA1B2C3D4;
    WriteImage(kImagePath, spec);
    OpenFile(kImagePath);
    HWND dialog = Dialog();
    EXPECT_EQ(Text(dialog, IDC_FILE_PATH), kImagePath);
    EXPECT_EQ(Text(dialog, IDC_VENDOR_ID), "123456");
    EXPECT_EQ(Text(dialog, IDC_DATE_TIME), "2024/01/15  10:20:30");
    EXPECT_EQ(Text(dialog, IDC_MODEL_ID), "0xA1B2C3D4");
    EXPECT_EQ(Text(dialog, IDC_HW_ID), "0x00000003");
    EXPECT_EQ(Text(dialog, IDC_SOFTWARE_VERSION), "0x00060014");
    EXPECT_EQ(Text(dialog, IDC_INFO_TEXT), "Quellmar firmware 6.20");

    // An empty time keeps the two blanks after the date.
    spec.time = "";
    WriteImage("C:\\Firmware\\notime.zld", spec);
    OpenFile("C:\\Firmware\\notime.zld");
    EXPECT_EQ(Text(dialog, IDC_DATE_TIME), "2024/01/15  ");
}

TEST_F(MainDialogTest, AFileThatCannotBeReadIsReportedAndTheShownFileStays)
{
    PlugUpgradable();
    Start();
    HWND dialog = Dialog();
    WriteImage(kImagePath, ImageSpec());
    OpenFile(kImagePath);
    ASSERT_TRUE(UpgradeEnabled());

    zldimage::Spec unsealed = ImageSpec();
    unsealed.suffix = false;
    std::vector<uint8_t> broken = zldimage::Build(unsealed);
    broken[45] ^= 0x01;  // the header CRC; the DFU suffix still matches the file
    zldimage::AppendSuffix(broken, unsealed.suffixVendor, unsealed.suffixProduct);
    drivefiles::WriteFile("C:\\Firmware\\broken.zld", std::string(broken.begin(), broken.end()));
    zldimage::Spec unknown = ImageSpec();
    unknown.fileVersion = 2;
    WriteImage("C:\\Firmware\\version2.zld", unknown);
    struct Case {
        const char* path;
        const char* box;
    };
    for (const Case c : {Case{"C:\\Firmware\\broken.zld", "Error 0x06: The selected file is not a valid firmware!"},
                         Case{"C:\\Firmware\\version2.zld", "Error 0x05: The selected file is not a valid firmware!"},
                         Case{"C:\\Firmware\\missing.zld", "Error 0x03: Unable to open firmware file!"}}) {
        SCOPED_TRACE(c.path);
        TakeBoxes();
        user.AnswerNextMessageBox(IDOK);
        OpenFile(c.path);
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{c.box});
        EXPECT_EQ(Text(dialog, IDC_FILE_PATH), kImagePath);
        EXPECT_EQ(Text(dialog, IDC_DATE_TIME), "2024/01/15  10:20:30");
        EXPECT_EQ(Text(dialog, IDC_INFO_TEXT), "Quellmar firmware 6.20");
        EXPECT_TRUE(UpgradeEnabled());
    }
}

// A file that fails first must not enable Upgrade for a file nobody sees in the path field.
TEST_F(MainDialogTest, AFailedFirstFileLeavesNothingToUpgrade)
{
    PlugUpgradable();
    Start();
    user.AnswerNextMessageBox(IDOK);
    OpenFile("C:\\Firmware\\missing.zld");
    EXPECT_EQ(Text(Dialog(), IDC_FILE_PATH), "");
    EXPECT_FALSE(UpgradeEnabled());
}

TEST_F(MainDialogTest, ATemporaryFolderTooLongForItsBufferGivesALoggingErrorAndTheProgramGoesOn)
{
    PlugUpgradable();
    // 259 characters with the final backslash.
    const std::string folder = "C:\\" + std::string(255, 't') + "\\";
    ASSERT_EQ(folder.size(), 259u);
    Registry().SetString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Session Manager\\Environment", u"TEMP",
                         std::u16string(folder.begin(), folder.end()));
    user.AnswerNextMessageBox(IDOK);
    Start();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Error 0x17: An error is occurred!"});
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_FALSE(drivefiles::Exists(kTempLog));
}

TEST_F(MainDialogTest, TheSystemMenuShowsTheAboutBox)
{
    Start();
    PostMessageA(Dialog(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    machine.RunUntilIdle();
    HWND about = FindWindowA(nullptr, "About");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(Text(about, IDC_ABOUT_TEXT),
              "Quellmar USB Firmware Upgrade\n\nVersion 6.17.0\n\nCopyright (C) Quellmar. All rights reserved.");
    user.Click(about, IDOK);
    EXPECT_FALSE(IsWindow(about));
    // Exit ends the program.
    user.Click(Dialog(), IDCANCEL);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, *program), 0u);
}

// Minimised, the dialog shows the program icon in the middle of its client area and drags it.
TEST_F(MainDialogTest, MinimisedTheDialogDrawsAndDragsTheProgramIcon)
{
    Start();
    EXPECT_EQ(platform::gui::RenderText(Dialog()).find("draws-icon"), std::string::npos);
    PostMessageA(Dialog(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    machine.RunUntilIdle();
    ASSERT_TRUE(IsIconic(Dialog()));
    RECT client{};
    GetClientRect(Dialog(), &client);
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    const std::string drawn = platform::gui::RenderText(Dialog());
    EXPECT_NE(drawn.find("minimized draws-icon \"U\" at " + std::to_string(x) + "," + std::to_string(y)), std::string::npos)
        << drawn;

    const auto dragged = reinterpret_cast<HICON>(SendMessageA(Dialog(), WM_QUERYDRAGICON, 0, 0));
    const platform::gui::IconData* icon = platform::gui::WindowStation::Current().Icon(dragged);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->picture.id, IDR_MAINFRAME);

    // Restored, the dialog is drawn as itself again.
    PostMessageA(Dialog(), WM_SYSCOMMAND, SC_RESTORE, 0);
    machine.RunUntilIdle();
    EXPECT_FALSE(IsIconic(Dialog()));
    EXPECT_EQ(platform::gui::RenderText(Dialog()).find("draws-icon"), std::string::npos);
}

}  // namespace
