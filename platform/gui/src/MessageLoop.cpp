// Sending, posting, taking and dispatching messages; nested (modal) loops.
#include <algorithm>

#include "platform/gui/Controls.h"
#include "platform/gui/WindowStation.h"
#include "platform/machine/Machine.h"
#include "platform/win32/Win32Errors.h"
#include "wdm.h"
#include "windows.h"

namespace platform::gui::core {

namespace {

// The cast keeps 32 bits, so the count wraps to 0 after about 49.7 days. Compare such times by
// difference, not by size.
DWORD NowMilliseconds() { return static_cast<DWORD>(Machine::Current().Now() / kTicksPerMillisecond); }

// A window counts as its own descendant. The climb stops at the first window that is not a child,
// so an owned top-level window is not taken as part of its owner.
bool IsSelfOrDescendant(WindowStation& station, HWND hwnd, HWND ancestor)
{
    for (Window* w = station.Find(hwnd); w; w = w->IsChild() ? station.Find(w->parent) : nullptr)
        if (w->handle == ancestor)
            return true;
    return false;
}

// A null filter accepts messages for any window, and a range of 0 to 0 accepts any message number.
bool Matches(WindowStation& station, const MSG& msg, HWND filter, UINT first, UINT last)
{
    if (filter && !IsSelfOrDescendant(station, msg.hwnd, filter))
        return false;
    return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

// The handle is looked up at the moment of the call, so a queued message whose window has since
// gone is answered with 0.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = WindowStation::Current().Find(hwnd);
    if (!w || !w->proc)
        return 0;
    return w->proc(hwnd, message, wParam, lParam);
}

// Serves every message other threads sent to this queue, those that wait for their answer first.
// The procedures run with the station's lock released.
void ServeSent(WindowStation& station, MessageQueue& queue)
{
    std::unique_lock lock(station.Lock());
    for (;;) {
        if (!queue.sent.empty()) {
            SentMessage* s = queue.sent.front();
            queue.sent.pop_front();
            lock.unlock();
            const LRESULT result = CallProcedure(s->hwnd, s->message, s->wParam, s->lParam);
            lock.lock();
            // The entry lives on the sender's stack. The result is stored before done is set, all
            // under the lock, and the entry must not be touched once the lock is released, because
            // the sender may then return.
            s->result = result;
            s->done = true;
            KeSetEvent(&s->doneEvent, IO_NO_INCREMENT, FALSE);
        } else if (!queue.notifications.empty()) {
            // Moved out of the queue before the lock is released, so the data behind lParam
            // belongs to this call and is freed once the procedure returns.
            NotifyMessage n = std::move(queue.notifications.front());
            queue.notifications.pop_front();
            lock.unlock();
            CallProcedure(n.hwnd, n.message, n.wParam, n.data.empty() ? 0 : reinterpret_cast<LPARAM>(n.data.data()));
            lock.lock();
        } else {
            return;
        }
    }
}

// Picks the matching timer that has been due longest; on a tie the earlier one in the list wins.
// The caller must hold the station's lock for as long as it uses the pointer, which points into
// the queue.
Timer* DueTimer(WindowStation& station, MessageQueue& queue, HWND filter, UINT first, UINT last, Time now)
{
    Timer* best = nullptr;
    for (Timer& t : queue.timers) {
        MSG probe{t.hwnd, WM_TIMER, t.id, 0, 0, {}};
        if (t.due <= now && Matches(station, probe, filter, first, last) && (!best || t.due < best->due))
            best = &t;
    }
    return best;
}

// Gives the time at which a wait must end for the next timer, or kNever when the queue has none.
Time NextTimerDue(WindowStation& station, const MessageQueue& queue)
{
    std::lock_guard guard(station.Lock());
    Time next = kNever;
    for (const Timer& t : queue.timers)
        next = std::min(next, t.due);
    return next;
}

bool HasWork(WindowStation& station, MessageQueue& queue)
{
    std::lock_guard guard(station.Lock());
    return !queue.sent.empty() || !queue.notifications.empty() || !queue.posted.empty() || queue.quit ||
           DueTimer(station, queue, nullptr, 0, 0, Machine::Current().Now());
}

}  // namespace

// A window of the calling thread is called directly. For another thread's window the message is
// queued and this thread blocks until it is answered, returning 0 if the receiver ends first.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowStation& station = WindowStation::Current();
    Window* w = station.Find(hwnd);
    if (!w) {
        win32::FailWithError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    MachineThread* self = Scheduler::Current();
    if (w->thread == self)
        return CallProcedure(hwnd, message, wParam, lParam);
    if (!w->thread || w->thread->HasExited())
        return 0;
    SentMessage sent{hwnd, message, wParam, lParam};
    KeInitializeEvent(&sent.doneEvent, NotificationEvent, FALSE);
    MessageQueue& target = station.QueueOf(w->thread);
    // Kept apart from the window, which may be destroyed during the wait; w is not used after
    // this.
    MachineThread* const receiver = w->thread;
    {
        std::lock_guard guard(station.Lock());
        target.sent.push_back(&sent);
    }
    station.Wake(target);
    MessageQueue& own = station.CurrentQueue();
    for (;;) {
        DISPATCHER_HEADER* objects[] = {&sent.doneEvent.Header, &own.wake.Header};
        Machine::Current().GetScheduler().Wait(objects, 2, WaitAny, kNever, "SendMessage");
        // Answering incoming messages while waiting is what stops two threads that send to each
        // other from blocking forever.
        ServeSent(station, own);
        std::lock_guard guard(station.Lock());
        if (sent.done)
            return sent.result;
        // The receiver may have ended (and its window gone) while this thread waited.
        if (receiver->HasExited()) {
            // The queue still holds a pointer to this stack frame, so it has to go before the
            // function returns.
            std::erase(target.sent, &sent);
            return 0;
        }
    }
}

// Returns without waiting for the message to be handled. A null window posts to the calling
// thread's own queue.
bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowStation& station = WindowStation::Current();
    MessageQueue* queue;
    if (!hwnd) {
        queue = &station.CurrentQueue();
    } else {
        Window* w = station.Find(hwnd);
        if (!w)
            return win32::FailWithError(ERROR_INVALID_WINDOW_HANDLE);
        queue = &station.QueueOf(w->thread);
    }
    {
        std::lock_guard guard(station.Lock());
        queue->posted.push_back(MSG{hwnd, message, wParam, lParam, NowMilliseconds(), station.cursor});
    }
    station.Wake(*queue);
    return true;
}

