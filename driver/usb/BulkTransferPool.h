// The transfer contexts of one bulk pipe: each with its slice of one data block, a data URB, a
// zero-length-packet URB and a memory descriptor of its slice, all built once per open. Handed out
// and taken back under the pool's own spin lock, so completions recycle them without allocation;
// only the request packets are allocated per submission.
#pragma once

#include "framework/IntrusiveList.h"
#include "usb.h"

namespace quel_usb {

class BulkPipe;
class BulkTransferPool;

// A request packet at the bus. The completion and a stop that cancels it may both hold it; the
// last to let go frees it.
struct BulkRequest {
    PIRP irp;    // null once its completion has run
    LONG holds;  // changed under the owning device's device lock
};

class BulkTransfer {
public:
    // The requests a transfer can have at the bus at once: its data and its zero-length packet.
    static constexpr ULONG kDataRequest = 0;
    static constexpr ULONG kZeroLengthRequest = 1;
    static constexpr ULONG kRequests = 2;

    BulkTransfer();
    BulkTransfer(const BulkTransfer&) = delete;
    BulkTransfer& operator=(const BulkTransfer&) = delete;

    BulkTransferPool* Pool() const { return mPool; }
    BulkPipe* Pipe() const { return mPipe; }
    PUCHAR SliceStart() const { return mSliceStart; }
    PUCHAR SliceEnd() const { return mSliceEnd; }
    ULONG SliceLength() const { return mSliceLength; }
    PMDL Mdl() const { return mMdl; }
    PURB DataUrb() const { return mDataUrb; }
    PURB ZeroLengthUrb() const { return mZeroLengthUrb; }

    // Received bytes (IN) or bytes to send (OUT).
    ULONG ByteCount() const { return mByteCount; }
    void SetByteCount(ULONG bytes) { mByteCount = bytes < mSliceLength ? bytes : mSliceLength; }

private:
    friend class BulkTransferPool;
    friend class BulkPipe;
    friend class BulkInPipe;
    friend class BulkOutPipe;

    ListLink mLink;  // in the free list, the submitted list or the retry list
    BulkTransferPool* mPool;
    BulkPipe* mPipe;
    PUCHAR mSliceStart;
    PUCHAR mSliceEnd;
    ULONG mSliceLength;
    ULONG mByteCount;
    PURB mDataUrb;
    PURB mZeroLengthUrb;
    UCHAR mZeroLengthPacket;
    UCHAR mCompleted;
    NTSTATUS mStatus;  // of its request (IN)
    PMDL mMdl;
    // OUT: the completions still to come (data, and the zero-length packet when one follows); the
    // one that brings it to 0 decides where the transfer goes.
    LONG mOutstanding;
    // OUT: the first failing URB status of its completions (a gone device wins), or success.
    USBD_STATUS mFailure;
    BulkRequest mRequests[kRequests];
};

class BulkTransferPool {
public:
    // Room for either URB the transfer builds, in either width.
    static constexpr ULONG kUrbBufferSize = 96;

    BulkTransferPool();
    ~BulkTransferPool() { Free(); }
    BulkTransferPool(const BulkTransferPool&) = delete;
    BulkTransferPool& operator=(const BulkTransferPool&) = delete;

    // PASSIVE_LEVEL. STATUS_NO_MEMORY when anything cannot be allocated; the pool is then empty.
    NTSTATUS Allocate(BulkPipe* pipe, ULONG count, ULONG bytesPerTransfer, CCHAR stackSize);
    // The caller guarantees that no transfer is in flight or held.
    void Free();

    // Up to DISPATCH_LEVEL; null when every transfer is out.
    BulkTransfer* GetTransfer();
    void ReturnTransfer(BulkTransfer* transfer);

    ULONG TransferCount() const { return mCount; }
    BulkTransfer* TransferAt(ULONG index) { return index < mCount ? &mTransfers[index] : nullptr; }
    ULONG FreeCount() const { return mFreeCount; }
    ULONG BytesPerTransfer() const { return mBytesPerTransfer; }
    CCHAR StackSize() const { return mStackSize; }
    SIZE_T DataBlockSize() const { return mDataBlockSize; }

    static size_t LinkOffset();

private:
    ULONG mCount;
    ULONG mFreeCount;
    ULONG mBytesPerTransfer;
    PUCHAR mDataBlock;
    SIZE_T mDataBlockSize;
    BulkTransfer* mTransfers;
    IntrusiveList<BulkTransfer> mFree;
    KSPIN_LOCK mLock;
    CCHAR mStackSize;
};

}  // namespace quel_usb
