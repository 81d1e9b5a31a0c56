// The ATL/WTL-style layer's shared parts: the objects of windows, the module and the message loop.
#include <algorithm>
#include <map>
#include <mutex>

#include "atlapp.h"

namespace ATL {

namespace {
// A function-local static is built on first use, so the lock is ready even when static
// constructors of other files create windows.
std::mutex& ObjectsLock()
{
    static std::mutex lock;
    return lock;
}
std::map<HWND, void*>& Objects()
{
    static std::map<HWND, void*> objects;
    return objects;
}
}  // namespace

// Returns null for a window that has no object. The lock covers only the lookup, so the caller
// must know that the object outlives its use of the pointer.
void* AtlFindWindowObject(HWND hwnd)
{
    std::lock_guard guard(ObjectsLock());
    auto found = Objects().find(hwnd);
    return found == Objects().end() ? nullptr : found->second;
}

void AtlSetWindowObject(HWND hwnd, void* object)
{
    std::lock_guard guard(ObjectsLock());
    Objects()[hwnd] = object;
}

// With an object given, the entry goes only if it still names that object, so a late call cannot
// drop another object since stored for the same handle. A null object removes whatever is there.
void AtlForgetWindowObject(HWND hwnd, const void* object)
{
    std::lock_guard guard(ObjectsLock());
    auto found = Objects().find(hwnd);
    if (found != Objects().end() && (!object || found->second == object))
        Objects().erase(found);
}

// Returns a reference, so callers both set and clear the slot through it. Being per thread, it
// keeps threads that create windows at the same time from seeing each other's object.
void*& AtlCreatingObject()
{
    thread_local void* creating = nullptr;
    return creating;
}

HINSTANCE AtlResourceInstance() { return GetModuleHandleA(nullptr); }

BOOL CWindow::CenterWindow(HWND around)
{
    RECT area;
    // Without a usable window to centre on, the work area stands in for it.
    if (!around || !::GetWindowRect(around, &area))
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    RECT r;
    if (!::GetWindowRect(m_hWnd, &r))
        return FALSE;
    int cx = r.right - r.left;
    int cy = r.bottom - r.top;
    // In an area of 1920 by 1040 at the origin, a window of 400 by 300 goes to (760, 370).
    return ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - cx) / 2,
                          area.top + (area.bottom - area.top - cy) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

}  // namespace ATL

namespace WTL {

namespace {
// The message loop of each thread that runs one (threads of several programs at once: `LoopsLock`).
std::mutex& LoopsLock()
{
    static std::mutex lock;
    return lock;
}
std::map<DWORD, CMessageLoop*>& Loops()
{
    static std::map<DWORD, CMessageLoop*> loops;
    return loops;
}
}  // namespace

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter)
{
    filters_.push_back(filter);
    return TRUE;
}

BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) { return std::erase(filters_, filter) != 0; }

BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler)
{
    idle_.push_back(handler);
    return TRUE;
}

BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) { return std::erase(idle_, handler) != 0; }

int CMessageLoop::Run()
{
    MSG msg;
    bool idle = true;
    for (;;) {
        // PM_NOREMOVE leaves the message for GetMessageA below. Clearing `idle` afterwards runs
        // the handlers once per lull, not again until another message has been handled.
        if (idle && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            // A copy, because a handler may add or remove handlers while the loop walks them.
            std::vector<CIdleHandler*> handlers = idle_;
            for (CIdleHandler* handler : handlers)
                handler->OnIdle();
            idle = false;
        }
        // GetMessageA returns 0 for WM_QUIT, whose wParam is the exit code.
        if (!GetMessageA(&msg, nullptr, 0, 0))
            return static_cast<int>(msg.wParam);
        bool taken = false;
        std::vector<CMessageFilter*> filters = filters_;
        // The filter added last is asked first, and the first to take the message keeps it from
        // the others and from dispatch.
        for (auto it = filters.rbegin(); it != filters.rend() && !taken; ++it)
            taken = (*it)->PreTranslateMessage(&msg);
        if (!taken) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        idle = true;
    }
}

HRESULT CAppModule::Init(void*, HINSTANCE instance, const GUID*)
{
    instance_ = instance ? instance : GetModuleHandleA(nullptr);
    return 0;
}

void CAppModule::Term()
{
    std::lock_guard guard(LoopsLock());
    Loops().erase(GetCurrentThreadId());
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* loop)
{
    std::lock_guard guard(LoopsLock());
    // The pointer is not owned, and a second loop on the same thread replaces the first.
    Loops()[GetCurrentThreadId()] = loop;
    return TRUE;
}

BOOL CAppModule::RemoveMessageLoop()
{
    std::lock_guard guard(LoopsLock());
    return Loops().erase(GetCurrentThreadId()) != 0;
}

CMessageLoop* CAppModule::GetMessageLoop() const
{
    std::lock_guard guard(LoopsLock());
    auto it = Loops().find(GetCurrentThreadId());
    return it == Loops().end() ? nullptr : it->second;
}

}  // namespace WTL
