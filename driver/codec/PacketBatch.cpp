/*
 * Takes as much of a packet as still fits, so that Gather can split it over two batches.
 */
#include "codec/PacketBatch.h"

namespace quel_usb {

ULONG PacketBatch::Add(ULONG* first, ULONG count, ULONG dbs, UCHAR dbc)
{
    if (mPacketCount == kMaxPackets || mBlockCount == kMaxBlocks)
        return 0;
    if (mPacketCount == 0)
        mDbs = dbs;
    else if (dbs != mDbs)
        return 0;
    const ULONG room = kMaxBlocks - mBlockCount;
    // With 250 blocks held, a packet of 12 gives 6 here and 6 after the hand-on.
    const ULONG taken = count < room ? count : room;
    Place(first, taken, dbs, dbc);
    return taken;
}

}  // namespace quel_usb
