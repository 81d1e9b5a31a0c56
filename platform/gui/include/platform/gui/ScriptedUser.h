// The user of the simulated machine, for tests and the main job: acts on windows of any process
// with the input a real click, key, selection or tray action gives (posted to the window's
// thread, which handles it in its own message loop), answers message boxes, file dialogs and
// pop-up menus, and lets the machine settle after each action.
#pragma once

#include <string>
#include <vector>

#include "commctrl.h"
#include "platform/gui/WindowStation.h"
#include "platform/machine/Machine.h"

namespace platform::gui {

class ScriptedUser {
public:
    explicit ScriptedUser(Machine& machine) : machine_(machine) {}

    // Answers ready for the next prompt of each kind, taken when its loop has nothing else to do.
    void AnswerNextMessageBox(int button);
    void AnswerNextFileDialog(const std::string& path);
    void CancelNextFileDialog();
    void PickNextMenuItem(UINT command);
    void DismissNextMenu();

    // Controls, named by their window (a dialog, page or frame) and id.
    void Click(HWND window, int id);
    void Check(HWND window, int id, bool checked);  // clicks only when the box is not so already
    void PickRadio(HWND window, int id);
    void SelectComboEntry(HWND window, int id, int index);
    void SelectListRow(HWND window, int id, int row);
    void ClearListSelection(HWND window, int id);
    void TickListRow(HWND window, int id, int row);
    void DoubleClickListRow(HWND window, int id, int row);  // -1: an empty part of the list
    void SelectTreeItem(HWND window, int id, const std::string& text);
    void DoubleClickTreeItem(HWND window, int id, const std::string& text);
    void Type(HWND window, int id, const std::string& text);  // replaces what the edit holds
    void PressEnter(HWND window);
    void PressEscape(HWND window);
    void TrayEvent(HWND owner, UINT id, UINT mouseMessage);  // WM_LBUTTONDOWN, WM_RBUTTONDBLCLK, ...
    void CloseBySystemMenu(HWND window);

    // The open prompt (innermost) and its answers by click.
    HWND OpenPrompt() const;
    void AnswerOpenPrompt(int button);
    const std::vector<Prompt>& Prompts() const;

    // Lets the machine run until nothing moves without the clock (or, for windows of the calling
    // thread, handles what the action queued).
    void Settle(HWND target);

private:
    HWND Control(HWND window, int id) const;
    HTREEITEM TreeItem(HWND tree, const std::string& text) const;
    void Input(HWND target, UINT message, WPARAM wParam, LPARAM lParam);

    Machine& machine_;
};

}  // namespace platform::gui
