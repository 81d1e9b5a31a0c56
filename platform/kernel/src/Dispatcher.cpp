// IRQL, spin locks, dispatcher objects, waits and time.
#include <string>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "platform/machine/CurrentVerifier.h"
#include "platform/machine/Machine.h"

using platform::Machine;
using platform::MachineThread;
using platform::Scheduler;
using platform::Time;

namespace {

using platform::Verify;
// Aborts instead of returning null, so callers use the result without a check.
MachineThread& Self()
{
    MachineThread* t = Scheduler::Current();
    if (!t) {
        std::fprintf(stderr, "platform: a kernel call outside any machine thread\n");
        std::abort();
    }
    return *t;
}

Scheduler& Sched() { return Machine::Current().GetScheduler(); }

// A kernel timeout: null is no limit, negative relative, positive absolute system time.
Time DeadlineOf(PLARGE_INTEGER timeout)
{
    Time now = Machine::Current().Now();
    if (!timeout)
        return platform::kNever;
    LONGLONG value = timeout->QuadPart;
    if (value <= 0) {
        // The negation of this value does not fit in 64 bits, so it is handled before the
        // subtraction and means no limit.
        if (value == INT64_MIN)
            return platform::kNever;
        // Subtracting a negative value moves the deadline forward: at time 1000, -50 gives 1050. A
        // value of 0 gives 1000, a deadline that is already reached, so the wait only polls.
        return now - value;
    }
    // The machine's clock starts at boot, so the boot offset comes off; KeQuerySystemTime adds the
    // same offset.
    return value - platform::Kernel::kBootSystemTime;
}

}  // namespace

KIRQL KeGetCurrentIrql() { return Self().irql; }

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    MachineThread& t = Self();
    if (NewIrql < t.irql)
        Verify().Report(platform::Check::IrqlWrong,
                        "KeRaiseIrql to " + std::to_string(NewIrql) + " from " + std::to_string(t.irql));
    *OldIrql = t.irql;
    t.irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql)
{
    MachineThread& t = Self();
    if (NewIrql > t.irql)
        Verify().Report(platform::Check::IrqlWrong,
                        "KeLowerIrql to " + std::to_string(NewIrql) + " from " + std::to_string(t.irql));
    t.irql = NewIrql;
}

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { __atomic_store_n(SpinLock, 0, __ATOMIC_RELAXED); }

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, std::source_location where)
{
    MachineThread& t = Self();
    if (t.irql < DISPATCH_LEVEL)
        Verify().Report(platform::Check::IrqlWrong, "spin lock taken at DPC level from IRQL " + std::to_string(t.irql),
                        where);
    ULONG_PTR me = reinterpret_cast<ULONG_PTR>(&t);
    // The lock word holds the address of the owning thread, or 0 when free. Only this thread
    // stores its own address, so a relaxed load is enough to recognise it.
    if (__atomic_load_n(SpinLock, __ATOMIC_RELAXED) == me) {
        Verify().Report(platform::Check::SpinLockRecursion, "spin lock acquired again by its holder", where);
        return;
    }
    // The lock word is a real lock (acquire and release ordering), so a race sanitizer sees what it
    // guards. On one processor the holder runs again only when this thread gives the processor up;
    // on several, the holder runs on its own processor (at DISPATCH_LEVEL it keeps it), so this one
    // spins on its processor.
    bool oneProcessor = Sched().ProcessorCount() == 1;
    for (;;) {
        // A failed exchange writes the value it saw into expected. Without the reset on each turn,
        // the next try would compare against the holder's address and take the lock from it.
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(SpinLock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        if (oneProcessor)
            Sched().Yield();
        else
            std::this_thread::yield();
    }
    t.spinLocksHeld++;
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock, std::source_location where)
{
    MachineThread& t = Self();
    // A thread that is not the holder must leave the word alone, or it would free a lock that
    // another thread relies on.
    if (__atomic_load_n(SpinLock, __ATOMIC_RELAXED) != reinterpret_cast<ULONG_PTR>(&t)) {
        Verify().Report(platform::Check::SpinLockNotHeld, "spin lock released that this thread does not hold", where);
        return;
    }
    // Release ordering pairs with the acquire in the exchange, so the next holder sees the writes
    // made under the lock.
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
    t.spinLocksHeld--;
}

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql, std::source_location where)
{
    MachineThread& t = Self();
    if (t.irql > DISPATCH_LEVEL)
        Verify().Report(platform::Check::IrqlWrong, "spin lock taken above DISPATCH_LEVEL", where);
    *OldIrql = t.irql;
    // The IRQL goes up before the lock is taken, and KeReleaseSpinLock frees the lock before
    // lowering it, so the lock is not held below DISPATCH_LEVEL in between.
    t.irql = DISPATCH_LEVEL;
    KeAcquireSpinLockAtDpcLevel(SpinLock, where);
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql, std::source_location where)
{
    KeReleaseSpinLockFromDpcLevel(SpinLock, where);
    MachineThread& t = Self();
    if (NewIrql > t.irql)
        Verify().Report(platform::Check::IrqlWrong, "spin lock released to a higher IRQL", where);
    t.irql = NewIrql;
}

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    Event->Header.Type = Type == NotificationEvent ? DispatcherNotificationEvent : DispatcherSynchronizationEvent;
    Event->Header.SignalState = State ? 1 : 0;
    InitializeListHead(&Event->Header.WaitListHead);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) { return Sched().SetEvent(&Event->Header); }
