// Window classes and windows: creation and destruction, text, data, show state, position, focus
// and the foreground window.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gui/Controls.h"
#include "platform/gui/WindowStation.h"
#include "platform/machine/Machine.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::gui::Window;
using platform::gui::WindowStation;
using platform::win32::FailWithError;
namespace core = platform::gui::core;

namespace {

// A window created at the default size gets three quarters of the work area each way, as on
// Windows.
constexpr int kDefaultShare = 3;
constexpr int kDefaultParts = 4;
// Where a minimised top-level window stands, as Windows places it: off every screen.
constexpr LONG kIconicPosition = -32000;
// With the position above, a minimised window's rectangle runs from -32000 to -31840 across and to
// -31972 down.
constexpr LONG kIconicWidth = 160;
constexpr LONG kIconicHeight = 28;

// A failed lookup has already set the last error, so callers just return their failure value. Code
// that expects a window may be gone asks the station directly and leaves the error alone.
Window* Lookup(HWND hwnd)
{
    Window* w = WindowStation::Current().Find(hwnd);
    if (!w)
        FailWithError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// The room includes the NUL but the count does not: "hello" with room for 4 writes "hel" and a NUL
// and reports 3. With no room nothing is written, so out may then be null.
void CopyText(const std::string& text, LPSTR out, int room, int* copied)
{
    int n = room > 0 ? std::min<int>(static_cast<int>(text.size()), room - 1) : 0;
    if (room > 0) {
        std::memcpy(out, text.data(), static_cast<size_t>(n));
        out[n] = '\0';
    }
    *copied = n;
}

// The smallest size the window's procedure allows, as WM_GETMINMAXINFO answers it.
POINT MinimumTrackSize(HWND hwnd)
{
    // The structure starts at zero, so a procedure that ignores the message sets no minimum. The
    // message runs the window's own code, which may destroy the window, so callers must look it up
    // again afterwards.
    MINMAXINFO info{};
    core::Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return POINT{std::max<LONG>(info.ptMinTrackSize.x, 0), std::max<LONG>(info.ptMinTrackSize.y, 0)};
}

// Another program may bring the window forward (a second instance its first's): the queue and
// the owner are changed under the station's lock.
void Activate(WindowStation& station, Window& w)
{
    // A child does not become the active window, so showing a control leaves the queue as it is.
    if (w.IsChild())
        return;
    std::lock_guard guard(station.Lock());
    // This is the queue of the thread that owns the window, which need not be the calling thread.
    // The owner's note of its last popup is what GetLastActivePopup reads.
    station.QueueOf(w.thread).active = w.handle;
    if (Window* owner = station.Find(w.parent))
        owner->lastActivePopup = w.handle;
}

}  // namespace

WORD RegisterClassExA(const WNDCLASSEXA* lpwcx)
{
    if (!lpwcx || !lpwcx->lpszClassName || !lpwcx->lpfnWndProc) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowStation& station = WindowStation::Current();
    if (!station.RegisterClass({lpwcx->lpszClassName, lpwcx->lpfnWndProc, lpwcx->hInstance, lpwcx->hIcon})) {
        FailWithError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // Each class gets the same non-zero value, so a caller can test it for success but cannot use
    // it to identify the class.
    return 0xC000;
}

BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE)
{
    return lpClassName && WindowStation::Current().UnregisterClass(lpClassName) ? TRUE
                                                                                : FailWithError(ERROR_CANNOT_FIND_WND_CLASS);
}

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    WindowStation& station = WindowStation::Current();
    // The wait comes before the class and the parent are looked up, so both are checked as they
    // stand after it.
    if (platform::Time delay = station.TakeCreationDelay())
        platform::Machine::Current().GetScheduler().Sleep(delay);
    const WindowStation::WindowClass* cls = lpClassName ? station.FindClass(lpClassName) : nullptr;
    if (!cls) {
        FailWithError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // A child cannot exist without its parent. For other windows hWndParent is just an owner and
    // may be null.
    if ((dwStyle & WS_CHILD) && !station.Find(hWndParent)) {
        FailWithError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto window = std::make_unique<Window>();
    window->className = cls->name;
    window->proc = cls->proc;
    window->text = lpWindowName ? lpWindowName : "";
    window->style = dwStyle;
    window->exStyle = dwExStyle;
    window->instance = hInstance;
    // The creating thread is kept with the window. Activation uses its queue, and text calls
    // compare it with the caller to choose between a message and a direct read.
    window->thread = platform::Scheduler::Current();
    window->processId = platform::Machine::Current().CurrentProcess().Id();
    window->bigIcon = cls->icon;
    // For a child the hMenu argument carries its control id, which GetDlgItem searches for later.
    // For other windows it is a real menu, and the owner is resolved to a top-level window.
    if (dwStyle & WS_CHILD) {
        window->parent = hWndParent;
        window->id = static_cast<int>(reinterpret_cast<intptr_t>(hMenu));
    } else {
        window->parent = hWndParent ? station.TopLevelOf(hWndParent) : nullptr;
        window->menu = hMenu;
    }
    const RECT& area = station.workArea;
    // Multiplying before dividing keeps the integer result exact enough: a work area 800 wide
    // gives 800 * 3 / 4 = 600, while 3 / 4 alone would be 0.
    int cx = nWidth == CW_USEDEFAULT ? (area.right - area.left) * kDefaultShare / kDefaultParts : nWidth;
    int cy = nHeight == CW_USEDEFAULT ? (area.bottom - area.top) * kDefaultShare / kDefaultParts : nHeight;
    // With the work area's right edge at 800 and a width of 600, the window starts at 100. The
    // size must therefore be settled first.
    int x = X == CW_USEDEFAULT ? (station.workArea.right - cx) / 2 : X;
    int y = Y == CW_USEDEFAULT ? (station.workArea.bottom - cy) / 2 : Y;
    window->rect = RECT{x, y, x + cx, y + cy};
    window->control = platform::gui::NewControlFor(cls->name);
    // The window joins the station before WM_CREATE, so its procedure can already use the handle.
    // The station owns it from here on, and later steps find it again by handle because messages
    // may destroy it.
    Window& w = station.Add(std::move(window));
    HWND hwnd = w.handle;

    // The structure lists height before width and y before x, the reverse of this function's
    // arguments.
    CREATESTRUCTA create{lpParam,     hInstance,    hMenu,       hWndParent, cy, cx, y, x, static_cast<LONG>(dwStyle),
                         lpWindowName, lpClassName, dwExStyle};
    // A procedure that returns -1 refuses the creation. The error is set after DestroyWindow,
    // since destroying runs the window's code, which may change the last error.
    if (core::Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A window never opens below the minimum size its procedure gives.
    if (Window* created = station.Find(hwnd); created && created->KeepsTrackSize()) {
        // Asking for the minimum sends a message, so the window is looked up again below before
        // its size is compared. Just the size changes: the flags keep position, order and
        // activation.
        const POINT least = MinimumTrackSize(hwnd);
        if ((created = station.Find(hwnd)) && (created->Width() < least.x || created->Height() < least.y))
            SetWindowPos(hwnd, nullptr, 0, 0, std::max<int>(created->Width(), least.x),
                         std::max<int>(created->Height(), least.y), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // A window created with WS_VISIBLE becomes active here without going through ShowWindow.
    if (Window* created = station.Find(hwnd); created && created->Visible())
        Activate(station, *created);
    SetLastError(ERROR_SUCCESS);
    return hwnd;
}

BOOL DestroyWindow(HWND hWnd)
{
    WindowStation& station = WindowStation::Current();
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    std::vector<HWND> owned;
    {
        // Other programs look through every top-level window meanwhile, and destroy their own.
        std::lock_guard guard(station.Lock());
        // The procedure may call DestroyWindow again while it handles WM_DESTROY. The flag makes
        // that inner call return at once instead of recursing, and FindWindowA skips windows that
        // carry it.
        if (w->destroying)
            return TRUE;
        w->destroying = true;
        // The owned windows are just collected under the lock. Destroying them sends messages,
        // which has to wait until the lock is released.
        for (HWND other : station.TopLevelWindows())
            if (Window* o = station.Find(other); o && o->parent == hWnd && !o->destroying)
                owned.push_back(other);
    }
    // Owned top-level windows go first, then the window itself and its children.
    for (HWND other : owned)
        DestroyWindow(other);
    core::Send(hWnd, WM_DESTROY, 0, 0);
    // WM_DESTROY ran the window's code, so the old pointer is not reused. The children are copied
    // into a separate list, which stays whole while they are destroyed one by one.
    if ((w = station.Find(hWnd))) {
        std::vector<HWND> children = w->children;
        for (HWND child : children)
            DestroyWindow(child);
    }
    // The window hears WM_DESTROY before its children go and WM_NCDESTROY after them. Its handle
    // stays known to the station until Remove, so both handlers can still use it.
    core::Send(hWnd, WM_NCDESTROY, 0, 0);
    station.Remove(hWnd);
    return TRUE;
}

BOOL IsWindow(HWND hWnd) { return WindowStation::Current().Find(hWnd) != nullptr; }

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Window* w = WindowStation::Current().Find(hWnd);
    if (!w)
        return 0;
    switch (Msg) {
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the command are for the system's own use, so they are masked off:
        // 0xF063 is still SC_CLOSE (0xF060).
        switch (wParam & 0xFFF0) {
        // Closing goes through WM_CLOSE, so the window's procedure can ask the user or refuse. The
        // default answer to WM_CLOSE is what destroys the window.
        case SC_CLOSE: core::Send(hWnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hWnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hWnd, SW_RESTORE); break;
        default: break;
        }
        return 0;
    case WM_SETTEXT: {
        // FindWindow in another program reads the title.
        std::lock_guard guard(WindowStation::Current().Lock());
        w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard guard(WindowStation::Current().Lock());
        int copied;
        CopyText(w->text, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam), &copied);
        return copied;
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard guard(WindowStation::Current().Lock());
        return static_cast<LRESULT>(w->text.size());
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // The empty pair does the painting protocol for a procedure that draws nothing itself.
        BeginPaint(hWnd, &paint);
        EndPaint(hWnd, &paint);
        return 0;
    }
    case WM_SETICON: {
        // The old icon is read before it is replaced, since it is the message's result. A wParam
        // other than ICON_SMALL means the big icon.
        HICON old = wParam == ICON_SMALL ? w->smallIcon : w->bigIcon;
        (wParam == ICON_SMALL ? w->smallIcon : w->bigIcon) = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    default: return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return 0;
    // A window counts as a dialog if it was made from a template or has the system's dialog class
    // name. The DWLP indexes below are refused for other windows.
    bool dialog = w->dialogTemplate != nullptr || w->className == "#32770";
    switch (nIndex) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: break;
    }
    if (dialog && nIndex == DWLP_MSGRESULT)
        return w->dialogResult;
    if (dialog && nIndex == DWLP_USER)
        return w->dialogUser;
    if (dialog && nIndex == DWLP_DLGPROC)
        return reinterpret_cast<LONG_PTR>(w->dialogProc);
    // Zero can also be a stored value, so the last error is what tells a caller that the index was
    // refused.
    FailWithError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return 0;
    // The old value is read before anything changes, as it is the return value. The instance and
    // the parent can be read through the getter but have no case below, so setting them fails.
    LONG_PTR old = GetWindowLongPtrA(hWnd, nIndex);
    bool dialog = w->dialogTemplate != nullptr || w->className == "#32770";
    switch (nIndex) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(dwNewLong); break;
    case GWLP_ID: w->id = static_cast<int>(dwNewLong); break;
    case GWL_STYLE: {
        // ShowWindow and IsWindowVisible use the style under this lock, also from other threads.
        // Changing the bits here sends no WM_SHOWWINDOW or WM_ENABLE.
        std::lock_guard guard(WindowStation::Current().Lock());
        w->style = static_cast<DWORD>(dwNewLong);
        break;
    }
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(dwNewLong); break;
    case GWLP_USERDATA: w->userData = dwNewLong; break;
    default:
        if (dialog && nIndex == DWLP_MSGRESULT)
            w->dialogResult = dwNewLong;
        else if (dialog && nIndex == DWLP_USER)
            w->dialogUser = dwNewLong;
        else if (dialog && nIndex == DWLP_DLGPROC)
            w->dialogProc = reinterpret_cast<DLGPROC>(dwNewLong);
        else
            return FailWithError(ERROR_INVALID_PARAMETER);
    }
    return old;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    if (!Lookup(hWnd))
        return FALSE;
    // The text travels as a message so that the window's own procedure can react to it.
    // DefWindowProcA is what stores it for a procedure that passes the message on. Null becomes an
    // empty string.
    return core::Send(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return 0;
    // Windows of other threads are read without a message, as the system reads their caption.
    if (w->thread == platform::Scheduler::Current())
        return static_cast<int>(core::Send(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
    int copied;
    // This reads the stored text, so a procedure that answers WM_GETTEXT in its own way is not
    // asked. The return value leaves out the NUL.
    CopyText(w->text, lpString, nMaxCount, &copied);
    return copied;
}

int GetWindowTextLengthA(HWND hWnd)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return 0;
    if (w->thread == platform::Scheduler::Current())
        return static_cast<int>(core::Send(hWnd, WM_GETTEXTLENGTH, 0, 0));
    return static_cast<int>(w->text.size());
}

HWND GetParent(HWND hWnd)
{
    Window* w = Lookup(hWnd);
    // The same field holds a child's parent and a top-level window's owner, so for the latter this
    // returns the owner or null.
    return w ? w->parent : nullptr;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    Window* c = WindowStation::Current().ChildById(hDlg, nIDDlgItem);
    if (!c) {
        FailWithError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return c->handle;
}

int GetDlgCtrlID(HWND hWnd)
{
    Window* w = Lookup(hWnd);
    // A top-level window has a menu in place of an id, so it reports 0.
    return w && w->IsChild() ? w->id : 0;
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextA(item, lpString) : FALSE;
}

UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) {
        // A missing control still leaves an empty string for callers that ignore the result. With
        // no room the buffer is not touched.
        if (cchMax > 0)
            lpString[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(item, lpString, cchMax));
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? core::Send(item, Msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck)
{
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (!item)
        return FALSE;
    core::Send(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton)
{
    HWND item = GetDlgItem(hDlg, nIDButton);
    // A missing control gives 0, the same as BST_UNCHECKED. The last error set by GetDlgItem tells
    // the two apart.
    return item ? static_cast<UINT>(core::Send(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton)
{
    // For buttons 101 to 103 with 102 chosen, 102 is checked and the other two are cleared. A
    // chosen id outside the range clears them all. Ids without a control are skipped by the first
    // lookup, which keeps GetDlgItem from setting an error for them.
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
        if (HWND item = WindowStation::Current().ChildById(hDlg, id) ? GetDlgItem(hDlg, id) : nullptr)
            core::Send(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

// The result is the visibility before the call, not success. State changes under the lock and
// messages follow after it, because they run window code that may call back into these functions
// or destroy the window.
BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    WindowStation& station = WindowStation::Current();
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    bool wasVisible;
    bool becameIconic;
    const bool show = nCmdShow != SW_HIDE;
    {
        // Other programs read every window's style (for its top-level windows) and whether it is
        // minimised (a second instance its first's frame).
        std::lock_guard guard(station.Lock());
        wasVisible = w->Visible();
        const bool wasIconic = w->minimized;
        switch (nCmdShow) {
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED: w->minimized = true; break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
        case SW_SHOWDEFAULT:
            w->minimized = false;
            // Restoring also forgets the icons recorded as painted, so a later minimise starts
            // with an empty list.
            w->paintedIcons.clear();
            break;
        default: break;
        }
        // This is true just for the change from normal to minimised. Minimising a window that is
        // already minimised sends no second paint.
        becameIconic = w->minimized && !wasIconic;
        // Each command except SW_HIDE makes the window visible, minimising included. Commands
        // without a case above, such as SW_SHOW, leave the minimised state alone.
        if (show)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
    }
    // Only the window itself hears that it was shown or hidden; its children keep their own state.
    if (show != wasVisible)
        core::Send(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // The window may be gone after WM_SHOWWINDOW, so it is looked up again. The two commands
    // excluded here show a window without taking activation from another.
    if ((w = station.Find(hWnd)) && show && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE)
        Activate(station, *w);
    // A window painted as it is minimised draws its iconic picture.
    if (becameIconic && station.Find(hWnd) && show)
        core::Send(hWnd, WM_PAINT, 0, 0);
    return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd)
{
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    // A child is visible only if it and its ancestors are. The walk stops at the first window that
    // is not a child, so a hidden owner does not hide the windows it owns.
    for (Window* w = station.Find(hWnd); w; w = w->IsChild() ? station.Find(w->parent) : nullptr)
        if (!w->Visible())
            return FALSE;
    // A null or unknown handle skips the loop, so the answer for it is made here.
    return station.Find(hWnd) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    bool wasDisabled;
    {
        std::lock_guard guard(WindowStation::Current().Lock());
        wasDisabled = !w->Enabled();
        if (bEnable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    // Equality means a change: a disabled window being enabled gives true and true, and an enabled
    // one being disabled gives false and false. WM_ENABLE is not sent when the state stays the
    // same.
    if (wasDisabled == static_cast<bool>(bEnable))
        core::Send(hWnd, WM_ENABLE, bEnable, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd)
{
    Window* w = WindowStation::Current().Find(hWnd);
    return w && w->Enabled() ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd)
{
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    Window* w = station.Find(hWnd);
    return w && w->minimized ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hWnd)
{
    WindowStation& station = WindowStation::Current();
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    // A child may be passed in: its top-level window comes to the front. The foreground window is
    // one for the whole station, while the active window is kept for each queue.
    HWND top = station.TopLevelOf(hWnd);
    {
        std::lock_guard guard(station.Lock());
        station.foreground = top;
    }
    // Activate takes the station's lock itself, so the block above ends before this call.
    if (Window* t = station.Find(top))
        Activate(station, *t);
    return TRUE;
}

HWND GetForegroundWindow()
{
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    return station.foreground;
}

HWND GetActiveWindow()
{
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    return station.CurrentQueue().active;
}

HWND SetFocus(HWND hWnd)
{
    WindowStation& station = WindowStation::Current();
    auto& queue = station.CurrentQueue();
    HWND old = queue.focus;
    // An invalid handle leaves the focus where it was, while null is valid and clears it. A null
    // result can therefore also mean that nothing had the focus before.
    if (hWnd && !Lookup(hWnd))
        return nullptr;
    queue.focus = hWnd;
    return old;
}

HWND GetFocus() { return WindowStation::Current().CurrentQueue().focus; }

HWND GetLastActivePopup(HWND hWnd)
{
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    Window* w = Lookup(hWnd);
    if (!w)
        return nullptr;
    Window* popup = station.Find(w->lastActivePopup);
    // A popup that is gone, hidden or disabled does not count, and the window itself is the
    // answer. Callers can thus activate the result without testing it for null when hWnd is valid.
    return popup && popup->Visible() && popup->Enabled() ? popup->handle : hWnd;
}

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName)
{
    // Every program's windows, which their own threads may destroy meanwhile.
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    for (HWND h : station.TopLevelWindows()) {
        Window* w = station.Find(h);
        // A window being destroyed stays in the list until it is removed, but it must not be
        // handed to another program any more.
        if (!w || w->destroying)
            continue;
        // Both names go through the station's class lookup, so its rules for matching names apply
        // here too. A class given as an atom is not compared.
        if (lpClassName && !IS_INTRESOURCE(lpClassName) && station.FindClass(lpClassName) != station.FindClass(w->className))
            continue;
        // The title must match in full and in case. A null title matches any window, while an
        // empty one matches just windows without text.
        if (lpWindowName && w->text != lpWindowName)
            continue;
        return h;
    }
    // Finding nothing is a normal answer, so the last error is cleared to tell it from a failure.
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return FALSE;
    // The minimum is asked for before the rectangle is read, because the message may move or
    // destroy the window. A requested size below it is raised.
    if (!(uFlags & SWP_NOSIZE) && w->KeepsTrackSize()) {
        const POINT least = MinimumTrackSize(hWnd);
        cx = std::max<int>(cx, least.x);
        cy = std::max<int>(cy, least.y);
        if (!(w = Lookup(hWnd)))
            return FALSE;
    }
    RECT old = w->rect;
    if (!(uFlags & SWP_NOMOVE)) {
        // Moving keeps the size, so right and bottom follow from the old width and height. Moving
        // (10,10)-(110,60) to (20,30) gives (20,30)-(120,80), and a size of 200 by 80 then makes
        // it (20,30)-(220,110).
        w->rect.right = X + (old.right - old.left);
        w->rect.bottom = Y + (old.bottom - old.top);
        w->rect.left = X;
        w->rect.top = Y;
    }
    if (!(uFlags & SWP_NOSIZE)) {
        // Sizing starts from the left and top just set, so it must come after the move. A negative
        // size counts as zero.
        w->rect.right = w->rect.left + std::max(cx, 0);
        w->rect.bottom = w->rect.top + std::max(cy, 0);
    }
    // The comparison is made before the window is shown or hidden, since those calls run its code
    // and w may no longer be valid after them.
    bool resized = w->Width() != old.right - old.left || w->Height() != old.bottom - old.top;
    if (uFlags & SWP_SHOWWINDOW)
        ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (uFlags & SWP_HIDEWINDOW)
        ShowWindow(hWnd, SW_HIDE);
    // A pure move sends nothing. The size is read from the window as it is now, which may differ
    // from what was asked if a handler changed it.
    if (resized && (w = WindowStation::Current().Find(hWnd)))
        core::Send(hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->Width(), w->Height()));
    return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL)
{
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    WindowStation& station = WindowStation::Current();
    Window* w = Lookup(hWnd);
    if (!w || !lpRect)
        return FALSE;
    if (!w->IsChild() && w->minimized) {
        *lpRect = RECT{kIconicPosition, kIconicPosition, kIconicPosition + kIconicWidth, kIconicPosition + kIconicHeight};
        return TRUE;
    }
    // Screen coordinates: a child's rectangle moves with its ancestors.
    RECT r = w->rect;
    // A child at (5,5) in a parent at (100,100) whose client area starts 20 lower is at (105,125)
    // on the screen. The walk ends at the top-level window, so an owner's position is not added.
    for (Window* p = w->IsChild() ? station.Find(w->parent) : nullptr; p; p = p->IsChild() ? station.Find(p->parent) : nullptr) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top + p->ClientTop();
        r.bottom += p->rect.top + p->ClientTop();
    }
    *lpRect = r;
    return TRUE;
}

BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl)
{
    Window* w = Lookup(hWnd);
    // The caller must fill in length before the call, or the request is refused.
    if (!w || !lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT))
        return FailWithError(ERROR_INVALID_PARAMETER);
    lpwndpl->flags = 0;
    // The normal rectangle below is the stored one even while the window is minimised, unlike
    // GetWindowRect, which then reports the iconic place.
    lpwndpl->showCmd = w->minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
    lpwndpl->ptMinPosition = POINT{kIconicPosition, kIconicPosition};
    lpwndpl->ptMaxPosition = POINT{-1, -1};
    // A child's normal place is in its parent's client area, as it is kept.
    lpwndpl->rcNormalPosition = w->rect;
    return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    Window* w = Lookup(hWnd);
    if (!w || !lpRect)
        return FALSE;
    *lpRect = RECT{0, 0, w->Width(), std::max<LONG>(w->Height() - w->ClientTop(), 0)};
    return TRUE;
}

// No region is recorded and no paint follows: the result just tells whether the window exists. A
// null handle, which on Windows means all windows, succeeds.
BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) { return !hWnd || IsWindow(hWnd); }

BOOL UpdateWindow(HWND hWnd) { return IsWindow(hWnd); }

BOOL SystemParametersInfoA(UINT uiAction, UINT, LPVOID pvParam, UINT)
{
    // The work area is the one setting served, and other actions fail without touching the buffer.
    if (uiAction != SPI_GETWORKAREA || !pvParam)
        return FailWithError(ERROR_INVALID_PARAMETER);
    *static_cast<RECT*>(pvParam) = WindowStation::Current().workArea;
    return TRUE;
}

// The thread id is the return value and the process id goes through the pointer, which may be
// null. For an unknown window the pointed value is left unchanged.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    Window* w = Lookup(hWnd);
    if (!w)
        return 0;
    if (lpdwProcessId)
        *lpdwProcessId = w->processId;
    return static_cast<DWORD>(w->thread->Id());
}

BOOL GetCursorPos(LPPOINT lpPoint)
{
    if (!lpPoint)
        return FailWithError(ERROR_INVALID_PARAMETER);
    *lpPoint = WindowStation::Current().cursor;
    return TRUE;
}
