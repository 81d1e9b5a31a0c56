// The upgrade run: the confirmation, the device opened, the progress dialog polling the library
// every 200 ms on the 80 % scale until the final status, Close, and the end of the program; runs
// that do not start; a device that stays busy; no timer for the progress dialog; device changes
// during the run.
#include <algorithm>
#include <set>

#include "DownloadProgressDlg.h"
#include "RenderedPixels.h"
#include "UpgradeFixture.h"
#include "platform/gui/Controls.h"

using namespace fwupgradetest;

namespace {

const std::string kConfirmation =
    "QuelUsbFwUpgrade: You are about to upgrade the firmware of the selected device.\nAre you sure?";

struct Bar {
    int high;
    int position;
    bool operator==(const Bar&) const = default;
};

class UpgradeRunTest : public UpgradeFixture {
protected:
    // The device, the program with its device selected and `spec`'s file chosen.
    std::vector<uint8_t> Ready(const zldimage::Spec& spec)
    {
        PlugUpgradable();
        Start();
        std::vector<uint8_t> image = WriteImage(kImagePath, spec);
        OpenFile(kImagePath);
        EXPECT_TRUE(UpgradeEnabled());
        TakeBoxes();
        return image;
    }
    // Blocks that take the device a while, and a manifestation the status can be seen in.
    static devsim::DfuBehaviour Slow()
    {
        devsim::DfuBehaviour slow;
        slow.pollTimeoutMs = 100;
        slow.busyAnswers = 1;
        slow.manifestAnswers = 6;
        return slow;
    }
    // The user presses Upgrade; opening the device takes the bus a while.
    void ClickUpgrade()
    {
        user.Click(Dialog(), IDOK);
        Settle();
    }
    Bar ProgressBar() const
    {
        platform::gui::Window* bar = platform::gui::WindowStation::Current().Find(GetDlgItem(Progress(), IDC_PROGRESS_BAR));
        auto* state = dynamic_cast<platform::gui::ProgressControl*>(bar->control.get());
        return Bar{state->high, state->position};
    }
    // Lets the progress dialog poll until Close is enabled; every status text it showed.
    std::vector<std::string> WatchProgress()
    {
        std::vector<std::string> texts;
        for (int step = 0; step < kMaxPollSteps && Progress(); ++step) {
            const std::string text = Text(Progress(), IDC_PROGRESS_STATUS);
            if (texts.empty() || texts.back() != text)
                texts.push_back(text);
            if (text.find("bytes of") != std::string::npos) {
                unsigned bytes = 0, total = 0;
                std::sscanf(text.c_str(), "%u bytes of %u", &bytes, &total);
                EXPECT_EQ(ProgressBar(), (Bar{static_cast<int>(total), static_cast<int>(bytes * 80 / 100)})) << text;
            }
            if (IsWindowEnabled(GetDlgItem(Progress(), IDCANCEL)))
                return texts;
            machine.RunFor(platform::Milliseconds(DownloadProgressDlg::kPollMs));
        }
        ADD_FAILURE() << "the progress dialog never finished";
        return texts;
    }

    static constexpr int kMaxPollSteps = 2000;
};

// Both dialogs rendered by rsvg-convert as people see them: no menu bar below the title bar, and
// no scroll bar on a device list whose one row fits.
TEST_F(UpgradeRunTest, TheMainAndProgressDialogsAreDrawnWithoutMenuBarAndTheShortListWithoutScrollBar)
{
    if (const std::string missing = testsupport::PixelsUnavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    Ready(ImageSpec());
    testsupport::Pixels pixels;
    ASSERT_TRUE(testsupport::RenderPixels(Dialog(), &pixels));
    EXPECT_FALSE(testsupport::MenuBarDrawn(pixels));
    EXPECT_FALSE(testsupport::VerticalThumbDrawn(pixels, testsupport::PlaceIn(Dialog(), GetDlgItem(Dialog(), IDC_DEVICE_LIST))));

    user.AnswerNextMessageBox(IDYES);
    ClickUpgrade();
    ASSERT_NE(Progress(), nullptr);
    ASSERT_TRUE(testsupport::RenderPixels(Progress(), &pixels));
    EXPECT_FALSE(testsupport::MenuBarDrawn(pixels));
    EXPECT_EQ(pixels.At(static_cast<int>(pixels.Width()) - 4, platform::gui::Window::kCaptionHeight + 8), testsupport::kFace);
    EXPECT_EQ(WatchProgress().back(), "Download successfully finished.");
    user.Click(Progress(), IDCANCEL);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, *program), 0u);
}

