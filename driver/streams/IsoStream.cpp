#include "streams/IsoStream.h"

#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "engine/StreamEngine.h"
#include "framework/Guards.h"
#include "streams/IsoInStream.h"
#include "streams/IsoOutStream.h"
#include "usb/UsbAudioDevice.h"
#include "usbioctl.h"
#include "util/Timeouts.h"
#include "zelusb/Status.h"

namespace quel_usb {

IsoStream::IsoStream(UsbAudioDevice* device, UCHAR direction)
    : mLargestPacketSize(0),
      mTransferCount(0),
      mTransferBufferSize(0),
      mLatencyTarget(0),
      mPacketsPerTransfer(0),
      mDevice(device),
      mPipeHandle(nullptr),
      mEndpointAddress(0),
      mFrameCounter(0),
      mStreamPosition(0),
      mErrorCount(0),
      mLastUrbStatus(0),
      mLastIrpStatus(0),
      mIsSampleClockMaster(0),
      mIsCallbackMaster(0),
      mDirection(direction),
      mRunning(0),
      mPendingTransfers(0),
      mConsecutiveErrors(0),
      mStopPass(0)
{
    KeInitializeEvent(&mIdleEvent, NotificationEvent, FALSE);
}

IsoStream::~IsoStream() = default;

NTSTATUS IsoStream::TakeCurrentPipe()
{
    UsbPipe* pipe = mDirection == kCapture ? mDevice->CapturePipe() : mDevice->PlaybackPipe();
    if (!pipe)
        return ZEL_USB_STATUS_INVALID_STATE;
    mPipeHandle = pipe->Handle();
    mEndpointAddress = pipe->EndpointAddress();
    return STATUS_SUCCESS;
}

void IsoStream::Teardown()
{
    StreamEngine& engine = gUsbAudioDriver->Engine();
    if (mDirection == kCapture)
        engine.RemoveInStream(static_cast<IsoInStream*>(this));
    else
        engine.RemoveOutStream(static_cast<IsoOutStream*>(this));
    Stop();
    ReleasePool();
}

void IsoStream::ReleasePool()
{
    {
        SpinLockGuard guard(gUsbAudioDriver->SpinLock());
        for (ULONG i = 0; i < mPool.TransferCount(); ++i) {
            IsoTransfer* t = mPool.TransferAt(i);
            if (TransferFields::IsAtBus(t))
                TransferFields::SetOwner(t, nullptr);
        }
        // Those transfers are no longer this stream's to wait for.
        if (InterlockedExchange(&mPendingTransfers, 0) != 0)
            KeSetEvent(&mIdleEvent, IO_NO_INCREMENT, FALSE);
    }
    mPool.FreeTransfers();
}

NTSTATUS IsoStream::SetGeometry(ULONG largestPacketSize, ULONG packetsPerTransfer, ULONG transferCount,
                                ULONG latencyTarget)
{
    if (packetsPerTransfer == 0 || packetsPerTransfer % kMicroframesPerFrame != 0 ||
        packetsPerTransfer > kMaxPacketsPerTransfer)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    const ULONGLONG bufferSize = static_cast<ULONGLONG>(largestPacketSize) * packetsPerTransfer;
    if (largestPacketSize == 0 || bufferSize > MAXULONG)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    UsbPipe* pipe = mDirection == kCapture ? mDevice->CapturePipe() : mDevice->PlaybackPipe();
    if (!pipe)
        return ZEL_USB_STATUS_INVALID_STATE;  // the device is not configured for a rate
    // Transfers built for another geometry would be read and written past their buffers: the
    // pool goes with the old configuration (nothing is in flight, the caller checked).
    mPool.FreeTransfers();
    mLargestPacketSize = largestPacketSize;
    mTransferCount = transferCount;
    mTransferBufferSize = static_cast<ULONG>(bufferSize);
    mLatencyTarget = latencyTarget;
    mPacketsPerTransfer = packetsPerTransfer;
    mPipeHandle = pipe->Handle();
    mEndpointAddress = pipe->EndpointAddress();
    return STATUS_SUCCESS;
}

NTSTATUS IsoStream::AllocateTransfers() { return ZEL_USB_STATUS_NOT_IMPLEMENTED; }

NTSTATUS IsoStream::ReleaseTransfers() { return ZEL_USB_STATUS_NOT_IMPLEMENTED; }

NTSTATUS IsoStream::AllocatePool()
{
    if (mTransferCount == 0)
        return ZEL_USB_STATUS_INVALID_STATE;  // not configured
    // The request packets go to the device's lower stack through this device's own location.
    CCHAR stackSize = mDevice->GetDeviceObject()->StackSize;
    return mPool.AllocateTransfers(mTransferCount, mLargestPacketSize, mPacketsPerTransfer, stackSize);
}

void IsoStream::ClearErrorStatistics()
{
    mErrorCount = 0;
    mLastUrbStatus = 0;
    mLastIrpStatus = 0;
}

ULONG IsoStream::DeviceIdForStatistics() const { return mDevice->DeviceId(); }

NTSTATUS IsoStream::CheckConfiguration(ULONG rate, ULONG channels, const RateRow** row) const
{
    *row = FindRate(rate);
    if (!*row)
        return ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE;
    if (mRunning || mPendingTransfers)
        return ZEL_USB_STATUS_INVALID_STATE;
    if (channels == 0)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

void IsoStream::CountFailure(USBD_STATUS urbStatus, NTSTATUS irpStatus)
{
    ++mConsecutiveErrors;
    ++mErrorCount;
    mLastUrbStatus = static_cast<ULONG>(urbStatus);
    mLastIrpStatus = static_cast<ULONG>(irpStatus);
}

void IsoStream::RequestRestart() { gUsbAudioDriver->QueueRestart(kRestartModeRecovery); }

void IsoStream::QueueForSubmission(IsoTransfer* t, TransferQueue& queue)
{
    TransferFields::SetOwner(t, this);
    mFrameCounter += mPacketsPerTransfer / kMicroframesPerFrame;
    // Counted under the spin lock together with the running check of the caller, so Stop either
    // sees it pending or the stream was stopped before it was taken.
    InterlockedIncrement(&mPendingTransfers);
    queue.Append(t);
}

LONG IsoStream::TransferDone()
{
    LONG remaining = InterlockedDecrement(&mPendingTransfers);
    if (remaining == 0)
        KeSetEvent(&mIdleEvent, IO_NO_INCREMENT, FALSE);
    return remaining;
}

NTSTATUS IsoStream::SendTransfers(TransferQueue& queue)
{
    NTSTATUS status = STATUS_SUCCESS;
    while (IsoTransfer* t = queue.RemoveFirst())
        TransferFields::Owner(t)->Send(t, &status);
    return status;
}

void IsoStream::PrepareUrb(IsoTransfer* t)
{
    if (mDirection == kCapture)
        static_cast<IsoInStream*>(this)->PrepareCaptureUrb(t);
    else
        static_cast<IsoOutStream*>(this)->PreparePlaybackUrb(t);
}

void IsoStream::OnTransferComplete(IsoTransfer* t, PIRP irp)
{
    if (mDirection == kCapture)
        static_cast<IsoInStream*>(this)->OnCaptureComplete(t, irp);
    else
        static_cast<IsoOutStream*>(this)->OnPlaybackComplete(t, irp);
}

void IsoStream::ReturnBufferedTransfers()
{
    if (mDirection == kCapture)
        static_cast<IsoInStream*>(this)->ReturnCaptureTransfers();
    else
        static_cast<IsoOutStream*>(this)->ReturnPlaybackTransfers();
}

void IsoStream::Send(IsoTransfer* t, NTSTATUS* status)
{
    PrepareUrb(t);
    PIRP irp = t->Irp();
    IoReuseIrp(irp, STATUS_UNSUCCESSFUL);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    RtlZeroMemory(next, sizeof(*next));
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = t->Urb();
    IoSetCompletionRoutine(irp, &TransferCompletion, t, TRUE, TRUE, TRUE);
    TransferFields::SetAtBus(t, true);
    *status = IoCallDriver(mDevice->LowerDeviceObject(), irp);
}

NTSTATUS IsoStream::TransferCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<IsoTransfer*>(context);
    TransferFields::SetAtBus(t, false);
    IsoStream* owner = TransferFields::Owner(t);
    if (owner)
        owner->OnTransferComplete(t, irp);
    else
        t->Return();  // let go by a stream that is gone: back to its abandoned pool
    // The request packet belongs to the transfer and is reused.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS IsoStream::AbortPipe()
{
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    urb.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb.UrbPipeRequest.PipeHandle = mPipeHandle;
    return mDevice->SubmitUrb(&urb, gUsbAudioDriver->RequestTimeoutInUse());
}

NTSTATUS IsoStream::Stop()
{
    GlobalSpinLock& lock = gUsbAudioDriver->SpinLock();
    LONG pending;
    {
        SpinLockGuard guard(lock);
        mRunning = 0;
        ReturnBufferedTransfers();
        KeClearEvent(&mIdleEvent);
        pending = mPendingTransfers;
    }
    if (pending == 0)
        return STATUS_SUCCESS;
    NTSTATUS status = AbortPipe();
    // Refused, the abort leaves every transfer where it is: each is cancelled instead.
    if (!NT_SUCCESS(status))
        CancelTransfersAtBus();
    if (!WaitForTransfers())
        status = STATUS_IO_TIMEOUT;
    // Capture transfers that completed while we waited were queued for a reader that no longer
    // comes: the pool gets every transfer back.
    SpinLockGuard guard(lock);
    ReturnBufferedTransfers();
    return status;
}

void IsoStream::CancelTransfersAtBus()
{
    // A completion may run inside IoCancelIrp and take the spin lock: the walk holds none. The
    // stream no longer runs, so no transfer goes to the bus while it walks.
    for (ULONG i = 0; i < mPool.TransferCount(); ++i) {
        IsoTransfer* t = mPool.TransferAt(i);
        if (TransferFields::IsAtBus(t))
            IoCancelIrp(t->Irp());
    }
}

bool IsoStream::WaitForTransfers()
{
    // A transfer at the bus ends with its last microframe, so the whole ring ends within its span
    // of bus time; the request time-out on top allows for a bus that ends an abort or a cancel
    // late.
    const ULONG spanMs = mTransferCount * (mPacketsPerTransfer / kMicroframesPerFrame);
    LARGE_INTEGER timeout = RelativeTimeout(spanMs + gUsbAudioDriver->RequestTimeoutInUse());
    LONG before = mPendingTransfers;
    for (;;) {
        if (KeWaitForSingleObject(&mIdleEvent, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS)
            return true;
        const LONG now = mPendingTransfers;
        if (now == 0)
            return true;
        if (now >= before)
            return false;  // none came back in a whole round: the bus keeps them
        before = now;
    }
}

}  // namespace quel_usb
