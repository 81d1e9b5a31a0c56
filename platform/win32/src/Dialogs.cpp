// Dialogs from the resource tables, modal and modeless, and the dialog keys.
#include "platform/gui/Resources.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::gui::Window;
using platform::gui::WindowStation;
using platform::win32::FailWithError;
namespace core = platform::gui::core;

namespace {

// Templates are found by number only: a name must be an integer resource id carried in the pointer
// value, such as 101. A real string gives null, which the callers report as
// ERROR_RESOURCE_NAME_NOT_FOUND.
const platform::gui::DialogTemplate* FindTemplate(HINSTANCE hInstance, LPCSTR name)
{
    const platform::gui::ResourceTable* table = platform::gui::Resources::OfInstance(hInstance);
    if (!table || !IS_INTRESOURCE(name))
        return nullptr;
    return table->Dialog(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
}

}  // namespace

namespace platform::gui::core {

// Runs a dialog window modally: its owner is disabled meanwhile and becomes the dialog's
// last active pop-up; ends by EndDialog (or WM_QUIT, which is posted again).
INT_PTR RunModalDialog(HWND dialog, const std::function<bool()>& idle)
{
    WindowStation& station = WindowStation::Current();
    Window* w = station.Find(dialog);
    // The dialog must exist at this point, as its record is read without a check.
    HWND owner = w->parent;
    // Remembered so that an owner that was already disabled before the dialog is not enabled after
    // it.
    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled)
        EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOW);
    if (owner && GetForegroundWindow() == owner)
        SetForegroundWindow(dialog);
    // The loop is done once EndDialog has marked the window or the window no longer exists.
    RunModalLoop(dialog, [dialog] {
        Window* d = WindowStation::Current().Find(dialog);
        return !d || d->ended;
    }, idle);
    // Looked up again because window procedures run inside the loop and may have destroyed the
    // dialog. Without a mark from EndDialog the result is -1.
    w = station.Find(dialog);
    INT_PTR result = w && w->ended ? w->endResult : -1;
    // The owner is enabled before the dialog is destroyed, because a disabled window cannot take
    // over the activation.
    if (ownerWasEnabled && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (owner && IsWindow(owner) && GetForegroundWindow() == dialog)
        SetForegroundWindow(owner);
    if (w)
        DestroyWindow(dialog);
    return result;
}

}  // namespace platform::gui::core

INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    const platform::gui::DialogTemplate* tmpl = FindTemplate(hInstance, lpTemplateName);
    if (!tmpl) {
        FailWithError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    // The owner is raised to its top-level window: disabling just a child control would leave the
    // rest of that window usable during the dialog.
    HWND owner = hWndParent ? WindowStation::Current().TopLevelOf(hWndParent) : nullptr;
    HWND dialog = core::CreateDialogFromTemplate(*tmpl, hInstance, owner, lpDialogFunc, dwInitParam, true);
    if (!dialog)
        return -1;
    return core::RunModalDialog(dialog, nullptr);
}

HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    const platform::gui::DialogTemplate* tmpl = FindTemplate(hInstance, lpTemplateName);
    if (!tmpl) {
        FailWithError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Unlike the modal case, the parent is passed as given and no loop is run; the caller's own
    // message loop serves the dialog.
    return core::CreateDialogFromTemplate(*tmpl, hInstance, hWndParent, lpDialogFunc, dwInitParam, false);
}

// Only marks the dialog and stores the result; the window is not destroyed here. For a modal
// dialog RunModalDialog sees the mark, leaves its loop and destroys it, while a modeless one is
// hidden and remains for its creator to destroy.
BOOL EndDialog(HWND hDlg, INT_PTR nResult)
{
    Window* w = WindowStation::Current().Find(hDlg);
    if (!w)
        return FailWithError(ERROR_INVALID_WINDOW_HANDLE);
    w->ended = true;
    w->endResult = nResult;
    if (!w->modal)
        ShowWindow(hDlg, SW_HIDE);
    return TRUE;
}

BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg)
{
    WindowStation& station = WindowStation::Current();
    if (!lpMsg || !station.Find(hDlg))
        return FALSE;
    bool inside = false;
    // Climbs from the message's window through its parents for as long as the window is a child. A
    // pop-up ends the climb, so messages for a window merely owned by the dialog are not taken.
    for (Window* w = station.Find(lpMsg->hwnd); w; w = w->IsChild() ? station.Find(w->parent) : nullptr)
        inside = inside || w->handle == hDlg;
    if (!inside)
        return FALSE;
    if (lpMsg->message == WM_KEYDOWN && (lpMsg->wParam == VK_RETURN || lpMsg->wParam == VK_ESCAPE)) {
        int id = IDCANCEL;
        if (lpMsg->wParam == VK_RETURN) {
            LRESULT def = core::Send(hDlg, DM_GETDEFID, 0, 0);
            // If the dialog answers with DC_HASDEFID in the high word and 7 in the low word, Enter
            // presses 7; without that mark it presses IDOK. Escape keeps IDCANCEL.
            id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
        }
        HWND button = station.ChildById(hDlg, id) ? GetDlgItem(hDlg, id) : nullptr;
        // A disabled default button ignores Enter.
        if (button && !IsWindowEnabled(button))
            return TRUE;
        // Sent even when the dialog has no such button, with a null handle, so Escape reaches a
        // dialog without a Cancel button.
        core::Send(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return TRUE;
    }
    // Every other message for the dialog is dispatched here, so a caller that gets TRUE must not
    // dispatch it again.
    core::Dispatch(*lpMsg);
    return TRUE;
}
