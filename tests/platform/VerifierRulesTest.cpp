// The verifier's rules on what a driver frees, leaves behind at unload and returns with: each rule
// fires on a small driver that breaks it (and on no tidy one; the product's suites run with every
// finding fatal).
#include <string>

#include "MachineTest.h"
#include "platform/kernel/ExtendedState.h"
#include "platform/machine/ModuleRegistry.h"

using namespace platform;
using testsupport::MachineTest;

namespace {

// Small drivers break one kernel rule each on purpose, and the tests check that the verifier
// reports it in the expected words. A test loads a driver by its image name, provokes the breach
// through the entry routine, a control code, a DPC, a work item or the unload, and reads the
// recorded findings. Drivers and tests share namespace-level globals, so a test can undo what a
// driver left behind. Findings add up until Clear is called, which separates the steps within a
// test.
constexpr ULONG kTag = PoolTag("Vrfy");
constexpr LONGLONG kOneSecond = -10'000'000;  // relative, 100-ns units

// Has no effect, because the tests care only about whether the DPC is pending.
VOID NothingDpc(PKDPC, PVOID, PVOID, PVOID) {}

// ---- pool freed while it holds an armed timer or a queued DPC ----

struct TimerBlock {
    // Timer and DPC lie inside the pool block itself, so freeing the block takes away objects the
    // kernel may still point to.
    KTIMER timer;
    KDPC dpc;
};

// The caller owns the block and frees it with kTag. The timer starts unarmed and the DPC unqueued.
TimerBlock* NewTimerBlock()
{
    auto* block = static_cast<TimerBlock*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(TimerBlock), kTag));
    KeInitializeTimer(&block->timer);
    KeInitializeDpc(&block->dpc, &NothingDpc, nullptr);
    return block;
}

// Frees three blocks: one with an armed timer, one with a queued DPC and one whose timer was
// cancelled. The first two are to be reported in this order, the third not at all.
NTSTATUS TimerFreerEntry(PDRIVER_OBJECT, PUNICODE_STRING)
{
    LARGE_INTEGER due;
    due.QuadPart = kOneSecond;
    TimerBlock* armed = NewTimerBlock();
    KeSetTimer(&armed->timer, due, &armed->dpc);
    ExFreePoolWithTag(armed, kTag);

    TimerBlock* queued = NewTimerBlock();
    // The DPC is still queued at the free, since on one processor it runs only once this thread
    // waits.
    KeInsertQueueDpc(&queued->dpc, nullptr, nullptr);
    ExFreePoolWithTag(queued, kTag);

    TimerBlock* cancelled = NewTimerBlock();  // disarmed first: fine
    KeSetTimer(&cancelled->timer, due, &cancelled->dpc);
    KeCancelTimer(&cancelled->timer);
    ExFreePoolWithTag(cancelled, kTag);
    return STATUS_SUCCESS;
}
// Makes the entry routine loadable under this name, which the tests pass to LoadDriver.
PLATFORM_KERNEL_DRIVER_IMAGE("vrfy_timer_freer", TimerFreerEntry);

// ---- object references and kernel handles held at unload ----

HANDLE gEventHandle = nullptr;
// The pointer behind the reference a keeper takes; whoever releases it, driver or test, does so
// through this variable.
PVOID gEvent = nullptr;
HANDLE gKeyHandle = nullptr;

// Takes one object reference and one kernel handle, which the caller's driver must give back. If
// the reference fails, the key is not opened and the error fails the load.
NTSTATUS TakeEventAndKey(PUNICODE_STRING registryPath)
{
    NTSTATUS status = ObReferenceObjectByHandle(gEventHandle, EVENT_ALL_ACCESS, *ExEventObjectType, KernelMode,
                                                &gEvent, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(&gKeyHandle, KEY_READ, &attributes);
}

NTSTATUS KeeperEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    driver->DriverUnload = [](PDRIVER_OBJECT) {};  // keeps both
    return TakeEventAndKey(registryPath);
}
PLATFORM_KERNEL_DRIVER_IMAGE("vrfy_keeper", KeeperEntry);

// Takes the same two resources as KeeperEntry but releases both at unload, which makes it the
// counterexample.
NTSTATUS TidyKeeperEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    driver->DriverUnload = [](PDRIVER_OBJECT) {
        ObDereferenceObject(gEvent);
        ZwClose(gKeyHandle);
    };
    return TakeEventAndKey(registryPath);
}
PLATFORM_KERNEL_DRIVER_IMAGE("vrfy_tidy_keeper", TidyKeeperEntry);

