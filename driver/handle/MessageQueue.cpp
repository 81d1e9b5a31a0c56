/*
 * Holds messages in a fixed set of pool slots that are reused in turn. Unread ones stand at the
 * front of mSlots, counted by mUnreadCount; ReadMessage takes the first and returns its slot to
 * the tail.
 */
#include "handle/MessageQueue.h"

#include <new>

#include "framework/PoolTags.h"
#include "util/PoolAllocation.h"
#include "zelusb/Status.h"

namespace quel_usb {

MessageQueue::MessageQueue()
    : mSlots(offsetof(Slot, link)), mSpare(offsetof(Slot, link)), mSavedIrql(PASSIVE_LEVEL), mUnreadCount(0)
{
    KeInitializeSpinLock(&mLock);
}

MessageQueue::~MessageQueue() { ClearSlots(); }

void MessageQueue::Lock()
{
    KIRQL previous;
    KeAcquireSpinLock(&mLock, &previous);
    // Stored only once the lock is held; written earlier, it could overwrite the IRQL the current
    // holder still has to restore.
    mSavedIrql = previous;
}

void MessageQueue::Unlock() { KeReleaseSpinLock(&mLock, mSavedIrql); }

// The caller holds the queue's lock.
void MessageQueue::FreeAll()
{
    while (Slot* slot = mSlots.RemoveFirst())
        ExFreePoolWithTag(slot, kBufferPoolTag);
    while (Slot* slot = mSpare.RemoveFirst())
        ExFreePoolWithTag(slot, kBufferPoolTag);
    mUnreadCount = 0;
}

void MessageQueue::ClearSlots()
{
    Lock();
    FreeAll();
    Unlock();
}

NTSTATUS MessageQueue::SetSlots(ULONG count)
{
    // Earlier slots and their unread messages are dropped, and a failed allocation below leaves
    // the queue empty, not partly filled.
    ClearSlots();
    for (ULONG i = 0; i < count; ++i) {
        // Allocated outside the queue's spin lock; only the append needs it.
        void* block = AllocateNonPaged(sizeof(Slot), kBufferPoolTag, true);
        if (!block) {
            ClearSlots();
            return ZEL_USB_STATUS_NO_MEMORY;
        }
        auto* slot = new (block) Slot{};
        Lock();
        mSlots.Append(slot);
        Unlock();
    }
    return STATUS_SUCCESS;
}

ULONG MessageQueue::ReadMessage(PVOID destination, ULONG length)
{
    Lock();
    Slot* slot = mUnreadCount ? mSlots.RemoveFirst() : nullptr;
    if (!slot) {
        Unlock();
        return 0;
    }
    // A slot never claims more than its room.
    ULONG stored = slot->length < kMessageBytes ? slot->length : kMessageBytes;
    // With 12 bytes stored and a length of 8, 8 are copied and the other 4 are lost, because the
    // slot is recycled. A length of 0 still consumes the message.
    ULONG copied = length < stored ? length : stored;
    if (copied)
        RtlCopyMemory(destination, slot->data, copied);
    --mUnreadCount;
    mSlots.Append(slot);
    Unlock();
    return copied;
}

ULONG MessageQueue::UnreadCount()
{
    Lock();
    ULONG count = mUnreadCount;
    Unlock();
    return count;
}

}  // namespace quel_usb
