/*
 * Runs a callback once after a delay, using a kernel timer whose DPC forwards to the stored
 * routine. Initialize must come before any other call, since it sets up the kernel objects.
 */
#include "util/DpcTimer.h"

#include "util/Timeouts.h"

namespace quel_usb {

void DpcTimer::Initialize(Routine routine, PVOID context)
{
    mRoutine = routine;
    mContext = context;
    KeInitializeTimer(&mTimer);
    KeInitializeDpc(&mDpc, &DeferredRoutine, this);
}

bool DpcTimer::SetOneShot(ULONG milliseconds)
{
    mArmed = true;
    return KeSetTimer(&mTimer, RelativeTimeout(milliseconds), &mDpc) != FALSE;
}

bool DpcTimer::Cancel()
{
    // Expiry leaves mArmed set, which is why IsArmed also reads the timer state. A routine that
    // has already started is not waited for.
    mArmed = false;
    const bool armed = KeCancelTimer(&mTimer) != FALSE;
    const bool queued = KeRemoveQueueDpc(&mDpc) != FALSE;
    return armed || queued;
}

bool DpcTimer::IsArmed()
{
    // A notification timer is signalled once it expired; an armed one is not.
    return mArmed && KeReadStateTimer(&mTimer) == FALSE;
}

void DpcTimer::DeferredRoutine(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<DpcTimer*>(context);
    if (self->mRoutine)
        self->mRoutine(self->mContext);
}

}  // namespace quel_usb
