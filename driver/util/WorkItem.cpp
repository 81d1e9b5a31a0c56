#include "util/WorkItem.h"

namespace quel_usb {

WorkItem::WorkItem()
    : mSavedIrql(PASSIVE_LEVEL), mSystemItem(nullptr), mDevice(nullptr), mRoutine(nullptr), mFirst(0), mSecond(0)
{
    KeInitializeSpinLock(&mLock);
    KeInitializeEvent(&mIdle, NotificationEvent, FALSE);
    KeSetEvent(&mIdle, IO_NO_INCREMENT, FALSE);
}

void WorkItem::Lock()
{
    KIRQL previous;
    KeAcquireSpinLock(&mLock, &previous);
    mSavedIrql = previous;
}

void WorkItem::Unlock() { KeReleaseSpinLock(&mLock, mSavedIrql); }

bool WorkItem::Queue(PDEVICE_OBJECT device, Routine routine, ULONG_PTR first, ULONG_PTR second, WORK_QUEUE_TYPE type)
{
    Lock();
    mRoutine = routine;
    mFirst = first;
    mSecond = second;
    if (!mSystemItem) {
        PIO_WORKITEM item = IoAllocateWorkItem(device);
        if (!item) {
            mRoutine = nullptr;
            mFirst = mSecond = 0;
            Unlock();
            return false;
        }
        mSystemItem = item;
        mDevice = device;
        KeClearEvent(&mIdle);
        IoQueueWorkItem(item, &Runner, type, this);
    }
    Unlock();
    return true;
}

void WorkItem::Runner(PDEVICE_OBJECT, PVOID context)
{
    auto* self = static_cast<WorkItem*>(context);
    self->Lock();
    Routine routine = self->mRoutine;
    ULONG_PTR first = self->mFirst;
    ULONG_PTR second = self->mSecond;
    self->mRoutine = nullptr;
    self->mFirst = self->mSecond = 0;
    PIO_WORKITEM item = self->mSystemItem;
    PDEVICE_OBJECT device = self->mDevice;
    self->mSystemItem = nullptr;
    self->mDevice = nullptr;
    self->Unlock();
    IoFreeWorkItem(item);
    if (routine)
        routine(device, first, second);
    // A run queued while this one ran keeps the item busy: only an item with nothing pending is idle.
    self->Lock();
    if (!self->mSystemItem)
        KeSetEvent(&self->mIdle, IO_NO_INCREMENT, FALSE);
    self->Unlock();
}

void WorkItem::Cancel()
{
    Lock();
    mRoutine = nullptr;
    mFirst = mSecond = 0;
    Unlock();
}

void WorkItem::CancelAndWait()
{
    Cancel();
    KeWaitForSingleObject(&mIdle, Executive, KernelMode, FALSE, nullptr);
    // The runner signals idle under the lock and releases it after: once this thread has had the
    // lock too, the runner no longer touches the item, and the caller may free it.
    Lock();
    Unlock();
}

}  // namespace quel_usb
