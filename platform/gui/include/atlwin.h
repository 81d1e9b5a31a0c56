// The ATL/WTL-style window layer the statistics panel is written against: window wrappers,
// message maps, window and dialog implementations over the window manager. Only what the
// program calls.
#pragma once

#include <map>

#include "commctrl.h"
#include "windows.h"

namespace ATL {

// The objects that take the windows' messages, for every program of the machine (their threads
// run at once on several processors: each call is one locked step).
void* AtlFindWindowObject(HWND hwnd);
// The object travels as a void pointer, so it must be stored and read back as the same type. The
// window procedures store their own CWindowImpl or CDialogImpl base pointer, and only then cast to
// T, which may lie at another address.
void AtlSetWindowObject(HWND hwnd, void* object);
// Forgets the window's object (only when it is `object`, if one is given).
void AtlForgetWindowObject(HWND hwnd, const void* object = nullptr);
// The object being created on this thread, until its first message attaches it.
void*& AtlCreatingObject();
HINSTANCE AtlResourceInstance();

// Holds a handle without owning it: there is no destructor, so copies name the same window and a
// wrapper that goes away leaves its window open.
class CWindow {
public:
    CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
    HWND m_hWnd;
    operator HWND() const { return m_hWnd; }
    // The :: is needed in these wrappers. Inside the class the plain name would find the member
    // itself, not the system function.
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL DestroyWindow()
    {
        BOOL done = ::DestroyWindow(m_hWnd);
        // For a CWindowImpl or CDialogImpl object the window procedure clears the handle during
        // WM_NCDESTROY; a plain wrapper receives no messages and relies on this line.
        m_hWnd = nullptr;
        return done;
    }
    BOOL SetWindowText(const char* text) { return ::SetWindowTextA(m_hWnd, text); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    BOOL GetClientRect(LPRECT rect) const { return ::GetClientRect(m_hWnd, rect); }
    BOOL GetWindowRect(LPRECT rect) const { return ::GetWindowRect(m_hWnd, rect); }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags)
    {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    BOOL SetWindowPos(HWND after, LPCRECT rect, UINT flags)
    {
        // The rectangle holds corners while the system call wants a size: 10, 20, 110, 70 becomes
        // 100 by 50 at 10, 20.
        return ::SetWindowPos(m_hWnd, after, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                              flags);
    }
    BOOL MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE) { return ::MoveWindow(m_hWnd, x, y, cx, cy, repaint); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)); }
    // Bits are removed before others are added, so a bit named in both ends up set.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT = 0)
    {
        ::SetWindowLongPtrA(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>((GetStyle() & ~remove) | add));
        return TRUE;
    }
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT = 0)
    {
        ::SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>((GetExStyle() & ~remove) | add));
        return TRUE;
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL CenterWindow(HWND around = nullptr);
    HMENU GetMenu() const { return ::GetMenu(m_hWnd); }
    BOOL SetMenu(HMENU menu) { return ::SetMenu(m_hWnd, menu); }
};

// Message maps: each handler says whether it handled the message through bHandled.
#define BEGIN_MSG_MAP(theClass)                                                                        \
public:                                                                                                \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,    \
                              DWORD dwMsgMapID = 0)                                                    \
    {                                                                                                  \
        BOOL bHandled = TRUE;                                                                          \
        (void)hWnd;                                                                                    \
        (void)bHandled;                                                                                \
        if (dwMsgMapID == 0) {
// The flag is set again before each handler because an earlier one may have cleared it. A handler
// that clears it lets the search go on with the next entry, so several entries can see the same
// message.
#define MESSAGE_HANDLER(msg, func)                             \
    if (uMsg == (msg)) {                                       \
        bHandled = TRUE;                                       \
        lResult = func(uMsg, wParam, lParam, bHandled);        \
        if (bHandled)                                          \
            return TRUE;                                       \
    }
// Matches on the id alone and leaves the notification code to the handler: a wParam of 0x00010065
// reaches the entry for id 101 with code 1.
#define COMMAND_ID_HANDLER(id, func)                                                                       \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                                    \
        bHandled = TRUE;                                                                                   \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);          \
        if (bHandled)                                                                                      \
            return TRUE;                                                                                   \
    }
