// Taking and releasing the driver's global spin lock where one routine takes it and another
// releases it: a capture completion takes it and the period processor releases it.
#pragma once

#include "framework/Guards.h"

namespace quel_usb {

inline void AcquireEngineLock(GlobalSpinLock& lock) { AcquireGlobalSpinLock(lock); }

inline void ReleaseEngineLock(GlobalSpinLock& lock) { ReleaseGlobalSpinLock(lock); }

}  // namespace quel_usb