// Does not wait for another thread, so the data moves into the queue with the message. On the
// window's own thread the procedure runs at once. Empty data arrives as lParam 0.
bool SendNotify(HWND hwnd, UINT message, WPARAM wParam, std::vector<uint8_t> data)
{
    WindowStation& station = WindowStation::Current();
    Window* w = station.Find(hwnd);
    if (!w)
        return win32::FailWithError(ERROR_INVALID_WINDOW_HANDLE);
    if (!w->thread || w->thread->HasExited())
        return false;
    if (w->thread == Scheduler::Current()) {
        CallProcedure(hwnd, message, wParam, data.empty() ? 0 : reinterpret_cast<LPARAM>(data.data()));
        return true;
    }
    MessageQueue& target = station.QueueOf(w->thread);
    {
        std::lock_guard guard(station.Lock());
        target.notifications.push_back(NotifyMessage{hwnd, message, wParam, std::move(data)});
    }
    station.Wake(target);
    return true;
}

// Looks in a fixed order: sent messages are served, then come posted ones, quit and timers. True
// is returned for WM_QUIT too, so callers must test for it. False comes only when wait is false
// and nothing matches.
bool Take(MSG* msg, HWND filter, UINT first, UINT last, bool remove, bool wait)
{
    WindowStation& station = WindowStation::Current();
    MessageQueue& queue = station.CurrentQueue();
    for (;;) {
        ServeSent(station, queue);
        std::unique_lock lock(station.Lock());
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            if (Matches(station, *it, filter, first, last)) {
                *msg = *it;
                if (remove)
                    queue.posted.erase(it);
                return true;
            }
        }
        // Quit is a flag, not a queued message, so matching posted messages come out before it.
        // The window filter does not hold it back.
        if (queue.quit && ((first == 0 && last == 0) || (WM_QUIT >= first && WM_QUIT <= last))) {
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, NowMilliseconds(), station.cursor};
            if (remove)
                queue.quit = false;
            return true;
        }
        // Timers come last and once per period however many periods passed.
        Time now = Machine::Current().Now();
        if (Timer* t = DueTimer(station, queue, filter, first, last, now)) {
            *msg = MSG{t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc), NowMilliseconds(), station.cursor};
            // The next tick counts from now: a timer with period 100 that was due at 1000 and is
            // taken at 1350 is next due at 1450.
            if (remove)
                t->due = now + t->period;
            return true;
        }
        if (!wait)
            return false;
        // Other threads need the lock to add to this queue, so it must be free during the wait.
        lock.unlock();
        DISPATCHER_HEADER* object = &queue.wake.Header;
        Machine::Current().GetScheduler().Wait(&object, 1, WaitAny, NextTimerDue(station, queue), "message queue");
    }
}

