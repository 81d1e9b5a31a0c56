// A spin lock that keeps the IRQL it raised from, as the pin objects keep theirs: the lock is
// taken and released in different calls (a DPC, a callback from the USB driver), so the caller
// has no local to hold the old IRQL in.
#pragma once

#include "wdm.h"

namespace quel_avs {

struct AvsSpinLock {
    KSPIN_LOCK lock;
    KIRQL savedIrql;

    VOID Initialize() { KeInitializeSpinLock(&lock); }
    VOID Acquire()
    {
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        savedIrql = irql;
    }
    VOID Release() { KeReleaseSpinLock(&lock, savedIrql); }
};

}  // namespace quel_avs
