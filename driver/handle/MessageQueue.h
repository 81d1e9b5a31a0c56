// The message slots of one device handle: a ring of fixed-size slots that reads take from the
// head and put back at the tail, and the count of messages not yet read. Nothing in the driver
// posts messages today, so reads of a handle stay pending until they are cancelled.
//
// Usable up to DISPATCH_LEVEL (the handle's reads are satisfied under the driver's spin lock);
// the queue's own spin lock guards both lists and the count.
#pragma once

#include <cstddef>

#include "framework/IntrusiveList.h"
#include "wdm.h"

namespace quel_usb {

class MessageQueue {
public:
    // The data room of one slot: a read returns at most this much of one message.
    static constexpr ULONG kMessageBytes = 64;
    // The slot counts a handle may ask for.
    static constexpr ULONG kMinSlots = 1;
    static constexpr ULONG kMaxSlots = 100;

    MessageQueue();
    // Frees every slot.
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Replaces the slots by `count` empty ones; ZEL_USB_STATUS_NO_MEMORY (and no slots) when one
    // cannot be allocated. The caller has checked the count against the limits.
    NTSTATUS SetSlots(ULONG count);
    // Copies the head slot's message (at most `length` bytes) and moves the slot to the tail;
    // returns the bytes copied, 0 when no message is waiting.
    ULONG ReadMessage(PVOID destination, ULONG length);
    void ClearSlots();
    ULONG UnreadCount();

private:
    struct Slot {
        ListLink link;
        UCHAR data[kMessageBytes];
        ULONG length;  // bytes of `data` that hold the message
    };

    void Lock();
    void Unlock();
    // Lock held.
    void FreeAll();

    IntrusiveList<Slot> mSlots;  // ring order
    IntrusiveList<Slot> mSpare;  // emptied with the slots; nothing else uses it
    KSPIN_LOCK mLock;
    KIRQL mSavedIrql;
    ULONG mUnreadCount;

public:
    static constexpr size_t kSlotSize = sizeof(Slot);
};

static_assert(sizeof(void*) != 4 || MessageQueue::kSlotSize == 76,
              "a slot is its link, 64 data bytes and a length: 76 bytes in a 32-bit build");

}  // namespace quel_usb
