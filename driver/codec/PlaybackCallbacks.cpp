// Playback: the clients of a bundle into data blocks.
#include "bundles/BoundleChannel.h"
#include "bundles/OutBoundle.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AvsStreamHandle.h"
#include "codec/CodecCallbacks.h"
#include "codec/PacketQuadlets.h"
#include "codec/SlotTiles.h"
#include "codec/VectorState.h"

namespace quel_usb {

namespace {

// Adds a left-justified source sample to a 24-bit sum, clamped after every addition, so the sum
// saturates instead of wrapping (and the order of the sources matters once it does).
inline LONG Mix(LONG acc, LONG sample)
{
    const LONG sum = acc + (sample >> 8);
    if (sum > kSampleMax)
        return kSampleMax;
    if (sum < kSampleMin)
        return kSampleMin;
    return sum;
}

inline ULONG PcmQuadlet(LONG acc)
{
    return WireQuadlet(kLabelPcm, static_cast<ULONG>(acc));
}

// IEC 60958 subframe label bits (bits 0-7 of the quadlet's label).
constexpr ULONG kValidityBit = 0x01;
constexpr ULONG kChannelStatusBit = 0x04;
constexpr ULONG kParityBit = 0x08;
constexpr ULONG kPacShift = 4;
constexpr ULONG kPacBlockStart = 3;  // subframe A of frame 0 of a block
constexpr ULONG kPacSubframeA = 1;
constexpr ULONG kPacSubframeB = 0;
constexpr ULONG kSpdifBytesPerFrame = 4;  // a 16-bit word per subframe

// One subframe: the 16-bit client word in data bits 8-23, even parity over data, C and V.
inline ULONG Subframe(UCHAR low, UCHAR high, bool channelStatus, bool valid, ULONG pac)
{
    const ULONG data = static_cast<ULONG>(low) << 8 | static_cast<ULONG>(high) << 16;
    ULONG label = pac << kPacShift;
    if (channelStatus)
        label |= kChannelStatusBit;
    if (valid)
        label |= kValidityBit;
    const ULONG ones = static_cast<ULONG>(__builtin_popcount(data)) + (channelStatus ? 1 : 0) + (valid ? 1 : 0);
    if (ones & 1)
        label |= kParityBit;
    return WireQuadlet(label, data);
}

// A channel with several rings (or none): each block's samples mixed in ring order.
void MixRings(BoundleChannel& channel, ULONG slot, ULONG* const* blocks, ULONG count)
{
    IntrusiveList<AsioChannelBuffer>& rings = channel.AsioBuffers();
    for (ULONG b = 0; b < count; ++b) {
        LONG acc = 0;
        for (AsioChannelBuffer* ring = rings.First(); ring; ring = rings.Next(ring))
            acc = Mix(acc, ring->RingRead());
        blocks[b][slot] = PcmQuadlet(acc);
    }
    channel.CountSamples(count);
}

// A run of `take` channels with one ring each as the last columns of a tile of `width` slots from
// `start`: the tile's first `offset` columns fall on slots of the step after it, which writes them
// again, so they are given the run's first ring to read.
void PlaybackWindow(PlaybackTile playback, ULONG width, ULONG offset, ULONG take, AsioChannelBuffer* const* rings,
                    BoundleChannel* const* channels, ULONG start, ULONG* const* blocks, ULONG count)
{
    for (ULONG k = 0; k < take; ++k)
        channels[k]->CountSamples(count);
    ForRingSpans(rings, take, count, [=](ULONG done, ULONG length, LONG* const* spans) {
        const LONG* runs[kWideTile];
        for (ULONG k = 0; k < take; ++k)
            runs[offset + k] = spans[k];
        for (ULONG k = 0; k < offset; ++k)
            runs[k] = runs[offset];
        playback(runs, length, start, blocks + done);
    });
}

}  // namespace

void PlaybackPcm(CodecClient& client, const BlockBatch& batch)
{
    ULONG* const* blocks = batch.blocks;
    const ULONG count = batch.blockCount;
    IntrusiveList<AvsStreamHandle>& handles = client.owner->StreamHandles();
    if (handles.IsEmpty()) {
        // Only ASIO rings: the rings of one channel are mixed in list order for each block, and no
        // ring is shared between channels, so a channel (or a tile of them) at a time through the
        // whole batch gives the same packets.
        const SlotTiles& tiles = *batch.tiles;
        VerifyVectorState(tiles.path);
        const TilePlan& plan = CurrentTilePlan(client, batch.dbs, TileShapes::kPlayback);
        const TileStep* const end = plan.steps + plan.stepCount;
        for (const TileStep* step = plan.steps; step != end; ++step) {
            const ULONG i = step->first;
            const ULONG slot = step->start;
            AsioChannelBuffer* const* rings = plan.rings + i;
            BoundleChannel* const* channels = client.channels + i;
            if (step->take < step->width) {
                PlaybackWindow(tiles.playback[step->width == kWideTile], step->width, step->offset, step->take, rings,
                               channels, slot, blocks, count);
                continue;
            }
            // The plan makes no other widths.
            switch (step->width) {
            case 0:
                MixRings(*channels[0], slot, blocks, count);
                break;
            case 1:
                TileRun<1>(tiles.playbackFew[0], rings, channels, slot, blocks, count);
                break;
            case 2:
                TileRun<2>(tiles.playbackFew[1], rings, channels, slot, blocks, count);
                break;
            case 3:
                TileRun<3>(tiles.playbackFew[2], rings, channels, slot, blocks, count);
                break;
            case kNarrowTile:
                TileRun<kNarrowTile>(tiles.playback[0], rings, channels, slot, blocks, count);
                break;
            case kWideTile:
                TileRun<kWideTile>(tiles.playback[1], rings, channels, slot, blocks, count);
                break;
            }
        }
        return;
    }
    for (ULONG b = 0; b < count; ++b) {
        ULONG* block = blocks[b];
        for (ULONG i = 0; i < client.channelCount; ++i) {
            BoundleChannel* channel = client.channels[i];
            LONG acc = 0;
            IntrusiveList<AsioChannelBuffer>& rings = channel->AsioBuffers();
            for (AsioChannelBuffer* ring = rings.First(); ring; ring = rings.Next(ring))
                acc = Mix(acc, ring->RingRead());
            for (AvsStreamHandle* handle = handles.First(); handle; handle = handles.Next(handle))
                acc = Mix(acc, handle->ReadSample(channel));
            block[client.slots[i]] = PcmQuadlet(acc);
            channel->CountSamples(1);
        }
    }
}

void PlaybackSpdif(CodecClient& client, const BlockBatch& batch)
{
    OutBoundle* boundle = static_cast<OutBoundle*>(client.owner);
    SpdifChannelStatus& status = boundle->ChannelStatus();
    BoundleChannel* channelA = client.channels[0];
    BoundleChannel* channelB = client.channels[1];
    const ULONG slotA = channelA->SlotIndex();
    const ULONG slotB = channelB->SlotIndex();
    for (ULONG b = 0; b < batch.blockCount; ++b) {
        ULONG* block = batch.blocks[b];
        AvsStreamHandle* handle = boundle->StreamHandles().First();
        if (!handle) {
            block[slotA] = WireQuadlet(kLabelIdle, 0);
            block[slotB] = WireQuadlet(kLabelIdle, 0);
            continue;
        }
        UCHAR bytes[kSpdifBytesPerFrame] = {};
        bool valid = false;
        if (const UCHAR* at = handle->CurrentBytePointer()) {
            // A buffer that ends inside the frame gives its last bytes; the rest reads as zeros.
            ULONG available = handle->BytesRemaining();
            if (available > kSpdifBytesPerFrame)
                available = kSpdifBytesPerFrame;
            for (ULONG i = 0; i < available; ++i)
                bytes[i] = at[i];
            handle->Advance(available);
            valid = true;
            channelA->CountSamples(1);
        } else {
            channelA->CountBufferMiss();
        }
        const ULONG frame = status.FrameIndex();
        block[slotA] = Subframe(bytes[0], bytes[1], status.BitA(frame), valid, frame == 0 ? kPacBlockStart : kPacSubframeA);
        block[slotB] = Subframe(bytes[2], bytes[3], status.BitB(frame), valid, kPacSubframeB);
        status.NextFrame();
    }
}

}  // namespace quel_usb
