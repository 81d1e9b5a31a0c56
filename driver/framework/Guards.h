// The guards of the driver's two global locks. Lock order: the mutex first, then the spin lock;
// nothing waits for the mutex while holding the spin lock.
#pragma once

#include "wdm.h"

namespace quel_usb {

// The global spin lock and the IRQL its holder came from (written right after acquiring, read
// right before releasing, so only the holder touches it).
struct GlobalSpinLock {
    KSPIN_LOCK lock;
    KIRQL savedIrql;
};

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
    explicit SpinLockGuard(GlobalSpinLock& lock) : mLock(lock)
    {
        KIRQL previous;
        KeAcquireSpinLock(&mLock.lock, &previous);
        mLock.savedIrql = previous;
    }
    ~SpinLockGuard() { KeReleaseSpinLock(&mLock.lock, mLock.savedIrql); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    GlobalSpinLock& mLock;
};

}  // namespace quel_usb