VOID KeClearEvent(PRKEVENT Event) { Sched().ResetEvent(&Event->Header); }
LONG KeReadStateEvent(PRKEVENT Event) { return Sched().ReadState(&Event->Header); }

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level)
{
    Mutex->Header.Type = DispatcherMutant;
    // A signal state of 1 with no owner means that the mutex is free and the first wait can take
    // it.
    Mutex->Header.SignalState = 1;
    InitializeListHead(&Mutex->Header.WaitListHead);
    Mutex->OwnerThread = nullptr;
    Mutex->Level = Level;
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN, std::source_location where)
{
    return Sched().ReleaseMutant(Mutex, where);
}

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit)
{
    Semaphore->Header.Type = DispatcherSemaphore;
    // The available count is the signal state itself; the limit is kept beside it.
    Semaphore->Header.SignalState = Count;
    InitializeListHead(&Semaphore->Header.WaitListHead);
    Semaphore->Limit = Limit;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout,
                               std::source_location where)
{
    // The cast relies on a waitable object beginning with its dispatcher header. The one pointer
    // then serves as an array of length 1.
    auto* header = static_cast<DISPATCHER_HEADER*>(Object);
    return Sched().Wait(&header, 1, WaitAny, DeadlineOf(Timeout), "KeWaitForSingleObject", where);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER Timeout, PVOID, std::source_location where)
{
    std::vector<DISPATCHER_HEADER*> headers(Count);
    for (ULONG i = 0; i < Count; ++i)
        headers[i] = static_cast<DISPATCHER_HEADER*>(Object[i]);
    return Sched().Wait(headers.data(), Count, WaitType, DeadlineOf(Timeout), "KeWaitForMultipleObjects", where);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval, std::source_location where)
{
    // With no objects to wait for, only the deadline can end the wait normally. That timeout is
    // the expected outcome and becomes STATUS_SUCCESS; other statuses pass through.
    NTSTATUS status = Sched().Wait(nullptr, 0, WaitAny, DeadlineOf(Interval), "KeDelayExecutionThread", where);
    return status == STATUS_TIMEOUT ? STATUS_SUCCESS : status;
}

VOID KeQueryTickCount(PLARGE_INTEGER CurrentCount)
{
    // Counts whole increments and drops the rest: a clock of 400000 gives 400000 / 156250 = 2.
    CurrentCount->QuadPart = Machine::Current().Now() / KeQueryTimeIncrement();
}

ULONG KeQueryTimeIncrement() { return 156250; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency)
        PerformanceFrequency->QuadPart = platform::kTicksPerSecond;
    LARGE_INTEGER counter;
    // The counter is the machine's own clock, so it advances in step with the tick count and the
    // system time.
    counter.QuadPart = Machine::Current().Now();
    return counter;
}

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = platform::Kernel::kBootSystemTime + Machine::Current().Now();
}

// The opaque thread pointer is the address of the MachineThread, the same value that marks a spin
// lock's owner.
PETHREAD PsGetCurrentThread() { return reinterpret_cast<PETHREAD>(&Self()); }
PEPROCESS PsGetCurrentProcess() { return reinterpret_cast<PEPROCESS>(&Machine::Current().CurrentProcess()); }
