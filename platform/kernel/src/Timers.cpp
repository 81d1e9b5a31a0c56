// Kernel timers and DPCs on the machine clock.
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/machine/Machine.h"

using platform::Kernel;
using platform::Machine;
using platform::Scheduler;

namespace {

// Signals the timer, queues its DPC if it has one, then rearms a periodic timer. Because the lock
// is already held, only the Locked variants are called here.
void ExpireTimer(PLATFORM_TIMER_NODE* node)
{
    // Called by the scheduler with its lock held.
    KTIMER* timer = CONTAINING_RECORD(node, KTIMER, Node);
    Scheduler& scheduler = Machine::Current().GetScheduler();
    scheduler.SetEventLocked(&timer->Header);
    if (timer->Dpc)
        Kernel::Current().QueueDpcLocked(timer->Dpc, nullptr, nullptr);
    // The next expiry counts from the previous due time, not from the current time, so late
    // processing does not accumulate: due at 1000 ms with period 50 gives 1050 even if handled at
    // 1010.
    if (timer->Period > 0)
        scheduler.InsertTimerLocked(&timer->Node, node->Due + platform::Milliseconds(timer->Period));
}

}  // namespace

VOID KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

// Must run before the timer is first set, since setting it passes Node to the scheduler for
// removal. It resets the node without unlinking it, so it must not be used on a queued timer.
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type)
{
    Timer->Header.Type = Type == NotificationTimer ? DispatcherNotificationTimer : DispatcherSynchronizationTimer;
    Timer->Header.SignalState = 0;
    InitializeListHead(&Timer->Header.WaitListHead);
    Timer->Node = PLATFORM_TIMER_NODE{};
    Timer->Node.Expire = &ExpireTimer;
    Timer->Dpc = nullptr;
    Timer->Period = 0;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) { return KeSetTimerEx(Timer, DueTime, 0, Dpc); }

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc)
{
    Machine& machine = Machine::Current();
    platform::Time now = machine.Now();
    // Zero or negative is relative: now 500 and DueTime -200 give 700. Positive is absolute system
    // time, shifted to the machine clock by subtracting the boot time.
    platform::Time due = DueTime.QuadPart <= 0 ? now - DueTime.QuadPart : DueTime.QuadPart - Kernel::kBootSystemTime;
    Scheduler& scheduler = machine.GetScheduler();
    std::lock_guard lock(scheduler.Mutex());
    // Removal, the field updates and reinsertion share one lock hold, so expiry, which also runs
    // under it, cannot see a half-updated timer. The result tells the caller whether an earlier
    // setting was still queued.
    BOOLEAN wasQueued = scheduler.RemoveTimerLocked(&Timer->Node);
    Timer->Header.SignalState = 0;
    Timer->Dpc = Dpc;
    Timer->Period = Period;
    scheduler.InsertTimerLocked(&Timer->Node, due);
    return wasQueued;
}

// Returns whether the timer was still queued. The signal state is not reset here, so a timer that
// already expired is not cleared by this call.
BOOLEAN KeCancelTimer(PKTIMER Timer)
{
    Scheduler& scheduler = Machine::Current().GetScheduler();
    std::lock_guard lock(scheduler.Mutex());
    return scheduler.RemoveTimerLocked(&Timer->Node);
}

BOOLEAN KeReadStateTimer(PKTIMER Timer)
{
    return Machine::Current().GetScheduler().ReadState(&Timer->Header) != 0;
}

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext)
{
    Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = nullptr;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
    // Captured now, so the DPC is tied to the module current at initialization rather than at
    // queueing.
    Dpc->Module = platform::CurrentModule();
    Dpc->Inserted = FALSE;
    Dpc->TargetProcessor = -1;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    Scheduler& scheduler = Machine::Current().GetScheduler();
    std::lock_guard lock(scheduler.Mutex());
    return Kernel::Current().QueueDpcLocked(Dpc, SystemArgument1, SystemArgument2);
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) { return Kernel::Current().RemoveDpc(Dpc); }


// When the passive-level check fails, this returns without flushing, and the caller gets no
// status.
VOID KeFlushQueuedDpcs()
{
    if (platform::RequirePassive("KeFlushQueuedDpcs"))
        Kernel::Current().FlushDpcs();
}
