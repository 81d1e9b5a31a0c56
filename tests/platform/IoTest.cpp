// The I/O manager stand-in: device objects, names, IRP forwarding, completion and cancel, work items.
#include <cstring>
#include <vector>

#include "MachineTest.h"
#include "platform/kernel/IrpState.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/PortDevice.h"
#include "platform/machine/ModuleRegistry.h"

using namespace platform;
using testsupport::MachineTest;
using testsupport::TestIrp;

namespace {

// A two-layer test driver: the upper device forwards with a completion routine, the lower one
// completes device-control requests by echoing the input, or holds them when told to.
std::vector<std::string> gTrace;
// The lower dispatch parks a held IRP here so that a test can complete it by hand. SetUp clears it
// because globals outlive a single test.
PIRP gHeldIrp = nullptr;
bool gHoldRequests = false;

// Adds one to each input byte in place, so {1, 2, 3} comes back as {2, 3, 4} and the result shows
// that the request really reached this layer. In hold mode it leaves the buffer alone and keeps
// the IRP.
NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    gTrace.push_back("lower");
    if (gHoldRequests) {
        gHeldIrp = irp;
        // The pending mark and the STATUS_PENDING return must go together. The mark is also what
        // sets PendingReturned for the upper completion routine later.
        IoMarkIrpPending(irp);
        return STATUS_PENDING;
    }
    ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    for (ULONG i = 0; i < length; ++i)
        buffer[i] = static_cast<UCHAR>(buffer[i] + 1);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Information is the number of bytes the I/O manager copies from the system buffer to the
    // caller's output buffer.
    irp->IoStatus.Information = length;
    // Completion may free the IRP, so nothing below reads it and the status is returned as a
    // constant.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Runs inside the lower driver's IoCompleteRequest. Returning STATUS_SUCCESS lets completion carry
// on upward; STATUS_MORE_PROCESSING_REQUIRED would stop it here.
NTSTATUS UpperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    gTrace.push_back(std::string("upper completion ") + (device ? "with device" : "without device"));
    // A driver that sets a completion routine has to pass the pending mark on to its own stack
    // location, since the I/O manager then leaves that to the routine.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

// Forwards a device control to the lower device as an internal device control.
NTSTATUS UpperDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    gTrace.push_back("upper");
    // The copy must come first: it overwrites the next stack location, so a function code or
    // completion routine set before it would be lost.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    // The three TRUE values ask for the routine on success, on error and on cancel.
    IoSetCompletionRoutine(irp, &UpperCompletion, nullptr, TRUE, TRUE, TRUE);
    // The tests store the lower device's pointer directly in DeviceExtension, so it must be set
    // before a request is sent to the upper device.
    PDEVICE_OBJECT lower = static_cast<PDEVICE_OBJECT>(device->DeviceExtension);
    // The lower status goes back unchanged, so a held request returns STATUS_PENDING here too, in
    // step with the mark made in UpperCompletion.
    return IoCallDriver(lower, irp);
}

NTSTATUS IoTestEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // Both layers are devices of this one driver, so the major function alone decides which
    // layer's routine runs. That is why UpperDispatch changes the function code before forwarding;
    // otherwise the request would enter UpperDispatch again.
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &UpperDispatch;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &LowerDispatch;
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE("io_test", IoTestEntry);

