/*
 * Plays the part of a user for a program's windows: it queues answers for prompts yet to open, and
 * posts input to controls found by their id. Input posts one message and then has Settle run the
 * program until the message has been dealt with, so a script can go on to its next step. A prompt
 * that is already open is answered by a click on one of its buttons instead. A lookup that finds
 * nothing ends the process.
 */
#include "platform/gui/ScriptedUser.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/gui/Controls.h"
#include "windows.h"

namespace platform::gui {

namespace {

// Aborts rather than returns, so callers can use what they looked up without a further check.
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "scripted user: %s\n", what.c_str());
    std::abort();
}

// An answer for the next prompt of its kind, which a program's thread may be taking meanwhile.
void Ready(const PromptAnswer& answer)
{
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    station.answers.push_back(answer);
}

}  // namespace

void ScriptedUser::AnswerNextMessageBox(int button)
{
    PromptAnswer answer{Prompt::Kind::MessageBox};
    answer.button = button;
    Ready(answer);
}

void ScriptedUser::AnswerNextFileDialog(const std::string& path)
{
    PromptAnswer answer{Prompt::Kind::FileOpen};
    answer.path = path;
    Ready(answer);
}

void ScriptedUser::CancelNextFileDialog()
{
    PromptAnswer answer{Prompt::Kind::FileOpen};
    answer.cancel = true;
    Ready(answer);
}

void ScriptedUser::PickNextMenuItem(UINT command)
{
    PromptAnswer answer{Prompt::Kind::PopupMenu};
    answer.command = command;
    Ready(answer);
}

void ScriptedUser::DismissNextMenu()
{
    PromptAnswer answer{Prompt::Kind::PopupMenu};
    answer.cancel = true;
    Ready(answer);
}

HWND ScriptedUser::Control(HWND window, int id) const
{
    Window* control = WindowStation::Current().ChildById(window, id);
    if (!control)
        Fail("no control " + std::to_string(id));
    return control->handle;
}

// Compares the whole text over the tree's full item list, so among items with equal text the first
// is returned, whatever its parent.
HTREEITEM ScriptedUser::TreeItem(HWND tree, const std::string& text) const
{
    Window* w = WindowStation::Current().Find(tree);
    auto* state = w ? dynamic_cast<TreeViewControl*>(w->control.get()) : nullptr;
    if (!state)
        Fail("not a tree view");
    for (auto& item : state->items)
        if (item->text == text)
            return item->handle;
    Fail("no tree item \"" + text + "\"");
}

void ScriptedUser::Input(HWND target, UINT message, WPARAM wParam, LPARAM lParam)
{
    PostMessageA(target, message, wParam, lParam);
    Settle(target);
}

void ScriptedUser::Click(HWND window, int id) { Input(Control(window, id), kInputClick, 0, 0); }

void ScriptedUser::Check(HWND window, int id, bool checked)
{
    HWND box = Control(window, id);
    // A click is posted only when the box does not stand as asked; an indeterminate box counts as
    // not checked.
    if ((IsDlgButtonChecked(window, id) == BST_CHECKED) != checked)
        Input(box, kInputClick, 0, 0);
}

void ScriptedUser::PickRadio(HWND window, int id) { Click(window, id); }

void ScriptedUser::SelectComboEntry(HWND window, int id, int index)
{
    Input(Control(window, id), kInputSelect, static_cast<WPARAM>(index), 0);
}

void ScriptedUser::SelectListRow(HWND window, int id, int row)
{
    Input(Control(window, id), kInputSelect, static_cast<WPARAM>(row), 0);
}

void ScriptedUser::ClearListSelection(HWND window, int id) { Input(Control(window, id), kInputDeselect, 0, 0); }

void ScriptedUser::TickListRow(HWND window, int id, int row)
{
    Input(Control(window, id), kInputToggleCheck, static_cast<WPARAM>(row), 0);
}

