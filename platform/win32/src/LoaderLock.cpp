/*
 * Gives each process a recursive lock built from an owner, a depth and an event. The system's
 * mutex guards owner and depth for short moments only, while waiting threads sleep on the event.
 * Each enter by the owner needs its own leave, and only the last one wakes a waiter.
 */
#include "LoaderLock.h"

#include <memory>
#include <mutex>

#include "Win32System.h"
#include "platform/machine/Machine.h"
#include "platform/machine/Scheduler.h"
#include "wdm.h"

namespace platform::win32 {

namespace {

// The calling process's lock, made at its first use.
LoaderLockState& CurrentLock()
{
    Win32System& system = Win32System::Current();
    const uint32_t process = Machine::Current().CurrentProcess().Id();
    std::lock_guard guard(system.mutex);
    std::unique_ptr<LoaderLockState>& lock = system.loaderLocks[process];
    if (!lock) {
        lock = std::make_unique<LoaderLockState>();
        // A synchronization event resets itself after releasing one waiter, so one thread wakes
        // per release.
        KeInitializeEvent(&lock->freed, SynchronizationEvent, FALSE);
    }
    return *lock;
}

}  // namespace

void EnterLoaderLock()
{
    LoaderLockState& lock = CurrentLock();
    Win32System& system = Win32System::Current();
    MachineThread* me = Scheduler::Current();
    for (;;) {
        {
            std::lock_guard guard(system.mutex);
            if (!lock.owner || lock.owner == me) {
                lock.owner = me;
                ++lock.depth;
                return;
            }
        }
        // Waits with the mutex released, since the owner needs it to leave. Waking grants nothing:
        // the loop tests the owner again, as another thread may have entered first.
        KeWaitForSingleObject(&lock.freed, Executive, UserMode, FALSE, nullptr);
    }
}

void LeaveLoaderLock()
{
    LoaderLockState& lock = CurrentLock();
    Win32System& system = Win32System::Current();
    {
        std::lock_guard guard(system.mutex);
        // A thread that is not the owner returns before the depth is touched.
        if (lock.owner != Scheduler::Current() || --lock.depth > 0)
            return;
        lock.owner = nullptr;
    }
    KeSetEvent(&lock.freed, IO_NO_INCREMENT, FALSE);
}

bool HoldsLoaderLock()
{
    LoaderLockState& lock = CurrentLock();
    std::lock_guard guard(Win32System::Current().mutex);
    return lock.owner == Scheduler::Current();
}

}  // namespace platform::win32