TEST_F(UpgradeRunTest, AnsweredYesTheDeviceRunsTheNewImageAndTheProgramEnds)
{
    const std::vector<uint8_t> image = Ready(ImageSpec(48 * 1024));
    device->SetDfuBehaviour(Slow());
    const uint32_t startsBefore = device->ImageStarts();
    user.AnswerNextMessageBox(IDYES);
    ClickUpgrade();
    ASSERT_NE(Progress(), nullptr);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{kConfirmation});
    EXPECT_EQ(user.Prompts().back().style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Progress(), IDCANCEL)));

    const std::vector<std::string> texts = WatchProgress();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts.front(), "Preparing download ...");
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.find(" bytes of ") != std::string::npos; }),
              texts.end());
    EXPECT_EQ(texts.back(), "Download successfully finished.");
    EXPECT_EQ(texts[texts.size() - 2], "Starting downloaded firmware ...");
    EXPECT_EQ(ProgressBar(), (Bar{100, 100}));
    // Enter does not close it; Close does, and the program ends without an error.
    user.PressEnter(Progress());
    ASSERT_NE(Progress(), nullptr);
    user.Click(Progress(), IDCANCEL);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, *program), 0u);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(Dialog(), nullptr);
    machine.RunUntilIdle();
    EXPECT_FALSE(device->InDfuMode());
    EXPECT_EQ(device->ImageStarts(), startsBefore + 1);
    EXPECT_EQ(device->DownloadedImage(), image);
}

TEST_F(UpgradeRunTest, AnsweredNoOrEnterNothingStarts)
{
    Ready(ImageSpec());
    user.AnswerNextMessageBox(IDNO);
    ClickUpgrade();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{kConfirmation});
    // Enter takes the default button, No.
    ClickUpgrade();
    ASSERT_NE(user.OpenPrompt(), nullptr);
    user.PressEnter(user.OpenPrompt());
    Settle();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{kConfirmation}) << "the close that follows is not reported";
    EXPECT_EQ(Progress(), nullptr);
    EXPECT_FALSE(device->InDfuMode());
    EXPECT_NE(Dialog(), nullptr);
    EXPECT_TRUE(UpgradeEnabled());
    EXPECT_FALSE(platform::win32::HasEnded(*program));
}

// The verdict is the library's final status only: every byte sent is no success yet, and a device
// that does not start the image fails the run.
TEST_F(UpgradeRunTest, AFailedDownloadEndsWithTheLibrarysCodeAndNeverWithSuccess)
{
    struct Case {
        const char* what;
        devsim::DfuBehaviour behaviour;
        const char* text;
    };
    devsim::DfuBehaviour busy = Slow();
    busy.busyAnswers = devsim::kAlways;
    devsim::DfuBehaviour noStart = Slow();
    noStart.imageStarts = false;
    for (const Case& c : {Case{"busy past the budget", busy, "Download failed. Error code 0x1A."},
                          Case{"the new image does not start", noStart, "Download failed. Error code 0x1F."}}) {
        SCOPED_TRACE(c.what);
        Ready(ImageSpec(6000));
        device->SetDfuBehaviour(c.behaviour);
        user.AnswerNextMessageBox(IDYES);
        ClickUpgrade();
        const std::vector<std::string> texts = WatchProgress();
        EXPECT_EQ(texts.back(), c.text);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Download successfully finished."), 0);
        EXPECT_NE(ProgressBar(), (Bar{100, 100}));
        user.Click(Progress(), IDCANCEL);
        EXPECT_EQ(platform::win32::WaitForProgram(machine, *program), 0u);
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{kConfirmation}) << "the failure is told once, in the dialog";
        // A fresh device for the next case.
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
}

