// What a channel bundle hands a packet codec while it is attached: its channels in bundle order
// and the routine that carries their data blocks. Embedded in every bundle; the codec fills it at
// attach and empties it at detach.
#pragma once

#include "codec/SlotTiles.h"
#include "framework/IntrusiveList.h"
#include "wdm.h"

namespace quel_usb {

class AsioChannelBuffer;
class Boundle;
class BoundleChannel;
struct CodecClient;

// A client serves at most this many slots of a data block.
constexpr ULONG kMaxCodecClientChannels = 16;

// The data blocks of one packet (wire words).
struct PacketBlocks {
    ULONG* first;
    ULONG count;
    // The data-block counter of the first block (capture only; MIDI cables are multiplexed by it).
    UCHAR dbc;
};

// What a codec hands each client in one call: one or more packets in the order they travel, and
// the address of every data block of them in the same order, so that a channel is carried through
// all of them at once.
struct BlockBatch {
    ULONG dbs;  // quadlets per data block, the same in every packet
    const PacketBlocks* packets;
    ULONG packetCount;
    ULONG* const* blocks;
    ULONG blockCount;
    const SlotTiles* tiles;  // the routines whose processor state the hand-on saved
};

// Moves the client's channels between the batch's data blocks and the client buffers.
using CodecCallback = void (*)(CodecClient& client, const BlockBatch& batch);

// One step of a client's channels through a batch: `take` channels from `first` as a tile of
// `width` slots from slot `start` (its columns from `offset` on), or one channel alone: width 1
// through its one ring, width 0 through every ring it has. Runs of 2-3 channels (and playback's
// runs of 1) go as tiles of their own width.
struct TileStep {
    UCHAR first;
    UCHAR take;
    UCHAR width;
    UCHAR offset;
    ULONG start;
};

// Which tiles a plan takes runs of channels as: playback takes runs of 8, 4, 2 and 1, and runs of
// 5-7 and 3 as a wide or narrow tile over a window reaching back into the slots of the tile before
// (which is then moved on after it, so that the slots end up with its samples), else 4 and the
// rest; capture takes runs of 8, 4, 3 and 2 and, on the vector paths, runs of 5-7 as a wide tile
// over a window of slots.
enum class TileShapes : UCHAR { kNone, kPlayback, kCapture, kCaptureWindows };

// How a client's channels go through a batch, worked out from their rings and the data-block
// size, and kept while neither changes (the ring generation tells).
struct TilePlan {
    ULONGLONG generation;
    ULONG dbs;  // 0: none worked out
    TileShapes shapes;
    ULONG stepCount;
    TileStep steps[kMaxCodecClientChannels];
    AsioChannelBuffer* rings[kMaxCodecClientChannels];  // each tiled or lone channel's one ring
};

struct CodecClient {
    ListLink link;            // in the codec's client list
    void* codec;              // the codec it is attached to, null when detached
    Boundle* owner;
    CodecCallback callback;
    BoundleChannel* channels[kMaxCodecClientChannels + 1];  // bundle order, ended by null
    // The slot of each channel and their number, kept here so the per-packet work reads them
    // from one place (a channel's slot is fixed once the bundle is created).
    ULONG slots[kMaxCodecClientChannels];
    ULONG channelCount;
    // One past the highest slot of the channels: a packet with fewer slots per data block (the
    // stream was configured anew under an attached bundle) is not handed to this client.
    ULONG slotLimit;
    TilePlan plan;

    // Forgets channels, callback, plan and codec; the link is left to the codec list.
    void Clear()
    {
        codec = nullptr;
        callback = nullptr;
        slotLimit = 0;
        plan.dbs = 0;
        channelCount = 0;
        for (BoundleChannel*& channel : channels)
            channel = nullptr;
    }
};

}  // namespace quel_usb
