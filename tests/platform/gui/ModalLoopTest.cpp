// Nested loops: a message box, the file dialog and a pop-up menu run their own loop, which still
// delivers posted messages and timers, record what they showed and take the user's answer.
#include "TestDialog.h"
#include "commdlg.h"
#include "platform/gui/Rendering.h"
#include "platform/win32/Programs.h"

using namespace guitest;
using platform::Milliseconds;

namespace {

// The tests show a modal box, file dialog or menu and check what its inner loop did. AskProgram
// runs as a program on the machine while the test advances time and presses keys; OpenFile and
// TrackPopupMenu are called from the test body itself, so their answers must be queued on the
// scripted user before the call. Afterwards user.Prompts() tells what was shown and Log() what the
// recording windows received.
int AskProgram()
{
    HWND host = CreateRecordingWindow("Modal Host", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Nothing in this function pumps messages, so the message waits in the queue until the box's
    // own loop delivers it.
    PostMessageA(host, WM_APP + 1, 0, 0);
    // Without a callback the timer arrives as WM_TIMER at host. A failure ends the program with -1
    // before a box is shown.
    if (!SetTimer(host, 1, 200, nullptr))
        return -1;
    int answer = MessageBoxA(host, "You are about to upgrade.\nAre you sure?", "Quellmar",
                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    KillTimer(host, 1);
    return answer;
}

class ModalLoopTest : public GuiTest {
protected:
    platform::gui::ScriptedUser user{machine};
};

TEST_F(ModalLoopTest, MessageBoxDeliversPostedMessagesAndTimersUntilTheUserAnswers)
{
    platform::Process& program = platform::win32::StartProgram(machine, "asker", "", AskProgram);
    // Long enough for the ticks at 200 and 400 ms, too short for the one at 600. Nobody has
    // answered, so the box is still open.
    machine.RunFor(Milliseconds(500));
    HWND host = FindWindowA(nullptr, "Modal Host");
    ASSERT_NE(host, nullptr);
    ASSERT_NE(user.OpenPrompt(), nullptr);
    EXPECT_FALSE(IsWindowEnabled(host));  // the owner waits for the box

    std::vector<platform::Time> ticks;
    bool appDuringBox = false;
    // Arrival alone would not prove the point: promptOpen tells that the box's loop did the
    // delivery.
    for (auto& r : Log()) {
        appDuringBox = appDuringBox || (r.message == WM_APP + 1 && r.promptOpen);
        if (r.message == WM_TIMER && r.promptOpen)
            ticks.push_back(r.at);
    }
    EXPECT_TRUE(appDuringBox);
    EXPECT_EQ(ticks, (std::vector<platform::Time>{Milliseconds(200), Milliseconds(400)}));

    ASSERT_EQ(user.Prompts().size(), 1u);
    const platform::gui::Prompt& shown = user.Prompts()[0];
    EXPECT_EQ(shown.owner, host);
    EXPECT_EQ(shown.caption, "Quellmar");
    EXPECT_EQ(shown.text, "You are about to upgrade.\nAre you sure?");
    EXPECT_EQ(shown.style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    // Buttons 6 and 7 are IDYES and IDNO; MB_DEFBUTTON2 moves the default to the second, No.
    EXPECT_EQ(platform::gui::RenderText(user.OpenPrompt()),
              "dialog \"Quellmar\" size=320x164\n"
              "  static -1 \"question\"\n"
              "  static 65535 \"You are about to upgrade.\\nAre you sure?\"\n"
              "  button 6 \"&Yes\"\n"
              "  button 7 \"&No\" default\n");

    // Enter takes the default button, No; Esc would do nothing in a box without Cancel.
    user.PressEscape(user.OpenPrompt());
    ASSERT_NE(user.OpenPrompt(), nullptr);
    user.PressEnter(user.OpenPrompt());
    // The exit code is AskProgram's return value, which is MessageBoxA's answer.
    EXPECT_EQ(platform::win32::WaitForProgram(machine, program), static_cast<uint32_t>(IDNO));
}

TEST_F(ModalLoopTest, AReadyAnswerIsTakenOnceThePostedMessagesAreHandled)
{
    // Queued before the program starts, so the box finds its answer waiting when it opens.
    user.AnswerNextMessageBox(IDYES);
    platform::Process& program = platform::win32::StartProgram(machine, "asker", "", AskProgram);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, program), static_cast<uint32_t>(IDYES));
    EXPECT_EQ(MessagesOf(nullptr, 0, 0).size(), 0u);
    bool appDuringBox = false;
    // The posted message was in the queue before the box opened, so it must be delivered ahead of
    // the ready answer.
    for (auto& r : Log())
        appDuringBox = appDuringBox || (r.message == WM_APP + 1 && r.promptOpen);
    EXPECT_TRUE(appDuringBox);
    EXPECT_EQ(user.Prompts().size(), 1u);
    EXPECT_EQ(machine.Now(), 0);  // no time passed: the box was answered at once
}

TEST_F(ModalLoopTest, FailedTimerCreationReachesTheProgram)
{
    // Must come before the start, because AskProgram calls SetTimer right away.
    Station().FailTimerCreations(1);
    platform::Process& program = platform::win32::StartProgram(machine, "asker", "", AskProgram);
    // Exit codes are unsigned, so -1 comes back as 0xFFFFFFFF.
    EXPECT_EQ(platform::win32::WaitForProgram(machine, program), static_cast<uint32_t>(-1));
    EXPECT_TRUE(user.Prompts().empty());
}

// Holds values rather than pointers, since the path buffer and OPENFILENAMEA end with OpenFile.
struct FileResult {
    BOOL confirmed;
    std::string path;
    WORD offset;
    WORD extension;
    // Tells a cancel, which leaves 0, from a failure; confirmed is FALSE for both.
    DWORD error;
};

// Tells the dialog that the path buffer holds room characters. It may not exceed the 260 of path;
// a small value provokes the error for a short buffer.
FileResult OpenFile(HWND owner, DWORD room)
{
    // Must start as a string, because the dialog reads it as the initial file name.
    char path[260] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    // Pairs of label and pattern, each ended by a zero, with one more zero to end the list.
    ofn.lpstrFilter = "Firmware image (*.zld)\0*.zld\0\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = room;
    ofn.lpstrDefExt = "zld";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_LONGNAMES;
    BOOL confirmed = GetOpenFileNameA(&ofn);
    return FileResult{confirmed, path, ofn.nFileOffset, ofn.nFileExtension, CommDlgExtendedError()};
}

TEST_F(ModalLoopTest, FileDialogTakesAPathOrACancelAndRecordsWhatItShowed)
{
    HWND owner = CreateRecordingWindow("Owner", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    user.AnswerNextFileDialog("C:\\firmware\\quel_6_17.zld");
    FileResult chosen = OpenFile(owner, 260);
    EXPECT_TRUE(chosen.confirmed);
    EXPECT_EQ(chosen.path, "C:\\firmware\\quel_6_17.zld");
    // Offsets count from the start of the path: "C:\firmware\" takes 0 to 11, so the name starts
    // at 12; its dot is at 21 and the extension starts at 22.
    EXPECT_EQ(chosen.offset, 12);
    EXPECT_EQ(chosen.extension, 22);
    ASSERT_EQ(user.Prompts().size(), 1u);
    EXPECT_EQ(user.Prompts()[0].text, "Firmware image (*.zld)|*.zld|");
    EXPECT_EQ(user.Prompts()[0].defaultExtension, "zld");
    EXPECT_EQ(user.Prompts()[0].owner, owner);

    user.CancelNextFileDialog();
    FileResult cancelled = OpenFile(owner, 260);
    EXPECT_FALSE(cancelled.confirmed);
    EXPECT_EQ(cancelled.error, 0u);

    user.AnswerNextFileDialog("C:\\a-rather-long-folder\\image.zld");
    // The path has 33 characters and its zero, far more than 10.
    FileResult cut = OpenFile(owner, 10);
    EXPECT_FALSE(cut.confirmed);
    EXPECT_EQ(cut.error, static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ModalLoopTest, PopupMenuPostsThePickedCommandToItsOwner)
{
    HWND owner = CreateRecordingWindow("Tray Owner", nullptr, WS_OVERLAPPEDWINDOW);
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 32772, "&Open");
    AppendMenuA(menu, MF_STRING, 32773, "&Quit");
    user.PickNextMenuItem(32773);
    // Without TPM_RETURNCMD the result means success, not the picked id, so the dismissed menu
    // below returns TRUE as well.
    EXPECT_TRUE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 40, 50, 0, owner, nullptr));
    user.DismissNextMenu();
    EXPECT_TRUE(TrackPopupMenu(menu, TPM_RIGHTBUTTON, 40, 50, 0, owner, nullptr));
    MSG msg;
    // The command is posted, not sent, so it reaches the log only once the queue is drained.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    std::vector<WPARAM> commands;
    for (auto& r : Log())
        if (r.hwnd == owner && r.message == WM_COMMAND)
            commands.push_back(r.wParam);
    // One entry for two menus: the dismissed one posts nothing.
    EXPECT_EQ(commands, std::vector<WPARAM>{32773});
    ASSERT_EQ(user.Prompts().size(), 2u);
    EXPECT_EQ(user.Prompts()[0].text, "&Open|&Quit");
    EXPECT_EQ(user.Prompts()[0].at.y, 50);
    DestroyMenu(menu);
}

}  // namespace