class IoTest : public MachineTest {
protected:
    void SetUp() override
    {
        gTrace.clear();
        gHeldIrp = nullptr;
        gHoldRequests = false;
        // Each test body needs the loaded driver, so a failure here is fatal and the body does not
        // run.
        ASSERT_EQ(Kernel().LoadDriver("io_test"), STATUS_SUCCESS);
        driver = Kernel().FindDriver("io_test");
    }
    // Creates a device of the test driver without an extension; a null name makes it unnamed. A
    // failure is recorded as a test failure and shows up as a null return.
    PDEVICE_OBJECT CreateDevice(const char16_t* name)
    {
        UNICODE_STRING n;
        RtlInitUnicodeString(&n, name);
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(IoCreateDevice(driver, 0, name ? &n : nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
        return device;
    }
    PDRIVER_OBJECT driver = nullptr;
};

TEST_F(IoTest, CreateDeviceFailsOnANameCollisionAndLinksResolve)
{
    PDEVICE_OBJECT device = CreateDevice(u"\\Device\\Thing0");
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\Thing0");
    PDEVICE_OBJECT second = nullptr;
    // The first device still owns the name, so the second creation fails and leaves the output
    // pointer null.
    EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &second), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(second, nullptr);

    RtlInitUnicodeString(&link, u"\\DosDevices\\Thing");
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(Kernel().FindDevice(u"\\??\\Thing"), device);
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
    // The first delete removed the name, so the second finds nothing. The device itself stays
    // until IoDeleteDevice.
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Kernel().FindDevice(u"\\??\\Thing"), nullptr);
    IoDeleteDevice(device);
    EXPECT_EQ(Kernel().FindDevice(u"\\Device\\Thing0"), nullptr);
}

TEST_F(IoTest, BufferedRequestTravelsDownAndCompletesUpThroughTheRoutines)
{
    PDEVICE_OBJECT lower = CreateDevice(nullptr);
    PDEVICE_OBJECT upper = CreateDevice(nullptr);
    // One stack location for each layer. The IRP is built with the target device's StackSize, so
    // with 1 there would be no next location for UpperDispatch to fill.
    upper->StackSize = 2;
    upper->DeviceExtension = lower;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    UCHAR in[3] = {1, 2, 3};
    UCHAR out[3] = {};
    PIRP irp = IoBuildDeviceIoControlRequest(0x222000 /* buffered */, upper, in, 3, out, 3, FALSE, &done, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(upper, irp), STATUS_SUCCESS);
    // No wait is needed: neither layer holds the request, so completion, with the copy to the
    // output and the event, finishes inside IoCallDriver.
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 3u);
    EXPECT_EQ(std::vector<UCHAR>(out, out + 3), (std::vector<UCHAR>{2, 3, 4}));
    // The completion routine gets the upper device because that driver has its own stack location
    // in the IRP.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"upper", "lower", "upper completion with device"}));
    IoDeleteDevice(upper);
    IoDeleteDevice(lower);
}

// The system buffer of a buffered request comes from pool: past the input it holds stale bytes,
// so a driver that claims more than it wrote hands them back.
TEST_F(IoTest, ABufferedRequestsSystemBufferHoldsStaleBytesPastTheInput)
{
    PDEVICE_OBJECT lower = CreateDevice(nullptr);
    PDEVICE_OBJECT upper = CreateDevice(nullptr);
    upper->StackSize = 2;
    upper->DeviceExtension = lower;
    IO_STATUS_BLOCK iosb{};
    UCHAR in[2] = {7, 8};
    UCHAR out[6] = {};
    PIRP irp = IoBuildDeviceIoControlRequest(0x222000 /* buffered */, upper, in, 2, out, 6, FALSE, nullptr, &iosb);
    ASSERT_NE(irp, nullptr);
    auto* system = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    ASSERT_NE(system, nullptr);
    // The system buffer is sized for the larger of input and output, here 6 bytes: the 2 input
    // bytes, then 4 bytes of pool fill.
    EXPECT_EQ(std::vector<UCHAR>(system, system + 6), (std::vector<UCHAR>{7, 8, 0xA5, 0xA5, 0xA5, 0xA5}));
    // Holding the IRP leaves it to the test to choose what the request reports.
    gHoldRequests = true;
    EXPECT_EQ(IoCallDriver(upper, irp), STATUS_PENDING);
    ASSERT_EQ(gHeldIrp, irp);
    // The lower driver claims the whole output and writes none of it.
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The copy back trusts this count: 6 bytes go to the caller although only the first 2 were
    // ever set.
    irp->IoStatus.Information = 6;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(std::vector<UCHAR>(out, out + 6), (std::vector<UCHAR>{7, 8, 0xA5, 0xA5, 0xA5, 0xA5}));
    IoDeleteDevice(upper);
    IoDeleteDevice(lower);
}

