// What a stream keeps per isochronous transfer, in the words the transfer pool leaves for its
// stream, and a first-in first-out queue of transfers linked through one of those words.
//
// A transfer sits in at most one queue at a time: the pool's free list, a stream's completed or
// filled queue, or a submission queue on its way to the bus. No lock of its own: stream queues
// change under the driver's spin lock; a submission queue is local to the caller that fills it.
#pragma once

#include "usb/IsoTransferPool.h"

namespace quel_usb {

class IsoStream;

struct TransferFields {
    enum Word : ULONG {
        kOwner = 0,        // the stream that submits it (its completion routine finds it here)
        kNext = 1,         // the next transfer of the queue it sits in
        kFirstPacket = 2,  // playback: the packet counter value of its first packet
        kUsedLength = 3,   // playback: bytes of its built packets
        kAtBus = 4,        // 1 from its hand-over to the bus until its completion routine runs
    };

    static IsoStream* Owner(const IsoTransfer* t) { return reinterpret_cast<IsoStream*>(t->streamWords[kOwner]); }
    static void SetOwner(IsoTransfer* t, IsoStream* stream) { t->streamWords[kOwner] = reinterpret_cast<ULONG_PTR>(stream); }
    static ULONG FirstPacket(const IsoTransfer* t) { return static_cast<ULONG>(t->streamWords[kFirstPacket]); }
    static void SetFirstPacket(IsoTransfer* t, ULONG counter) { t->streamWords[kFirstPacket] = counter; }
    static ULONG UsedLength(const IsoTransfer* t) { return static_cast<ULONG>(t->streamWords[kUsedLength]); }
    static void SetUsedLength(IsoTransfer* t, ULONG bytes) { t->streamWords[kUsedLength] = bytes; }
    static bool IsAtBus(const IsoTransfer* t) { return t->streamWords[kAtBus] != 0; }
    static void SetAtBus(IsoTransfer* t, bool atBus) { t->streamWords[kAtBus] = atBus ? 1 : 0; }
};

class TransferQueue {
public:
    TransferQueue() : mHead(nullptr), mTail(nullptr), mCount(0) {}
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    bool IsEmpty() const { return mHead == nullptr; }
    ULONG Count() const { return mCount; }

    void Append(IsoTransfer* t)
    {
        t->streamWords[TransferFields::kNext] = 0;
        if (mTail)
            mTail->streamWords[TransferFields::kNext] = reinterpret_cast<ULONG_PTR>(t);
        else
            mHead = t;
        mTail = t;
        ++mCount;
    }

    IsoTransfer* RemoveFirst()
    {
        IsoTransfer* t = mHead;
        if (!t)
            return nullptr;
        mHead = reinterpret_cast<IsoTransfer*>(t->streamWords[TransferFields::kNext]);
        if (!mHead)
            mTail = nullptr;
        t->streamWords[TransferFields::kNext] = 0;
        --mCount;
        return t;
    }

    // Moves every transfer of `other` behind this queue's, in order.
    void TakeAll(TransferQueue& other)
    {
        while (IsoTransfer* t = other.RemoveFirst())
            Append(t);
    }

    // Every transfer back to its pool.
    void ReturnAll()
    {
        while (IsoTransfer* t = RemoveFirst())
            t->Return();
    }

private:
    IsoTransfer* mHead;
    IsoTransfer* mTail;
    ULONG mCount;
};

}  // namespace quel_usb
