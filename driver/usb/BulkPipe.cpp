#include "usb/BulkPipe.h"

#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "usb/UsbAudioDevice.h"
#include "usb/UsbPipe.h"
#include "usbioctl.h"
#include "util/Timeouts.h"
#include "zelusb/Status.h"

namespace quel_usb {

size_t BulkPipe::EngineLinkOffset() { return QUEL_LINK_OFFSET(BulkPipe, mEngineLink); }

BulkPipe::BulkPipe()
    : mDevice(nullptr),
      mPipe(nullptr),
      mWorkItemDevice(nullptr),
      mClient(nullptr),
      mClosed(0),
      mRunning(0),
      mOwnerStopped(0),
      mRecoveryPending(0),
      mErrorCount(0),
      mPending(0),
      mReferences(0)
{
    KeInitializeEvent(&mPendingIdle, NotificationEvent, TRUE);
    KeInitializeEvent(&mReferencesIdle, NotificationEvent, TRUE);
    KeInitializeMutex(&mMutex, 0);
}

BulkPipe::~BulkPipe()
{
    Close();
    mPool.Free();
}

NTSTATUS BulkPipe::Open(UsbAudioDevice* device, UsbPipe* pipe, PDEVICE_OBJECT workItemDevice, BulkPipeClient* client,
                        ULONG count, ULONG bytes)
{
    MutexGuard guard(&mMutex);
    // The old pool still lends storage to requests the bus has not given back.
    if (InterlockedCompareExchange(&mPending, 0, 0) != 0)
        return ZEL_USB_STATUS_INVALID_STATE;
    mDevice = device;
    mPipe = pipe;
    mWorkItemDevice = workItemDevice;
    mClient = client;
    // Nothing may point into the old pool once it is gone.
    OnOpen();
    const NTSTATUS status = mPool.Allocate(this, count, bytes, device->GetDeviceObject()->StackSize);
    OnOpened(status);
    return status;
}

NTSTATUS BulkPipe::Start()
{
    MutexGuard guard(&mMutex);
    mOwnerStopped = 0;
    return StartLocked();
}

void BulkPipe::Stop()
{
    MutexGuard guard(&mMutex);
    mOwnerStopped = 1;
    StopLocked();
    OnOwnerStop();
}

void BulkPipe::Close()
{
    {
        MutexGuard guard(&mMutex);
        if (mClosed)
            return;
        mClosed = 1;
        mOwnerStopped = 1;
        StopLocked();
        OnOwnerStop();
    }
    WaitUntilZero(&mReferences, &mReferencesIdle, false);
    mRecovery.CancelAndWait();
}

void BulkPipe::StopLocked()
{
    if (!mDevice)
        return;  // never opened: nothing ran
    AcquireDeviceLock();
    const bool idle = !mRunning && InterlockedCompareExchange(&mPending, 0, 0) == 0;
    mRunning = 0;
    ReleaseDeviceLock();
    if (idle)
        return;
    KeClearEvent(&mPendingIdle);
    // Refused (a device on its way out), the abort leaves every request where it is: each is
    // cancelled instead. An abort that brings nothing back in a round is followed by the same.
    const bool aborted = mPipe && NT_SUCCESS(mPipe->AbortPipe());
    if (!aborted)
        CancelRequestsAtBus();
    if (WaitForRequests() || !aborted)
        return;
    CancelRequestsAtBus();
    WaitForRequests();
}

bool BulkPipe::WaitForRequests()
{
    LONG before = InterlockedCompareExchange(&mPending, 0, 0);
    for (;;) {
        if (before == 0)
            return true;
        KeReleaseMutex(&mMutex, FALSE);
        LARGE_INTEGER round = RelativeTimeout(gUsbAudioDriver->RequestTimeoutInUse());
        KeWaitForSingleObject(&mPendingIdle, Executive, KernelMode, FALSE, &round);
        AcquireMutex(&mMutex);
        const LONG now = InterlockedCompareExchange(&mPending, 0, 0);
        if (now != 0 && now >= before)
            return false;  // none came back in a whole round: the bus keeps them
        before = now;
    }
}

void BulkPipe::CancelRequestsAtBus()
{
    // A completion may run inside IoCancelIrp and take the device lock: each cancel is made with
    // the request held but no lock. Nothing is submitted while the pipe is stopped, so a slot is
    // not reused meanwhile.
    for (ULONG i = 0; i < mPool.TransferCount(); ++i) {
        BulkTransfer* t = mPool.TransferAt(i);
        PIRP held[BulkTransfer::kRequests] = {};
        AcquireDeviceLock();
        for (ULONG slot = 0; slot < BulkTransfer::kRequests; ++slot) {
            BulkRequest& request = t->mRequests[slot];
            if (request.irp) {
                ++request.holds;
                held[slot] = request.irp;
            }
        }
        ReleaseDeviceLock();
        for (ULONG slot = 0; slot < BulkTransfer::kRequests; ++slot) {
            if (!held[slot])
                continue;
            IoCancelIrp(held[slot]);
            DropHold(t, slot, held[slot]);
        }
    }
}

void BulkPipe::TrackRequest(BulkTransfer* transfer, ULONG slot, PIRP irp)
{
    transfer->mRequests[slot].irp = irp;
    transfer->mRequests[slot].holds = 1;
}

void BulkPipe::ReleaseRequest(BulkTransfer* transfer, ULONG slot, PIRP irp)
{
    AcquireDeviceLock();
    transfer->mRequests[slot].irp = nullptr;
    ReleaseDeviceLock();
    DropHold(transfer, slot, irp);
}

void BulkPipe::DropHold(BulkTransfer* transfer, ULONG slot, PIRP irp)
{
    AcquireDeviceLock();
    const bool last = --transfer->mRequests[slot].holds == 0;
    ReleaseDeviceLock();
    if (last)
        IoFreeIrp(irp);
}

void BulkPipe::WaitUntilZero(volatile LONG* count, KEVENT* event, bool holdsMutex)
{
    // Completions decrement the count on any processor: it is read as they write it, interlocked.
    while (InterlockedCompareExchange(count, 0, 0) != 0) {
        if (holdsMutex)
            KeReleaseMutex(&mMutex, FALSE);
        LARGE_INTEGER step = RelativeTimeout(kWaitStepMs);
        KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &step);
        if (holdsMutex)
            AcquireMutex(&mMutex);
    }
}

