// A fixed set of pre-built isochronous transfer contexts of one stream: each with its slice of one
// data block, its URB buffer, request packet and memory descriptor. Handed out and taken back
// under the pool's own spin lock, so transfers are recycled at DISPATCH_LEVEL without allocation.
#pragma once

#include "framework/IntrusiveList.h"
#include "usb.h"

namespace quel_usb {

class IsoTransferPool;

class IsoTransfer {
public:
    IsoTransfer();
    IsoTransfer(const IsoTransfer&) = delete;
    IsoTransfer& operator=(const IsoTransfer&) = delete;

    // Takes the transfer back into its pool.
    void Return();

    IsoTransferPool* Pool() const { return mPool; }
    PUCHAR SliceStart() const { return mSliceStart; }
    PUCHAR SliceEnd() const { return mSliceEnd; }
    ULONG SliceLength() const { return mSliceLength; }
    PURB Urb() const { return mUrb; }
    ULONG UrbBufferSize() const { return mUrbBufferSize; }
    PIRP Irp() const { return mIrp; }
    PMDL Mdl() const { return mMdl; }

    // For the stream's own use: zeroed at construction.
    ULONG_PTR streamWords[8];

private:
    friend class IsoTransferPool;

    ListLink mLink;
    IsoTransferPool* mPool;
    PUCHAR mSliceStart;
    PUCHAR mSliceEnd;
    ULONG mSliceLength;
    PURB mUrb;
    ULONG mUrbBufferSize;
    PIRP mIrp;
    PMDL mMdl;
};

class IsoTransferPool {
public:
    IsoTransferPool();
    ~IsoTransferPool() { FreeTransfers(); }
    IsoTransferPool(const IsoTransferPool&) = delete;
    IsoTransferPool& operator=(const IsoTransferPool&) = delete;

    // PASSIVE_LEVEL. 0xE0000002 when anything cannot be allocated; the pool is then empty.
    NTSTATUS AllocateTransfers(ULONG count, ULONG packetSize, ULONG packetsPerTransfer, CCHAR stackSize);
    // Empties the pool. When every transfer is back everything is freed. A transfer still out
    // (at the bus, its completion not come) must not lose its request packet, URB or buffer
    // under the bus: then the whole storage passes to an abandoned pool, which frees it and
    // itself when the last transfer is returned to it (from its completion, at DISPATCH_LEVEL).
    void FreeTransfers();

    // Up to DISPATCH_LEVEL; null when every transfer is out.
    IsoTransfer* GetTransfer();
    void ReturnTransfer(IsoTransfer* transfer);

    ULONG TransferCount() const { return mCount; }
    ULONG FreeCount() const { return mFreeCount; }
    ULONG PacketSize() const { return mPacketSize; }
    ULONG PacketsPerTransfer() const { return mPackets; }
    ULONG DataBytesPerTransfer() const { return mDataBytes; }
    SIZE_T DataBlockSize() const { return mDataBlockSize; }
    IsoTransfer* TransferAt(ULONG index) const { return index < mCount ? &mTransfers[index] : nullptr; }

    // The URB buffer a transfer of `packets` packets needs: the isochronous URB with one packet
    // descriptor per packet, sized by the record itself in either width.
    static ULONG UrbBufferSizeFor(ULONG packets);

    // The pool of this transfer's storage was abandoned: it goes when its last transfer is back.
    bool IsAbandoned() const { return mAbandoned != 0; }

private:
    void Lock();
    void Unlock();
    void FreeStorage();
    // Hands the storage to a pool made in the spare block; this pool is empty afterwards.
    void Abandon();
    // An abandoned pool frees its storage and itself.
    void DeleteAbandoned();

    ULONG mCount;
    ULONG mFreeCount;
    ULONG mPacketSize;
    ULONG mPackets;
    ULONG mDataBytes;
    PUCHAR mDataBlock;
    SIZE_T mDataBlockSize;
    IsoTransfer* mTransfers;
    IntrusiveList<IsoTransfer> mFree;
    KSPIN_LOCK mLock;
    KIRQL mSavedIrql;
    // Room for an abandoned pool, taken with the storage so that abandoning never fails.
    PVOID mSpare;
    UCHAR mAbandoned;
};

}  // namespace quel_usb
