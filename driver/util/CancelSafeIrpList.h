// A list of pending IRPs that the system may cancel at any time. Usable up to DISPATCH_LEVEL;
// IRPs are completed only after the list's lock is released.
#pragma once

#include "wdm.h"

namespace quel_usb {

class CancelSafeIrpList {
public:
    CancelSafeIrpList();
    CancelSafeIrpList(const CancelSafeIrpList&) = delete;
    CancelSafeIrpList& operator=(const CancelSafeIrpList&) = delete;

    // Marks the IRP pending and keeps it (at the head or the tail); an IRP already cancelled is
    // completed at once with STATUS_CANCELLED. Returns STATUS_PENDING in both cases.
    NTSTATUS Insert(PIRP irp, bool atHead);
    // The first IRP whose cancel routine could be taken back, or null.
    PIRP RemoveHead();
    // Completes with STATUS_CANCELLED every IRP (of the file object, when one is given).
    void CancelAll(PFILE_OBJECT fileObject);

private:
    static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);
    static CancelSafeIrpList*& ListOf(PIRP irp);
    void Lock();
    void Unlock();

    KSPIN_LOCK mLock;
    KIRQL mSavedIrql;
    LIST_ENTRY mPending;
    LIST_ENTRY mCancelling;  // IRPs whose cancel routine is under way
};

}  // namespace quel_usb
