/*
 * Carves one non-paged block into equal slices and gives each slice a transfer with two URBs and
 * an MDL built in advance, so a pipe needs no new buffers to send or receive. Allocate links every
 * transfer into a free list, from which GetTransfer lends and to which ReturnTransfer gives back
 * under a spin lock. Allocate and Free take no lock, so nobody may use the pool or hold one of its
 * transfers while they run.
 */
#include "usb/BulkTransferPool.h"

#include <algorithm>
#include <new>

#include "framework/PoolTags.h"
#include "util/PoolAllocation.h"

namespace quel_usb {

namespace {
// The contexts of the bulk pipes' pools.
constexpr ULONG kBulkPoolTag = PoolTag("TQ47");
// Never smaller than the bulk URB the bus reads through.
constexpr ULONG kUrbBytes = std::max<ULONG>(BulkTransferPool::kUrbBufferSize,
                                            sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
}  // namespace

BulkTransfer::BulkTransfer()
    : mPool(nullptr),
      mPipe(nullptr),
      mSliceStart(nullptr),
      mSliceEnd(nullptr),
      mSliceLength(0),
      mByteCount(0),
      mDataUrb(nullptr),
      mZeroLengthUrb(nullptr),
      mZeroLengthPacket(0),
      mCompleted(0),
      mStatus(STATUS_SUCCESS),
      mMdl(nullptr),
      mOutstanding(0),
      mFailure(USBD_STATUS_SUCCESS),
      mRequests{}
{
}

size_t BulkTransferPool::LinkOffset() { return QUEL_LINK_OFFSET(BulkTransfer, mLink); }

BulkTransferPool::BulkTransferPool()
    : mCount(0),
      mFreeCount(0),
      mBytesPerTransfer(0),
      mDataBlock(nullptr),
      mDataBlockSize(0),
      mTransfers(nullptr),
      mFree(LinkOffset()),
      mStackSize(0)
{
    KeInitializeSpinLock(&mLock);
}

NTSTATUS BulkTransferPool::Allocate(BulkPipe* pipe, ULONG count, ULONG bytesPerTransfer, CCHAR stackSize)
{
    // The old pool goes first, so any failure below leaves an empty pool, not the previous one.
    Free();
    // Multiplied in 64 bits: 65536 transfers of 65536 bytes would wrap to 0 in 32 bits, but here
    // exceed MAXULONG and are refused.
    const ULONGLONG blockSize = static_cast<ULONGLONG>(bytesPerTransfer) * count;
    if (count == 0 || bytesPerTransfer == 0 || blockSize > MAXULONG)
        return STATUS_NO_MEMORY;
    auto* transfers = static_cast<BulkTransfer*>(AllocateNonPaged(sizeof(BulkTransfer) * count, kBulkPoolTag, true));
    if (!transfers)
        return STATUS_NO_MEMORY;
    for (ULONG i = 0; i < count; ++i)
        new (&transfers[i]) BulkTransfer();
    // Set before the remaining allocations so that Free can unwind from any of them; the
    // constructor's null pointers let it skip what was not reached.
    mTransfers = transfers;
    mCount = count;
    mBytesPerTransfer = bytesPerTransfer;
    mStackSize = stackSize;
    mDataBlock = static_cast<PUCHAR>(AllocateNonPaged(static_cast<SIZE_T>(blockSize), kBufferPoolTag, true));
    if (!mDataBlock) {
        Free();
        return STATUS_NO_MEMORY;
    }
    mDataBlockSize = static_cast<SIZE_T>(blockSize);
    for (ULONG i = 0; i < count; ++i) {
        BulkTransfer& t = mTransfers[i];
        t.mPool = this;
        t.mPipe = pipe;
        // With 512-byte slices, transfer 2 covers offsets 1024 up to, but not including, 1536.
        t.mSliceStart = mDataBlock + static_cast<SIZE_T>(i) * bytesPerTransfer;
        t.mSliceEnd = t.mSliceStart + bytesPerTransfer;
        t.mSliceLength = bytesPerTransfer;
        t.mDataUrb = static_cast<PURB>(AllocateNonPaged(kUrbBytes, kBufferPoolTag, true));
        t.mZeroLengthUrb = static_cast<PURB>(AllocateNonPaged(kUrbBytes, kBufferPoolTag, true));
        t.mMdl = IoAllocateMdl(t.mSliceStart, bytesPerTransfer, FALSE, FALSE, nullptr);
        if (!t.mDataUrb || !t.mZeroLengthUrb || !t.mMdl) {
            Free();
            return STATUS_NO_MEMORY;
        }
        // Non-paged memory is always resident, so the MDL is filled in without locking pages and
        // Free has none to unlock.
        MmBuildMdlForNonPagedPool(t.mMdl);
        mFree.Append(&t);
    }
    mFreeCount = count;
    return STATUS_SUCCESS;
}

void BulkTransferPool::Free()
{
    if (mTransfers) {
        for (ULONG i = 0; i < mCount; ++i) {
            BulkTransfer& t = mTransfers[i];
            if (t.mDataUrb)
                ExFreePoolWithTag(t.mDataUrb, kBufferPoolTag);
            if (t.mZeroLengthUrb)
                ExFreePoolWithTag(t.mZeroLengthUrb, kBufferPoolTag);
            if (t.mMdl)
                IoFreeMdl(t.mMdl);
            t.~BulkTransfer();
        }
        ExFreePoolWithTag(mTransfers, kBulkPoolTag);
    }
    if (mDataBlock)
        ExFreePoolWithTag(mDataBlock, kBufferPoolTag);
    mTransfers = nullptr;
    mDataBlock = nullptr;
    mDataBlockSize = 0;
    mCount = mFreeCount = mBytesPerTransfer = 0;
    // The old head may still point at transfers just freed; it is constructed anew because
    // removing them one by one would touch that memory.
    new (&mFree) IntrusiveList<BulkTransfer>(LinkOffset());
}

BulkTransfer* BulkTransferPool::GetTransfer()
{
    KIRQL irql;
    KeAcquireSpinLock(&mLock, &irql);
    // Null when every transfer is lent out; the count then stays at 0.
    BulkTransfer* transfer = mFree.RemoveFirst();
    if (transfer)
        --mFreeCount;
    KeReleaseSpinLock(&mLock, irql);
    return transfer;
}

// The OUT pipe's retry list uses the same link, so a transfer must have left it before coming back
// here. Completions call this with the device lock held, so the pool lock is always the inner one.
void BulkTransferPool::ReturnTransfer(BulkTransfer* transfer)
{
    KIRQL irql;
    KeAcquireSpinLock(&mLock, &irql);
    mFree.Append(transfer);
    ++mFreeCount;
    KeReleaseSpinLock(&mLock, irql);
}

}  // namespace quel_usb
