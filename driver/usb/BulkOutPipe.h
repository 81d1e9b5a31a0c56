// A bulk OUT pipe: sends a transfer, followed by a zero-length packet when its length is a whole
// number of packets, and keeps failed transfers to send them again, in order, after a recovery.
#pragma once

#include "usb/BulkPipe.h"

namespace quel_usb {

class BulkOutPipe : public BulkPipe {
public:
    BulkOutPipe();
    ~BulkOutPipe() override;

    // Sends the transfer (its byte count set). While stopped or failing, or when no request
    // packet can be had, the transfer goes back to the pool unsent. Up to DISPATCH_LEVEL, without
    // the device lock.
    void Write(BulkTransfer* transfer);

    // Whether Write would send now: running and at most one error. Device lock held.
    bool CanSend() const { return mRunning && mErrorCount <= 1; }
    // The same without the lock held: Start and the completions change both on other processors.
    bool CanSendNow();
    ULONG QueuedBytes() const { return mQueuedBytes; }
    ULONG RetryCount() const;

protected:
    NTSTATUS StartLocked() override;
    void OnOpen() override;
    void OnOpened(NTSTATUS status) override;

private:
    static NTSTATUS DataCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS ZeroLengthCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    // Either completion. The last of a transfer's completions gives it back, or keeps it for a
    // retry, and only then tells the client.
    void OnCompletion(BulkTransfer* transfer, NTSTATUS irpStatus, USBD_STATUS urbStatus, bool data);
    // Before the pool is replaced: the bytes of the transfers waiting for a retry are copied out
    // (and the transfers given back), to wait in the new pool's transfers after it is allocated.
    void KeepRetryBytes();
    void RestoreRetryBytes();
    void FreeKeptBytes();

    ULONG mQueuedBytes;
    IntrusiveList<BulkTransfer> mRetry;  // device lock
    UCHAR mRetryFlag;
    // The bytes kept across a new open: mKeptCount lengths, then their bytes in order.
    ULONG* mKept;
    ULONG mKeptCount;
};

}  // namespace quel_usb
