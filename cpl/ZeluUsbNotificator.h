// The driver's event notification for a window: an auto-reset event registered on a handle of its
// own, and a thread that turns each signal into a message posted to the target window. The events
// themselves are read on the window's thread (GetNotification on this object).
#pragma once

#include "ZeluUsbDriver.h"
#include "winuser.h"

class CZeluUsbNotificator : public CZeluUsbDriver {
public:
    CZeluUsbNotificator();
    ~CZeluUsbNotificator() override;

    void SetTarget(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    uint32_t StartNotification(const char* interfaceString);
    // Ends the thread and closes the handle; ZEL_USB_STATUS_FAILURE when the thread did not end
    // within kStopTimeoutMilliseconds (it is still joined before the events go).
    uint32_t StopNotification();
    // Null while no thread runs; the owner starts the notificator only then.
    HANDLE GetThread();

    static constexpr DWORD kStopTimeoutMilliseconds = 10000;
    // How long the thread pauses after a wait that failed.
    static constexpr DWORD kRetryMilliseconds = 20;

private:
    static DWORD WINAPI ThreadMain(LPVOID self);
    DWORD Run();
    // Waits for a thread that outlived a stop's time-out.
    void JoinLingering();

    HWND m_targetWindow = nullptr;
    UINT m_targetMessage = 0;
    WPARAM m_targetWParam = 0;
    LPARAM m_targetLParam = 0;
    HANDLE m_thread = nullptr;
    HANDLE m_lingering = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_notifyEvent = nullptr;
};
