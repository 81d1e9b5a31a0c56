// The MIDI output pin's byte ring: the message bytes of the application's KSMUSICFORMAT frames
// wait here until the USB driver's MIDI-out transmitter takes them, up to 128 at a time. The ring
// starts with 4096 bytes; a frame that does not fit an empty ring replaces it by one of twice the
// frame (at most 96 KiB). A frame that does not fit while bytes wait is held until the
// transmitter has taken the ring below half full.
//
// A frame's bytes are trusted no further than the frame: its DataUsed is taken at most up to its
// buffer's extent, each event's ByteCount at most up to the end of DataUsed, and a frame larger
// than the largest ring is refused whole rather than cut.
#pragma once

#include "ntdef.h"

namespace quel_avs {

// Where the ring's storage comes from (the pin: nonpaged pool).
class MidiRingStorage {
public:
    // Null when there is no memory.
    virtual UCHAR* AllocateRing(ULONG bytes) = 0;
    virtual VOID FreeRing(UCHAR* storage) = 0;

protected:
    ~MidiRingStorage() = default;
};

enum class MidiFrameResult {
    Taken,    // its bytes are in the ring (or dropped for want of a ring): complete it
    Refused,  // larger than any ring: complete it, none of its bytes sent
    NoRoom,   // hold it until the ring has room
};

class MidiOutRing {
public:
    static constexpr ULONG kInitialBytes = 4096;
    static constexpr ULONG kMaximumBytes = 0x18000;
    // What the transmitter is lent at once.
    static constexpr ULONG kLendBytes = 128;

    // The first storage; false when there is none.
    bool Initialize(MidiRingStorage* storage);
    // Frees the storage; the ring is empty and has none.
    VOID Release();

    // DrainFrames for one frame of `frameExtent` bytes at `frame` whose stream header says
    // `dataUsed`.
    MidiFrameResult TakeFrame(const UCHAR* frame, ULONG frameExtent, ULONG dataUsed);
    // RingRead: up to `room` bytes out of the ring, the number taken.
    ULONG RingRead(UCHAR* destination, ULONG room);

    // A frame was held for room; TakeResume tells once when the ring has gone below half full.
    VOID WaitForSpace() { mWaitingForSpace = 1; }
    bool TakeResume();

    ULONG Capacity() const { return mCapacity; }
    ULONG Used() const { return mUsed; }
    bool IsEmpty() const { return mEmpty != 0; }

private:
    // Replaces the (empty) ring by one of `bytes`; without memory the ring has none.
    VOID Regrow(ULONG bytes);
    VOID Attach(UCHAR* storage, ULONG capacity);
    VOID Write(const UCHAR* bytes, ULONG count);

    MidiRingStorage* mStorageSource;
    UCHAR* mStorage;
    ULONG mCapacity;
    ULONG mUsed;
    ULONG mRead;   // offsets into the storage
    ULONG mWrite;
    UCHAR mFull;
    UCHAR mEmpty;
    UCHAR mWaitingForSpace;
};

}  // namespace quel_avs
