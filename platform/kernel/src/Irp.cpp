// I/O request packets: allocation, forwarding, completion and cancel.
#include <cstring>
#include <functional>
#include <new>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/IrpState.h"
#include "platform/machine/CurrentVerifier.h"
#include "platform/machine/Machine.h"

using platform::IrpState;
using platform::Kernel;
using platform::Machine;
using platform::MachineThread;

namespace {

using platform::Verify;

// The system buffer comes from pool: what the driver leaves unwritten holds this, not zeros.
constexpr uint8_t kStalePoolByte = 0xA5;

// An IRP and its stack locations are one block; the machine's state sits beside it.
struct IrpBlock {
    // The IRP must stay the first member: BlockOf casts a driver's PIRP straight back to the
    // block, which holds only while both share one address.
    IRP irp;
    // IO_STACK_LOCATIONs follow.
};

IO_STACK_LOCATION* StackOf(IrpBlock* block) { return reinterpret_cast<IO_STACK_LOCATION*>(block + 1); }

// Puts the IRP above its highest stack location. With stackSize 2, CurrentLocation becomes 3 and
// the pointer sits one past the second location, so there is no current location until
// IoCallDriver steps down to 2. IoAllocateIrp and IoReuseIrp both rely on this, and the state is
// handed in so that a reused IRP keeps its own.
void InitializeIrp(IrpBlock* block, CCHAR stackSize, IrpState* state)
{
    IRP& irp = block->irp;
    std::memset(&irp, 0, sizeof(IRP));
    std::memset(StackOf(block), 0, sizeof(IO_STACK_LOCATION) * stackSize);
    irp.Type = 6;
    irp.Size = static_cast<USHORT>(sizeof(IRP) + sizeof(IO_STACK_LOCATION) * stackSize);
    irp.StackCount = stackSize;
    irp.CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp.Tail.Overlay.CurrentStackLocation = StackOf(block) + stackSize;
    InitializeListHead(&irp.Tail.Overlay.ListEntry);
    // Stored after the memset, which clears this field too; without it IrpState::Of would return
    // null.
    irp.PlatformData = state;
}

IrpBlock* BlockOf(PIRP irp) { return reinterpret_cast<IrpBlock*>(irp); }

// The end of a request that IoBuild*Request made: its status reaches the caller's status block,
// the system frees it and signals the caller's event.
void FinishSynchronousRequest(PIRP done)
{
    if (done->UserIosb)
        *done->UserIosb = done->IoStatus;
    // Taken out of the IRP before IoFreeIrp releases it. The event is signalled last, so a thread
    // that wakes on it finds the status block filled in and the IRP gone.
    PKEVENT event = done->UserEvent;
    IoFreeIrp(done);
    if (event)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

namespace platform {

IrpState* IrpState::Of(PIRP irp) { return static_cast<IrpState*>(irp->PlatformData); }

}  // namespace platform

// Returns null for a stack size below 1 or when FailNext has armed a failure for IRPs. The size is
// tested first, so a bad size does not use up an armed failure.
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN)
{
    Kernel& kernel = Kernel::Current();
    if (StackSize < 1 || kernel.TakeFailure(Kernel::Resource::Irp))
        return nullptr;
    // One allocation holds the header and the stack locations, so IoFreeIrp releases both with one
    // delete and has to delete only the state separately.
    void* memory = ::operator new(sizeof(IrpBlock) + sizeof(IO_STACK_LOCATION) * StackSize);
    auto* block = static_cast<IrpBlock*>(memory);
    InitializeIrp(block, StackSize, new IrpState());
    // Records the running module as the owner; CheckUnload reports the IRP if that driver unloads
    // before IoFreeIrp removes the entry.
    kernel.TrackAllocation(&block->irp, "IRP", std::source_location::current());
    return &block->irp;
}

VOID IoFreeIrp(PIRP Irp, std::source_location where)
{
    IrpState* state = IrpState::Of(Irp);
    // An IRP is in flight from IoCallDriver until completion reaches its originator. Freeing it
    // earlier is reported and refused, so the driver below still has valid memory.
    if (state->inFlight) {
        Verify().Report(platform::Check::IrpFreedInUse, "IoFreeIrp on an IRP that a driver still holds", where);
        return;
    }
    Kernel::Current().UntrackAllocation(Irp);
    delete state;
    ::operator delete(BlockOf(Irp));
}

// Returns the IRP to its freshly allocated shape without a new block or a new tracking entry. The
// stack count is read first because InitializeIrp zeroes the header that holds it, and the status
// is written afterwards for the same reason.
VOID IoReuseIrp(PIRP Irp, NTSTATUS Status)
{
    IrpState* state = IrpState::Of(Irp);
    CCHAR stackSize = Irp->StackCount;
    state->completed = false;
    state->inFlight = false;
    InitializeIrp(BlockOf(Irp), stackSize, state);
    Irp->IoStatus.Status = Status;
}

// Fills the next stack location, the one the target driver will see as current after IoCallDriver.
// The caller must not free the returned IRP once it is sent: the finish function stored in the
// state does that when completion reaches the top.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
    if (!irp)
        return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    irp->RequestorMode = KernelMode;
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    // The low two bits of a control code hold its transfer method, and 0 is METHOD_BUFFERED.
    ULONG method = IoControlCode & 3;
    IrpState* state = IrpState::Of(irp);
    if (method == 0) {
        // Input and output share one system buffer, so it takes the larger length. With 8 bytes in
        // and 32 out, 32 are allocated, the first 8 hold the input and the other 24 keep the stale
        // byte. Two zero lengths leave the buffer null.
        ULONG length = InputBufferLength > OutputBufferLength ? InputBufferLength : OutputBufferLength;
        if (length) {
            auto* buffer = new uint8_t[length];
            std::memset(buffer, kStalePoolByte, length);
            if (InputBuffer && InputBufferLength)
                std::memcpy(buffer, InputBuffer, InputBufferLength);
            irp->AssociatedIrp.SystemBuffer = buffer;
            state->ownedSystemBuffer = buffer;
        }
    } else {
        // Other methods copy nothing: the driver gets the caller's own pointers.
        next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
    }
    // Captures by value because it runs from IoCompleteRequest, possibly long after this function
    // has returned. OutputBuffer itself must therefore stay valid until the request completes.
    state->finish = [OutputBuffer, OutputBufferLength, method](PIRP done) {
        IrpState* s = IrpState::Of(done);
        if (method == 0 && OutputBuffer && s->ownedSystemBuffer && NT_SUCCESS(done->IoStatus.Status)) {
            ULONG_PTR n = done->IoStatus.Information;
            // Information is the driver's byte count, clipped to the caller's length: a count of
            // 40 with a 32-byte output copies 32. The system buffer is at least that long, so the
            // read stays inside it too.
            std::memcpy(OutputBuffer, s->ownedSystemBuffer, n < OutputBufferLength ? n : OutputBufferLength);
        }
        // Has to come before FinishSynchronousRequest, which frees the IRP together with the state
        // that s points to.
        delete[] s->ownedSystemBuffer;
        s->ownedSystemBuffer = nullptr;
        FinishSynchronousRequest(done);
    };
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    // Tested before the value is narrowed to UCHAR, where 0x100 would turn into 0 and pass for
    // IRP_MJ_CREATE.
    if (MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
        return nullptr;
    PIRP irp = IoAllocateIrp(DeviceObject->StackSize, FALSE);
    if (!irp)
        return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = static_cast<UCHAR>(MajorFunction);
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
        // Parameters.Read and Parameters.Write have the same layout in the union, so this serves
        // writes as well.
        next->Parameters.Read.Length = Length;
        if (StartingOffset)
            next->Parameters.Read.ByteOffset = *StartingOffset;
        irp->UserBuffer = Buffer;
    }
    irp->RequestorMode = KernelMode;
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    IrpState::Of(irp)->finish = &FinishSynchronousRequest;
    return irp;
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp)
{
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    // The copy stops short of the completion routine, which belongs to the current driver and
    // would otherwise run a second time for the lower location. Control lies inside the copied
    // part, so its pending and invoke bits are cleared separately.
    std::memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->CompletionModule = nullptr;
}

