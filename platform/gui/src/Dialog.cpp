// Dialog windows: created from a template with their controls; the dialog class's procedure
// calls the program's dialog procedure and does the default dialog handling.
#include "platform/gui/Controls.h"
#include "platform/gui/WindowStation.h"
#include "windows.h"

namespace platform::gui {

namespace {

// Takes the first match in child order. BS_TYPEMASK strips the other style bits, so a default
// button with extra flags is still found. Null means the dialog has no default button, which
// DM_GETDEFID reports as 0.
HWND DefaultButton(Window& dialog)
{
    WindowStation& station = WindowStation::Current();
    for (HWND h : dialog.children) {
        Window* c = station.Find(h);
        if (c && c->className == "Button" && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return h;
    }
    return nullptr;
}

}  // namespace

// The program's procedure sees each message first. A nonzero answer ends the handling here, and
// zero lets the message fall through to the defaults in the switch.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowStation& station = WindowStation::Current();
    Window* w = station.Find(hwnd);
    if (!w)
        return 0;
    if (DLGPROC proc = w->dialogProc) {
        INT_PTR handled = proc(hwnd, message, wParam, lParam);
        if (handled) {
            // A handled message answers through DWLP_MSGRESULT, except those that answer directly.
            if (message == WM_INITDIALOG)
                return handled;
            // The procedure may have destroyed its own dialog, so the earlier pointer is not used
            // again. The handle is looked up afresh, here and on the unhandled path below.
            w = station.Find(hwnd);
            return w ? w->dialogResult : 0;
        }
        if (!(w = station.Find(hwnd)))
            return 0;
    }
    switch (message) {
    case WM_CLOSE:
        // As the Cancel button does.
        core::Send(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
        return 0;
    case WM_COMMAND:
        // Only a modal dialog without a procedure is ended here. One that has a procedure must
        // call EndDialog itself.
        if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && w->modal && !w->dialogProc)
            EndDialog(hwnd, LOWORD(wParam));
        return 0;
    case DM_GETDEFID: {
        HWND button = DefaultButton(*w);
        // The low word holds the button's id and the high word the DC_HASDEFID flag, so 0 can only
        // mean that no button was found.
        return button ? MAKELONG(GetDlgCtrlID(button), DC_HASDEFID) : 0;
    }
    case WM_INITDIALOG: return TRUE;
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

namespace core {

HWND CreateDialogFromTemplate(const DialogTemplate& tmpl, HINSTANCE instance, HWND parent, DLGPROC proc,
                              LPARAM param, bool modal)
{
    WindowStation& station = WindowStation::Current();
    bool child = (tmpl.style & WS_CHILD) != 0;
    int x = 0, y = 0;
    if (!child) {
        // Centred on the owner, or on the work area without one.
        RECT around = station.workArea;
        if (Window* owner = station.Find(parent ? station.TopLevelOf(parent) : nullptr))
            around = owner->rect;
        // An owner from 100 to 500 and a dialog 200 wide give 100 + (400 - 200) / 2 = 200. A child
        // dialog skips this and stays at 0, 0.
        x = around.left + (around.right - around.left - tmpl.cx) / 2;
        y = around.top + (around.bottom - around.top - tmpl.cy) / 2;
    }
    // The template gives the client area; the window is created hidden and shows after
    // WM_INITDIALOG.
    int caption = (tmpl.style & WS_CAPTION) == WS_CAPTION ? Window::kCaptionHeight : 0;
    HWND hwnd = CreateWindowExA(0, "#32770", tmpl.caption.c_str(), tmpl.style & ~WS_VISIBLE, x, y, tmpl.cx,
                                tmpl.cy + caption, parent, nullptr, instance, nullptr);
    if (!hwnd)
        return nullptr;
    Window* w = station.Find(hwnd);
    w->dialogProc = proc;
    // Only the address is kept, so the template must outlive the window.
    w->dialogTemplate = &tmpl;
    w->modal = modal;
    HWND firstTabStop = nullptr;
    for (const DialogItem& item : tmpl.items) {
        DWORD style = item.style | WS_CHILD | (item.hidden ? 0 : WS_VISIBLE);
        HWND control = CreateWindowExA(0, item.className.c_str(), item.text.c_str(), style, item.x, item.y, item.cx,
                                       item.cy, hwnd, reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), instance,
                                       nullptr);
        if (control && !firstTabStop && (style & WS_TABSTOP) && !(style & WS_DISABLED))
            firstTabStop = control;
    }
    // The procedure may destroy the dialog during WM_INITDIALOG, hence the IsWindow tests below
    // and a null result in that case. A modal dialog is still hidden on return, even if its
    // template has WS_VISIBLE.
    if (core::Send(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), param) && firstTabStop)
        SetFocus(firstTabStop);
    if (IsWindow(hwnd) && (tmpl.style & WS_VISIBLE) && !modal)
        ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

}  // namespace core

}  // namespace platform::gui
