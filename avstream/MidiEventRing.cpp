/*
 * Queues MIDI events in a fixed ring and packs them into stream frames, each a KSMUSICFORMAT
 * header followed by event bytes. FillFrame pops a new event only when the pending one is used up,
 * and PackMidiEvent leaves in it whatever did not fit, for the next frame. The ring takes no lock
 * itself.
 */
#include "MidiEventRing.h"

#include <cstring>

#include "ksmedia.h"

namespace quel_avs {

namespace {

constexpr ULONG kFrameHeaderBytes = sizeof(KSMUSICFORMAT);
// Events in a frame start on 4-byte boundaries.
constexpr ULONG RoundUp4(ULONG n) { return (n + 3) & ~ULONG(3); }

}  // namespace

MidiEvent MakeMidiEvent(ULONG timeMs, const UCHAR* bytes, ULONG count)
{
    MidiEvent event;
    event.TimeDeltaMs = timeMs;
    event.ByteCount = count < MidiEvent::kDataBytes ? count : MidiEvent::kDataBytes;
    std::memcpy(event.Data, bytes, event.ByteCount);
    return event;
}

VOID MidiEventRing::Reset()
{
    mRead = 0;
    mWrite = 0;
    mEmpty = 1;
    mFull = 0;
}

bool MidiEventRing::Push(const MidiEvent& event)
{
    if (mFull)
        return false;
    mEvents[mWrite] = event;
    mWrite = (mWrite + 1) % kCapacity;
    // Equal indexes mean either full or empty, so flags tell the two apart and all slots can be
    // used.
    mFull = mWrite == mRead;
    mEmpty = 0;
    return true;
}

bool MidiEventRing::Pop(MidiEvent* event)
{
    if (mEmpty)
        return false;
    *event = mEvents[mRead];
    mRead = (mRead + 1) % kCapacity;
    mEmpty = mRead == mWrite;
    mFull = 0;
    return true;
}

bool MidiEventRing::FillFrame(MidiEvent* pending, UCHAR* frame, ULONG frameExtent, ULONG* dataUsed)
{
    if (pending->ByteCount == 0 && !Pop(pending))
        return false;
    *dataUsed = PackMidiEvent(pending, frame, frameExtent);
    return true;
}

ULONG PackMidiEvent(MidiEvent* pending, UCHAR* frame, ULONG frameExtent)
{
    // The pending event is kept, yet FillFrame still returns true, with 0 bytes used.
    if (frameExtent < kFrameHeaderBytes)
        return 0;
    const ULONG room = frameExtent - kFrameHeaderBytes;
    const ULONG count = pending->ByteCount < MidiEvent::kDataBytes ? pending->ByteCount : MidiEvent::kDataBytes;
    const ULONG taken = count < room ? count : room;
    const KSMUSICFORMAT header{pending->TimeDeltaMs, taken};
    std::memcpy(frame, &header, sizeof(header));
    std::memcpy(frame + kFrameHeaderBytes, pending->Data, taken);
    if (taken < count) {
        // The ranges may overlap, hence memmove; the rest keeps its time delta.
        std::memmove(pending->Data, pending->Data + taken, count - taken);
        pending->ByteCount = count - taken;
        return frameExtent;
    }
    pending->ByteCount = 0;
    // Three data bytes use 8 + 4 = 12, or 11 in a frame of 11.
    const ULONG used = kFrameHeaderBytes + RoundUp4(taken);
    return used < frameExtent ? used : frameExtent;
}

}  // namespace quel_avs
