// Taking and releasing the driver's global spin lock where one routine takes it and another
// releases it: a capture completion takes it and the period processor releases it.
#pragma once

#include "framework/Guards.h"

namespace quel_usb {

inline void AcquireEngineLock(GlobalSpinLock& lock)
{
    KIRQL previous;
    KeAcquireSpinLock(&lock.lock, &previous);
    lock.savedIrql = previous;
}

inline void ReleaseEngineLock(GlobalSpinLock& lock) { KeReleaseSpinLock(&lock.lock, lock.savedIrql); }

}  // namespace quel_usb
