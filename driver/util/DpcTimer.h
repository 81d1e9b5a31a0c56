// The driver's timer with its DPC, used one-shot with a relative due time.
#pragma once

#include "wdm.h"

namespace quel_usb {

class DpcTimer {
public:
    using Routine = void (*)(PVOID context);  // runs at DISPATCH_LEVEL

    DpcTimer() : mRoutine(nullptr), mContext(nullptr), mArmed(false) {}
    DpcTimer(const DpcTimer&) = delete;
    DpcTimer& operator=(const DpcTimer&) = delete;

    void Initialize(Routine routine, PVOID context);
    // (Re)arms the timer to fire once after `milliseconds`; true when it was already armed.
    bool SetOneShot(ULONG milliseconds);
    // True when the timer was armed (its DPC then does not run for that arming). A DPC already
    // queued by an expiry is taken off the queue too.
    bool Cancel();
    // Armed and not yet expired.
    bool IsArmed();

private:
    static void DeferredRoutine(PKDPC dpc, PVOID context, PVOID, PVOID);

    KTIMER mTimer;
    KDPC mDpc;
    Routine mRoutine;
    PVOID mContext;
    bool mArmed;  // set since the last SetOneShot, cleared by Cancel
};

}  // namespace quel_usb
