// The double buffer of one opened ASIO channel: the ASIO driver's memory for both halves, locked
// and mapped into system space, used as one ring of 32-bit samples by the packet codec.
//
// Map and Unmap run at PASSIVE_LEVEL (Map in the owning process); they publish and clear the ring
// under the driver's spin lock. The ring operations run with the spin lock held, only while the
// buffer is mapped and attached to its channel.
#pragma once

#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "util/LockedUserBuffer.h"
#include "zelusb/Records.h"

namespace quel_usb {

class BoundleChannel;

class AsioChannelBuffer : public PoolObject {
public:
    explicit AsioChannelBuffer(BoundleChannel* channel);
    // Leaves its channel when still attached, then unlocks the user memory when still mapped.
    // PASSIVE_LEVEL; takes the spin lock only then.
    ~AsioChannelBuffer() override;

    // The map-channel-buffer request: checks the record, locks both halves for reading and
    // writing as a user-mode request, and publishes the ring.
    NTSTATUS Map(const ZEL_USB_CHANNEL_BUFFER& record);
    // Under the spin lock leaves its channel (a ring still attached is detached from its bundle
    // first) and clears the ring, then releases the user memory.
    void Unmap();
    bool IsMapped() const { return mStart != nullptr; }

    // Samples from the ring's beginning; a position at or beyond the end starts at the beginning.
    void SetPosition(ULONG samples);

    // Without a mapping a write is dropped and a read gives silence.
    void RingWrite(LONG sample)
    {
        if (!mStart)
            return;
        *mCurrent = sample;
        if (++mCurrent >= mEnd)
            mCurrent = mStart;
    }
    LONG RingRead()
    {
        if (!mStart)
            return 0;
        LONG sample = *mCurrent;
        if (++mCurrent >= mEnd)
            mCurrent = mStart;
        return sample;
    }

    // `count` samples in ring order, as RingWrite and RingRead would move them one by one, with no
    // wrap test per sample: a packet's few samples nearly always fit before the ring's end and go
    // in one span; a run that reaches the end takes the out-of-line path, one span up to the end
    // and one from the beginning (more only when the ring is shorter than `count`). `source(i)`
    // gives sample i of the run to store; `sink(i, sample)` takes sample i read. Nothing happens
    // while the buffer is not mapped.
    template <class Source>
    void RingWriteRun(ULONG count, Source source)
    {
        LONG* current = mCurrent;
        // Unmapped, all three pointers are null: no room, and the wrapping path drops the run.
        if (count < static_cast<ULONG>(mEnd - current)) {
            for (ULONG i = 0; i < count; ++i)
                current[i] = source(i);
            mCurrent = current + count;
            return;
        }
        RingWriteWrapping(count, source);
    }
    template <class Sink>
    void RingReadRun(ULONG count, Sink sink)
    {
        const LONG* current = mCurrent;
        if (count < static_cast<ULONG>(mEnd - current)) {
            for (ULONG i = 0; i < count; ++i)
                sink(i, current[i]);
            mCurrent = const_cast<LONG*>(current) + count;
            return;
        }
        RingReadWrapping(count, sink);
    }

    // The samples from the current one to the ring's end, for a caller that moves them itself and
    // then passes them with SkipSpan. Never empty while mapped: the current sample never rests at
    // the end. Empty while not mapped.
    LONG* SpanStart() const { return mCurrent; }
    ULONG SpanLength() const { return static_cast<ULONG>(mEnd - mCurrent); }
    // Passes `count` samples of the span (at most its length); at its end the ring starts again.
    void SkipSpan(ULONG count)
    {
        mCurrent += count;
        if (mCurrent == mEnd)
            mCurrent = mStart;
    }
    // Passes `count` samples, fewer than the span holds: no wrap.
    void SkipWithinSpan(ULONG count) { mCurrent += count; }

    BoundleChannel* Channel() const { return mChannel; }
    // Listed on its channel (the client streams).
    bool IsAttached() const { return mChannelLink.IsLinked(); }
    // Samples of the ring and the current sample index (for the owner and for checks).
    ULONG RingSamples() const { return static_cast<ULONG>(mEnd - mStart); }
    ULONG PositionSamples() const { return static_cast<ULONG>(mCurrent - mStart); }

    static size_t ChannelLinkOffset();
    static size_t ClientLinkOffset();

private:
    // Spin lock held.
    void DetachFromChannel();

    // The runs that reach the ring's end, kept out of line so the common run stays small.
    template <class Source>
    [[gnu::noinline]] void RingWriteWrapping(ULONG count, Source& source)
    {
        if (!mStart)
            return;
        LONG* current = mCurrent;
        ULONG room = static_cast<ULONG>(mEnd - current);
        ULONG done = 0;
        while (count - done >= room) {
            for (ULONG i = 0; i < room; ++i)
                current[i] = source(done + i);
            done += room;
            current = mStart;
            room = RingSamples();
        }
        const ULONG rest = count - done;
        for (ULONG i = 0; i < rest; ++i)
            current[i] = source(done + i);
        mCurrent = current + rest;
    }
    template <class Sink>
    [[gnu::noinline]] void RingReadWrapping(ULONG count, Sink& sink)
    {
        if (!mStart)
            return;
        const LONG* current = mCurrent;
        ULONG room = static_cast<ULONG>(mEnd - current);
        ULONG done = 0;
        while (count - done >= room) {
            for (ULONG i = 0; i < room; ++i)
                sink(done + i, current[i]);
            done += room;
            current = mStart;
            room = RingSamples();
        }
        const ULONG rest = count - done;
        for (ULONG i = 0; i < rest; ++i)
            sink(done + i, current[i]);
        mCurrent = const_cast<LONG*>(current) + rest;
    }

    ListLink mChannelLink;  // in its channel's list of attached buffers
    ListLink mClientLink;   // in the owning control-device client's list of opened channels
    BoundleChannel* mChannel;
    LockedUserBuffer mBuffer;
    LONG* mStart;  // all null while not mapped
    LONG* mEnd;
    LONG* mCurrent;
};

}  // namespace quel_usb
