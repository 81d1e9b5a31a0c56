/*
 * Keeps pending IRPs in a queue where each one can be claimed by either the list or the system's
 * cancel path, but not both. The claim is decided by IoSetCancelRoutine: whoever gets the non-null
 * routine back completes or hands out the IRP. An IRP lost to the system is parked on mCancelling
 * until CancelRoutine unlinks it. One spin lock guards both lists.
 */
#include "util/CancelSafeIrpList.h"

namespace quel_usb {

CancelSafeIrpList::CancelSafeIrpList()
{
    KeInitializeSpinLock(&mLock);
    mSavedIrql = PASSIVE_LEVEL;
    InitializeListHead(&mPending);
    InitializeListHead(&mCancelling);
}

// While an IRP is listed, its first driver context word records the list.
CancelSafeIrpList*& CancelSafeIrpList::ListOf(PIRP irp)
{
    return reinterpret_cast<CancelSafeIrpList*&>(irp->Tail.Overlay.DriverContext[0]);
}

void CancelSafeIrpList::Lock()
{
    // The old IRQL goes to a local first, since mSavedIrql belongs to the lock holder and may be
    // written only once the lock is held.
    KIRQL previous;
    KeAcquireSpinLock(&mLock, &previous);
    mSavedIrql = previous;
}

void CancelSafeIrpList::Unlock() { KeReleaseSpinLock(&mLock, mSavedIrql); }

NTSTATUS CancelSafeIrpList::Insert(PIRP irp, bool atHead)
{
    IoMarkIrpPending(irp);
    Lock();
    // The list is recorded before the cancel routine can run, so a cancel that lands now finds it.
    ListOf(irp) = this;
    IoSetCancelRoutine(irp, &CancelRoutine);
    // An IRP cancelled before the routine was set would never have it called, so the flag is
    // checked afterwards. If the routine cannot be taken back, it is already running and waits for
    // the lock; the IRP must then still be inserted, because the routine will unlink it.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        ListOf(irp) = nullptr;
        Unlock();
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    if (atHead)
        InsertHeadList(&mPending, &irp->Tail.Overlay.ListEntry);
    else
        InsertTailList(&mPending, &irp->Tail.Overlay.ListEntry);
    Unlock();
    return STATUS_PENDING;
}

void CancelSafeIrpList::CancelRoutine(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    CancelSafeIrpList* list = ListOf(irp);
    ListOf(irp) = nullptr;
    if (list) {
        list->Lock();
        // Unlinking works the same whether the entry is on mPending or mCancelling.
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        list->Unlock();
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

PIRP CancelSafeIrpList::RemoveHead()
{
    Lock();
    while (!IsListEmpty(&mPending)) {
        PLIST_ENTRY entry = RemoveHeadList(&mPending);
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        if (IoSetCancelRoutine(irp, nullptr)) {
            ListOf(irp) = nullptr;
            InitializeListHead(entry);
            Unlock();
            return irp;
        }
        // The system is cancelling it: its cancel routine will unlink it from here.
        InsertTailList(&mCancelling, entry);
    }
    Unlock();
    return nullptr;
}

void CancelSafeIrpList::CancelAll(PFILE_OBJECT fileObject)
{
    // Claimed IRPs are gathered here so that they can be completed after the lock is released;
    // completion may run code that calls back into this list.
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    Lock();
    PLIST_ENTRY entry = mPending.Flink;
    while (entry != &mPending) {
        // The successor is read first because moving the entry overwrites its links.
        PLIST_ENTRY next = entry->Flink;
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        if (!fileObject || IoGetCurrentIrpStackLocation(irp)->FileObject == fileObject) {
            RemoveEntryList(entry);
            if (IoSetCancelRoutine(irp, nullptr)) {
                ListOf(irp) = nullptr;
                InsertTailList(&taken, entry);
            } else {
                InsertTailList(&mCancelling, entry);
            }
        }
        entry = next;
    }
    Unlock();
    while (!IsListEmpty(&taken)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&taken), IRP, Tail.Overlay.ListEntry);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

}  // namespace quel_usb