void ScriptedUser::DoubleClickListRow(HWND window, int id, int row)
{
    Input(Control(window, id), kInputDoubleClick, static_cast<WPARAM>(row), 0);
}

void ScriptedUser::SelectTreeItem(HWND window, int id, const std::string& text)
{
    HWND tree = Control(window, id);
    // The item travels as its handle in lParam, where list rows and combo entries go in wParam as
    // an index.
    Input(tree, kInputSelect, 0, reinterpret_cast<LPARAM>(TreeItem(tree, text)));
}

void ScriptedUser::DoubleClickTreeItem(HWND window, int id, const std::string& text)
{
    HWND tree = Control(window, id);
    Input(tree, kInputDoubleClick, 0, reinterpret_cast<LPARAM>(TreeItem(tree, text)));
}

void ScriptedUser::Type(HWND window, int id, const std::string& text)
{
    HWND edit = Control(window, id);
    // Posted ahead of the characters, so the new text replaces the old; all of them queue up and
    // are settled once at the end.
    PostMessageA(edit, kInputClearText, 0, 0);
    // The cast keeps characters above 0x7F positive: 0xE9 goes out as 233.
    for (char c : text)
        PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
    Settle(edit);
}

void ScriptedUser::PressEnter(HWND window) { Input(window, WM_KEYDOWN, VK_RETURN, 1); }

void ScriptedUser::PressEscape(HWND window) { Input(window, WM_KEYDOWN, VK_ESCAPE, 1); }

void ScriptedUser::TrayEvent(HWND owner, UINT id, UINT mouseMessage)
{
    // Copied out under the lock, which ends before Input runs, since Settle takes the lock itself.
    UINT callbackMessage = 0;
    bool found = false;
    {
        WindowStation& station = WindowStation::Current();
        std::lock_guard guard(station.Lock());
        for (const TrayIcon& icon : station.trayIcons) {
            if (icon.owner == owner && icon.id == id) {
                callbackMessage = icon.callbackMessage;
                found = true;
                break;
            }
        }
    }
    if (!found)
        Fail("no tray icon " + std::to_string(id));
    Input(owner, callbackMessage, id, mouseMessage);
}

void ScriptedUser::CloseBySystemMenu(HWND window) { Input(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

HWND ScriptedUser::OpenPrompt() const
{
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    // With several prompts open, the one at the back of the list is taken.
    return station.openPrompts.empty() ? nullptr : station.openPrompts.back();
}

void ScriptedUser::AnswerOpenPrompt(int button)
{
    HWND prompt = OpenPrompt();
    if (!prompt)
        Fail("no prompt is open");
    Click(prompt, button);
}

const std::vector<Prompt>& ScriptedUser::Prompts() const { return WindowStation::Current().prompts; }

void ScriptedUser::Settle(HWND target)
{
    // The target's thread may be taking the input on another processor already, and destroy the
    // window meanwhile: its thread is read in one step under the station's lock.
    bool ownThread;
    {
        WindowStation& station = WindowStation::Current();
        std::lock_guard guard(station.Lock());
        Window* w = station.Find(target);
        ownThread = w && w->thread == Scheduler::Current();
    }
    // A window of the calling thread gets its messages from this very loop, as the thread is busy
    // here and cannot reach its own. For a window of another thread the machine runs until idle. A
    // target that is already gone counts as another thread's.
    if (ownThread) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Taking the quit message removed it from the queue, so it is posted again with
                // its exit code for the program's own loop to end on.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            // As a dialog's own loop does: its keys go through the dialog.
            HWND top = WindowStation::Current().TopLevelOf(msg.hwnd);
            // Looked up anew for each message, since handling the one before may have destroyed
            // windows.
            Window* topWindow = WindowStation::Current().Find(top);
            if (topWindow && topWindow->className == "#32770" && IsDialogMessageA(top, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return;
    }
    machine_.RunUntilIdle();
}

}  // namespace platform::gui
