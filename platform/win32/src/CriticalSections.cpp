// Critical sections: a recursive owner and count, and an auto-reset event on which the threads
// that found it held wait. Every leave that frees the section sets the event once, so a waiter is
// never left asleep while the section is free.
#include "windows.h"

namespace {

HANDLE CurrentThreadTag() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId())); }

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    *cs = CRITICAL_SECTION{};
    cs->LockSemaphore = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    const HANDLE me = CurrentThreadTag();
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_ACQUIRE) == me) {
        ++cs->RecursionCount;
        return;
    }
    for (;;) {
        LONG expected = 0;
        if (__atomic_compare_exchange_n(&cs->LockCount, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        // An event that is no handle of this process (a section made on a system thread) cannot
        // be waited on: the owner is given the time to leave, so one processor does not spin.
        if (WaitForSingleObject(cs->LockSemaphore, INFINITE) == WAIT_FAILED)
            Sleep(1);
    }
    __atomic_store_n(&cs->OwningThread, me, __ATOMIC_RELEASE);
    cs->RecursionCount = 1;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) != CurrentThreadTag() || cs->RecursionCount <= 0)
        return;  // not held by the caller: nothing to give up
    if (--cs->RecursionCount > 0)
        return;
    __atomic_store_n(&cs->OwningThread, nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&cs->LockCount, 0, __ATOMIC_RELEASE);
    SetEvent(cs->LockSemaphore);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    if (cs->LockSemaphore)
        CloseHandle(cs->LockSemaphore);
    *cs = CRITICAL_SECTION{};
}
