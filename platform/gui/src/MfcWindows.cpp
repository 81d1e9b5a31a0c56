// The MFC-style windows: message maps, the objects of windows, dialogs and data exchange.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "afxext.h"
#include "platform/gui/WindowStation.h"
#include "platform/machine/Machine.h"

namespace {

// The maps below serve every program of the machine, whose threads run at once on a machine of
// several processors: each look-up and change holds this lock (never while a window procedure
// runs).
std::recursive_mutex& MapsLock()
{
    // The lock is recursive because its holders call each other: FromHandle and Detach both call
    // FromHandlePermanent while they hold it.
    static std::recursive_mutex lock;
    return lock;
}

// The objects attached to windows.
std::map<HWND, CWnd*>& Permanent()
{
    static std::map<HWND, CWnd*> map;
    return map;
}

// Objects made for windows that have none; they only carry the handle.
std::map<HWND, std::unique_ptr<CWnd>>& Temporary()
{
    static std::map<HWND, std::unique_ptr<CWnd>> map;
    return map;
}

// Keyed by process id, since several programs share these statics and AfxGetApp must find the one
// that is calling.
std::map<uint32_t, CWinApp*>& Applications()
{
    static std::map<uint32_t, CWinApp*> apps;
    return apps;
}

// The procedure a subclassed window had before.
std::map<HWND, WNDPROC>& SuperProcs()
{
    static std::map<HWND, WNDPROC> procs;
    return procs;
}

// The object whose window is being made. The first messages arrive before CreateWindowExA returns
// the handle, so AfxWndProc picks the object up here. Being per thread, it cannot be taken by a
// window that another thread makes meanwhile.
thread_local CWnd* creating = nullptr;

uint32_t CurrentProcessId() { return platform::Machine::Current().CurrentProcess().Id(); }

}  // namespace

// Measures first, then writes. The text is built apart and assigned at the end, so an argument may
// point into this string's old text. A failed or empty format leaves an empty string.
void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it works on a copy and the original is left
    // for the writing pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    text_ = out;
}

BOOL CString::LoadString(UINT id)
{
    // A longer string is cut to 1023 characters plus the terminator. A missing one leaves this
    // string empty and returns FALSE.
    char buffer[1024];
    int n = LoadStringA(AfxGetResourceHandle(), id, buffer, sizeof buffer);
    text_.assign(buffer, static_cast<size_t>(n));
    return n > 0;
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // An entry with a null function ends each table; DispatchMap looks at nothing else to find the
    // end. The null base getter in this map ends the whole chain.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches from the object's own class towards the base and stops at the first match, so a derived
// handler hides a base one for the same message. On false, *result is left untouched.
bool CCmdTarget::DispatchMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    UINT code = 0;
    UINT id = 0;
    if (message == WM_COMMAND) {
        code = HIWORD(wParam);
        id = LOWORD(wParam);
    } else if (message == WM_NOTIFY) {
        // For WM_NOTIFY lParam must point to an NMHDR, whose sender and code take the place of the
        // two halves of wParam.
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        code = header->code;
        id = static_cast<UINT>(header->idFrom);
    }
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage != message)
                continue;
            // Commands and notifications must also match in code and id range. With nCode 0 and
            // ids 100 to 110, a menu command with wParam 105 has code 0 and id 105 and matches;
            // 111 does not.
            if ((message == WM_COMMAND || message == WM_NOTIFY) && (e->nCode != code || id < e->nID || id > e->nLastID))
                continue;
            *result = e->pfn(this, wParam, lParam);
            return true;
        }
    }
    return false;
}

// CWnd ------------------------------------------------------------------------------------------

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    // This class adds no handlers of its own; the getter leads the search on to CCmdTarget.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

// Destroying the object does not destroy the window. The entry is removed if it is this object's
// own: a temporary object may carry the same handle as an attached one and must not unhook it.
CWnd::~CWnd()
{
    std::lock_guard guard(MapsLock());
    if (m_hWnd && Permanent().count(m_hWnd) && Permanent()[m_hWnd] == this)
        Permanent().erase(m_hWnd);
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    std::lock_guard guard(MapsLock());
    auto it = Permanent().find(hwnd);
    return it == Permanent().end() ? nullptr : it->second;
}

