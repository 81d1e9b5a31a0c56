// One bulk endpoint of the MIDI streaming interface: its pool of transfers, the counts of what is
// in flight, the consecutive-error count and the recovery that aborts, resets and starts the pipe
// again on a work item. BulkInPipe and BulkOutPipe add the two directions.
//
// Start, Stop, Open, Close and the recovery run at PASSIVE_LEVEL under the pipe's kernel mutex
// (Stop gives it up while it waits); completions and resubmission run at DISPATCH_LEVEL under the
// owning device's device lock, which is never held while a request goes down the stack (the bus
// may complete it at once, in the caller's thread).
#pragma once

#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "usb/BulkPipeClient.h"
#include "usb/BulkTransferPool.h"
#include "util/WorkItem.h"

namespace quel_usb {

class UsbAudioDevice;
class UsbPipe;

class BulkPipe : public PoolObject {
public:
    // The step in which Stop and Close wait for what is in flight.
    static constexpr ULONG kWaitStepMs = 500;

    BulkPipe();
    // Closes the pipe and frees its pool.
    ~BulkPipe() override;

    // The pipe must be stopped. Frees the old pool and allocates `count` transfers of `bytes`;
    // ZEL_USB_STATUS_INVALID_STATE, with nothing changed, while a stop left transfers at the bus.
    NTSTATUS Open(UsbAudioDevice* device, UsbPipe* pipe, PDEVICE_OBJECT workItemDevice, BulkPipeClient* client,
                  ULONG count, ULONG bytes);
    // The owner's start: 0xC0000001 once closed, else the status of the pipe reset.
    NTSTATUS Start();
    // The owner's stop: what is in flight is aborted (cancelled one by one when the abort is refused
    // or brings nothing back) and waited for in bounded rounds; it ends when a whole round brings
    // nothing back, the rest left to come back later. A recovery still queued does not start the
    // pipe.
    void Stop();
    // Once: stops the pipe and waits until every completion, the resubmission and the recovery
    // have finished. The pipe never starts again.
    void Close();

    BulkTransfer* GetTransfer() { return mPool.GetTransfer(); }
    void ReturnTransfer(BulkTransfer* transfer) { mPool.ReturnTransfer(transfer); }

    bool IsOpen() const { return mPipe != nullptr; }
    bool IsRunning() const { return mRunning != 0; }
    bool IsClosed() const { return mClosed != 0; }
    // Under the device lock: the completions set it on any processor.
    bool IsRecoveryPending();
    ULONG ErrorCount() const { return mErrorCount; }
    LONG PendingCount() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&mPending), 0, 0); }
    LONG ReferenceCount() const { return mReferences; }
    const BulkTransferPool& Pool() const { return mPool; }
    UsbPipe* Pipe() const { return mPipe; }
    UsbAudioDevice* Device() const { return mDevice; }

    // The link in the stream engine's MIDI port list.
    static size_t EngineLinkOffset();
    bool IsEngineListed() const { return mEngineLink.IsLinked(); }

protected:
    // The direction's start, mutex held.
    virtual NTSTATUS StartLocked() = 0;
    // The owner stopped the pipe (mutex held, nothing in flight).
    virtual void OnOwnerStop() {}
    // A new pool is about to replace the old one (mutex held).
    virtual void OnOpen() {}
    // The new pool is in place (mutex held); `status` is that of its allocation.
    virtual void OnOpened(NTSTATUS status) { (void)status; }

    // Mutex held: running cleared, the pipe aborted, and (with the mutex given up meanwhile)
    // what is in flight waited for in bounded rounds.
    void StopLocked();

    // A request packet for the URB with `routine` (context: the transfer), or null.
    PIRP BuildRequest(BulkTransfer* transfer, PURB urb, PIO_COMPLETION_ROUTINE routine);
    // Hands a built request to the bus. Never with the device lock held.
    void SendRequest(PIRP irp);
    // Device lock held, before SendRequest: the request is at the bus until its completion lets
    // it go (ReleaseRequest, at the top of every completion routine, which frees it).
    static void TrackRequest(BulkTransfer* transfer, ULONG slot, PIRP irp);
    void ReleaseRequest(BulkTransfer* transfer, ULONG slot, PIRP irp);

    // Device lock held: one recovery, while running, none pending and the device started in D0.
    void ScheduleRecovery();

    void SetRecoveryPending(bool pending);
    void AcquireDeviceLock();
    void ReleaseDeviceLock();
    void AddPending();
    void ReleasePending();
    void AddReference();
    void ReleaseReference();

    UsbAudioDevice* mDevice;
    UsbPipe* mPipe;
    PDEVICE_OBJECT mWorkItemDevice;
    BulkPipeClient* mClient;
    UCHAR mClosed;
    UCHAR mRunning;
    // Set by the owner's stop, cleared by its start: a recovery then leaves the pipe stopped.
    UCHAR mOwnerStopped;
    UCHAR mRecoveryPending;
    ULONG mErrorCount;
    BulkTransferPool mPool;

private:
    static void RecoveryRoutine(PDEVICE_OBJECT device, ULONG_PTR pipe, ULONG_PTR);
    void Recover();
    // Waits in steps until `count` is 0, the mutex given up meanwhile when `holdsMutex`.
    void WaitUntilZero(volatile LONG* count, KEVENT* event, bool holdsMutex);
    // Mutex held (given up while it waits): true once nothing is in flight, false after a round of
    // the request time-out that brought nothing back.
    bool WaitForRequests();
    // Mutex held, not running: IoCancelIrp on every request at the bus.
    void CancelRequestsAtBus();
    // Lets go of a hold on a request; the last one frees it.
    void DropHold(BulkTransfer* transfer, ULONG slot, PIRP irp);

    ListLink mEngineLink;
    volatile LONG mPending;
    KEVENT mPendingIdle;
    volatile LONG mReferences;
    KEVENT mReferencesIdle;
    KMUTEX mMutex;
    WorkItem mRecovery;
};

}  // namespace quel_usb
