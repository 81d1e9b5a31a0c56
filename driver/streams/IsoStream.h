// What the capture and the playback stream of a USB audio device share: the geometry of their
// transfers, the ring of isochronous transfers kept in flight on one pipe (one packet per
// microframe), the submission of a transfer to the bus, the pending count with its idle event,
// the error counters that ask for a restart, and Stop.
//
// The streams do not pace themselves: the stream engine starts them, and its period processor
// resubmits capture transfers and sends filled playback transfers. All stream state is guarded by
// the driver's spin lock; completions run at DISPATCH_LEVEL and take it. Transfers are handed to
// the bus only after the spin lock has been released.
#pragma once

#include "core/RateTable.h"
#include "framework/IntrusiveList.h"
#include "streams/TransferQueue.h"
#include "usb.h"
#include "usb/IsoTransferPool.h"
#include "zelusb/Records.h"

namespace quel_usb {

class UsbAudioDevice;

class IsoStream {
public:
    enum Direction : UCHAR {
        kPlayback = 0,
        kCapture = 1,
    };

    // Capture stops resubmitting once more than this many transfers failed in a row; from this
    // many on, every further failure asks for a restart.
    static constexpr ULONG kRestartErrorCount = 5;
    // Playback stops sending at this many failures in a row.
    static constexpr ULONG kPlaybackSendErrorLimit = 6;
    // The restart mode that transfer errors ask for: keep what the last start created.
    static constexpr ULONG kRestartModeRecovery = 1;
    // The bus status of a device that left: its removal stops the streams, no restart may.
    static constexpr USBD_STATUS kDeviceGone = USBD_STATUS_DEVICE_GONE;
    // A transfer is as long as a whole number of 1 ms frames.
    static constexpr ULONG kMicroframesPerFrame = 8;
    // The bus takes at most this many packets in one transfer.
    static constexpr ULONG kMaxPacketsPerTransfer = 1024;

    IsoStream(const IsoStream&) = delete;
    IsoStream& operator=(const IsoStream&) = delete;

    // ---- virtual operations, in this order ----
    // The transfer pool for the configured geometry. PASSIVE or DISPATCH_LEVEL. 0, or
    // ZEL_USB_STATUS_NO_MEMORY (the pool is then empty), or ZEL_USB_STATUS_INVALID_STATE while
    // the stream runs, has transfers in flight or is not configured.
    virtual NTSTATUS AllocateTransfers();
    // Stop, then the pool freed; Stop's status. PASSIVE_LEVEL without the spin lock (Stop waits).
    virtual NTSTATUS ReleaseTransfers();
    // Capture: the codec hands data to clients; playback: clients feed the packets.
    virtual bool IsDataEnabled() const { return false; }
    // Where a client that attaches now starts, in samples.
    virtual ULONG GetStartPosition() const { return 0; }

    // PASSIVE_LEVEL, without the spin lock: running cleared, every buffered transfer back to the
    // pool, and when transfers are in flight the pipe aborted and their completions waited for.
    // The abort's status, or 0 when nothing was in flight. When the abort is refused (the device
    // is no longer started, or the bus said no) every transfer at the bus is cancelled instead.
    // The wait ends when no transfer came back within the ring's span of bus time and the request
    // time-out: what the bus still holds then never comes back, and the result is
    // STATUS_IO_TIMEOUT (those transfers stay pending; their storage outlives the stream).
    NTSTATUS Stop();

    // Sends the queued transfers to the bus, in order (each to its own stream's device). Called
    // without the spin lock. The status of the last send, 0 when none.
    static NTSTATUS SendTransfers(TransferQueue& queue);

    // ---- state for the stream engine and the statistics (spin lock held) ----
    bool IsRunning() const { return mRunning != 0; }
    void ClearRunning() { mRunning = 0; }
    bool IsCapture() const { return mDirection == kCapture; }
    UCHAR GetDirection() const { return mDirection; }
    bool IsSampleClockMaster() const { return mIsSampleClockMaster != 0; }
    bool IsCallbackMaster() const { return mIsCallbackMaster != 0; }
    void SetSampleClockMaster(bool master) { mIsSampleClockMaster = master ? 1 : 0; }
    void SetCallbackMaster(bool master) { mIsCallbackMaster = master ? 1 : 0; }
    ULONG StreamPosition() const { return mStreamPosition; }
    void ConsumePosition(ULONG samples) { mStreamPosition -= samples; }

    ULONG LargestPacketSize() const { return mLargestPacketSize; }
    ULONG TransferCount() const { return mTransferCount; }
    ULONG TransferBufferSize() const { return mTransferBufferSize; }
    ULONG LatencyTarget() const { return mLatencyTarget; }
    ULONG PacketsPerTransfer() const { return mPacketsPerTransfer; }
    ULONG FrameCounter() const { return mFrameCounter; }
    ULONG ErrorCount() const { return mErrorCount; }
    ULONG ConsecutiveErrors() const { return mConsecutiveErrors; }
    ULONG LastUrbStatus() const { return mLastUrbStatus; }
    ULONG LastIrpStatus() const { return mLastIrpStatus; }
    LONG PendingTransfers() const { return mPendingTransfers; }
    UsbAudioDevice* Device() const { return mDevice; }
    USBD_PIPE_HANDLE PipeHandle() const { return mPipeHandle; }
    ULONG EndpointAddress() const { return mEndpointAddress; }
    const IsoTransferPool& Pool() const { return mPool; }