// Both the sender's id and the code must match. The code in NMHDR is unsigned, so the cast lets
// one written as a negative number match: -101 becomes 0xFFFFFF9B.
#define NOTIFY_HANDLER(id, cd, func)                                                                        \
    if (uMsg == WM_NOTIFY && static_cast<UINT_PTR>(id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom &&      \
        static_cast<UINT>(cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                                 \
        bHandled = TRUE;                                                                                    \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);              \
        if (bHandled)                                                                                       \
            return TRUE;                                                                                    \
    }
// Commands and notifications go on to the parent, as they came.
#define FORWARD_NOTIFICATIONS()                                                              \
    if (uMsg == WM_COMMAND || uMsg == WM_NOTIFY) {                                           \
        lResult = ::SendMessageA(::GetParent(hWnd), uMsg, wParam, lParam);                   \
        return TRUE;                                                                         \
    }
// Tries another class's map at this point in the order, with that map's default id 0. If the
// chained handlers leave the message unhandled, the entries below still get it.
#define CHAIN_MSG_MAP(theChainClass)                                                     \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))        \
        return TRUE;
// Closes the block and function that BEGIN_MSG_MAP opened. FALSE tells the caller that no entry
// took the message, so the default processing applies.
#define END_MSG_MAP() \
    }                 \
    return FALSE;     \
    }

// A window whose messages go to T's message map; the rest to the default procedure.
template <class T>
class CWindowImpl : public CWindow {
public:
    // Used when T declares no name of its own. The registered class carries the procedure of one
    // CWindowImpl<T>, so different window types need different names.
    static const char* GetWndClassName() { return "ATL:Window"; }
    CWindowImpl() = default;
    // The window is tied to this object's address, so a copy would hold the handle without
    // receiving the messages.
    CWindowImpl(const CWindowImpl&) = delete;
    CWindowImpl& operator=(const CWindowImpl&) = delete;
    // An object that goes before its window no longer takes the window's messages.
    virtual ~CWindowImpl()
    {
        // Passing this leaves the entry alone if the handle is by now tied to another object.
        if (m_hWnd)
            AtlForgetWindowObject(m_hWnd, this);
    }

    // The id argument becomes the child id of a child window or the menu of a top-level one. The
    // object must stay alive while its window exists or be detached by its destructor.
    HWND Create(HWND parent, const RECT& rect, const char* title, DWORD style, DWORD exStyle = 0, UINT_PTR id = 0)
    {
        WNDCLASSEXA cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = &CWindowImpl::WindowProc;
        cls.lpszClassName = T::GetWndClassName();
        // Runs at each creation. On Windows a repeated registration of the same name fails and the
        // first one stays in force, so the result is not needed.
        RegisterClassExA(&cls);
        // Must be set before CreateWindowEx, which sends the first messages before it returns a
        // handle. WindowProc picks the object up from here.
        AtlCreatingObject() = this;
        // A rectangle whose corner is CW_USEDEFAULT asks for the default place and size.
        bool byDefault = rect.left == CW_USEDEFAULT;
        HWND hwnd = CreateWindowExA(exStyle, T::GetWndClassName(), title, style, rect.left, rect.top,
                                    byDefault ? CW_USEDEFAULT : rect.right - rect.left,
                                    byDefault ? CW_USEDEFAULT : rect.bottom - rect.top, parent,
                                    reinterpret_cast<HMENU>(id), AtlResourceInstance(), nullptr);
        // If creation failed before a message arrived, the slot is still set, and the next window
        // on this thread would be attached to the wrong object.
        AtlCreatingObject() = nullptr;
        return hwnd;
    }