// An attached object comes first; otherwise one temporary object is made and reused for the
// handle. The map owns it, so callers must not delete it. It receives no messages.
CWnd* CWnd::FromHandle(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    std::lock_guard guard(MapsLock());
    if (CWnd* own = FromHandlePermanent(hwnd))
        return own;
    auto& slot = Temporary()[hwnd];
    if (!slot)
        slot = std::make_unique<CWnd>();
    slot->m_hWnd = hwnd;
    return slot.get();
}

BOOL CWnd::Attach(HWND hwnd)
{
    // An object carries one handle at a time: Detach has to come before it can take another.
    if (!hwnd || m_hWnd)
        return FALSE;
    m_hWnd = hwnd;
    std::lock_guard guard(MapsLock());
    Permanent()[hwnd] = this;
    return TRUE;
}

// The window lives on without its object, and the caller gets the handle back. An entry that
// belongs to another object is left alone.
HWND CWnd::Detach()
{
    HWND hwnd = m_hWnd;
    std::lock_guard guard(MapsLock());
    if (hwnd && FromHandlePermanent(hwnd) == this)
        Permanent().erase(hwnd);
    m_hWnd = nullptr;
    return hwnd;
}

// FALSE means that the dialog has no such item or that this object already has a window.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    return item && Attach(item);
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The first message of a window being made finds no object yet, so the one waiting in creating
    // is attached. It is cleared at once, so that other windows made by its handlers do not get
    // the same object.
    CWnd* self = FromHandlePermanent(hwnd);
    if (!self && creating) {
        self = creating;
        creating = nullptr;
        self->Attach(hwnd);
    }
    if (!self)
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    LRESULT result = self->WindowProc(message, wParam, lParam);
    // WM_NCDESTROY is a window's last message. The look-up is repeated because a handler may have
    // detached or deleted the object; comparing pointers does not touch it.
    if (message == WM_NCDESTROY && FromHandlePermanent(hwnd) == self) {
        self->Detach();
        std::lock_guard guard(MapsLock());
        // The old procedure was still needed for WM_NCDESTROY itself, so it is forgotten here,
        // before the handle can be used for another window.
        SuperProcs().erase(hwnd);
        // This may delete the object, so nothing of self is used afterwards. The destructor takes
        // the lock again, which a recursive lock allows.
        self->PostNcDestroy();
    }
    return result;
}

// Windows of the framework's class meet their object through AfxWndProc during creation. Windows
// of another class, such as controls, are attached and given AfxWndProc after it. For a child id
// is its number, for a top-level window its menu.
BOOL CWnd::CreateEx(DWORD exStyle, const char* className, const char* title, DWORD style, const RECT& rect,
                    CWnd* parent, UINT_PTR id, void* param)
{
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = AfxWndProc;
    cls.lpszClassName = "AfxWnd";
    RegisterClassExA(&cls);  // once per machine; later calls find it registered
    const char* name = className ? className : "AfxWnd";
    creating = this;
    // A rectangle whose corner is CW_USEDEFAULT asks for the default place and size.
    bool byDefault = rect.left == CW_USEDEFAULT;
    HWND hwnd = CreateWindowExA(exStyle, name, title, style, rect.left, rect.top,
                                byDefault ? CW_USEDEFAULT : rect.right - rect.left,
                                byDefault ? CW_USEDEFAULT : rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                                reinterpret_cast<HMENU>(id), AfxGetInstanceHandle(), param);
    // A control's class, or a failed creation, may leave this set; the next unrelated window would
    // then be attached to this object.
    creating = nullptr;
    if (!hwnd)
        return FALSE;
    // No handle here means that AfxWndProc saw none of the creation messages, so they went to the
    // class's own procedure and the object has missed them.
    if (!m_hWnd) {
        // A class of its own procedure (a control): the object takes its messages first.
        Attach(hwnd);
        // The old procedure is stored before the new one is set, so the first message through
        // AfxWndProc already finds where to pass on what it does not handle.
        const auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
        {
            std::lock_guard guard(MapsLock());
            SuperProcs()[hwnd] = previous;
        }
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

// Handlers in the message map go first; what none of them takes gets the window's default
// treatment.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (DispatchMap(message, wParam, lParam, &result))
        return result;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The lock is held for the look-up alone. The procedure called below can send messages or
    // wait, and would otherwise block other threads at the maps.
    WNDPROC previous = nullptr;
    {
        std::lock_guard guard(MapsLock());
        auto super = SuperProcs().find(m_hWnd);
        if (super != SuperProcs().end())
            previous = super->second;
    }
    // A control goes on to the procedure it had before. If that were AfxWndProc, the call would
    // come straight back here without end, so the system default is used.
    if (previous && previous != &AfxWndProc)
        return CallWindowProcA(previous, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// CWinApp::Run offers each message here before dispatching it; an override returns TRUE to keep
// it.
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}
void CWnd::SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
void CWnd::GetWindowText(CString& text) const
{
    // The extra byte is for the terminator, which the substr then leaves out. A window without
    // text gives a one-byte buffer and an empty string.
    std::string buffer(static_cast<size_t>(::GetWindowTextLengthA(m_hWnd)) + 1, '\0');
    int n = ::GetWindowTextA(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
    text = CString(buffer.substr(0, static_cast<size_t>(n)));
}
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
// As with the other look-ups through FromHandle, a missing window gives null, and the object may
// be a temporary one.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
void CWnd::SetDlgItemText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text); }
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapse, proc); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
CWnd* CWnd::GetLastActivePopup() const { return FromHandle(::GetLastActivePopup(m_hWnd)); }
BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags)
{
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
}
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
// Bits are removed first and then added, so a bit in both ends up set. Style 6 with remove 2 and
// add 1 becomes 5. The result tells whether anything changed.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT)
{
    DWORD style = GetStyle();
    ::SetWindowLongPtrA(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>((style & ~remove) | add));
    return ((style & ~remove) | add) != style;
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT)
{
    DWORD style = static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE));
    ::SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>((style & ~remove) | add));
    return ((style & ~remove) | add) != style;
}
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
HICON CWnd::SetIcon(HICON icon, BOOL big)
{
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}
CMenu* CWnd::GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }
int CWnd::MessageBox(const char* text, const char* caption, UINT type)
{
    // A null caption would make MessageBoxA show its own default title, so an empty one is passed.
    return ::MessageBoxA(m_hWnd, text, caption ? caption : "", type);
}
CWnd* CWnd::FindWindow(const char* className, const char* title) { return FromHandle(::FindWindowA(className, title)); }

