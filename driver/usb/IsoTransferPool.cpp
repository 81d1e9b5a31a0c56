/*
 * Builds every transfer's buffers and bus objects up front, then cycles the transfers through a
 * free list. GetTransfer takes one out, and IsoTransfer::Return follows the transfer's own pool
 * pointer back, which may by then name a different pool. Comparing mFreeCount with mCount shows
 * whether anything is still out, and FreeTransfers uses that to choose between freeing the storage
 * and handing it to a second pool. The lock covers handing out, returning and the hand-over, but
 * not building or freeing, so nobody else may use the pool during those.
 */
#include "usb/IsoTransferPool.h"

#include <new>

#include "framework/PoolTags.h"
#include "util/PoolAllocation.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
// A reused request packet starts from this status, which no completion sets.
constexpr NTSTATUS kReusedIrpStatus = static_cast<NTSTATUS>(0xFFFFFFFF);
}  // namespace

IsoTransfer::IsoTransfer()
    : streamWords{},
      mPool(nullptr),
      mSliceStart(nullptr),
      mSliceEnd(nullptr),
      mSliceLength(0),
      mUrb(nullptr),
      mUrbBufferSize(0),
      mIrp(nullptr),
      mMdl(nullptr)
{
}

void IsoTransfer::Return() { mPool->ReturnTransfer(this); }

IsoTransferPool::IsoTransferPool()
    : mCount(0),
      mFreeCount(0),
      mPacketSize(0),
      mPackets(0),
      mDataBytes(0),
      mDataBlock(nullptr),
      mDataBlockSize(0),
      mTransfers(nullptr),
      mFree(QUEL_LINK_OFFSET(IsoTransfer, mLink)),
      mSavedIrql(PASSIVE_LEVEL),
      mSpare(nullptr),
      mAbandoned(0)
{
    KeInitializeSpinLock(&mLock);
}

ULONG IsoTransferPool::UrbBufferSizeFor(ULONG packets) { return static_cast<ULONG>(GET_ISO_URB_SIZE(packets)); }

NTSTATUS IsoTransferPool::AllocateTransfers(ULONG count, ULONG packetSize, ULONG packetsPerTransfer, CCHAR stackSize)
{
    FreeTransfers();
    // Sizes in 64 bits: a slice or the whole block must fit what one transfer and one MDL describe.
    ULONGLONG dataBytes = static_cast<ULONGLONG>(packetSize) * packetsPerTransfer;
    ULONGLONG blockSize = dataBytes * count;
    // The slice size is tested as well as the product: once it fits 32 bits, multiplying by a
    // 32-bit count cannot wrap 64. A packet size and packet count of 0x10000 each give 0x100000000
    // and are refused, where 32-bit arithmetic would have given 0.
    if (count == 0 || dataBytes == 0 || dataBytes > MAXULONG || blockSize > MAXULONG)
        return ZEL_USB_STATUS_NO_MEMORY;

    auto* transfers = static_cast<IsoTransfer*>(AllocateNonPaged(sizeof(IsoTransfer) * count, kBufferPoolTag, true));
    if (!transfers)
        return ZEL_USB_STATUS_NO_MEMORY;
    // Every element is constructed before the next allocation can fail, so FreeStorage finds null
    // pointers in whatever was not built yet.
    for (ULONG i = 0; i < count; ++i)
        new (&transfers[i]) IsoTransfer();
    mTransfers = transfers;
    mCount = count;
    mPacketSize = packetSize;
    mPackets = packetsPerTransfer;
    mDataBytes = static_cast<ULONG>(dataBytes);
    mDataBlock = static_cast<PUCHAR>(AllocateNonPaged(static_cast<SIZE_T>(blockSize), kBufferPoolTag, true));
    if (!mDataBlock) {
        FreeStorage();  // nothing can be out yet
        return ZEL_USB_STATUS_NO_MEMORY;
    }
    mDataBlockSize = static_cast<SIZE_T>(blockSize);
    mSpare = AllocateNonPaged(sizeof(IsoTransferPool), kBufferPoolTag, false);
    if (!mSpare) {
        FreeStorage();  // nothing can be out yet
        return ZEL_USB_STATUS_NO_MEMORY;
    }

    ULONG urbBytes = UrbBufferSizeFor(packetsPerTransfer);
    for (ULONG i = 0; i < count; ++i) {
        IsoTransfer& t = mTransfers[i];
        t.mPool = this;
        // With 8192 data bytes per transfer, transfer 2 covers offsets 16384 up to, but not
        // including, 24576; its end is the start of transfer 3.
        t.mSliceStart = mDataBlock + static_cast<SIZE_T>(i) * mDataBytes;
        t.mSliceEnd = t.mSliceStart + mDataBytes;
        t.mSliceLength = mDataBytes;
        t.mUrb = static_cast<PURB>(AllocateNonPaged(urbBytes, kBufferPoolTag, true));
        t.mUrbBufferSize = urbBytes;
        t.mIrp = IoAllocateIrp(stackSize, FALSE);
        t.mMdl = IoAllocateMdl(t.mSliceStart, mDataBytes, FALSE, FALSE, nullptr);
        // One test serves all three allocations, since those that succeeded are already stored in
        // the transfer and FreeStorage releases them.
        if (!t.mUrb || !t.mIrp || !t.mMdl) {
            FreeStorage();  // nothing can be out yet
            return ZEL_USB_STATUS_NO_MEMORY;
        }
        // The slice is nonpaged pool, so its pages need no locking here and no unlocking before
        // IoFreeMdl.
        MmBuildMdlForNonPagedPool(t.mMdl);
        mFree.Append(&t);
    }
    mFreeCount = count;
    return STATUS_SUCCESS;
}

