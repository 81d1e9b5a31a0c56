// The driver's timer with its DPC, used one-shot with a relative due time.
#pragma once

#include "wdm.h"

namespace quel_usb {

class DpcTimer {
public:
    using Routine = void (*)(PVOID context);  // runs at DISPATCH_LEVEL

    DpcTimer() : mRoutine(nullptr), mContext(nullptr) {}
    DpcTimer(const DpcTimer&) = delete;
    DpcTimer& operator=(const DpcTimer&) = delete;

    void Initialize(Routine routine, PVOID context);
    // (Re)arms the timer to fire once after `milliseconds`; true when it was already armed.
    bool SetOneShot(ULONG milliseconds);
    // True when the timer was armed (its DPC then does not run for that arming).
    bool Cancel();

private:
    static void DeferredRoutine(PKDPC dpc, PVOID context, PVOID, PVOID);

    KTIMER mTimer;
    KDPC mDpc;
    Routine mRoutine;
    PVOID mContext;
};

}  // namespace quel_usb
