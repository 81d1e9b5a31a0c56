/*
 * Control runs between two threads: Initialize starts the window thread and waits on ready_, while
 * that thread makes the window, publishes it in window_ and then pumps messages until WM_QUIT.
 * Windows calls the static procedure, which finds the object through the window's user data and
 * passes WM_DEVICECHANGE on to the handler. EnableDeviceNotifications needs a live window, so it
 * works only after the thread has made one. Shutdown must run before the object goes, since the
 * thread keeps a plain pointer to it.
 */
#include "CPnPNotificator.h"

#include "CriticalSectionGuard.h"
#include "dbt.h"
#include "wincrt.h"

namespace quel_fwdl {

namespace {
// Unregistering a notification exists from major version 5 on; before it the handle is forgotten.
constexpr DWORD kFirstVersionThatUnregisters = 5;

// GetVersion packs the major version into its lowest byte and the minor one above it, so 0x0105
// gives 5.
DWORD MajorVersion() { return GetVersion() & 0xFF; }
}  // namespace

CPnPNotificator::CPnPNotificator() { InitializeCriticalSection(&lock_); }

CPnPNotificator::~CPnPNotificator()
{
    // Shutdown enters lock_, so the critical section can be deleted only after it.
    Shutdown();
    DeleteCriticalSection(&lock_);
}

bool CPnPNotificator::Initialize(HMODULE module, CPnPNotifyHandler* handler)
{
    if (!module || !handler)
        return false;
    CriticalSectionGuard guard(&lock_);
    if (initialized_)
        return false;
    initialized_ = 1;
    module_ = module;
    handler_ = handler;
    // Manual reset keeps the event signalled after one wait, so a signal that comes after this
    // wait timed out is still seen by Shutdown.
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ready_)
        return false;
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadMain, this, 0, nullptr));
    if (!thread_) {
        CloseHandle(ready_);
        ready_ = nullptr;
        return false;
    }
    const bool ready = WaitForSingleObject(ready_, kThreadTimeoutMs) == WAIT_OBJECT_0;
    if (ready) {  // else the late thread still sets it: Shutdown closes it after the thread ended
        CloseHandle(ready_);
        ready_ = nullptr;
    }
    return ready;
}

bool CPnPNotificator::Shutdown()
{
    CriticalSectionGuard guard(&lock_);
    bool ended = true;
    if (initialized_ && thread_) {
        // A thread that was late with its ready signal may still be making its window, which
        // would outlive a WM_CLOSE sent before it: its signal is awaited first.
        if (ready_ && !window_)
            WaitForSingleObject(ready_, kThreadTimeoutMs);
        // A window can be destroyed only by the thread that made it, so the close is posted.
        // DefWindowProcA answers WM_CLOSE by destroying the window, WM_DESTROY posts the quit
        // message, and GetMessageA then returns 0 and ends the loop.
        if (HWND window = window_)
            PostMessageA(window, WM_CLOSE, 0, 0);
        // lock_ is held during this wait; RunWindowThread never takes it and so can still finish.
        ended = WaitForSingleObject(thread_, kThreadTimeoutMs) == WAIT_OBJECT_0;
        CloseHandle(thread_);
        thread_ = nullptr;
        // A thread that has not ended may still set the ready event: it is kept (given up).
        if (ended && ready_)
            CloseHandle(ready_);
        ready_ = nullptr;
    }
    initialized_ = 0;
    while (Registration* r = registrations_) {
        registrations_ = r->next;
        Unregister(r->notification);
        delete r;
    }
    return ended;
}

bool CPnPNotificator::EnableDeviceNotifications(const GUID& interfaceClass)
{
    CriticalSectionGuard guard(&lock_);
    HWND window = window_;
    if (!initialized_ || !window)
        return false;
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    HDEVNOTIFY notification = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notification)
        return false;
    // A class enabled twice gets two entries, each with its own handle.
    registrations_ = new Registration{interfaceClass, notification, registrations_};
    return true;
}

bool CPnPNotificator::DisableDeviceNotifications(const GUID& interfaceClass)
{
    CriticalSectionGuard guard(&lock_);
    bool ok = true;
    // Walks by the address of the link, so removing the first entry needs no special case. It goes
    // on after a match, because one class may have several entries; a class with none gives true.
    for (Registration** link = &registrations_; *link;) {
        Registration* r = *link;
        if (!(r->interfaceClass == interfaceClass)) {
            link = &r->next;
            continue;
        }
        // Unregister stands first so that it still runs after an earlier failure has made ok
        // false.
        ok = Unregister(r->notification) && ok;
        *link = r->next;
        delete r;
    }
    return ok;
}

bool CPnPNotificator::Unregister(HDEVNOTIFY notification)
{
    return MajorVersion() < kFirstVersionThatUnregisters || UnregisterDeviceNotification(notification) != FALSE;
}

LRESULT CPnPNotificator::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_DEVICECHANGE:
        if (handler_)
            handler_->OnPnPNotify(WM_DEVICECHANGE, wParam, lParam);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK CPnPNotificator::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The messages of the window's creation come before the user data is set.
    auto* self = reinterpret_cast<CPnPNotificator*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    return self ? self->WindowProc(window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
}

unsigned CPnPNotificator::ThreadMain(void* context) { return static_cast<CPnPNotificator*>(context)->RunWindowThread(); }

unsigned CPnPNotificator::RunWindowThread()
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &StaticWindowProc;
    windowClass.hInstance = module_;
    windowClass.lpszClassName = kWindowClass;
    HWND window = nullptr;
    if (RegisterClassExA(&windowClass)) {
        window = CreateWindowExA(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module_, nullptr);
        bool userData = false;
        if (window) {
            // The call returns the previous value, which is 0 for a new window and also 0 on
            // failure. Clearing the last error first is what tells the two apart.
            SetLastError(ERROR_SUCCESS);
            userData = SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this)) != 0 ||
                       GetLastError() == ERROR_SUCCESS;
        }
        if (!userData) {
            if (window)
                DestroyWindow(window);
            window = nullptr;
            UnregisterClassA(kWindowClass, module_);
        }
    }
    // Stored before the event is set, so an Initialize that returns true leaves a window for
    // EnableDeviceNotifications to use.
    window_ = window;
    SetEvent(ready_);  // in every case: Initialize waits for it
    if (!window)
        return 0;
    MSG msg;
    BOOL got;
    // GetMessageA returns -1 on an error, which would count as true and dispatch an unfilled
    // message.
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0 && got != -1) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    window_ = nullptr;
    UnregisterClassA(kWindowClass, module_);
    return 0;
}

}  // namespace quel_fwdl
