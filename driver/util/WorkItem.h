// A deferred call on a system worker thread at PASSIVE_LEVEL. Queueing while a run is pending
// replaces the routine and arguments of that run, so queued calls coalesce.
#pragma once

#include "wdm.h"

namespace quel_usb {

class WorkItem {
public:
    // Arguments are pointer-sized: they carry addresses (the driver, a pipe) in both widths.
    using Routine = void (*)(PDEVICE_OBJECT device, ULONG_PTR first, ULONG_PTR second);

    WorkItem();
    WorkItem(const WorkItem&) = delete;
    WorkItem& operator=(const WorkItem&) = delete;

    // May run at DISPATCH_LEVEL. False when no system work item can be had; the call is then forgotten.
    bool Queue(PDEVICE_OBJECT device, Routine routine, ULONG_PTR first, ULONG_PTR second, WORK_QUEUE_TYPE type);
    // A pending run then calls nothing (but still ends as a run). May run at DISPATCH_LEVEL.
    void Cancel();
    // Cancel, then wait until no run is pending or running and the runner has let go of the item
    // (which may be freed on return). PASSIVE_LEVEL only.
    void CancelAndWait();

    bool IsIdle() { return KeReadStateEvent(&mIdle) != 0; }

private:
    static void Runner(PDEVICE_OBJECT device, PVOID context);
    void Lock();
    void Unlock();

    KSPIN_LOCK mLock;
    KIRQL mSavedIrql;
    PIO_WORKITEM mSystemItem;  // while a run is pending
    PDEVICE_OBJECT mDevice;
    Routine mRoutine;
    ULONG_PTR mFirst;
    ULONG_PTR mSecond;
    KEVENT mIdle;  // notification event, signalled while no run is pending
};

}  // namespace quel_usb
