#include "ZeluUsbNotificator.h"

CZeluUsbNotificator::CZeluUsbNotificator()
{
    m_stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_notifyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CZeluUsbNotificator::~CZeluUsbNotificator()
{
    // A thread still running reads the events and the lock: it ends before they go, also when
    // its owner did not stop it.
    if (GetThread())
        StopNotification();
    JoinLingering();
    if (m_stopEvent)
        CloseHandle(m_stopEvent);
    if (m_notifyEvent)
        CloseHandle(m_notifyEvent);
    CloseControlDevice();
}

void CZeluUsbNotificator::SetTarget(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    EnterCriticalSection(&m_lock);
    m_targetWindow = window;
    m_targetMessage = message;
    m_targetWParam = wParam;
    m_targetLParam = lParam;
    LeaveCriticalSection(&m_lock);
}

HANDLE CZeluUsbNotificator::GetThread()
{
    EnterCriticalSection(&m_lock);
    HANDLE thread = m_thread;
    LeaveCriticalSection(&m_lock);
    return thread;
}

uint32_t CZeluUsbNotificator::StartNotification(const char* interfaceString)
{
    // A thread left from a stop that timed out still waits for the stop signal that the reset
    // below would take away.
    JoinLingering();
    EnterCriticalSection(&m_lock);
    ResetEvent(m_stopEvent);
    ResetEvent(m_notifyEvent);
    uint32_t status = OpenControlDevice(interfaceString);
    if (status == 0) {
        status = RegisterNotificationEvent(m_notifyEvent);
        if (status == 0) {
            m_thread = CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr);
            if (!m_thread)
                status = ZEL_USB_STATUS_FAILURE;
        }
        if (status != 0)
            CloseControlDevice();
    }
    LeaveCriticalSection(&m_lock);
    return status;
}

uint32_t CZeluUsbNotificator::StopNotification()
{
    EnterCriticalSection(&m_lock);
    HANDLE thread = m_thread;
    m_thread = nullptr;
    LeaveCriticalSection(&m_lock);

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
    CloseControlDevice();
    return status;
}

void CZeluUsbNotificator::JoinLingering()
{
    if (!m_lingering)
        return;
    WaitForSingleObject(m_lingering, INFINITE);
    CloseHandle(m_lingering);
    m_lingering = nullptr;
}

DWORD WINAPI CZeluUsbNotificator::ThreadMain(LPVOID self) { return static_cast<CZeluUsbNotificator*>(self)->Run(); }

DWORD CZeluUsbNotificator::Run()
{
    const HANDLE events[] = {m_stopEvent, m_notifyEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0)
            return 0;
        if (result == WAIT_OBJECT_0 + 1) {
            EnterCriticalSection(&m_lock);
            if (m_targetWindow)
                PostMessageA(m_targetWindow, m_targetMessage, m_targetWParam, m_targetLParam);
            LeaveCriticalSection(&m_lock);
        } else {
            Sleep(kRetryMilliseconds);
        }
    }
}