// May return with nothing to take, so the caller has to look at the queue again.
void WaitForWork()
{
    WindowStation& station = WindowStation::Current();
    MessageQueue& queue = station.CurrentQueue();
    if (HasWork(station, queue))
        return;
    DISPATCHER_HEADER* object = &queue.wake.Header;
    Machine::Current().GetScheduler().Wait(&object, 1, WaitAny, NextTimerDue(station, queue), "message queue");
}

LRESULT Dispatch(const MSG& msg)
{
    // A timer with a callback carries it in lParam and bypasses the window procedure.
    if (msg.message == WM_TIMER && msg.lParam) {
        reinterpret_cast<TIMERPROC>(msg.lParam)(msg.hwnd, WM_TIMER, msg.wParam, msg.time);
        return 0;
    }
    if (!msg.hwnd)
        return 0;
    return CallProcedure(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// The parent's handler has finished when this returns. Id 5 with EN_CHANGE (0x0300) travels as
// 0x03000005.
void NotifyCommand(Window& control, UINT code)
{
    HWND parent = control.parent;
    Send(parent, WM_COMMAND, MAKEWPARAM(control.id, code), reinterpret_cast<LPARAM>(control.handle));
}

// The parent gets the caller's own structure, so what it writes there, such as a custom-draw
// colour, is visible afterwards. The header must be the first member, as the parent casts its
// address back to the full type.
LRESULT NotifyParent(Window& control, NMHDR* header, UINT code)
{
    header->hwndFrom = control.handle;
    header->idFrom = static_cast<UINT_PTR>(control.id);
    header->code = code;
    return Send(control.parent, WM_NOTIFY, static_cast<WPARAM>(control.id), reinterpret_cast<LPARAM>(header));
}

void RunModalLoop(HWND dialog, const std::function<bool()>& done, const std::function<bool()>& idle)
{
    for (;;) {
        if (done())
            return;
        MSG msg;
        if (!Take(&msg, nullptr, 0, 0, true, false)) {
            // Take may have served sent messages before it returned false, and one of them may
            // have ended the loop, so the condition is tested again before waiting.
            if (done())
                return;
            // While idle returns true the loop keeps polling; once it returns false the thread
            // sleeps until there is work.
            if (idle && idle())
                continue;
            WaitForWork();
            continue;
        }
        if (msg.message == WM_QUIT) {
            // Taking the quit message cleared the flag, so it is set again for the enclosing loop
            // to end as well.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (dialog && IsWindow(dialog) && IsDialogMessageA(dialog, &msg))
            continue;
        TranslateMessage(&msg);
        Dispatch(msg);
    }
}

// Reads the stored text without sending a message, and gives an empty string for an unknown
// window.
std::string TextOf(HWND hwnd)
{
    Window* w = WindowStation::Current().Find(hwnd);
    return w ? w->text : std::string();
}

// Send returns only after the message is handled, so the pointer into text stays valid for the
// handler.
void SetTextOf(HWND hwnd, const std::string& text)
{
    Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace platform::gui::core
