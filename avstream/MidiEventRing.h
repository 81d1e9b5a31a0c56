// The MIDI input pin's events: each parsed message with its time, kept in a ring of 512 until a
// KS frame takes it, and written into frames in the KSMUSICFORMAT layout. A message that arrives
// while the ring is full is dropped.
#pragma once

#include "ntdef.h"

namespace quel_avs {

// One message: exactly a KSMUSICFORMAT header (TimeDeltaMs, ByteCount) followed by its bytes.
struct MidiEvent {
    static constexpr ULONG kDataBytes = 64;
    ULONG TimeDeltaMs;  // since the pin started running
    ULONG ByteCount;
    UCHAR Data[kDataBytes];
};
static_assert(sizeof(MidiEvent) == 72, "a MIDI event record is 72 bytes");

// An event of at most kDataBytes of `bytes`.
MidiEvent MakeMidiEvent(ULONG timeMs, const UCHAR* bytes, ULONG count);

class MidiEventRing {
public:
    static constexpr ULONG kCapacity = 512;

    VOID Reset();
    // False when the ring is full: the event is dropped.
    bool Push(const MidiEvent& event);
    // The oldest event; false when there is none.
    bool Pop(MidiEvent* event);
    bool IsEmpty() const { return mEmpty != 0; }
    // DeliverEvents for one frame: the pending event (the oldest waiting one when it has no
    // bytes left) packed into the frame, with the frame's DataUsed. False, with nothing written,
    // when no event waits: the frame stays for a later one.
    bool FillFrame(MidiEvent* pending, UCHAR* frame, ULONG frameExtent, ULONG* dataUsed);
    bool IsFull() const { return mFull != 0; }

private:
    ULONG mRead;
    ULONG mWrite;
    UCHAR mEmpty;
    UCHAR mFull;
    MidiEvent mEvents[kCapacity];
};

// DeliverEvents' writing of the pending event into one frame of `frameExtent` bytes: the KS
// frame's DataUsed. A frame too small for a header takes nothing (0); an event longer than the
// frame's room goes in its first bytes, the rest stays pending (with the same time) for the next
// frame; an event that fits leaves the pending event empty and uses its header and bytes rounded
// up to 4, at most the frame.
ULONG PackMidiEvent(MidiEvent* pending, UCHAR* frame, ULONG frameExtent);

}  // namespace quel_avs