// FALSE writes the members into the controls, TRUE reads the controls back. DoDataExchange lists
// the pairs once, and each DDX function picks the direction from the CDataExchange.
BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

// Menus ------------------------------------------------------------------------------------------

namespace {
std::map<HMENU, std::unique_ptr<CMenu>>& TemporaryMenus()
{
    static std::map<HMENU, std::unique_ptr<CMenu>> menus;
    return menus;
}
}  // namespace

BOOL CMenu::LoadMenu(UINT id)
{
    m_hMenu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id));
    return m_hMenu != nullptr;
}
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) { return ::AppendMenuA(m_hMenu, flags, id, text); }
CMenu* CMenu::GetSubMenu(int position) { return FromHandle(::GetSubMenu(m_hMenu, position)); }
BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect)
{
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}
// Like CWnd::FromHandle, this keeps one object for each handle. The map owns it; deleting it
// elsewhere would free it twice.
CMenu* CMenu::FromHandle(HMENU menu)
{
    if (!menu)
        return nullptr;
    std::lock_guard guard(MapsLock());
    auto& slot = TemporaryMenus()[menu];
    if (!slot)
        slot = std::make_unique<CMenu>();
    slot->m_hMenu = menu;
    return slot.get();
}
BOOL CMenu::DestroyMenu()
{
    BOOL done = m_hMenu ? ::DestroyMenu(m_hMenu) : FALSE;
    // With the handle cleared, a second call returns FALSE instead of destroying the menu again.
    m_hMenu = nullptr;
    return done;
}

// Application -----------------------------------------------------------------------------------

CWinApp::CWinApp(const char*) {}

CWinApp::~CWinApp()
{
    // The template, with its document, goes before the lock is taken, so their destructors run
    // without holding it.
    delete docTemplate_;
    std::lock_guard guard(MapsLock());
    // Erasing returns the next position, so the loop stays valid while it removes entries. It
    // searches by object because the key is a process id.
    for (auto it = Applications().begin(); it != Applications().end();)
        it = it->second == this ? Applications().erase(it) : std::next(it);
}

