// Message queues of machine threads: get, peek, post, send and dispatch; WM_QUIT; timers on the
// machine clock.
#include <algorithm>

#include "platform/gui/WindowStation.h"
#include "platform/machine/Machine.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::gui::Window;
using platform::gui::WindowStation;
using platform::win32::FailWithError;
namespace core = platform::gui::core;

// A timer's period is at least this long, as on the system.
constexpr UINT kMinimumTimerPeriod = 10;

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (!lpMsg)
        return FailWithError(ERROR_INVALID_PARAMETER);
    core::Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (!lpMsg)
        return FailWithError(ERROR_INVALID_PARAMETER);
    return core::Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

// Keys reach the controls as WM_KEYDOWN; no program here reads WM_CHAR from a key.
BOOL TranslateMessage(const MSG* lpMsg) { return lpMsg && lpMsg->message == WM_KEYDOWN; }

LRESULT DispatchMessageA(const MSG* lpMsg) { return lpMsg ? core::Dispatch(*lpMsg) : 0; }

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return core::Post(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) { return core::Send(hWnd, Msg, wParam, lParam); }

void PostQuitMessage(int nExitCode)
{
    WindowStation& station = WindowStation::Current();
    auto& queue = station.CurrentQueue();
    {
        std::lock_guard guard(station.Lock());
        queue.quit = true;
        queue.quitCode = nExitCode;
    }
    station.Wake(queue);
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    WindowStation& station = WindowStation::Current();
    platform::MachineThread* thread = platform::Scheduler::Current();
    if (hWnd) {
        Window* w = station.Find(hWnd);
        if (!w) {
            FailWithError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        thread = w->thread;
    }
    if (station.TakeTimerFailure()) {
        FailWithError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
    }
    auto& queue = station.QueueOf(thread);
    std::unique_lock lock(station.Lock());
    platform::Time period = platform::Milliseconds(std::max(uElapse, kMinimumTimerPeriod));
    platform::Time due = platform::Machine::Current().Now() + period;
    if (!hWnd) {
        // A timer without a window gets an id of its own unless it replaces one of the thread's.
        bool known = nIDEvent && std::any_of(queue.timers.begin(), queue.timers.end(),
                                             [&](auto& t) { return !t.hwnd && t.id == nIDEvent; });
        if (!known) {
            nIDEvent = 1;
            while (std::any_of(queue.timers.begin(), queue.timers.end(), [&](auto& t) { return !t.hwnd && t.id == nIDEvent; }))
                ++nIDEvent;
        }
    }
    for (auto& t : queue.timers) {
        if (t.hwnd == hWnd && t.id == nIDEvent) {
            t.period = period;
            t.due = due;
            t.proc = lpTimerFunc;
            return hWnd && !nIDEvent ? 1 : nIDEvent;
        }
    }
    queue.timers.push_back(platform::gui::Timer{hWnd, nIDEvent, period, due, lpTimerFunc});
    lock.unlock();
    station.Wake(queue);
    return hWnd && !nIDEvent ? 1 : nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    WindowStation& station = WindowStation::Current();
    platform::MachineThread* thread = platform::Scheduler::Current();
    if (hWnd) {
        Window* w = station.Find(hWnd);
        if (!w)
            return FailWithError(ERROR_INVALID_WINDOW_HANDLE);
        thread = w->thread;
    }
    auto& queue = station.QueueOf(thread);
    std::lock_guard guard(station.Lock());
    size_t removed = std::erase_if(queue.timers, [&](auto& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    // A WM_TIMER already taken from the queue is gone with the timer: none stands posted.
    return removed ? TRUE : FailWithError(ERROR_INVALID_PARAMETER);
}
