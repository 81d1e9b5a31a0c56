#include "DrvEventNotificator.h"

#include "ScopedLock.h"
#include "ZelUsbDriver.h"
#include "wincrt.h"

CDrvEventNotificator::CDrvEventNotificator()
{
    InitializeCriticalSection(&m_lock);
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_notifyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CDrvEventNotificator::~CDrvEventNotificator()
{
    // A thread still running reads the events and the lock: it ends before they go, also when its
    // owner did not stop it.
    if (GetThread())
        StopNotification();
    JoinLingering();
    if (m_stopEvent)
        CloseHandle(m_stopEvent);
    if (m_notifyEvent)
        CloseHandle(m_notifyEvent);
    DeleteCriticalSection(&m_lock);
}

void CDrvEventNotificator::SetTarget(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    stats::ScopedLock lock(m_lock);
    m_targetWindow = window;
    m_targetMessage = message;
    m_targetWParam = wParam;
    m_targetLParam = lParam;
}

HANDLE CDrvEventNotificator::GetThread()
{
    stats::ScopedLock lock(m_lock);
    return m_thread;
}

uint32_t CDrvEventNotificator::StartNotification()
{
    // A thread left from a stop that timed out still waits for the stop signal that the reset
    // below would take away.
    JoinLingering();
    stats::ScopedLock lock(m_lock);
    if (m_thread)
        return 0;
    if (!g_pZelUsbDriver)
        return ZEL_USB_STATUS_FAILURE;
    ResetEvent(m_stopEvent);
    ResetEvent(m_notifyEvent);
    const uint32_t status = g_pZelUsbDriver->RegisterNotificationEvent(m_notifyEvent);
    if (status != 0)
        return status;
    m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadMain, this, 0, nullptr));
    if (!m_thread) {
        g_pZelUsbDriver->UnregisterNotificationEvent();
        return ZEL_USB_STATUS_FAILURE;
    }
    return 0;
}

uint32_t CDrvEventNotificator::StopNotification()
{
    HANDLE thread;
    {
        stats::ScopedLock lock(m_lock);
        thread = m_thread;
        m_thread = nullptr;
    }
    // The thread takes the lock to post: it is not held while waiting for the thread.
    uint32_t status = 0;
    if (thread) {
        SetEvent(m_stopEvent);
        if (WaitForSingleObject(thread, kStopTimeoutMilliseconds) == WAIT_OBJECT_0) {
            CloseHandle(thread);
        } else {
            status = ZEL_USB_STATUS_FAILURE;
            m_lingering = thread;
        }
    }
    if (g_pZelUsbDriver)
        g_pZelUsbDriver->UnregisterNotificationEvent();
    return status;
}

void CDrvEventNotificator::JoinLingering()
{
    if (!m_lingering)
        return;
    WaitForSingleObject(m_lingering, INFINITE);
    CloseHandle(m_lingering);
    m_lingering = nullptr;
}

unsigned CDrvEventNotificator::ThreadMain(void* self) { return static_cast<CDrvEventNotificator*>(self)->Run(); }

unsigned CDrvEventNotificator::Run()
{
    const HANDLE events[] = {m_stopEvent, m_notifyEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0)
            return 0;
        if (result == WAIT_OBJECT_0 + 1) {
            stats::ScopedLock lock(m_lock);
            if (m_targetWindow)
                PostMessageA(m_targetWindow, m_targetMessage, m_targetWParam, m_targetLParam);
        } else {
            Sleep(kRetryMilliseconds);
        }
    }
}