// A cancel routine is entered with the cancel spin lock held and has to release it itself, with
// the IRQL saved in the IRP.
VOID CancelHeld(PDEVICE_OBJECT, PIRP irp)
{
    // The release comes before the completion, so that completion routines do not run under the
    // system-wide cancel lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    gTrace.push_back("cancel routine");
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

TEST_F(IoTest, CancelRunsTheInstalledRoutineOnceAndOnlyOnce)
{
    TestIrp irp;
    EXPECT_FALSE(IoCancelIrp(irp.Get()));  // no routine: only the flag
    EXPECT_TRUE(irp.Get()->Cancel);
    // IoCancelIrp leaves the flag set, so it is cleared to start the second half from an IRP that
    // is not cancelled.
    irp.Get()->Cancel = FALSE;
    IoSetCancelRoutine(irp.Get(), &CancelHeld);
    EXPECT_TRUE(IoCancelIrp(irp.Get()));
    EXPECT_TRUE(irp.completed);
    EXPECT_EQ(irp.status, STATUS_CANCELLED);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"cancel routine"}));
    // Back at PASSIVE_LEVEL, which shows that the cancel routine released the lock with the right
    // saved IRQL.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(IoTest, CompletingTwiceIsAVerifierError)
{
    RecordViolations();
    ExpectViolations();
    TestIrp irp;
    irp.Get()->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp.Get(), IO_NO_INCREMENT);
    EXPECT_FALSE(Verifier().Has(Check::IrpCompletedTwice));
    // The completion routine took the IRP back: completing it again is allowed...
    IrpState::Of(irp.Get())->completed = true;  // ...unless it had not
    // With the completed flag forced on, this call looks like a second completion of an IRP that
    // nobody took back, and that is what gets reported.
    IoCompleteRequest(irp.Get(), IO_NO_INCREMENT);
    EXPECT_TRUE(Verifier().Has(Check::IrpCompletedTwice));
}

TEST_F(IoTest, QueuedWorkItemKeepsItsDeviceObjectAlive)
{
    PDEVICE_OBJECT device = CreateDevice(u"\\Device\\Kept");
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    ASSERT_NE(item, nullptr);
    bool ran = false;
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT d, PVOID context) {
            *static_cast<bool*>(context) = true;
            EXPECT_EQ(d->Type, 3);  // still a device object
            EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        },
        DelayedWorkQueue, &ran);
    // The count is taken before the delete, so the checks are relative: with N devices it stays N
    // while the item is queued and falls to N - 1 once the routine has returned.
    size_t devicesBefore = machine.Objects().LiveObjects(ObjectKind::Device);
    IoDeleteDevice(device);
    EXPECT_EQ(machine.Objects().LiveObjects(ObjectKind::Device), devicesBefore);  // the item holds it
    // The queued routine runs here. It writes through the pointer to the local flag, so the queue
    // must be drained before this test returns.
    machine.RunUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(machine.Objects().LiveObjects(ObjectKind::Device), devicesBefore - 1);
    IoFreeWorkItem(item);
}

TEST_F(IoTest, InjectedAllocationFailuresComeAfterTheRequestsToSkip)
{
    std::vector<uint8_t> memory(64);
    // Two failures after one request to skip: of the four allocations below the first succeeds,
    // the second and third return null, and the fourth succeeds again.
    Kernel().FailNext(Kernel::Resource::Mdl, 2, 1);
    std::vector<bool> allocated;
    for (int i = 0; i < 4; ++i) {
        PMDL mdl = IoAllocateMdl(memory.data(), 64, FALSE, FALSE, nullptr);
        allocated.push_back(mdl != nullptr);
        if (mdl)
            IoFreeMdl(mdl);
    }
    EXPECT_EQ(allocated, (std::vector<bool>{true, false, false, true}));
}

