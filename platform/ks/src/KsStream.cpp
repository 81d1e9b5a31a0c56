// The frame queue of a pin: stream requests (IOCTL_KS_WRITE_STREAM, IOCTL_KS_READ_STREAM) bring
// frames, each a KSSTREAM_HEADER with its data locked and mapped; the minidriver takes the frame at
// the leading edge with a locked stream pointer, advances through it and ejects it; a request
// completes with its headers written back once its last frame has left the queue, or at once when
// it is cancelled (but for a frame the minidriver holds locked, which it finishes first).
#include <cstring>

#include "KsObjects.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/machine/Machine.h"

namespace platform::ks {

namespace {

// The request's headers back to the caller (each Data as it was given), its data unlocked; then
// it completes.
void FinishRequest(StreamRequest* request)
{
    for (ULONG i = 0; i < request->count; ++i) {
        KSSTREAM_HEADER header = *request->Header(i);
        header.Data = request->userData[i];
        std::memcpy(request->userHeaders + i, &header, sizeof(header));
    }
    for (PMDL mdl : request->mdls) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    PIRP irp = request->irp;
    irp->IoStatus.Information = NT_SUCCESS(request->status) ? request->count * sizeof(KSSTREAM_HEADER) : 0;
    irp->IoStatus.Status = request->status;
    delete request;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// The last frame of a request has left the queue: it completes, unless its cancel routine is
// running; then the later of the two completes it.
void CompleteRequest(StreamRequest* request)
{
    if (IoSetCancelRoutine(request->irp, nullptr) || InterlockedIncrement(&request->handoffs) == 2)
        FinishRequest(request);
}

// CancelIo (or any cancel) of a pending stream request: its frames leave the queue at once, but
// for one the minidriver holds locked, which completes the request when the minidriver lets it go.
// Called with the cancel spin lock held.
VOID CancelStreamRequest(PDEVICE_OBJECT, PIRP irp)
{
    auto* request = static_cast<StreamRequest*>(irp->Tail.Overlay.DriverContext[0]);
    PinRecord* pin = request->pin;
    bool emptied = false;
    KeAcquireSpinLockAtDpcLevel(&pin->queueLock);
    for (auto frame = pin->frames.begin(); frame != pin->frames.end();) {
        const bool held = frame == pin->frames.begin() && pin->leadingLocked;
        if (frame->request != request || held) {
            ++frame;
            continue;
        }
        frame = pin->frames.erase(frame);
        request->status = STATUS_CANCELLED;
        emptied = --request->framesLeft == 0;
    }
    KeReleaseSpinLockFromDpcLevel(&pin->queueLock);
    // The pin's close waits for this lock before the pin goes: nothing below touches the pin.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (emptied || InterlockedIncrement(&request->handoffs) == 2)
        FinishRequest(request);
}

// The front frame leaves the queue (queue lock held); the request it finished, if any.
StreamRequest* PopFront(PinRecord* pin, NTSTATUS status)
{
    Frame frame = pin->frames.front();
    pin->frames.pop_front();
    StreamRequest* request = frame.request;
    if (!NT_SUCCESS(status))
        request->status = status;
    return --request->framesLeft == 0 ? request : nullptr;
}

PinRecord* PinOfPointer(PKSSTREAM_POINTER pointer) { return PinRecordOf(pointer->Pin); }

// Unlocks the leading edge, ejecting its frame when asked; completes what that finished.
VOID UnlockLeading(PinRecord* pin, bool eject)
{
    StreamRequest* finished = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&pin->queueLock, &irql);
    if (!pin->leadingLocked || pin->frames.empty()) {
        KeReleaseSpinLock(&pin->queueLock, irql);
        Machine::Current().GetVerifier().Report(Check::Misuse, "KS stream pointer unlocked while not locked");
        return;
    }
    Frame& front = pin->frames.front();
    front.in = pin->leading.OffsetIn;
    front.out = pin->leading.OffsetOut;
    pin->leadingLocked = false;
    if (eject)
        finished = PopFront(pin, STATUS_SUCCESS);
    KeReleaseSpinLock(&pin->queueLock, irql);
    if (finished)
        CompleteRequest(finished);
}

}  // namespace

VOID CancelPinFrames(PinRecord* pin, NTSTATUS status)
{
    std::vector<StreamRequest*> finished;
    KIRQL irql;
    KeAcquireSpinLock(&pin->queueLock, &irql);
    // A frame the minidriver holds stays with it until it unlocks it.
    const size_t keep = pin->leadingLocked ? 1 : 0;
    while (pin->frames.size() > keep) {
        Frame frame = pin->frames.back();
        pin->frames.pop_back();
        frame.request->status = status;
        if (--frame.request->framesLeft == 0)
            finished.push_back(frame.request);
    }
    KeReleaseSpinLock(&pin->queueLock, irql);
    for (StreamRequest* request : finished)
        CompleteRequest(request);
}

NTSTATUS SubmitStreamRequest(PKSPIN pin, PIRP irp, bool read)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG bytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* user = static_cast<PKSSTREAM_HEADER>(irp->UserBuffer);
    // Frames flow one way: a pin whose data flows in is written, one whose data flows out is read.
    if (read != (pin->DataFlow == KSPIN_DATAFLOW_OUT))
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!user || bytes < sizeof(KSSTREAM_HEADER) || bytes % sizeof(KSSTREAM_HEADER))
        return STATUS_INVALID_BUFFER_SIZE;
    if (pin->DeviceState == KSSTATE_STOP)
        return STATUS_INVALID_DEVICE_STATE;
    Process& process = Machine::Current().CurrentProcess();
    if (irp->RequestorMode == UserMode && !process.Memory().Contains(user, bytes, true))
        return STATUS_ACCESS_VIOLATION;

    auto* request = new StreamRequest();
    request->irp = irp;
    request->userHeaders = user;
    request->count = bytes / sizeof(KSSTREAM_HEADER);
    request->headers.resize((bytes + 7) / 8);
    std::memcpy(request->headers.data(), user, bytes);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < request->count && NT_SUCCESS(status); ++i) {
        PKSSTREAM_HEADER h = request->Header(i);
        request->userData.push_back(h->Data);
        if (h->Size != sizeof(KSSTREAM_HEADER))
            status = STATUS_INVALID_BUFFER_SIZE;  // a header of another layout
        else if (!h->Data || h->FrameExtent == 0)
            status = STATUS_INVALID_PARAMETER;  // a frame without data
        else if (!read && h->DataUsed > h->FrameExtent)
            status = STATUS_INVALID_BUFFER_SIZE;  // claims more data than its frame holds
        if (!NT_SUCCESS(status))
            break;
        PMDL mdl = IoAllocateMdl(h->Data, h->FrameExtent, FALSE, FALSE, nullptr);
        if (!mdl) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        try {
            MmProbeAndLockPages(mdl, irp->RequestorMode, read ? IoWriteAccess : IoReadAccess);
        } catch (const NtException& e) {
            IoFreeMdl(mdl);
            status = e.Status;
            break;
        }
        request->mdls.push_back(mdl);
        PVOID data = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
        if (!data) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        h->Data = data;
        if (read)
            h->DataUsed = 0;
    }
    if (!NT_SUCCESS(status)) {
        for (PMDL mdl : request->mdls) {
            MmUnlockPages(mdl);
            IoFreeMdl(mdl);
        }
        delete request;
        return status;
    }

    PinRecord* record = PinRecordOf(pin);
    IoMarkIrpPending(irp);
    request->framesLeft = request->count;
    request->pin = record;
    irp->Tail.Overlay.DriverContext[0] = request;
    KIRQL irql;
    KeAcquireSpinLock(&record->queueLock, &irql);
    for (ULONG i = 0; i < request->count; ++i) {
        PKSSTREAM_HEADER h = request->Header(i);
        Frame frame;
        frame.request = request;
        frame.index = i;
        auto* data = static_cast<PUCHAR>(h->Data);
        if (read)
            frame.out = KSSTREAM_POINTER_OFFSET{data, h->FrameExtent, h->FrameExtent};
        else
            frame.in = KSSTREAM_POINTER_OFFSET{data, h->DataUsed, h->DataUsed};
        record->frames.push_back(frame);
    }
    // Cancellable from here; no frame of it can leave the queue before.
    IoSetCancelRoutine(irp, &CancelStreamRequest);
    KeReleaseSpinLock(&record->queueLock, irql);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        // Cancelled while it was being queued: as its cancel would have.
        IoAcquireCancelSpinLock(&irql);
        irp->CancelIrql = irql;
        CancelStreamRequest(nullptr, irp);
        return STATUS_PENDING;
    }
    // New data starts processing, unless the pin starts it itself or asked to wait.
    if (!(pin->Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING) &&
        !InterlockedCompareExchange(&record->processGated, 0, 0) &&
        (StateOf(pin) == KSSTATE_RUN || !(pin->Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY)))
        KeInsertQueueDpc(&record->processDpc, nullptr, nullptr);
    return STATUS_PENDING;
}

}  // namespace platform::ks