// Runs until WM_QUIT, for which GetMessageA returns 0.
int CWinApp::Run()
{
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        // The window the message is for, or one of its parents, may take it first (dialog keys).
        bool taken = false;
        // The walk starts at the target and climbs its parents, so a dialog can take keys meant
        // for one of its controls. Windows without an attached object are passed over. The first
        // TRUE ends the walk, and the message is neither translated nor dispatched.
        for (HWND h = msg.hwnd; h && !taken; h = ::GetParent(h))
            if (CWnd* w = CWnd::FromHandlePermanent(h))
                taken = w->PreTranslateMessage(&msg);
        if (taken)
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // WM_QUIT carries the code given to PostQuitMessage. It is stored before ExitInstance runs, so
    // that can use it.
    exitCode_ = static_cast<int>(msg.wParam);
    return ExitInstance();
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(m_hInstance, MAKEINTRESOURCEA(id)); }

// The application is registered before InitInstance, because AfxGetApp, the resource handle and
// the main window are all found through that entry. It is removed once the program has finished.
int AfxWinMain(CWinApp& app)
{
    {
        std::lock_guard guard(MapsLock());
        Applications()[CurrentProcessId()] = &app;
    }
    app.m_hInstance = GetModuleHandleA(nullptr);
    // The arguments: what follows the program's (quoted) path.
    const char* line = GetCommandLineA();
    // A quoted path may hold spaces: "C:\my app\a.exe" /x leaves /x. An unclosed quote leaves no
    // arguments. Without quotes the path ends at the first space.
    if (*line == '"') {
        const char* end = std::strchr(line + 1, '"');
        line = end ? end + 1 : line + std::strlen(line);
    } else {
        while (*line && *line != ' ')
            ++line;
    }
    while (*line == ' ' || *line == '\t')
        ++line;
    app.m_lpCmdLine = line;
    // If InitInstance returns FALSE the message loop is skipped, but ExitInstance still runs and
    // gives the exit code.
    int code = app.InitInstance() ? app.Run() : app.ExitInstance();
    std::lock_guard guard(MapsLock());
    Applications().erase(CurrentProcessId());
    return code;
}

// The result is null when the calling process has no registered application, as before AfxWinMain,
// so callers have to check it.
CWinApp* AfxGetApp()
{
    std::lock_guard guard(MapsLock());
    auto it = Applications().find(CurrentProcessId());
    return it == Applications().end() ? nullptr : it->second;
}

