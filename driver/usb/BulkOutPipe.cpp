#include "usb/BulkOutPipe.h"

#include "framework/PoolTags.h"
#include "usb/UsbAudioDevice.h"
#include "util/PoolAllocation.h"
#include "usb/UsbPipe.h"
#include "usbdlib.h"

namespace quel_usb {

BulkOutPipe::BulkOutPipe()
    : mQueuedBytes(0), mRetry(BulkTransferPool::LinkOffset()), mRetryFlag(0), mKept(nullptr), mKeptCount(0)
{
}

BulkOutPipe::~BulkOutPipe()
{
    Close();
    FreeKeptBytes();
}

ULONG BulkOutPipe::RetryCount() const
{
    ULONG n = 0;
    for (BulkTransfer* t = mRetry.First(); t; t = mRetry.Next(t))
        ++n;
    return n;
}

NTSTATUS BulkOutPipe::StartLocked()
{
    if (mClosed || !mPipe)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = mPipe->ResetPipe();
    // The completions read these under the device lock, on any processor.
    AcquireDeviceLock();
    mErrorCount = 0;
    mQueuedBytes = 0;
    if (!NT_SUCCESS(status)) {
        ReleaseDeviceLock();
        return status;
    }
    mRunning = 1;
    if (mRetryFlag) {
        mRetryFlag = 0;
        // Sent again in the order they failed; each Write takes the lock itself.
        IntrusiveList<BulkTransfer> again(BulkTransferPool::LinkOffset());
        while (BulkTransfer* t = mRetry.RemoveFirst())
            again.Append(t);
        ReleaseDeviceLock();
        while (BulkTransfer* t = again.RemoveFirst())
            Write(t);
    } else {
        ReleaseDeviceLock();
    }
    if (mPool.FreeCount() > 0)
        mClient->OnTransferDone(nullptr);
    return status;
}

// What failed waits across a stop and is sent after the next start; a new pool takes it along.
void BulkOutPipe::OnOpen() { KeepRetryBytes(); }

void BulkOutPipe::OnOpened(NTSTATUS status)
{
    if (NT_SUCCESS(status))
        RestoreRetryBytes();
    FreeKeptBytes();
}

void BulkOutPipe::KeepRetryBytes()
{
    FreeKeptBytes();
    if (!mDevice)
        return;
    AcquireDeviceLock();
    ULONG count = 0;
    SIZE_T bytes = 0;
    for (BulkTransfer* t = mRetry.First(); t; t = mRetry.Next(t)) {
        ++count;
        bytes += t->ByteCount();
    }
    ReleaseDeviceLock();
    if (count == 0)
        return;
    // Non-paged: the retry list is read under the device lock. Without memory the bytes are lost,
    // as they would be with the old pool gone.
    auto* kept = static_cast<ULONG*>(AllocateNonPaged(count * sizeof(ULONG) + bytes, kBufferPoolTag, false));
    AcquireDeviceLock();
    ULONG n = 0;
    PUCHAR data = kept ? reinterpret_cast<PUCHAR>(kept + count) : nullptr;
    while (BulkTransfer* t = mRetry.RemoveFirst()) {
        if (kept && n < count) {
            kept[n++] = t->ByteCount();
            RtlCopyMemory(data, t->SliceStart(), t->ByteCount());
            data += t->ByteCount();
        }
        ReturnTransfer(t);
    }
    mRetryFlag = 0;
    ReleaseDeviceLock();
    mKept = kept;
    mKeptCount = n;
}

void BulkOutPipe::RestoreRetryBytes()
{
    if (!mKept)
        return;
    const PUCHAR start = reinterpret_cast<PUCHAR>(mKept + mKeptCount);
    PUCHAR data = start;
    AcquireDeviceLock();
    for (ULONG i = 0; i < mKeptCount; ++i) {
        // A smaller slice takes a transfer in pieces; what finds no free transfer is lost.
        ULONG left = mKept[i];
        do {
            BulkTransfer* t = GetTransfer();
            if (!t)
                break;
            const ULONG piece = left < t->SliceLength() ? left : t->SliceLength();
            RtlCopyMemory(t->SliceStart(), data, piece);
            t->SetByteCount(piece);
            mRetry.Append(t);
            mRetryFlag = 1;
            data += piece;
            left -= piece;
        } while (left > 0);
        data += left;
    }
    ReleaseDeviceLock();
}

void BulkOutPipe::FreeKeptBytes()
{
    if (mKept)
        ExFreePoolWithTag(mKept, kBufferPoolTag);
    mKept = nullptr;
    mKeptCount = 0;
}

bool BulkOutPipe::CanSendNow()
{
    AcquireDeviceLock();
    const bool can = CanSend();
    ReleaseDeviceLock();
    return can;
}

void BulkOutPipe::Write(BulkTransfer* t)
{
    AcquireDeviceLock();
    if (!CanSend()) {
        ReleaseDeviceLock();
        ReturnTransfer(t);
        return;
    }
    const ULONG packetSize = mPipe->PacketBytes();
    const ULONG bytes = t->ByteCount();
    // A transfer of whole packets (none included) needs a short packet to end it.
    const bool zeroLength = packetSize == 0 || bytes % packetSize == 0;
    UsbBuildInterruptOrBulkTransferRequest(t->DataUrb(), sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                           mPipe->Handle(), nullptr, bytes ? t->Mdl() : nullptr, bytes, 0, nullptr);
    PIRP data = BuildRequest(t, t->DataUrb(), &DataCompletion);
    PIRP packet = nullptr;
    if (data && zeroLength) {
        UsbBuildInterruptOrBulkTransferRequest(t->ZeroLengthUrb(), sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                               mPipe->Handle(), nullptr, nullptr, 0, 0, nullptr);
        // Without its request packet the transfer goes without the zero-length packet.
        packet = BuildRequest(t, t->ZeroLengthUrb(), &ZeroLengthCompletion);
    }
    if (!data) {
        ReleaseDeviceLock();
        ReturnTransfer(t);
        return;
    }
    t->mZeroLengthPacket = packet ? 1 : 0;
    t->mOutstanding = packet ? 2 : 1;
    t->mFailure = USBD_STATUS_SUCCESS;
    mQueuedBytes += bytes;
    TrackRequest(t, BulkTransfer::kDataRequest, data);
    if (packet)
        TrackRequest(t, BulkTransfer::kZeroLengthRequest, packet);
    AddPending();
    AddReference();
    if (packet) {
        AddPending();
        AddReference();
    }
    ReleaseDeviceLock();
    SendRequest(data);
    if (packet)
        SendRequest(packet);
}

NTSTATUS BulkOutPipe::DataCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<BulkTransfer*>(context);
    auto* pipe = static_cast<BulkOutPipe*>(t->Pipe());
    NTSTATUS status = irp->IoStatus.Status;
    pipe->ReleaseRequest(t, BulkTransfer::kDataRequest, irp);
    pipe->OnCompletion(t, status, t->DataUrb()->UrbHeader.Status, true);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS BulkOutPipe::ZeroLengthCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<BulkTransfer*>(context);
    auto* pipe = static_cast<BulkOutPipe*>(t->Pipe());
    NTSTATUS status = irp->IoStatus.Status;
    pipe->ReleaseRequest(t, BulkTransfer::kZeroLengthRequest, irp);
    pipe->OnCompletion(t, status, t->ZeroLengthUrb()->UrbHeader.Status, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void BulkOutPipe::OnCompletion(BulkTransfer* t, NTSTATUS irpStatus, USBD_STATUS urbStatus, bool data)
{
    AddReference();  // the completion's own, while it runs
    AcquireDeviceLock();
    if (data)
        mQueuedBytes -= t->ByteCount() <= mQueuedBytes ? t->ByteCount() : mQueuedBytes;
    if (!NT_SUCCESS(irpStatus) || !USBD_SUCCESS(urbStatus)) {
        ++mErrorCount;
        // A request that failed with a successful URB is kept as its request status.
        const USBD_STATUS failure = USBD_SUCCESS(urbStatus) ? static_cast<USBD_STATUS>(irpStatus) : urbStatus;
        if (USBD_SUCCESS(t->mFailure) || failure == USBD_STATUS_DEVICE_GONE)
            t->mFailure = failure;
    }
    const bool last = InterlockedDecrement(&t->mOutstanding) == 0;
    if (last) {
        if (USBD_SUCCESS(t->mFailure)) {
            ReturnTransfer(t);
        } else if (t->mFailure == USBD_STATUS_DEVICE_GONE) {
            mRunning = 0;
            ReturnTransfer(t);
        } else {
            mRetry.Append(t);
            mRetryFlag = 1;
        }
    }
    bool tellClient = false;
    if (mErrorCount == 1)
        ScheduleRecovery();
    else if (last && mErrorCount == 0)
        tellClient = true;
    ReleaseDeviceLock();
    ReleasePending();
    ReleaseReference();
    // Outside the device lock: the client may send at once, and the bus may complete at once.
    if (tellClient)
        mClient->OnTransferDone(nullptr);
    ReleaseReference();
}

}  // namespace quel_usb