// The routine is stored in the next lower location, not the caller's own. IoCompleteRequest finds
// it there and calls it after stepping back up, so it runs with the caller's location current. The
// module is recorded now because completion may happen while another driver is running.
VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                            BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    next->CompletionModule = platform::CurrentModule();
    next->Control = 0;
    if (InvokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    // The exchange is atomic so that just one party gets the non-null routine back. IoCancelIrp
    // calls the routine only if it wins, and a driver that gets null knows that cancel has already
    // taken it.
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    IoSetNextIrpStackLocation(Irp);
    // An IRP with StackCount 1 goes from 3 - 1 = 2 to 1 on its first send, which is valid; a
    // further send without completion reaches 0 and is refused. The skip undoes the step down so
    // the caller's location is current again.
    if (Irp->CurrentLocation <= 0) {
        Verify().Report(platform::Check::Misuse, "IoCallDriver with no stack location left");
        IoSkipCurrentIrpStackLocation(Irp);
        return STATUS_INVALID_PARAMETER;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    stack->DeviceObject = DeviceObject;
    IrpState* state = IrpState::Of(Irp);
    // Cleared on every send, so an IRP that its owner took back and sends again can be completed
    // again.
    state->completed = false;
    state->inFlight = true;
    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
        Verify().Report(platform::Check::Misuse, "IoCallDriver with an unknown major function");
        return STATUS_INVALID_PARAMETER;
    }
    PDRIVER_DISPATCH dispatch = driver->MajorFunction[stack->MajorFunction];
    MachineThread& self = *platform::Scheduler::Current();
    // The thread's state is sampled before the call for comparison afterwards. The checks below
    // use only the thread, never the IRP, which the dispatch routine may have completed and freed.
    KIRQL irql = self.irql;
    int spinLocks = self.spinLocksHeld;
    size_t saves = self.extendedSaves.size();
    NTSTATUS status;
    {
        platform::ModuleScope scope(driver->PlatformModule);
        status = dispatch(DeviceObject, Irp);
    }
    // A dispatch routine returns as it was called: the caller's IRQL, no spin lock of its own.
    if (self.irql != irql)
        Verify().Report(platform::Check::DispatchReturnState,
                        "a dispatch routine returned at IRQL " + std::to_string(self.irql) + " (called at " +
                            std::to_string(irql) + ")");
    else if (self.spinLocksHeld != spinLocks)
        Verify().Report(platform::Check::DispatchReturnState, "a dispatch routine returned holding a spin lock");
    else if (self.extendedSaves.size() != saves)
        Verify().Report(platform::Check::DispatchReturnState,
                        "a dispatch routine returned with a floating-point state save outstanding");
    return status;
}