using namespace platform::ks;

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State)
{
    if (State != KSSTREAM_POINTER_STATE_LOCKED) {
        platform::Machine::Current().GetVerifier().Report(platform::Check::Misuse,
                                                         "only locked leading-edge stream pointers are served");
        return nullptr;
    }
    PinRecord* pin = PinRecordOf(Pin);
    PKSSTREAM_POINTER pointer = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&pin->queueLock, &irql);
    if (!pin->leadingLocked && !pin->frames.empty()) {
        Frame& front = pin->frames.front();
        KSSTREAM_POINTER& p = pin->leading;
        p.Context = nullptr;
        p.Pin = Pin;
        p.StreamHeader = front.request->Header(front.index);
        p.OffsetIn = front.in;
        p.OffsetOut = front.out;
        p.Offset = Pin->DataFlow == KSPIN_DATAFLOW_IN ? &p.OffsetIn : &p.OffsetOut;
        pin->leadingLocked = true;
        pointer = &p;
    }
    KeReleaseSpinLock(&pin->queueLock, irql);
    return pointer;
}

NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                BOOLEAN Eject)
{
    if (!StreamPointer)
        return STATUS_INVALID_PARAMETER;
    auto advance = [](KSSTREAM_POINTER_OFFSET& o, ULONG used) {
        const ULONG n = used < o.Remaining ? used : o.Remaining;
        o.Data += n;
        o.Remaining -= n;
    };
    advance(StreamPointer->OffsetIn, InUsed);
    advance(StreamPointer->OffsetOut, OutUsed);
    UnlockLeading(PinOfPointer(StreamPointer), Eject || StreamPointer->Offset->Remaining == 0);
    return STATUS_SUCCESS;
}

VOID KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject)
{
    if (StreamPointer)
        UnlockLeading(PinOfPointer(StreamPointer), Eject != FALSE);
}

NTSTATUS KsPinGetAvailableByteCount(PKSPIN Pin, PLONG InputDataBytes, PLONG OutputBufferBytes)
{
    PinRecord* pin = PinRecordOf(Pin);
    ULONGLONG in = 0, out = 0;
    KIRQL irql;
    KeAcquireSpinLock(&pin->queueLock, &irql);
    for (size_t i = 0; i < pin->frames.size(); ++i) {
        // The locked leading edge counts from where its pointer stands.
        const bool leading = i == 0 && pin->leadingLocked;
        in += leading ? pin->leading.OffsetIn.Remaining : pin->frames[i].in.Remaining;
        out += leading ? pin->leading.OffsetOut.Remaining : pin->frames[i].out.Remaining;
    }
    KeReleaseSpinLock(&pin->queueLock, irql);
    auto clamp = [](ULONGLONG n) { return static_cast<LONG>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n); };
    if (InputDataBytes)
        *InputDataBytes = clamp(in);
    if (OutputBufferBytes)
        *OutputBufferBytes = clamp(out);
    return STATUS_SUCCESS;
}
