// The driver's event notification for the frame: an auto-reset event registered through the
// program's one driver handle (the global driver pointer), and a thread that turns each signal
// into a message posted to the target window. The events themselves are read on the window's
// thread. It has no handle of its own: closing the driver's handle ends the registration too.
#pragma once

#include <cstdint>

#include "windows.h"
#include "winuser.h"

class CDrvEventNotificator {
public:
    CDrvEventNotificator();
    virtual ~CDrvEventNotificator();
    CDrvEventNotificator(const CDrvEventNotificator&) = delete;
    CDrvEventNotificator& operator=(const CDrvEventNotificator&) = delete;

    void SetTarget(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // ZEL_USB_STATUS_FAILURE without an open driver; the driver's status when it refuses the event.
    uint32_t StartNotification();
    // Ends the thread and unregisters the event; ZEL_USB_STATUS_FAILURE when the thread did not
    // end within kStopTimeoutMilliseconds (it is still joined before a new start or the object goes).
    uint32_t StopNotification();
    // Null while no thread runs.
    HANDLE GetThread();

    static constexpr DWORD kStopTimeoutMilliseconds = 10000;
    // How long the thread pauses after a wait that failed.
    static constexpr DWORD kRetryMilliseconds = 20;

protected:
    CRITICAL_SECTION m_lock;

private:
    static unsigned ThreadMain(void* self);
    unsigned Run();
    // Waits for a thread that outlived a stop's time-out.
    void JoinLingering();

    HWND m_targetWindow = nullptr;
    UINT m_targetMessage = 0;
    WPARAM m_targetWParam = 0;
    LPARAM m_targetLParam = 0;
    HANDLE m_thread = nullptr;
    HANDLE m_lingering = nullptr;
    HANDLE m_stopEvent = nullptr;    // manual-reset: stays set after a stop until the next start
    HANDLE m_notifyEvent = nullptr;  // auto-reset, signalled by the driver
};