// Walks from the current location up to the originator, running the completion routines registered
// on the way. With StackCount 2 and the lowest driver completing at location 1, it handles 1, then
// 2, and ends at 3.
VOID IoCompleteRequest(PIRP Irp, CCHAR, std::source_location where)
{
    IrpState* state = IrpState::Of(Irp);
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        Verify().Report(platform::Check::IrqlWrong, "IoCompleteRequest above DISPATCH_LEVEL", where);
    // Stops here because a second walk would run routines and the finish function for a request
    // that has already ended.
    if (state->completed) {
        Verify().Report(platform::Check::IrpCompletedTwice, "IoCompleteRequest on an IRP already completed", where);
        return;
    }
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        Verify().Report(platform::Check::Misuse, "IRP completed with STATUS_PENDING", where);
    }
    if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_SEQ_CST))
        Verify().Report(platform::Check::CancelRoutineAtCompletion, "IRP completed with its cancel routine still set",
                        where);
    state->completed = true;
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        // The location is copied out and cleared before the call, since the routine may free the
        // IRP or send it down again.
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        void* module = stack->CompletionModule;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;
        // Steps up before the routine runs, so that the routine sees the location of the driver
        // that registered it.
        IoSkipCurrentIrpStackLocation(Irp);
        NTSTATUS status = Irp->IoStatus.Status;
        // A cancelled IRP satisfies the cancel flag whatever its status; success and error are
        // decided by NT_SUCCESS.
        bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (Irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // Past the top there is no stack location, so a routine set by the originator gets a
            // null device. A null device also clears inFlight below, which lets that routine call
            // IoFreeIrp.
            PDEVICE_OBJECT device = Irp->CurrentLocation == Irp->StackCount + 1
                                        ? nullptr
                                        : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
            // A routine that returns STATUS_MORE_PROCESSING_REQUIRED owns the IRP again (its
            // originator may free it at once), so the state is settled before the call.
            bool completedBefore = state->completed;
            state->completed = false;
            state->inFlight = device != nullptr;
            NTSTATUS result;
            {
                platform::ModuleScope scope(module);
                result = routine(device, Irp, context);
            }
            // Neither Irp nor state may be touched after this result, as the routine may have
            // freed both.
            if (result == STATUS_MORE_PROCESSING_REQUIRED)
                return;
            state->completed = completedBefore;
            state->inFlight = true;
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine run at this level to pass it on, the pending mark is carried up
            // here. The loop skips this at the top, where no location is left to mark.
            IoMarkIrpPending(Irp);
        }
    }
    state->inFlight = false;
    if (state->finish) {
        // Moved out of the state first, because the finish function frees the IRP and its state,
        // and would otherwise destroy itself while running.
        auto finish = std::move(state->finish);
        state->finish = nullptr;
        finish(Irp);
    } else {
        Verify().Report(platform::Check::Misuse,
                        "a driver-allocated IRP completed to the top without STATUS_MORE_PROCESSING_REQUIRED", where);
    }
}

// Returns TRUE when a cancel routine was called, which does not mean that the request has
// completed. Cancel is set before the routine is taken, so a driver that installs its routine too
// late can still see the flag.
BOOLEAN IoCancelIrp(PIRP Irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    Irp->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The cancel routine releases the lock, so it needs the IRQL that was current before the lock
    // was taken.
    Irp->CancelIrql = irql;
    // An IRP that was never sent has no current location, so its routine gets a null device and
    // runs under no module.
    PDEVICE_OBJECT device =
        Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
    void* module = device ? device->DriverObject->PlatformModule : nullptr;
    platform::ModuleScope scope(module);
    routine(device, Irp);  // releases the cancel spin lock
    return TRUE;
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&Kernel::Current().cancelSpinLock, Irql); }

VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&Kernel::Current().cancelSpinLock, Irql); }