// A download that fails leaves the device in DFU mode, but where the next download can start: the
// user runs the program again and the upgrade goes through.
TEST_F(UpgradeRunTest, AfterAFailedDownloadTheProgramRunAgainUpgradesTheDevice)
{
    const std::vector<uint8_t> image = Ready(ImageSpec(6000));
    devsim::DfuBehaviour busy = Slow();
    busy.busyAnswers = devsim::kAlways;
    device->SetDfuBehaviour(busy);
    user.AnswerNextMessageBox(IDYES);
    ClickUpgrade();
    EXPECT_EQ(WatchProgress().back(), "Download failed. Error code 0x1A.");
    user.Click(Progress(), IDCANCEL);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, *program), 0u);
    machine.RunUntilIdle();
    ASSERT_TRUE(device->InDfuMode()) << "a failed download does not reset the device";

    // The device's hiccup is over; the user starts the program again.
    device->SetDfuBehaviour(Slow());
    const uint32_t startsBefore = device->ImageStarts();
    Start();
    ASSERT_EQ(Rows().size(), 1u) << "the device in DFU mode is listed";
    OpenFile(kImagePath);
    ASSERT_TRUE(UpgradeEnabled());
    TakeBoxes();
    user.AnswerNextMessageBox(IDYES);
    ClickUpgrade();
    const std::vector<std::string> texts = WatchProgress();
    EXPECT_EQ(texts.back(), "Download successfully finished.");
    user.Click(Progress(), IDCANCEL);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, *program), 0u);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{kConfirmation});
    machine.RunUntilIdle();
    EXPECT_FALSE(device->InDfuMode());
    EXPECT_EQ(device->ImageStarts(), startsBefore + 1);
    EXPECT_EQ(device->DownloadedImage(), image);
}

TEST_F(UpgradeRunTest, WithoutAFreeTimerTheRunDoesNotStartAndTheUserIsTold)
{
    Ready(ImageSpec());
    platform::gui::WindowStation::Current().FailTimerCreations(static_cast<int>(DownloadProgressDlg::kLastTimerId) + 8);
    user.AnswerNextMessageBox(IDYES);
    user.AnswerNextMessageBox(IDOK);
    ClickUpgrade();
    Settle();
    platform::gui::WindowStation::Current().FailTimerCreations(0);
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{kConfirmation, "QuelUsbFwUpgrade: The download cannot be watched: no "
                                                                      "timer is available. The download was not started."}));
    EXPECT_EQ(Progress(), nullptr);
    EXPECT_FALSE(device->InDfuMode());
    EXPECT_TRUE(device->DownloadedImage().empty());
    EXPECT_NE(Dialog(), nullptr);

    // Timers taken by others: the next free id serves.
    platform::gui::WindowStation::Current().FailTimerCreations(2);
    user.AnswerNextMessageBox(IDYES);
    ClickUpgrade();
    EXPECT_EQ(WatchProgress().back(), "Download successfully finished.");
    user.Click(Progress(), IDCANCEL);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, *program), 0u);
}

TEST_F(UpgradeRunTest, ADeviceChangeDuringTheConfirmationWaitsForTheAnswer)
{
    Ready(ImageSpec());
    ClickUpgrade();
    ASSERT_NE(user.OpenPrompt(), nullptr);
    controller->Unplug(*port);
    port = nullptr;
    Settle();
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"4660 / 0001", "QM-2024-0042"}}));
    user.AnswerOpenPrompt(IDNO);
    Settle();
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"--- no devices available ---", ""}}));
    EXPECT_FALSE(UpgradeEnabled());

    // An Upgrade that comes after the selection went is refused with the hint to start again.
    PlugUpgradable();
    Settle();
    user.ClearListSelection(Dialog(), IDC_DEVICE_LIST);
    TakeBoxes();
    user.AnswerNextMessageBox(IDYES);
    user.AnswerNextMessageBox(IDOK);
    PostMessageA(Dialog(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    Settle();
    EXPECT_EQ(TakeBoxes(), (std::vector<std::string>{kConfirmation,
                                                      "QuelUsbFwUpgrade: Probably the device list changed while the download "
                                                      "has been started. Please start download again."}));
    EXPECT_FALSE(device->InDfuMode());
}

// After a file that could not be read, the run downloads the file the dialog shows.
TEST_F(UpgradeRunTest, TheRunDownloadsTheFileShown)
{
    const std::vector<uint8_t> image = Ready(ImageSpec(1500));
    user.AnswerNextMessageBox(IDOK);
    OpenFile("C:\\Firmware\\missing.zld");
    user.AnswerNextMessageBox(IDYES);
    ClickUpgrade();
    EXPECT_EQ(WatchProgress().back(), "Download successfully finished.");
    user.Click(Progress(), IDCANCEL);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, *program), 0u);
    machine.RunUntilIdle();
    EXPECT_EQ(device->DownloadedImage(), image);
}

}  // namespace
