/*
 * Unpacks the message bytes of KSMUSICFORMAT frames into a circular buffer and copies them out
 * again in arrival order. TakeFrame settles whether the frame fits, replacing the storage if need
 * be, then walks its events and passes their bytes to Write; RingRead drains them. Both sides
 * share mUsed, the count of waiting bytes, and take no lock, so callers must serialise them.
 */
#include "MidiOutRing.h"

#include <cstring>

#include "ksmedia.h"

namespace quel_avs {

namespace {

constexpr ULONG kEventHeaderBytes = sizeof(KSMUSICFORMAT);
constexpr ULONG kByteCountOffset = 4;  // KSMUSICFORMAT.ByteCount

}  // namespace

bool MidiOutRing::Initialize(MidiRingStorage* storage)
{
    mStorageSource = storage;
    mWaitingForSpace = 0;
    // Regrow frees whatever mStorage holds, so it must be null first or an indeterminate pointer
    // would be freed.
    Attach(nullptr, 0);
    Regrow(kInitialBytes);
    return mStorage != nullptr;
}

VOID MidiOutRing::Release()
{
    if (mStorage)
        mStorageSource->FreeRing(mStorage);
    Attach(nullptr, 0);
}

VOID MidiOutRing::Attach(UCHAR* storage, ULONG capacity)
{
    mStorage = storage;
    mCapacity = storage ? capacity : 0;
    mUsed = 0;
    mRead = 0;
    mWrite = 0;
    mFull = 0;
    mEmpty = 1;
}

VOID MidiOutRing::Regrow(ULONG bytes)
{
    // The old storage goes before the new is requested, so waiting bytes would be lost. If
    // allocation fails, the capacity is 0 and the next frame with data tries again.
    Release();
    UCHAR* storage = mStorageSource->AllocateRing(bytes);
    Attach(storage, bytes);
}

VOID MidiOutRing::Write(const UCHAR* bytes, ULONG count)
{
    const ULONG free = mCapacity - mUsed;
    if (count > free)
        count = free;
    if (!mStorage || !count)
        return;
    // The copy splits where the storage ends: with capacity 4096, mWrite 4000 and count 200, 96
    // bytes go to the end, 104 to the start, and mWrite becomes 104.
    const ULONG first = count < mCapacity - mWrite ? count : mCapacity - mWrite;
    std::memcpy(mStorage + mWrite, bytes, first);
    std::memcpy(mStorage, bytes + first, count - first);
    mWrite = (mWrite + count) % mCapacity;
    mUsed += count;
    mEmpty = 0;
    mFull = mUsed == mCapacity;
}

ULONG MidiOutRing::RingRead(UCHAR* destination, ULONG room)
{
    if (!mStorage)
        return 0;
    const ULONG n = mUsed < room ? mUsed : room;
    const ULONG first = n < mCapacity - mRead ? n : mCapacity - mRead;
    std::memcpy(destination, mStorage + mRead, first);
    std::memcpy(destination + first, mStorage, n - first);
    if (n)
        mRead = (mRead + n) % mCapacity;
    mUsed -= n;
    mFull = 0;
    mEmpty = mUsed == 0;
    return n;
}

bool MidiOutRing::TakeResume()
{
    if (!mWaitingForSpace || ULONGLONG(mUsed) * 2 >= mCapacity)
        return false;
    mWaitingForSpace = 0;
    return true;
}

MidiFrameResult MidiOutRing::TakeFrame(const UCHAR* frame, ULONG frameExtent, ULONG dataUsed)
{
    // The stream header's count is the application's: the frame's buffer ends at its extent.
    if (dataUsed > frameExtent)
        dataUsed = frameExtent;
    // No ring could take it whole: it is not cut into the device's stream.
    if (dataUsed > kMaximumBytes)
        return MidiFrameResult::Refused;
    // Counts headers and padding too, though only message bytes are stored, so Write need not
    // shorten an event in a ring that passes.
    if (mCapacity - mUsed < dataUsed) {
        if (!mEmpty)
            return MidiFrameResult::NoRoom;
        // A 5000-byte frame gets a 10000-byte ring; for 60000 the doubling is capped at 98304.
        Regrow(2 * dataUsed < kMaximumBytes ? 2 * dataUsed : kMaximumBytes);
    }
    // Each event: its header, then ByteCount bytes, the next at a multiple of 4. A count that
    // runs past DataUsed ends there, and so does the walk.
    ULONG offset = 0;
    while (dataUsed - offset > kEventHeaderBytes) {
        ULONG count;
        std::memcpy(&count, frame + offset + kByteCountOffset, sizeof(count));
        const ULONG available = dataUsed - offset - kEventHeaderBytes;
        if (count > available)
            count = available;
        Write(frame + offset + kEventHeaderBytes, count);
        // Three bytes at offset 0 put the next header at 8 + 4 = 12.
        const ULONGLONG next = ULONGLONG(offset) + kEventHeaderBytes + ((ULONGLONG(count) + 3) & ~ULONGLONG(3));
        if (next >= dataUsed)
            break;
        offset = static_cast<ULONG>(next);
    }
    return MidiFrameResult::Taken;
}

}  // namespace quel_avs
