// The naming retry: while an endpoint of the device is unnamed, a timer fires 0.5 s after each
// naming pass, its DPC queues a work item, and the work item runs the next naming-only pass, until
// the start's budget of passes is spent. The work lock guards the timer, the pending and saved
// callback and the work item; the work-done event is clear while a work item is queued or runs.
#include "AvsDevice.h"

namespace quel_avs {

VOID AvsDevice::ScheduleNamingRetry()
{
    KIRQL irql;
    KeAcquireSpinLock(&mWorkLock, &irql);
    LONG passesLeft = mRetryBudget--;
    // Only a bound device retries: after Stop no pass may start again.
    if (passesLeft > 1 && mUsb) {
        mPendingCallback = &NamingPass;
        mCallbackContext = this;
        mWorkDevice = mKsDevice->FunctionalDeviceObject;
        mWorkQueue = DelayedWorkQueue;
        LARGE_INTEGER due;
        due.QuadPart = kNamingRetryDelay;
        KeSetTimer(&mRetryTimer, due, &mRetryDpc);
    }
    KeReleaseSpinLock(&mWorkLock, irql);
}

LONG AvsDevice::RetryBudget()
{
    KIRQL irql;
    KeAcquireSpinLock(&mWorkLock, &irql);
    LONG budget = mRetryBudget;
    KeReleaseSpinLock(&mWorkLock, irql);
    return budget;
}

VOID AvsDevice::CancelNamingRetryLocked()
{
    KeCancelTimer(&mRetryTimer);
    mPendingCallback = nullptr;
    mCallbackContext = nullptr;
    mSavedCallback = nullptr;
    mSavedContext = nullptr;
}

VOID AvsDevice::NamingPass(PDEVICE_OBJECT, PVOID context) { static_cast<AvsDevice*>(context)->CreateAllFilters(false); }

VOID AvsDevice::RetryDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<AvsDevice*>(context);
    KeAcquireSpinLockAtDpcLevel(&self->mWorkLock);
    if (self->mPendingCallback) {
        self->mSavedCallback = self->mPendingCallback;
        self->mSavedContext = self->mCallbackContext;
        if (!self->mWorkItem) {
            self->mWorkItem = IoAllocateWorkItem(self->mWorkDevice);
            if (self->mWorkItem) {
                KeClearEvent(&self->mWorkDone);
                IoQueueWorkItem(self->mWorkItem, &RetryWork, self->mWorkQueue, self);
            } else {
                self->mSavedCallback = nullptr;
                self->mSavedContext = nullptr;
            }
        }
    }
    KeReleaseSpinLockFromDpcLevel(&self->mWorkLock);
}

VOID AvsDevice::RetryWork(PDEVICE_OBJECT, PVOID context)
{
    auto* self = static_cast<AvsDevice*>(context);
    KIRQL irql;
    KeAcquireSpinLock(&self->mWorkLock, &irql);
    WorkCallback callback = self->mSavedCallback;
    PVOID callbackContext = self->mSavedContext;
    self->mSavedCallback = nullptr;
    self->mSavedContext = nullptr;
    PIO_WORKITEM item = self->mWorkItem;
    self->mWorkItem = nullptr;
    PDEVICE_OBJECT workDevice = self->mWorkDevice;
    KeReleaseSpinLock(&self->mWorkLock, irql);
    IoFreeWorkItem(item);
    // Stop or Remove may have cleared the callback since the DPC ran.
    if (callback)
        callback(workDevice, callbackContext);
    // The last touch of the device: Remove may free it once this is set.
    KeSetEvent(&self->mWorkDone, IO_NO_INCREMENT, FALSE);
}

}  // namespace quel_avs