    // Listed in the stream engine's capture or playback list.
    bool IsEngineListed() const { return mEngineLink.IsLinked(); }
    ULONG StopPass() const { return mStopPass; }
    void SetStopPass(ULONG pass) { mStopPass = pass; }

protected:
    IsoStream(UsbAudioDevice* device, UCHAR direction);
    // Not virtual: a stream is a member of its device and is never deleted through this class.
    ~IsoStream();

    // The pipe the device has now for this direction (an alternate setting may have replaced the
    // one configured). Spin lock held. ZEL_USB_STATUS_INVALID_STATE, and nothing taken, when the
    // device has none.
    NTSTATUS TakeCurrentPipe();
    // Stop, then the pool freed, whatever state the caller left: a stream that leaves its device
    // leaves the stream engine first. PASSIVE_LEVEL without the spin lock.
    void Teardown();
    // The pool freed after a Stop. Transfers the bus still holds are let go: their completions
    // no longer reach this stream, and their storage goes with the last of them.
    void ReleasePool();

    // Validates and keeps the geometry of a configuration and the pipe the device chose for this
    // direction; the transfers of the previous configuration are freed. Nothing changes on a
    // refusal.
    NTSTATUS SetGeometry(ULONG largestPacketSize, ULONG packetsPerTransfer, ULONG transferCount,
                         ULONG latencyTarget);
    NTSTATUS AllocatePool();
    // Clears the error count and last statuses (the codec clears its own words).
    void ClearErrorStatistics();
    // The words of the statistics records that the stream fills (not the codec's).
    // The words both statistics records share (their layouts agree on them).
    template <class Record>
    void FillCommonStatistics(Record* record) const
    {
        record->DeviceId = DeviceIdForStatistics();
        record->EndpointAddress = mEndpointAddress;
        record->IsSampleClockMaster = mIsSampleClockMaster;
        record->IsCallbackMaster = mIsCallbackMaster;
        record->Reserved[0] = record->Reserved[1] = 0;
        record->BusDriverCallFailed = mErrorCount;
        record->LastUrbError = mLastUrbStatus;
        record->LastIrpError = mLastIrpStatus;
    }
    ULONG DeviceIdForStatistics() const;
    // The checks every Configure makes: a table rate, a stopped stream, channels.
    NTSTATUS CheckConfiguration(ULONG rate, ULONG channels, const RateRow** row) const;

    // A transfer joins a submission queue: the frame counter moves on and it counts as pending.
    // Spin lock held.
    void QueueForSubmission(IsoTransfer* t, TransferQueue& queue);
    // The direction's URB for one transfer, built outside the spin lock.
    void PrepareUrb(IsoTransfer* t);
    // The direction's completion; the pending count's decrement is its last touch of the stream.
    void OnTransferComplete(IsoTransfer* t, PIRP irp);
    // Buffered transfers (completed, filled, the one being read or filled) back to the pool.
    // Spin lock held.
    void ReturnBufferedTransfers();

    // Records a failed transfer. Spin lock held.
    void CountFailure(USBD_STATUS urbStatus, NTSTATUS irpStatus);
    // The transfer has left the bus: the pending count drops and at 0 the idle event is signalled.
    // Spin lock held; afterwards the caller must not touch the stream.
    // Returns the remaining pending count.
    LONG TransferDone();
    // Asks the driver for a restart (spin lock held).
    static void RequestRestart();

    ULONG mLargestPacketSize;
    ULONG mTransferCount;
    ULONG mTransferBufferSize;
    ULONG mLatencyTarget;
    ULONG mPacketsPerTransfer;
    UsbAudioDevice* mDevice;
    // Copies of the chosen pipe's handle and address, taken again at every start (an alternate
    // setting replaces the pipe): the pipe object goes with its interface when the device is
    // unconfigured, and the stream's abort of transfers still at the bus outlives it.
    USBD_PIPE_HANDLE mPipeHandle;
    ULONG mEndpointAddress;
    ULONG mFrameCounter;
    ULONG mStreamPosition;
    ULONG mErrorCount;
    ULONG mLastUrbStatus;
    ULONG mLastIrpStatus;
    IsoTransferPool mPool;
    UCHAR mIsSampleClockMaster;
    UCHAR mIsCallbackMaster;
    UCHAR mDirection;
    UCHAR mRunning;
    LONG volatile mPendingTransfers;
    KEVENT mIdleEvent;
    ULONG mConsecutiveErrors;
    ListLink mEngineLink;
    // The stream engine's stop pass that last stopped this stream (spin lock).
    ULONG mStopPass;

private:
    static NTSTATUS TransferCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
    void Send(IsoTransfer* t, NTSTATUS* status);
    NTSTATUS AbortPipe();
    // IoCancelIrp for every transfer the bus holds. Without the spin lock.
    void CancelTransfersAtBus();
    // Waits for the idle event while transfers keep coming back; false when a whole round brought
    // none back.
    bool WaitForTransfers();
};

}  // namespace quel_usb