PIRP BulkPipe::BuildRequest(BulkTransfer* transfer, PURB urb, PIO_COMPLETION_ROUTINE routine)
{
    PIRP irp = IoAllocateIrp(mDevice->GetDeviceObject()->StackSize, FALSE);
    if (!irp)
        return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, routine, transfer, TRUE, TRUE, TRUE);
    return irp;
}

void BulkPipe::SendRequest(PIRP irp) { IoCallDriver(mDevice->LowerDeviceObject(), irp); }

void BulkPipe::ScheduleRecovery()
{
    if (!mRunning || mRecoveryPending || !mDevice->IsStarted() || mDevice->GetDevicePowerState() != PowerDeviceD0)
        return;
    mRecoveryPending = 1;
    AddReference();
    if (!mRecovery.Queue(mWorkItemDevice, &RecoveryRoutine, reinterpret_cast<ULONG_PTR>(this), 0, DelayedWorkQueue)) {
        // Nothing will run: the reference and the flag would otherwise keep Close waiting and
        // every later recovery away.
        mRecoveryPending = 0;
        ReleaseReference();
    }
}

void BulkPipe::RecoveryRoutine(PDEVICE_OBJECT, ULONG_PTR pipe, ULONG_PTR)
{
    reinterpret_cast<BulkPipe*>(pipe)->Recover();
}

void BulkPipe::Recover()
{
    {
        MutexGuard guard(&mMutex);
        if (!mClosed && !mOwnerStopped) {
            StopLocked();
            SetRecoveryPending(false);
            // The stop gave the mutex up while it waited: the owner may have stopped the pipe.
            if (!mClosed && !mOwnerStopped)
                StartLocked();
        } else {
            SetRecoveryPending(false);
        }
    }
    ReleaseReference();
}

void BulkPipe::SetRecoveryPending(bool pending)
{
    AcquireDeviceLock();
    mRecoveryPending = pending ? 1 : 0;
    ReleaseDeviceLock();
}

bool BulkPipe::IsRecoveryPending()
{
    AcquireDeviceLock();
    const bool pending = mRecoveryPending != 0;
    ReleaseDeviceLock();
    return pending;
}

void BulkPipe::AcquireDeviceLock() { mDevice->AcquireDeviceLock(); }

void BulkPipe::ReleaseDeviceLock() { mDevice->ReleaseDeviceLock(); }

void BulkPipe::AddPending()
{
    if (InterlockedIncrement(&mPending) == 1)
        KeClearEvent(&mPendingIdle);
}

void BulkPipe::ReleasePending()
{
    if (InterlockedDecrement(&mPending) == 0)
        KeSetEvent(&mPendingIdle, IO_NO_INCREMENT, FALSE);
}

void BulkPipe::AddReference()
{
    if (InterlockedIncrement(&mReferences) == 1)
        KeClearEvent(&mReferencesIdle);
}

void BulkPipe::ReleaseReference()
{
    // The waiter re-reads the count in steps, so an event cleared late costs a step at most.
    if (InterlockedDecrement(&mReferences) == 0)
        KeSetEvent(&mReferencesIdle, IO_NO_INCREMENT, FALSE);
}

}  // namespace quel_usb