CWnd* AfxGetMainWnd()
{
    CWinApp* app = AfxGetApp();
    return app ? app->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle()
{
    CWinApp* app = AfxGetApp();
    // Without a registered application the program's own module serves, so windows can be made and
    // resources loaded all the same.
    return app ? app->m_hInstance : GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AfxMessageBox(const char* text, UINT type, UINT)
{
    CWnd* main = AfxGetMainWnd();
    // A disabled main window, as under a modal dialog, is not used as the owner; the box then has
    // none.
    HWND owner = main && main->m_hWnd && ::IsWindowEnabled(main->m_hWnd) ? main->m_hWnd : nullptr;
    char title[256] = "";
    CWinApp* app = AfxGetApp();
    (void)app;
    std::string caption = platform::Machine::Current().CurrentProcess().ImageName();
    // The caption is the program's image name, cut to 255 characters if longer.
    std::snprintf(title, sizeof title, "%s", caption.c_str());
    return ::MessageBoxA(owner, text, title, type);
}

int AfxMessageBox(UINT id, UINT type, UINT helpId)
{
    CString text;
    text.LoadString(id);
    return AfxMessageBox(text, type, helpId);
}

// Data exchange ---------------------------------------------------------------------------------

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    // A control that is not in the dialog is skipped in either direction, leaving value as it was.
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!item)
        return;
    if (dx->m_bSaveAndValidate)
        CWnd::FromHandle(item)->GetWindowText(value);
    else
        ::SetWindowTextA(item, value);
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!item)
        return;
    // The value is the button's check state and not a plain yes or no: a three-state box can give
    // 2 for indeterminate.
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(item, BM_GETCHECK, 0, 0));
    else
        ::SendMessageA(item, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// The value is the position of the checked radio in its group, counted from 0, or -1 for none. If
// radios 10, 11 and 12 form the group of id 10 and 11 is checked, the value is 1.
void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    HWND dialog = dx->m_pDlgWnd->m_hWnd;
    platform::gui::WindowStation& station = platform::gui::WindowStation::Current();
    platform::gui::Window* parent = station.Find(dialog);
    if (!parent)
        return;
    // The group: the radio with the id and the radios after it up to the next group.
    std::vector<HWND> group;
    bool inside = false;
    for (HWND h : parent->children) {
        platform::gui::Window* c = station.Find(h);
        if (!c)
            continue;
        // This test stands before inside is set, so the WS_GROUP on the first radio does not end
        // its own group. A child of another class ends it too.
        if (inside && ((c->style & WS_GROUP) || c->className != "Button"))
            break;
        inside = inside || c->id == id;
        if (inside)
            group.push_back(h);
    }
    if (dx->m_bSaveAndValidate) {
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (::SendMessageA(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = static_cast<int>(i);
    } else {
        // Each radio is set or cleared in turn, so a value of -1 or one past the group leaves them
        // all unchecked.
        for (size_t i = 0; i < group.size(); ++i)
            ::SendMessageA(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // The exchange runs again at each UpdateData, in both directions; a control that is already
    // attached is left as it is.
    if (!control.m_hWnd)
        control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

// Dialogs ---------------------------------------------------------------------------------------

const AFX_MSGMAP* CDialog::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {&CWnd::GetThisMessageMap, entries};
    return &map;
}

const AFX_MSGMAP* CDialog::GetMessageMap() const { return GetThisMessageMap(); }

INT_PTR CALLBACK CDialog::AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* self = FromHandlePermanent(hwnd);
    // Messages that come before WM_INITDIALOG have no object and get the default handling.
    // WM_INITDIALOG brings the pointer given at creation, and from then on the handle finds the
    // object.
    if (!self && message == WM_INITDIALOG) {
        self = reinterpret_cast<CWnd*>(lParam);  // callers pass their CWnd part
        self->Attach(hwnd);
    }
    if (!self)
        return FALSE;
    LRESULT result = self->WindowProc(message, wParam, lParam);
    // As in AfxWndProc, the object is detached before PostNcDestroy, which may delete it. The
    // result is already in a local variable.
    if (message == WM_NCDESTROY && FromHandlePermanent(hwnd) == self) {
        self->Detach();
        self->PostNcDestroy();
    }
    return static_cast<INT_PTR>(result);
}

// Returns what a dialog procedure must: TRUE for handled, FALSE for the default. WM_INITDIALOG is
// the exception, where the value decides whether the system sets the first focus.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        return OnInitDialog();
    LRESULT result = 0;
    if (DispatchMap(message, wParam, lParam, &result)) {
        ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    // The message map has had its turn, so a handler for IDOK or IDCANCEL there replaces OnOK or
    // OnCancel.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        if (LOWORD(wParam) == IDOK)
            OnOK();
        else
            OnCancel();
        return TRUE;
    }
    return FALSE;  // the dialog's default handling
}

// A dialog gets its default handling from the system after the procedure returns FALSE, so there
// is nothing to pass on here.
LRESULT CDialog::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }

INT_PTR CDialog::DoModal()
{
    CWnd* main = AfxGetMainWnd();
    // The given parent comes first, then the main window. A dialog that is itself the main window
    // cannot be its own owner.
    HWND owner = parent_ ? parent_->m_hWnd : (main && main != this ? main->m_hWnd : nullptr);
    return DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_nIDHelp), owner, AfxDlgProc,
                           reinterpret_cast<LPARAM>(static_cast<CWnd*>(this)));
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    // Both are set before creation because WM_INITDIALOG, and so OnInitDialog, runs inside
    // CreateDialogParamA.
    m_nIDHelp = templateId;
    parent_ = parent;
    HWND hwnd = CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(templateId), parent ? parent->m_hWnd : nullptr,
                                   AfxDlgProc, reinterpret_cast<LPARAM>(static_cast<CWnd*>(this)));
    return hwnd != nullptr;
}

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

BOOL CDialog::OnInitDialog()
{
    // The controls exist by now, so the members' starting values can be put into them. TRUE leaves
    // the first focus to the system.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // The controls are read while they still exist; after the dialog has ended their contents
    // could no longer be fetched. OnCancel leaves the members as they were.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CComboBox::GetLBText(int index, CString& text) const
{
    LRESULT length = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    // An index outside the list gives CB_ERR, which is -1 and must not be used as a size. The text
    // is then emptied, so no old value remains.
    if (length == CB_ERR) {
        text.Empty();
        return;
    }
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
    text = CString(buffer.c_str());
}