// ---- dispatch routines that break their contract ----

constexpr ULONG kCompleteWithCancelRoutine = 0x222000;
constexpr ULONG kReturnRaised = 0x222004;
constexpr ULONG kReturnHoldingLock = 0x222008;
// Matches no branch of BreakingDispatch, so the request is completed in the regular way.
constexpr ULONG kBehave = 0x22200C;
constexpr ULONG kReturnWithStateSaved = 0x222010;
// Global because the saved state outlasts the dispatch call; the test restores it afterwards.
XSTATE_SAVE gDispatchSave;

KSPIN_LOCK gDispatchLock = 0;
PDEVICE_OBJECT gDevice = nullptr;

// Exists only to give the IRP a cancel routine that is not null.
VOID NeverCancelled(PDEVICE_OBJECT, PIRP) {}

// Completes the request and breaks at most one rule, chosen by the control code. The cancel
// routine has to be set before the completion; the other breaches come after it, as they concern
// only the state in which the routine returns.
NTSTATUS BreakingDispatch(PDEVICE_OBJECT, PIRP irp)
{
    // Read before the completion, since the IRP must not be touched afterwards.
    ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    if (code == kCompleteWithCancelRoutine)
        IoSetCancelRoutine(irp, &NeverCancelled);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    if (code == kReturnRaised) {
        KIRQL old;
        // The previous IRQL is dropped and the routine returns raised; the test lowers it again.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    // This form of acquire does not raise the IRQL, so the caller has to be at DISPATCH_LEVEL
    // already.
    if (code == kReturnHoldingLock)
        KeAcquireSpinLockAtDpcLevel(&gDispatchLock);
    if (code == kReturnWithStateSaved)
        KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &gDispatchSave);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchBreakerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &BreakingDispatch;
    driver->DriverUnload = [](PDRIVER_OBJECT) { IoDeleteDevice(gDevice); };
    return IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &gDevice);
}
PLATFORM_KERNEL_DRIVER_IMAGE("vrfy_dispatch_breaker", DispatchBreakerEntry);

// Sends one request without buffers, because only the code matters. The dispatch routine completes
// it before returning, so no event is passed and nothing waits.
void SendControl(ULONG code)
{
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, gDevice, nullptr, 0, nullptr, 0, FALSE, nullptr, &iosb);
    IoCallDriver(gDevice, irp);
}

// ---- a DPC and a work item that return in another state than they were called in ----

KDPC gLockingDpc;
KDPC gLoweringDpc;
KSPIN_LOCK gDpcLock = 0;
KMUTEX gMutex;
PDEVICE_OBJECT gWorkDevice = nullptr;

// Queues two DPCs and a work item that each return in a changed state. None runs during the load;
// they run once the test thread waits.
NTSTATUS DeferredBreakerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverUnload = [](PDRIVER_OBJECT) { IoDeleteDevice(gWorkDevice); };
    // The work item needs a device object, and the unload deletes it.
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &gWorkDevice);
    if (!NT_SUCCESS(status))
        return status;
    KeInitializeDpc(&gLockingDpc, [](PKDPC, PVOID, PVOID, PVOID) { KeAcquireSpinLockAtDpcLevel(&gDpcLock); },
                    nullptr);
    KeInitializeDpc(&gLoweringDpc, [](PKDPC, PVOID, PVOID, PVOID) { KeLowerIrql(PASSIVE_LEVEL); }, nullptr);
    KeInitializeMutex(&gMutex, 0);
    // The queue order decides the order of the first two findings.
    KeInsertQueueDpc(&gLockingDpc, nullptr, nullptr);
    KeInsertQueueDpc(&gLoweringDpc, nullptr, nullptr);
    // The item is passed as its own context, so that the routine can free it.
    PIO_WORKITEM item = IoAllocateWorkItem(gWorkDevice);
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT, PVOID context) {
            IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
            // The wait makes the worker thread the owner, and returning without a release is what
            // the verifier reports.
            KeWaitForSingleObject(&gMutex, Executive, KernelMode, FALSE, nullptr);  // and keeps it
        },
        DelayedWorkQueue, item);
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE("vrfy_deferred_breaker", DeferredBreakerEntry);

// ---- floating-point / extended state saves left outstanding or restored out of turn ----

XSTATE_SAVE gDpcSave;
XSTATE_SAVE gWorkSave;
XSTATE_SAVE gForeignSave;  // saved by the test thread, restored by a DPC
KDPC gSavingDpc;
// Initialized by the entry routine but not queued there; a test queues it after making the save it
// restores.
KDPC gForeignRestoreDpc;
PDEVICE_OBJECT gStateDevice = nullptr;