TEST_F(IoTest, ProbeOfUserMemoryChecksTheProcessRanges)
{
    Process& process = machine.CreateProcess("app.exe");
    std::vector<uint8_t> memory(64);
    // The process owns exactly these 64 bytes; the user-mode probes below are judged against this
    // range.
    process.Memory().Add(memory.data(), memory.size(), true);
    // STATUS_PENDING is none of the expected results, so a probe that was never reached would show
    // up in the checks.
    NTSTATUS inside = STATUS_PENDING, outside = STATUS_PENDING, firstPage = STATUS_PENDING;
    PVOID firstPageAddress = nullptr;
    machine.RunInProcess(process, "app", [&] {
        PMDL mdl = IoAllocateMdl(memory.data(), 64, FALSE, FALSE, nullptr);
        // MmProbeAndLockPages reports failure by raising, which arrives here as a C++ exception.
        // The unlock stands inside the try because only pages that were locked may be unlocked;
        // the MDL is freed either way.
        try {
            MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
            inside = STATUS_SUCCESS;
            MmUnlockPages(mdl);
        } catch (const NtException& e) {
            inside = e.Status;
        }
        IoFreeMdl(mdl);
        // This range covers offsets 32 to 95, so its first half lies inside the process's 64 bytes
        // and its second half outside. One bad part is enough to refuse the whole range.
        mdl = IoAllocateMdl(memory.data() + 32, 64, FALSE, FALSE, nullptr);
        try {
            MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
            outside = STATUS_SUCCESS;
            MmUnlockPages(mdl);
        } catch (const NtException& e) {
            outside = e.Status;
        }
        IoFreeMdl(mdl);
        // An address in the first page (a record's pointer field from a user program): its MDL
        // has a null start and still gives the address back; the probe refuses it.
        mdl = IoAllocateMdl(reinterpret_cast<PVOID>(13), 8, FALSE, FALSE, nullptr);
        // The address is the page start plus the byte offset, here 0 + 13.
        firstPageAddress = MmGetMdlVirtualAddress(mdl);
        try {
            MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
            firstPage = STATUS_SUCCESS;
            MmUnlockPages(mdl);
        } catch (const NtException& e) {
            firstPage = e.Status;
        }
        IoFreeMdl(mdl);
    });
    EXPECT_EQ(inside, STATUS_SUCCESS);
    EXPECT_EQ(outside, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(firstPage, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(firstPageAddress, reinterpret_cast<PVOID>(13));
    // The range is withdrawn while the vector behind it still exists.
    process.Memory().Remove(memory.data());
}

TEST_F(IoTest, ErrorLogEntryIsCapturedWithItsStrings)
{
    const char16_t text[] = u"disk on fire";
    // The string follows the first 40 bytes of the packet: 12 characters and a terminator make 26
    // bytes, so 66 are requested. StringOffset counts from the start of the packet.
    auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, 40 + sizeof(text)));
    ASSERT_NE(entry, nullptr);
    std::memset(entry, 0, 40 + sizeof(text));
    entry->NumberOfStrings = 1;
    entry->StringOffset = 40;
    entry->ErrorCode = static_cast<NTSTATUS>(0xE0070003);
    entry->UniqueErrorValue = 7;
    std::memcpy(reinterpret_cast<char*>(entry) + 40, text, sizeof(text));
    // Writing hands the packet over to the system, so it is neither read nor freed after this
    // call.
    IoWriteErrorLogEntry(entry);
    auto entries = Kernel().GetEventLog().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, u"\\Driver\\io_test");
    EXPECT_EQ(entries[0].errorCode, static_cast<NTSTATUS>(0xE0070003));
    EXPECT_EQ(entries[0].uniqueErrorValue, 7u);
    ASSERT_EQ(entries[0].strings.size(), 1u);
    EXPECT_EQ(entries[0].strings[0], u"disk on fire");
    EXPECT_EQ(IoAllocateErrorLogEntry(driver, 241), nullptr);  // above the maximum size
}

}  // namespace

