// The guards of the driver's two global locks. Lock order: the mutex first, then the spin lock;
// nothing waits for the mutex while holding the spin lock.
#pragma once

#include "wdm.h"

namespace quel_usb {

// The global spin lock, the IRQL its holder came from and the holder itself (both written right
// after acquiring and read right before releasing, so only the holder touches them).
struct GlobalSpinLock {
    KSPIN_LOCK lock;
    KIRQL savedIrql;
    PETHREAD owner;  // null while free; read by the lock assertions
};

inline void AcquireGlobalSpinLock(GlobalSpinLock& lock)
{
    KIRQL previous;
    KeAcquireSpinLock(&lock.lock, &previous);
    lock.savedIrql = previous;
    lock.owner = PsGetCurrentThread();
}

inline void ReleaseGlobalSpinLock(GlobalSpinLock& lock)
{
    lock.owner = nullptr;
    KeReleaseSpinLock(&lock.lock, lock.savedIrql);
}

inline void AcquireMutex(KMUTEX* mutex) { KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr); }
inline void ReleaseMutex(KMUTEX* mutex) { KeReleaseMutex(mutex, FALSE); }

class MutexGuard {
public:
    explicit MutexGuard(KMUTEX* mutex) : mMutex(mutex) { AcquireMutex(mMutex); }
    ~MutexGuard() { ReleaseMutex(mMutex); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    KMUTEX* mMutex;
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(GlobalSpinLock& lock) : mLock(lock) { AcquireGlobalSpinLock(mLock); }
    ~SpinLockGuard() { ReleaseGlobalSpinLock(mLock); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    GlobalSpinLock& mLock;
};

// ---- lock assertions ----
// Lists that the streaming side walks at DISPATCH_LEVEL change only with the mutex and the spin
// lock both held, so a walker that holds either one sees a list that cannot change under it.

// What a failed lock assertion raises.
constexpr NTSTATUS kLockAssertionFailure = static_cast<NTSTATUS>(0xC0000420);

inline bool HoldsSpinLock(const GlobalSpinLock& lock) { return lock.owner == PsGetCurrentThread(); }
inline bool HoldsMutex(const KMUTEX* mutex) { return mutex->OwnerThread == PsGetCurrentThread(); }

inline void AssertSpinLockHeld(const GlobalSpinLock& lock)
{
    if (!HoldsSpinLock(lock))
        ExRaiseStatus(kLockAssertionFailure);
}

inline void AssertMutexHeld(const KMUTEX* mutex)
{
    if (!HoldsMutex(mutex))
        ExRaiseStatus(kLockAssertionFailure);
}

// A walk of such a list: either lock keeps it still.
inline void AssertListStable(const GlobalSpinLock& lock, const KMUTEX* mutex)
{
    if (!HoldsSpinLock(lock) && !HoldsMutex(mutex))
        ExRaiseStatus(kLockAssertionFailure);
}

}  // namespace quel_usb