void IsoTransferPool::FreeTransfers()
{
    Lock();
    const bool out = mTransfers && mFreeCount != mCount;
    Unlock();
    if (out)
        Abandon();
    else
        FreeStorage();
}

void IsoTransferPool::Abandon()
{
    auto* abandoned = new (mSpare) IsoTransferPool();
    // The spare block is now the abandoned pool itself, so this pool must no longer free it.
    mSpare = nullptr;
    // Under this pool's lock: a transfer coming back meanwhile finds which pool it belongs to.
    Lock();
    abandoned->mCount = mCount;
    abandoned->mPacketSize = mPacketSize;
    abandoned->mPackets = mPackets;
    abandoned->mDataBytes = mDataBytes;
    abandoned->mDataBlock = mDataBlock;
    abandoned->mDataBlockSize = mDataBlockSize;
    abandoned->mTransfers = mTransfers;
    abandoned->mAbandoned = 1;
    // The idle transfers move along and count as returned: with 5 of 8 free, the abandoned pool
    // starts at 5 and waits for 3 more.
    while (IsoTransfer* t = mFree.RemoveFirst())
        abandoned->mFree.Append(t);
    abandoned->mFreeCount = mFreeCount;
    for (ULONG i = 0; i < mCount; ++i)
        mTransfers[i].mPool = abandoned;
    mTransfers = nullptr;
    mDataBlock = nullptr;
    mDataBlockSize = 0;
    mCount = mFreeCount = 0;
    mPacketSize = mPackets = mDataBytes = 0;
    Unlock();
    // Every transfer may have come back between the caller's look and the hand-over.
    abandoned->Lock();
    const bool allBack = abandoned->mFreeCount == abandoned->mCount;
    abandoned->Unlock();
    if (allBack)
        abandoned->DeleteAbandoned();
}

void IsoTransferPool::DeleteAbandoned()
{
    FreeStorage();
    this->~IsoTransferPool();
    ExFreePoolWithTag(this, kBufferPoolTag);
}

// Copes with a partly built or empty pool and leaves it ready for another allocation. No transfer
// may be out, because that is not checked here.
void IsoTransferPool::FreeStorage()
{
    if (mTransfers) {
        for (ULONG i = 0; i < mCount; ++i) {
            IsoTransfer& t = mTransfers[i];
            if (t.mUrb)
                ExFreePoolWithTag(t.mUrb, kBufferPoolTag);
            if (t.mIrp)
                IoFreeIrp(t.mIrp);
            if (t.mMdl)
                IoFreeMdl(t.mMdl);
            t.mUrb = nullptr;
            t.mIrp = nullptr;
            t.mMdl = nullptr;
            t.mSliceStart = nullptr;
            t.~IsoTransfer();
        }
        ExFreePoolWithTag(mTransfers, kBufferPoolTag);
    }
    if (mDataBlock)
        ExFreePoolWithTag(mDataBlock, kBufferPoolTag);
    mTransfers = nullptr;
    mDataBlock = nullptr;
    mDataBlockSize = 0;
    if (mSpare)
        ExFreePoolWithTag(mSpare, kBufferPoolTag);
    mSpare = nullptr;
    mCount = mFreeCount = 0;
    mPacketSize = mPackets = mDataBytes = 0;
    // The links of the listed transfers lay in the array just freed, so the list is constructed
    // afresh rather than emptied link by link.
    new (&mFree) IntrusiveList<IsoTransfer>(QUEL_LINK_OFFSET(IsoTransfer, mLink));
}

void IsoTransferPool::Lock()
{
    KIRQL previous;
    KeAcquireSpinLock(&mLock, &previous);
    // Stored only once the lock is held, so a caller still spinning cannot overwrite the level
    // that the holder will restore.
    mSavedIrql = previous;
}

void IsoTransferPool::Unlock() { KeReleaseSpinLock(&mLock, mSavedIrql); }

IsoTransfer* IsoTransferPool::GetTransfer()
{
    Lock();
    IsoTransfer* transfer = mFree.RemoveFirst();
    if (transfer) {
        // This clears what the last trip left in the packet, so the caller sets up its stack
        // location and completion routine for each submission.
        IoReuseIrp(transfer->mIrp, kReusedIrpStatus);
        --mFreeCount;
    }
    Unlock();
    return transfer;
}

void IsoTransferPool::ReturnTransfer(IsoTransfer* transfer)
{
    Lock();
    if (transfer->mPool != this) {
        // Its storage was handed to an abandoned pool while this caller came.
        Unlock();
        // The abandoned pool cannot go away before this call, because this transfer still counts
        // as out there.
        transfer->mPool->ReturnTransfer(transfer);
        return;
    }
    mFree.Append(transfer);
    ++mFreeCount;
    // Decided under the lock and kept in a local: after Unlock another return may delete an
    // abandoned pool, so no member is read from then on.
    const bool last = mAbandoned && mFreeCount == mCount;
    Unlock();
    // Nothing refers to an abandoned pool once its last transfer is back.
    if (last)
        DeleteAbandoned();
}

}  // namespace quel_usb
