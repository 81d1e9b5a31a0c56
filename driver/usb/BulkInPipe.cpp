/*
 * Keeps a bulk IN pipe supplied with read requests and hands the received data to the client in
 * submission order. Starting resets the pipe and posts the transfers the pool gives out; each
 * completion marks its transfer, delivers the finished ones at the head of the submitted list and
 * queues a DPC that posts again. The running flag, error count and submitted list are shared under
 * the device lock, which is released around each send.
 */
#include "usb/BulkInPipe.h"

#include "usb/UsbAudioDevice.h"
#include "usb/UsbPipe.h"
#include "usbdlib.h"

namespace quel_usb {

namespace {
constexpr ULONG kInTransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
}  // namespace

BulkInPipe::BulkInPipe() : mSubmitted(BulkTransferPool::LinkOffset()), mSubmitting(0), mSubmitAgain(0)
{
    KeInitializeDpc(&mResubmitDpc, &ResubmitDpc, this);
}

BulkInPipe::~BulkInPipe() { Close(); }

ULONG BulkInPipe::SubmittedCount() const
{
    ULONG n = 0;
    for (BulkTransfer* t = mSubmitted.First(); t; t = mSubmitted.Next(t))
        ++n;
    return n;
}

NTSTATUS BulkInPipe::StartLocked()
{
    if (mClosed || !mPipe)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = mPipe->ResetPipe();
    // The completions read these under the device lock, on any processor.
    AcquireDeviceLock();
    mErrorCount = 0;
    if (NT_SUCCESS(status))
        mRunning = 1;
    ReleaseDeviceLock();
    if (NT_SUCCESS(status))
        SubmitTransfers();
    return status;
}

// One caller at a time posts, so transfers reach the bus in list order although the lock is
// dropped for each send. A second caller only sets mSubmitAgain and leaves; the poster tests that
// flag under the same lock hold that clears mSubmitting, so no request is lost.
void BulkInPipe::SubmitTransfers()
{
    AcquireDeviceLock();
    if (mSubmitting) {
        mSubmitAgain = 1;
        ReleaseDeviceLock();
        return;
    }
    mSubmitting = 1;
    do {
        mSubmitAgain = 0;
        while (mRunning && mErrorCount <= 1) {
            BulkTransfer* t = GetTransfer();
            if (!t)
                break;
            UsbBuildInterruptOrBulkTransferRequest(t->DataUrb(), sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                                   mPipe->Handle(), nullptr, t->Mdl(), t->SliceLength(),
                                                   kInTransferFlags, nullptr);
            t->mCompleted = 0;
            t->mByteCount = 0;
            PIRP irp = BuildRequest(t, t->DataUrb(), &Completion);
            if (!irp) {
                // Nothing was sent (no request packet): the transfer waits in the pool.
                ReturnTransfer(t);
                break;
            }
            // Listed, tracked and counted before the send, because the completion may run before
            // SendRequest returns.
            mSubmitted.Append(t);
            TrackRequest(t, BulkTransfer::kDataRequest, irp);
            AddPending();
            AddReference();
            ReleaseDeviceLock();
            SendRequest(irp);
            AcquireDeviceLock();
        }
    } while (mSubmitAgain);
    mSubmitting = 0;
    ReleaseDeviceLock();
}

NTSTATUS BulkInPipe::Completion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<BulkTransfer*>(context);
    auto* pipe = static_cast<BulkInPipe*>(t->Pipe());
    NTSTATUS status = irp->IoStatus.Status;
    pipe->ReleaseRequest(t, BulkTransfer::kDataRequest, irp);
    pipe->OnCompletion(t, status);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Transfers may complete out of order. With A, B and C submitted, B finishing first is only
// marked; when A finishes, A and then B are delivered and the loop stops at C.
void BulkInPipe::OnCompletion(BulkTransfer* transfer, NTSTATUS irpStatus)
{
    AddReference();  // the completion's own, while it runs
    AcquireDeviceLock();
    transfer->mCompleted = 1;
    transfer->mStatus = irpStatus;
    ReleasePending();
    ReleaseReference();
    // Only the head may go on: later ones wait for the transfers before them.
    for (BulkTransfer* head = mSubmitted.First(); head && head->mCompleted; head = mSubmitted.First()) {
        mSubmitted.Remove(head);
        const USBD_STATUS urbStatus = head->DataUrb()->UrbHeader.Status;
        if (NT_SUCCESS(head->mStatus) && USBD_SUCCESS(urbStatus)) {
            head->SetByteCount(head->DataUrb()->UrbBulkOrInterruptTransfer.TransferBufferLength);
            mErrorCount = 0;
            mClient->OnTransferDone(head);
        } else {
            ++mErrorCount;
            if (urbStatus == USBD_STATUS_DEVICE_GONE)
                mRunning = 0;
            ReturnTransfer(head);
        }
        // The first failure in a row schedules recovery; at a count of 2 or more
        // RequestResubmission returns at once. A success resets the count to 0, so posting
        // resumes. A departed device has cleared mRunning, so neither path acts.
        if (mErrorCount == 1 && mRunning)
            ScheduleRecovery();
        else if (mErrorCount != 1)
            RequestResubmission();
    }
    ReleaseDeviceLock();
    ReleaseReference();
}

void BulkInPipe::RequestResubmission()
{
    if (!mRunning || mErrorCount != 0)
        return;
    // This reference keeps the pipe alive until the queued DPC has run; ResubmitDpc drops it.
    AddReference();
    if (!KeInsertQueueDpc(&mResubmitDpc, nullptr, nullptr))
        ReleaseReference();  // already queued: that run posts these too
}

void BulkInPipe::ResubmitDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* pipe = static_cast<BulkInPipe*>(context);
    pipe->SubmitTransfers();
    pipe->ReleaseReference();
}

}  // namespace quel_usb
