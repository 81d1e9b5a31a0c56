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
      mSavedIrql(PASSIVE_LEVEL)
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
    if (count == 0 || dataBytes == 0 || dataBytes > MAXULONG || blockSize > MAXULONG)
        return ZEL_USB_STATUS_NO_MEMORY;

    auto* transfers = static_cast<IsoTransfer*>(AllocateNonPaged(sizeof(IsoTransfer) * count, kBufferPoolTag, true));
    if (!transfers)
        return ZEL_USB_STATUS_NO_MEMORY;
    for (ULONG i = 0; i < count; ++i)
        new (&transfers[i]) IsoTransfer();
    mTransfers = transfers;
    mCount = count;
    mPacketSize = packetSize;
    mPackets = packetsPerTransfer;
    mDataBytes = static_cast<ULONG>(dataBytes);
    mDataBlock = static_cast<PUCHAR>(AllocateNonPaged(static_cast<SIZE_T>(blockSize), kBufferPoolTag, true));
    if (!mDataBlock) {
        FreeTransfers();
        return ZEL_USB_STATUS_NO_MEMORY;
    }
    mDataBlockSize = static_cast<SIZE_T>(blockSize);

    ULONG urbBytes = UrbBufferSizeFor(packetsPerTransfer);
    for (ULONG i = 0; i < count; ++i) {
        IsoTransfer& t = mTransfers[i];
        t.mPool = this;
        t.mSliceStart = mDataBlock + static_cast<SIZE_T>(i) * mDataBytes;
        t.mSliceEnd = t.mSliceStart + mDataBytes;
        t.mSliceLength = mDataBytes;
        t.mUrb = static_cast<PURB>(AllocateNonPaged(urbBytes, kBufferPoolTag, true));
        t.mUrbBufferSize = urbBytes;
        t.mIrp = IoAllocateIrp(stackSize, FALSE);
        t.mMdl = IoAllocateMdl(t.mSliceStart, mDataBytes, FALSE, FALSE, nullptr);
        if (!t.mUrb || !t.mIrp || !t.mMdl) {
            FreeTransfers();
            return ZEL_USB_STATUS_NO_MEMORY;
        }
        MmBuildMdlForNonPagedPool(t.mMdl);
        mFree.Append(&t);
    }
    mFreeCount = count;
    return STATUS_SUCCESS;
}

void IsoTransferPool::FreeTransfers()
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
    mCount = mFreeCount = 0;
    mPacketSize = mPackets = mDataBytes = 0;
    new (&mFree) IntrusiveList<IsoTransfer>(QUEL_LINK_OFFSET(IsoTransfer, mLink));
}

void IsoTransferPool::Lock()
{
    KIRQL previous;
    KeAcquireSpinLock(&mLock, &previous);
    mSavedIrql = previous;
}

void IsoTransferPool::Unlock() { KeReleaseSpinLock(&mLock, mSavedIrql); }

IsoTransfer* IsoTransferPool::GetTransfer()
{
    Lock();
    IsoTransfer* transfer = mFree.RemoveFirst();
    if (transfer) {
        IoReuseIrp(transfer->mIrp, kReusedIrpStatus);
        --mFreeCount;
    }
    Unlock();
    return transfer;
}

void IsoTransferPool::ReturnTransfer(IsoTransfer* transfer)
{
    Lock();
    mFree.Append(transfer);
    ++mFreeCount;
    Unlock();
}

}  // namespace quel_usb
