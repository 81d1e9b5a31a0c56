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

    // `count` samples in ring order, as RingWrite and RingRead would move them one by one, taken
    // in runs up to the ring's end so that no sample pays for the wrap test. `source()` gives the
    // next sample to store; `sink(sample)` takes the next sample read. Nothing happens while the
    // buffer is not mapped.
    template <class Source>
    void RingWriteRun(ULONG count, Source source)
    {
        if (!mStart)
            return;
        LONG* current = mCurrent;
        for (ULONG done = 0; done < count;) {
            const ULONG room = static_cast<ULONG>(mEnd - current);
            const ULONG run = count - done < room ? count - done : room;
#pragma GCC unroll 8
            for (ULONG i = 0; i < run; ++i)
                current[i] = source();
            current += run;
            done += run;
            if (current >= mEnd)
                current = mStart;
        }
        mCurrent = current;
    }
    template <class Sink>
    void RingReadRun(ULONG count, Sink sink)
    {
        if (!mStart)
            return;
        const LONG* current = mCurrent;
        for (ULONG done = 0; done < count;) {
            const ULONG room = static_cast<ULONG>(mEnd - current);
            const ULONG run = count - done < room ? count - done : room;
#pragma GCC unroll 8
            for (ULONG i = 0; i < run; ++i)
                sink(current[i]);
            current += run;
            done += run;
            if (current >= mEnd)
                current = mStart;
        }
        mCurrent = const_cast<LONG*>(current);
    }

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

    ListLink mChannelLink;  // in its channel's list of attached buffers
    ListLink mClientLink;   // in the owning control-device client's list of opened channels
    BoundleChannel* mChannel;
    LockedUserBuffer mBuffer;
    LONG* mStart;  // all null while not mapped
    LONG* mEnd;
    LONG* mCurrent;
};

}  // namespace quel_usb