    // Called last, with the object already detached and m_hWnd null; the old handle comes as the
    // argument. WindowProc touches no member after it.
    virtual void OnFinalMessage(HWND) {}

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        CWindowImpl* self = static_cast<CWindowImpl*>(AtlFindWindowObject(hwnd));
        if (!self && AtlCreatingObject()) {
            self = static_cast<CWindowImpl*>(AtlCreatingObject());
            // Emptied before the message is handled, because the handler may itself create
            // windows, and those must not be attached to this object.
            AtlCreatingObject() = nullptr;
            self->m_hWnd = hwnd;
            AtlSetWindowObject(hwnd, self);
        }
        if (!self)
            return ::DefWindowProcA(hwnd, message, wParam, lParam);
        LRESULT result = 0;
        // Calls T's own map without a virtual function. Whatever result an unhandled entry left is
        // replaced by that of the default procedure.
        if (!static_cast<T*>(self)->ProcessWindowMessage(hwnd, message, wParam, lParam, result))
            result = ::DefWindowProcA(hwnd, message, wParam, lParam);
        // Comes after the map, so T's handlers can still use m_hWnd during WM_NCDESTROY. The
        // handle is cleared before OnFinalMessage so that the destructor has nothing left to
        // detach.
        if (message == WM_NCDESTROY) {
            AtlForgetWindowObject(hwnd);
            self->m_hWnd = nullptr;
            self->OnFinalMessage(hwnd);
        }
        return result;
    }
};

// A dialog of template T::IDD whose messages go to T's message map.
template <class T>
class CDialogImpl : public CWindow {
public:
    CDialogImpl() = default;
    CDialogImpl(const CDialogImpl&) = delete;
    CDialogImpl& operator=(const CDialogImpl&) = delete;
    virtual ~CDialogImpl()
    {
        if (m_hWnd)
            AtlForgetWindowObject(m_hWnd, this);
    }
    // The object goes to DialogProc as the creation parameter, in place of the per-thread slot
    // that CWindowImpl uses. The call returns when the dialog ends, with the value given to
    // EndDialog.
    INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM = 0)
    {
        return DialogBoxParamA(AtlResourceInstance(), MAKEINTRESOURCEA(T::IDD), parent, &CDialogImpl::DialogProc,
                               reinterpret_cast<LPARAM>(this));
    }
    // Modeless: the call returns while the dialog is open, so the object must outlive this call.
    // m_hWnd is set during WM_INITDIALOG, not from the return value. Such a dialog is closed with
    // DestroyWindow; EndDialog is for DoModal.
    HWND Create(HWND parent, LPARAM = 0)
    {
        return CreateDialogParamA(AtlResourceInstance(), MAKEINTRESOURCEA(T::IDD), parent, &CDialogImpl::DialogProc,
                                  reinterpret_cast<LPARAM>(this));
    }
    BOOL EndDialog(int result) { return ::EndDialog(m_hWnd, result); }

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        CDialogImpl* self = static_cast<CDialogImpl*>(AtlFindWindowObject(hwnd));
        // Only WM_INITDIALOG carries the object in lParam. Messages that come before it find no
        // object and get FALSE, which leaves them to the dialog manager.
        if (!self && message == WM_INITDIALOG) {
            self = reinterpret_cast<CDialogImpl*>(lParam);
            self->m_hWnd = hwnd;
            AtlSetWindowObject(hwnd, self);
        }
        if (!self)
            return FALSE;
        LRESULT result = 0;
        BOOL handled = static_cast<T*>(self)->ProcessWindowMessage(hwnd, message, wParam, lParam, result);
        if (message == WM_NCDESTROY) {
            AtlForgetWindowObject(hwnd);
            self->m_hWnd = nullptr;
        }
        if (!handled)
            return FALSE;
        // For this message the return value itself tells the dialog manager whether to set the
        // default focus. Other handled messages return TRUE, and their real result is stored in
        // DWLP_MSGRESULT, where the dialog manager reads it.
        if (message == WM_INITDIALOG)
            return static_cast<INT_PTR>(result);
        ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
};

}  // namespace ATL

using namespace ATL;
