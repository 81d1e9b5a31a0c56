// Device-change tracking's window: a hidden window on a thread of its own, registered for the
// device-interface notifications of classes, handing each WM_DEVICECHANGE to its handler.
// Its lock guards the initialized flag, the registrations and the thread handle.
#pragma once

#include <cstdint>

#include "CPnPNotifyHandler.h"
#include "windows.h"

namespace quel_fwdl {

class CPnPNotificator {
public:
    static constexpr char kWindowClass[] = "PnPNotificatorWndCls";
    static constexpr char kWindowTitle[] = "PnPNotificator_HiddenWindow";
    // Bounds the start (the ready signal) and the end of the window thread.
    static constexpr DWORD kThreadTimeoutMs = 10000;

    CPnPNotificator();
    virtual ~CPnPNotificator();
    CPnPNotificator(const CPnPNotificator&) = delete;
    CPnPNotificator& operator=(const CPnPNotificator&) = delete;

    // Starts the window thread and waits for it to report ready. Once called, the notificator
    // counts as initialized (also when this failed) until Shutdown.
    bool Initialize(HMODULE module, CPnPNotifyHandler* handler);
    // Ends the window thread (WM_CLOSE to its window) and drops every registration. False when
    // the thread did not end in time.
    bool Shutdown();
    bool EnableDeviceNotifications(const GUID& interfaceClass);
    bool DisableDeviceNotifications(const GUID& interfaceClass);

    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND Window() const { return window_; }

private:
    struct Registration {
        GUID interfaceClass;
        HDEVNOTIFY notification;
        Registration* next;
    };

    static unsigned ThreadMain(void* context);
    static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    unsigned RunWindowThread();
    static bool Unregister(HDEVNOTIFY notification);

    CRITICAL_SECTION lock_{};
    uint8_t initialized_ = 0;
    Registration* registrations_ = nullptr;
    HANDLE thread_ = nullptr;
    CPnPNotifyHandler* handler_ = nullptr;
    HMODULE module_ = nullptr;
    HWND volatile window_ = nullptr;
    // Made by Initialize and set by the thread. Closed only once the thread has set it or ended,
    // so the thread never sets a closed handle (whose value a new object may have taken).
    HANDLE ready_ = nullptr;
};

}  // namespace quel_fwdl