namespace {

// The 7 is a recognisable result that the test looks for in the caller's status block.
NTSTATUS SignalQueryAnswered(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 7;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

TEST_F(IoTest, ASynchronousRequestOfAnyFunctionEndsInTheCallersStatusBlockAndEvent)
{
    PortDevice port;
    ASSERT_EQ(Kernel().Pnp().Plug(port), STATUS_SUCCESS);
    // The first pass has no handler and the second has one, so the same request is seen both
    // unanswered and answered.
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered);
        port.SetQueryInterfaceHandler(answered ? PortDevice::Handler(&SignalQueryAnswered) : nullptr);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK status{};
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, port.Pdo(), nullptr, 0, nullptr, &done, &status);
        ASSERT_NE(irp, nullptr);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        EXPECT_EQ(next->MajorFunction, IRP_MJ_PNP);
        // The builder fills in the major function only; the caller sets the minor function in the
        // next stack location before sending.
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        // PnP requests start out as not supported. A driver that does not know the request leaves
        // this status alone, which is how the unanswered pass ends with it.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        IoCallDriver(port.Pdo(), irp);
        // The return value of IoCallDriver is not used: the event is signalled whether the request
        // completes at once or later.
        EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        // The system freed the request; what it ended with is the caller's.
        EXPECT_EQ(status.Status, answered ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED);
        EXPECT_EQ(status.Information, answered ? 7u : 0u);
    }
    Kernel().Pnp().Unplug(port);
}

TEST_F(IoTest, TheWdmVersionIsTheMachinesAndTestsMayMakeItEarlier)
{
    EXPECT_TRUE(IoIsWdmVersionAvailable(6, 0));
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x10));
    // The machine starts as version 6.0, so 6.0 and earlier are available and 6.1 is not. After
    // the change to 5.1 the same question about 6.0 is answered with no.
    EXPECT_FALSE(IoIsWdmVersionAvailable(6, 1));
    Kernel().SetWdmVersion(5, 1);
    EXPECT_FALSE(IoIsWdmVersionAvailable(6, 0));
    EXPECT_TRUE(IoIsWdmVersionAvailable(5, 1));
}

TEST_F(IoTest, FlushingDpcsReturnsOnceTheQueuedOnesHaveRun)
{
    KDPC dpc;
    bool ran = false;
    KeInitializeDpc(
        &dpc, [](PKDPC, PVOID context, PVOID, PVOID) { *static_cast<bool*>(context) = true; }, &ran);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    // The DPC and its flag are locals of this test, so the flush also makes sure that nothing
    // still points to them when it returns.
    KeFlushQueuedDpcs();
    EXPECT_TRUE(ran);
}

TEST_F(IoTest, ADriverIsUnloadedOnlyOnceItsRunningWorkItemsHaveReturned)
{
    // The item's routine is the driver's last code: it signals, then its reference on the device
    // object goes as it returns.
    PDEVICE_OBJECT device = CreateDevice(nullptr);
    // Static because the work routine must be a lambda without captures, and its context argument
    // already carries the item.
    static bool returning;
    returning = false;
    {
        ModuleScope scope(driver->PlatformModule);
        PIO_WORKITEM item = IoAllocateWorkItem(device);
        IoQueueWorkItem(
            item,
            [](PDEVICE_OBJECT, PVOID context) {
                // The routine may free its own item, since the item has left the queue by the time
                // it runs.
                IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
                LARGE_INTEGER wait;
                // A negative interval is relative, so the routine stays inside the driver for 5 ms
                // of machine time.
                wait.QuadPart = -Milliseconds(5);
                KeDelayExecutionThread(KernelMode, FALSE, &wait);
                returning = true;
            },
            DelayedWorkQueue, item);
        IoDeleteDevice(device);
    }
    // After 1 ms the routine has started and is still in its 5 ms delay, so the unload below meets
    // a running item.
    machine.RunFor(Milliseconds(1));
    EXPECT_FALSE(returning);
    // The flag can only be set if the unload waits for the rest of the delay.
    Kernel().UnloadDriver("io_test");
    EXPECT_TRUE(returning);
}

}  // namespace