// Leaves one state save open in a DPC and one in a work item. Each uses a global of its own, as
// the saves outlast the routines that make them.
NTSTATUS StateKeeperEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverUnload = [](PDRIVER_OBJECT) { IoDeleteDevice(gStateDevice); };
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &gStateDevice);
    if (!NT_SUCCESS(status))
        return status;
    KeInitializeDpc(
        &gSavingDpc, [](PKDPC, PVOID, PVOID, PVOID) { KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &gDpcSave); },
        nullptr);
    KeInitializeDpc(
        &gForeignRestoreDpc, [](PKDPC, PVOID, PVOID, PVOID) { KeRestoreExtendedProcessorState(&gForeignSave); },
        nullptr);
    KeInsertQueueDpc(&gSavingDpc, nullptr, nullptr);
    PIO_WORKITEM item = IoAllocateWorkItem(gStateDevice);
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT, PVOID context) {
            IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
            KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &gWorkSave);
        },
        DelayedWorkQueue, item);
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE("vrfy_state_keeper", StateKeeperEntry);

// ---- paged pool freed at DISPATCH_LEVEL ----

NTSTATUS PagedFreerEntry(PDRIVER_OBJECT, PUNICODE_STRING)
{
    // Both blocks are allocated before the IRQL is raised, so only the free of the paged one
    // breaks a rule.
    PVOID paged = ExAllocatePoolWithTag(PagedPool, 16, kTag);
    PVOID nonPaged = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ExFreePoolWithTag(nonPaged, kTag);  // fine
    ExFreePoolWithTag(paged, kTag);
    KeLowerIrql(old);
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE("vrfy_paged_freer", PagedFreerEntry);

// The one-processor machine: the DPC thread runs only when the test thread waits.
class VerifierRulesTest : public MachineTest {
protected:
    VerifierRulesTest() : MachineTest(kOneProcessor) {}

    void SetUp() override
    {
        // Findings are the expected outcome in this fixture, so they are recorded for comparison.
        RecordViolations();
        ExpectViolations();
    }

    // Returns the texts of one kind of finding in the order they were recorded. Comparing the
    // whole list therefore checks number, order and wording together.
    std::vector<std::string> Findings(Check check)
    {
        std::vector<std::string> found;
        for (const Violation& v : Verifier().Violations())
            if (v.check == check)
                found.push_back(v.what);
        return found;
    }
};

TEST_F(VerifierRulesTest, PoolFreedWithAnArmedTimerOrAQueuedDpcIsReportedAndTheMachineGoesOn)
{
    ASSERT_EQ(Kernel().LoadDriver("vrfy_timer_freer"), STATUS_SUCCESS);
    EXPECT_EQ(Findings(Check::ActiveTimerFreed),
              (std::vector<std::string>{"pool block freed while it holds an armed timer",
                                        "pool block freed while it holds a queued DPC"}));
    // Two seconds go past the one-second due time of the armed timer, and the wait would also let
    // the queued DPC run.
    machine.RunFor(Seconds(2));  // neither runs from freed memory
    Kernel().UnloadDriver("vrfy_timer_freer");
    // Counts findings of every kind, which shows that the cancelled block and the unload added
    // none.
    EXPECT_EQ(Verifier().Violations().size(), 2u);
}

TEST_F(VerifierRulesTest, ReferencesAndKernelHandlesHeldAtUnloadAreReported)
{
    // Created before the load, because the entry routine of either keeper turns this handle into a
    // reference.
    gEventHandle = Kernel().CreateEventHandle(machine.SystemProcess(), NotificationEvent, false, EVENT_ALL_ACCESS);
    ASSERT_EQ(Kernel().LoadDriver("vrfy_keeper"), STATUS_SUCCESS);
    Kernel().UnloadDriver("vrfy_keeper");
    std::vector<std::string> references = Findings(Check::ObjectReferenceLeak);
    ASSERT_EQ(references.size(), 1u);
    // The text names the type of the leaked object, which tells the event from the key.
    EXPECT_NE(references[0].find("Event"), std::string::npos) << references[0];
    std::vector<std::string> handles = Findings(Check::HandleLeak);
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_NE(handles[0].find("Key"), std::string::npos) << handles[0];
    // Gives back what the keeper kept. This must happen before the next load, which overwrites
    // both variables.
    ObDereferenceObject(gEvent);
    ZwClose(gKeyHandle);

    Verifier().Clear();
    ASSERT_EQ(Kernel().LoadDriver("vrfy_tidy_keeper"), STATUS_SUCCESS);
    Kernel().UnloadDriver("vrfy_tidy_keeper");
    EXPECT_TRUE(Verifier().Violations().empty());
    // Closed last, as both drivers needed the handle at load.
    ZwClose(gEventHandle);
}

TEST_F(VerifierRulesTest, DispatchRoutinesThatCompleteWithACancelRoutineOrReturnRaisedAreReported)
{
    ASSERT_EQ(Kernel().LoadDriver("vrfy_dispatch_breaker"), STATUS_SUCCESS);
    // A request that breaks nothing comes first, to show that later findings stem from the control
    // code.
    SendControl(kBehave);
    EXPECT_TRUE(Verifier().Violations().empty());

    SendControl(kCompleteWithCancelRoutine);
    EXPECT_EQ(Findings(Check::CancelRoutineAtCompletion),
              std::vector<std::string>{"IRP completed with its cancel routine still set"});

    SendControl(kReturnRaised);
    EXPECT_EQ(Findings(Check::DispatchReturnState),
              std::vector<std::string>{"a dispatch routine returned at IRQL 2 (called at 0)"});
    // The dispatch routine ran on the test thread, so its raised IRQL is still in force here.
    KeLowerIrql(PASSIVE_LEVEL);

    Verifier().Clear();
    KIRQL old;
    // Raised before the call so that the routine is entered and left at the same IRQL; the lock is
    // then the only thing to report.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    SendControl(kReturnHoldingLock);
    // The lock is released while still at DISPATCH_LEVEL, and the IRQL is lowered after it.
    KeReleaseSpinLockFromDpcLevel(&gDispatchLock);
    KeLowerIrql(old);
    EXPECT_EQ(Findings(Check::DispatchReturnState),
              std::vector<std::string>{"a dispatch routine returned holding a spin lock"});
    Kernel().UnloadDriver("vrfy_dispatch_breaker");
}

TEST_F(VerifierRulesTest, DpcsAndWorkItemsThatReturnHoldingALockOrAtAnotherIrqlAreReported)
{
    ASSERT_EQ(Kernel().LoadDriver("vrfy_deferred_breaker"), STATUS_SUCCESS);
    // Lets the DPCs and the worker thread run; until then nothing has been reported.
    machine.RunUntilIdle();
    // IRQL 2 is DISPATCH_LEVEL, where DPCs are called, and 0 is PASSIVE_LEVEL, to which the second
    // one lowers.
    EXPECT_EQ(Findings(Check::DeferredReturnState),
              (std::vector<std::string>{"a DPC returned holding 1 spin lock(s)",
                                        "a DPC returned at IRQL 0 (called at 2)",
                                        "a work item returned holding a mutex"}));
    Kernel().UnloadDriver("vrfy_deferred_breaker");
}

TEST_F(VerifierRulesTest, RoutinesThatReturnWithFloatingPointStateSavedAreReported)
{
    ASSERT_EQ(Kernel().LoadDriver("vrfy_state_keeper"), STATUS_SUCCESS);
    machine.RunUntilIdle();
    EXPECT_EQ(Findings(Check::DeferredReturnState),
              (std::vector<std::string>{"a DPC returned with a floating-point state save outstanding",
                                        "a work item returned with a floating-point state save outstanding"}));
    Kernel().UnloadDriver("vrfy_state_keeper");

    Verifier().Clear();
    ASSERT_EQ(Kernel().LoadDriver("vrfy_dispatch_breaker"), STATUS_SUCCESS);
    // The third place a save can be left open: a dispatch routine, after the DPC and the work item
    // above.
    SendControl(kReturnWithStateSaved);
    EXPECT_EQ(Findings(Check::DispatchReturnState),
              std::vector<std::string>{"a dispatch routine returned with a floating-point state save outstanding"});
    KeRestoreExtendedProcessorState(&gDispatchSave);  // the test thread ran the dispatch routine
    Kernel().UnloadDriver("vrfy_dispatch_breaker");
}

TEST_F(VerifierRulesTest, FloatingPointStateRestoresOutOfTurnAreReported)
{
    // Balanced, nested, at DISPATCH_LEVEL: fine.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    XSTATE_SAVE outer;
    KFLOATING_SAVE inner;
    // Saves nest like a stack: the inner one is restored first, on the same thread and at the IRQL
    // of its save.
    ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer), STATUS_SUCCESS);
    ASSERT_EQ(KeSaveFloatingPointState(&inner), STATUS_SUCCESS);
    KeRestoreFloatingPointState(&inner);
    KeRestoreExtendedProcessorState(&outer);
    KeLowerIrql(old);
    EXPECT_TRUE(Verifier().Violations().empty());

    XSTATE_SAVE never{};
    // A zeroed record and one already restored get the same finding, since neither has a save
    // outstanding.
    KeRestoreExtendedProcessorState(&never);
    KeRestoreExtendedProcessorState(&outer);  // already restored

    ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer), STATUS_SUCCESS);
    ASSERT_EQ(KeSaveFloatingPointState(&inner), STATUS_SUCCESS);
    // The refused restore leaves both saves outstanding, so restoring inner and then outer still
    // succeeds and adds no finding.
    KeRestoreExtendedProcessorState(&outer);  // the inner one first
    KeRestoreFloatingPointState(&inner);
    KeRestoreExtendedProcessorState(&outer);

    ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer), STATUS_SUCCESS);
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeRestoreExtendedProcessorState(&outer);  // at another IRQL than the save
    KeLowerIrql(old);
    // Back at the IRQL of the save, the same record can be restored.
    KeRestoreExtendedProcessorState(&outer);
    // Four wrong restores give four findings; the correct ones between them add nothing.
    EXPECT_EQ(Findings(Check::ExtendedStateUnbalanced),
              (std::vector<std::string>{"KeRestoreExtendedProcessorState without an outstanding save",
                                        "KeRestoreExtendedProcessorState without an outstanding save",
                                        "KeRestoreExtendedProcessorState before a later save on the thread",
                                        "KeRestoreExtendedProcessorState at IRQL 2 (saved at 0)"}));

    Verifier().Clear();
    // Loaded for its entry routine, which initializes gForeignRestoreDpc.
    ASSERT_EQ(Kernel().LoadDriver("vrfy_state_keeper"), STATUS_SUCCESS);
    machine.RunUntilIdle();
    Verifier().Clear();  // the keeper's own findings are the test above's
    ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &gForeignSave), STATUS_SUCCESS);
    // The DPC runs on the DPC thread, while the save belongs to the test thread.
    KeInsertQueueDpc(&gForeignRestoreDpc, nullptr, nullptr);
    machine.RunUntilIdle();
    EXPECT_EQ(Findings(Check::ExtendedStateUnbalanced),
              std::vector<std::string>{"KeRestoreExtendedProcessorState on another thread than saved it"});
    // The refused restore did not end the save, so the thread that made it has to do so.
    KeRestoreExtendedProcessorState(&gForeignSave);
    Kernel().UnloadDriver("vrfy_state_keeper");

    Verifier().Clear();
    KeRaiseIrql(HIGH_LEVEL, &old);
    // Refused at this IRQL, so there is no save to restore before lowering.
    EXPECT_NE(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer), STATUS_SUCCESS);
    KeLowerIrql(old);
    EXPECT_EQ(Findings(Check::IrqlWrong), std::vector<std::string>{"KeSaveExtendedProcessorState at IRQL 15"});

    // A save the system cannot make fails and leaves nothing outstanding.
    Verifier().Clear();
    // Makes the next state save fail as if resources had run out.
    Kernel().FailNext(platform::Kernel::Resource::ExtendedState);
    EXPECT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &outer), STATUS_INSUFFICIENT_RESOURCES);
    // Asks whether this thread has the AVX state saved. The finding shows that the failed call
    // left no save behind; the second argument becomes the start of its text.
    VerifyExtendedStateSaved(XSTATE_MASK_AVX, "the test");
    EXPECT_EQ(Findings(Check::ExtendedStateUnbalanced),
              std::vector<std::string>{"the test uses processor state that the thread has not saved"});
}

TEST_F(VerifierRulesTest, PagedPoolFreedAtDispatchLevelIsReported)
{
    ASSERT_EQ(Kernel().LoadDriver("vrfy_paged_freer"), STATUS_SUCCESS);
    std::vector<std::string> found = Findings(Check::PagedFreeAtDispatch);
    // The text carries the tag of the block, the same 'Vrfy' that kTag is made from.
    EXPECT_EQ(found, std::vector<std::string>{"paged pool block of tag 'Vrfy' freed at IRQL 2"});
    // One finding in all, so the nonpaged block freed at the same IRQL was accepted.
    EXPECT_EQ(Verifier().Violations().size(), 1u);
    Kernel().UnloadDriver("vrfy_paged_freer");
}

}  // namespace
