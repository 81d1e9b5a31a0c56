// The data blocks a codec gathers for its clients while the period processor holds delivery: the
// packets in order and the address of each of their data blocks, handed to every client in one
// call (a transfer's worth), so that each channel is carried through all of them at once instead
// of packet by packet. Fixed room, no allocation: when it is full the codec hands on what it holds
// and gathers on.
//
// No lock of its own: it belongs to one codec, under the driver's spin lock.
#pragma once

#include "codec/CodecClient.h"

namespace quel_usb {

class PacketBatch {
public:
    // A transfer of 2 ms up to 96 kHz, or of 4 ms up to 48 kHz, fits whole; a longer one goes in
    // parts.
    static constexpr ULONG kMaxPackets = 32;
    static constexpr ULONG kMaxBlocks = 256;

    PacketBatch() : mDbs(0), mPacketCount(0), mBlockCount(0) {}
    PacketBatch(const PacketBatch&) = delete;
    PacketBatch& operator=(const PacketBatch&) = delete;

    bool IsEmpty() const { return mPacketCount == 0; }
    // What is held, with the address of every block listed: at the hand-on, by the routine of the
    // path whose state the hand-on saved, rather than packet by packet while the packets arrive.
    BlockBatch View(const SlotTiles& tiles)
    {
        tiles.listBlocks(mPackets, mPacketCount, mDbs, mBlocks);
        return BlockBatch{mDbs, mPackets, mPacketCount, mBlocks, mBlockCount, &tiles};
    }
    void Clear()
    {
        mPacketCount = 0;
        mBlockCount = 0;
    }

    // The `count` data blocks of `dbs` quadlets from `first` as one packet when they fit whole
    // beside blocks of their size (the common case, inline); false, holding nothing more, when
    // not (or when there are none: the count wraps round to one that never fits).
    bool Append(ULONG* first, ULONG count, ULONG dbs, UCHAR dbc)
    {
        if (mPacketCount == kMaxPackets || count - 1 >= kMaxBlocks - mBlockCount || (dbs != mDbs && mPacketCount != 0))
            return false;
        Place(first, count, dbs, dbc);
        return true;
    }

    // Gathers the `count` data blocks of `dbs` quadlets from `first`; `handOn` is called to hand on
    // and clear what is held whenever the rest does not fit, so a packet may be split over two
    // batches (its second part with the DBC of its first block there).
    template <class HandOn>
    void Gather(ULONG* first, ULONG count, ULONG dbs, UCHAR dbc, HandOn handOn)
    {
        while (count > 0) {
            const ULONG taken = Add(first, count, dbs, dbc);
            if (taken == 0) {
                handOn();
                continue;
            }
            first += static_cast<SIZE_T>(taken) * dbs;
            count -= taken;
            dbc = static_cast<UCHAR>(dbc + taken);
        }
    }

private:
    // As many of the blocks as there is room for, as one packet: 0 when full or holding blocks of
    // another size; never 0 when empty.
    ULONG Add(ULONG* first, ULONG count, ULONG dbs, UCHAR dbc);

    // The blocks as one packet; they fit, and are of the held size or the batch is empty.
    void Place(ULONG* first, ULONG count, ULONG dbs, UCHAR dbc)
    {
        mDbs = dbs;
        mPackets[mPacketCount++] = PacketBlocks{first, count, dbc};
        mBlockCount += count;
    }

    ULONG mDbs;
    ULONG mPacketCount;
    ULONG mBlockCount;
    PacketBlocks mPackets[kMaxPackets];
    // Room for what a vector lister writes past the last block.
    ULONG* mBlocks[kMaxBlocks + kBlockListSlack];
};

}  // namespace quel_usb
