// Capture: data blocks to the clients of a bundle; and the client bookkeeping both codecs share.
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AsioRingList.h"
#include "clients/AvsStreamHandle.h"
#include "codec/CodecCallbacks.h"
#include "codec/PacketQuadlets.h"
#include "codec/SlotTiles.h"
#include "codec/VectorState.h"

namespace quel_usb {

namespace {
// The MIDI cables of a bundle take turns over eight consecutive data blocks.
constexpr ULONG kMidiMultiplex = 8;
constexpr ULONG kMidiByteShift = 16;  // the first MIDI byte: data bits 16-23
}  // namespace

ULONG ClientChannelCount(const CodecClient& client)
{
    return client.channelCount;
}

bool TakeBoundleChannels(CodecClient& client, Boundle* boundle, ULONG slots, CodecCallback callback)
{
    client.Clear();
    if (boundle->ChannelCount() == 0)
        return false;
    ULONG n = 0;
    ULONG limit = 0;
    for (BoundleChannel* channel = boundle->FirstChannel(); channel; channel = boundle->NextChannel(channel)) {
        if (n == kMaxCodecClientChannels || channel->SlotIndex() >= slots) {
            client.Clear();
            return false;
        }
        client.slots[n] = channel->SlotIndex();
        client.channels[n++] = channel;
        if (channel->SlotIndex() + 1 > limit)
            limit = channel->SlotIndex() + 1;
    }
    for (ULONG i = 0; i < n; ++i)
        client.channels[i]->ResetCounters();
    client.callback = callback;
    client.slotLimit = limit;
    client.channelCount = n;
    return true;
}

void InsertBySlot(IntrusiveList<CodecClient>& clients, CodecClient* client)
{
    const ULONG slot = client->channels[0]->SlotIndex();
    CodecClient* before = clients.First();
    while (before && before->channels[0]->SlotIndex() <= slot)
        before = clients.Next(before);
    clients.InsertBefore(client, before);
}

void HandToClients(IntrusiveList<CodecClient>& clients, PacketBatch& batch)
{
    if (batch.IsEmpty())
        return;
    // One save of the vector state for the whole hand-on (a transfer while delivery is held).
    const VectorStateScope state;
    const BlockBatch held = batch.View(state.Tiles());
    for (CodecClient* client = clients.First(); client; client = clients.Next(client))
        if (client->slotLimit <= held.dbs)
            client->callback(*client, held);
    batch.Clear();
}

ULONG SoleRingRun(const CodecClient& client, ULONG first, AsioChannelBuffer* rings[kWideTile])
{
    ULONG run = 0;
    const ULONG slot = client.slots[first];
    for (ULONG i = first; i < client.channelCount && run < kWideTile; ++i, ++run) {
        // Slots in any other order (descending, with gaps) go channel by channel.
        if (client.slots[i] != slot + run)
            break;
        IntrusiveList<AsioChannelBuffer>& list = client.channels[i]->AsioBuffers();
        AsioChannelBuffer* ring = list.First();
        // A ring without room (unmapped) would never let the spans move on.
        if (!ring || list.Next(ring) || ring->SpanLength() == 0)
            break;
        rings[run] = ring;
    }
    return run;
}

namespace {

// Spare columns after a window's run are written here and dropped; pieces of such a window are
// cut to its size.
constexpr ULONG kScratchSamples = 64;

// The capture tile of `width` slots from `start` over the batch, its columns `offset` ..
// `offset` + `take` - 1 into the rings of the run. Capture only reads the data blocks, so a tile
// may read the slots of other channels beside the run; their columns are dropped. The columns
// before the run go into the span of the run's first ring, which holds exactly the samples they
// take: a tile writes each block's columns in slot order, so the run's first column then
// overwrites them (a window moved back from the block's end has its spare columns there, and
// needs no scratch). Columns after the run go to scratch, in pieces of its size.
void CaptureWindow(CaptureTile capture, ULONG width, ULONG start, ULONG offset, ULONG take,
                   AsioChannelBuffer* const* rings, ULONG* const* blocks, ULONG count)
{
    if (offset + take == width) {
        ForRingSpans(rings, take, count, [=](ULONG done, ULONG length, LONG* const* spans) {
            LONG* runs[kWideTile];
            for (ULONG k = 0; k < take; ++k)
                runs[offset + k] = spans[k];
            for (ULONG k = 0; k < offset; ++k)
                runs[k] = runs[offset];
            capture(blocks + done, length, start, runs);
        });
        return;
    }
    LONG scratch[kScratchSamples];
    LONG* runs[kWideTile];
    for (ULONG k = 0; k < width; ++k)
        runs[k] = scratch;
    ForRingSpans(rings, take, count, [&](ULONG done, ULONG length, LONG* const* spans) {
        for (ULONG piece = 0; piece < length; piece += kScratchSamples) {
            const ULONG n = length - piece < kScratchSamples ? length - piece : kScratchSamples;
            for (ULONG k = 0; k < take; ++k)
                runs[offset + k] = spans[k] + piece;
            capture(blocks + done + piece, n, start, runs);
        }
    });
}

// The channels from `i` on that a tile takes (0: none), with the tile's width and first slot.
// Playback: a run of 8 or more as a wide tile, 4-7 as a narrow one, 1-3 as a tile of its own
// width. Capture: a run of 8 and a run of 4 exactly, a run of 2-3 as a tile of its own width and,
// with windows, a run of 5-7 as the next width over a window of the data block's slots (moved back
// from the block's end when the run is near it). A lone channel costs less on its own than in a
// capture tile, and so do the spare columns of a window on the scalar path.
ULONG TileOfRun(ULONG run, ULONG slot, ULONG dbs, TileShapes shapes, ULONG* width, ULONG* start)
{
    *start = slot;
    if (shapes == TileShapes::kPlayback) {
        *width = run >= kWideTile ? kWideTile : run >= kNarrowTile ? kNarrowTile : run;
        return *width;
    }
    const bool windows = shapes == TileShapes::kCaptureWindows;
    ULONG take;
    if (run >= kWideTile || (windows && run > kNarrowTile && dbs >= kWideTile)) {
        *width = kWideTile;
        take = run < kWideTile ? run : kWideTile;
    } else if (run >= kNarrowTile) {
        *width = kNarrowTile;
        take = kNarrowTile;
    } else if (run > kFewestTile) {
        *width = run;
        return run;
    } else {
        return 0;
    }
    *start = slot + *width <= dbs ? slot : dbs - *width;
    return take;
}

// A playback run of three costs less as a narrow tile over a window than as a tile of its own width;
// one of two or one does not.
constexpr ULONG kLeastPlaybackWindowRun = 3;

// Whether a playback run of `run` channels from `slot` goes as a tile over a window reaching back
// into the slots of the tile step just before it (which must then be written after it): a run of
// five to seven as a wide tile, of three as a narrow one, each cheaper than the narrower tiles it
// would otherwise take. The step before must be a whole tile ending at the slot before the run.
bool PlaybackWindowBehind(const TilePlan& plan, ULONG run, ULONG slot)
{
    if (plan.stepCount == 0 || run >= kWideTile || run == kNarrowTile || run < kLeastPlaybackWindowRun)
        return false;
    const TileStep& before = plan.steps[plan.stepCount - 1];
    const ULONG spare = (run > kNarrowTile ? kWideTile : kNarrowTile) - run;
    return before.width >= kNarrowTile && before.take == before.width && before.offset == 0 &&
           before.start + before.width == slot && spare <= before.width;
}

}  // namespace

void MakeTilePlan(CodecClient& client, ULONG dbs, TileShapes shapes)
{
    TilePlan& plan = client.plan;
    plan.stepCount = 0;
    for (ULONG i = 0; i < client.channelCount;) {
        const ULONG slot = client.slots[i];
        AsioChannelBuffer* rings[kWideTile];
        const ULONG run = SoleRingRun(client, i, rings);
        TileStep step{static_cast<UCHAR>(i), 1, static_cast<UCHAR>(run > 0 ? 1 : 0), 0, slot};
        ULONG width = 0;
        ULONG start = 0;
        const ULONG take = TileOfRun(run, slot, dbs, shapes, &width, &start);
        if (shapes == TileShapes::kPlayback && PlaybackWindowBehind(plan, run, slot)) {
            // The window goes first, and the tile before it then writes its spare slots again.
            const ULONG windowWidth = run > kNarrowTile ? kWideTile : kNarrowTile;
            const ULONG spare = windowWidth - run;
            TileStep& before = plan.steps[plan.stepCount - 1];
            plan.steps[plan.stepCount++] = before;
            before = TileStep{static_cast<UCHAR>(i), static_cast<UCHAR>(run), static_cast<UCHAR>(windowWidth),
                              static_cast<UCHAR>(spare), slot - spare};
            for (ULONG k = 0; k < run; ++k)
                plan.rings[i + k] = rings[k];
            i += run;
            continue;
        }
        if (take > 0) {
            step.take = static_cast<UCHAR>(take);
            step.width = static_cast<UCHAR>(width);
            step.offset = static_cast<UCHAR>(slot - start);
            step.start = start;
        }
        for (ULONG k = 0; k < step.take && k < run; ++k)
            plan.rings[i + k] = rings[k];
        plan.steps[plan.stepCount++] = step;
        i += step.take;
    }
    plan.dbs = dbs;
    plan.shapes = shapes;
    plan.generation = gAsioRingGeneration;
}

void CapturePcm(CodecClient& client, const BlockBatch& batch)
{
    ULONG* const* blocks = batch.blocks;
    const ULONG count = batch.blockCount;
    IntrusiveList<AvsStreamHandle>& handles = client.owner->StreamHandles();
    if (handles.IsEmpty()) {
        // Only ASIO rings: each ring belongs to one channel, so a channel (or a tile of them) at a
        // time through the whole batch gives the same result as a block at a time.
        const SlotTiles& tiles = *batch.tiles;
        VerifyVectorState(tiles.path);
        const TilePlan& plan = CurrentTilePlan(
            client, batch.dbs, tiles.path != CodecPath::kScalar ? TileShapes::kCaptureWindows : TileShapes::kCapture);
        const TileStep* const end = plan.steps + plan.stepCount;
        for (const TileStep* step = plan.steps; step != end; ++step) {
            const ULONG i = step->first;
            AsioChannelBuffer* const* rings = plan.rings + i;
            BoundleChannel* const* channels = client.channels + i;
            const ULONG width = step->width;
            const ULONG take = step->take;
            if (width == kWideTile && take == kWideTile) {
                TileRun<kWideTile>(tiles.capture[1], rings, channels, step->start, blocks, count);
            } else if (width == kNarrowTile && take == kNarrowTile) {
                TileRun<kNarrowTile>(tiles.capture[0], rings, channels, step->start, blocks, count);
            } else if (width == 2) {
                // A run of two or three: a tile of its own width, straight into the rings.
                TileRun<2>(tiles.captureFew[2 - kFewestTile], rings, channels, step->start, blocks, count);
            } else if (width == 3) {
                TileRun<3>(tiles.captureFew[3 - kFewestTile], rings, channels, step->start, blocks, count);
            } else if (width > 1) {
                for (ULONG k = 0; k < take; ++k)
                    channels[k]->CountSamples(count);
                CaptureWindow(tiles.capture[width == kWideTile], width, step->start, step->offset, take, rings,
                              blocks, count);
            } else if (width == 1) {
                // A lone channel with one ring: span by span, unrolled.
                channels[0]->CountSamples(count);
                const ULONG slot = step->start;
                ForRingSpans(rings, 1, count, [blocks, slot](ULONG done, ULONG length, LONG* const* spans) {
                    LONG* const out = spans[0];
                    ULONG* const* const from = blocks + done;
#pragma GCC unroll 4
                    for (ULONG b = 0; b < length; ++b)
                        out[b] = SampleFromWire(from[b][slot]);
                });
            } else {
                channels[0]->CountSamples(count);
                const ULONG slot = step->start;
                IntrusiveList<AsioChannelBuffer>& list = channels[0]->AsioBuffers();
                for (AsioChannelBuffer* ring = list.First(); ring; ring = list.Next(ring))
                    ring->RingWriteRun(count, [blocks, slot](ULONG b) { return SampleFromWire(blocks[b][slot]); });
            }
        }
        return;
    }
    for (ULONG b = 0; b < count; ++b) {
        const ULONG* block = blocks[b];
        for (ULONG i = 0; i < client.channelCount; ++i) {
            BoundleChannel* channel = client.channels[i];
            const LONG sample = SampleFromWire(block[client.slots[i]]);
            IntrusiveList<AsioChannelBuffer>& rings = channel->AsioBuffers();
            for (AsioChannelBuffer* ring = rings.First(); ring; ring = rings.Next(ring))
                ring->RingWrite(sample);
            for (AvsStreamHandle* handle = handles.First(); handle; handle = handles.Next(handle))
                handle->WriteSample(sample, channel);
            channel->CountSamples(1);
        }
    }
}

namespace {

// One packet's MIDI quadlets; true when a byte reached a handle.
bool CaptureMidiPacket(CodecClient& client, const PacketBlocks& packet, ULONG dbs)
{
    const ULONG cables = ClientChannelCount(client);
    bool delivered = false;
    for (ULONG b = 0; b < packet.count; ++b) {
        const ULONG index = (packet.dbc + b) % kMidiMultiplex;
        if (index >= cables)
            continue;
        BoundleChannel* channel = client.channels[index];
        const ULONG quadlet = packet.first[b * dbs + channel->SlotIndex()];
        const ULONG label = quadlet >> kLabelShift;
        if ((label & kLabelMidiMask) != kLabelMidi) {
            channel->CountBadLabel();
            continue;
        }
        IntrusiveList<AvsStreamHandle>& handles = channel->MidiHandles();
        const ULONG bytes = label & kMidiCountMask;
        for (ULONG i = 0; i < bytes; ++i) {
            const UCHAR value = static_cast<UCHAR>(quadlet >> (kMidiByteShift - 8 * i));
            for (AvsStreamHandle* handle = handles.First(); handle; handle = handles.Next(handle)) {
                PUCHAR at = handle->CurrentBytePointer();
                if (!at) {
                    channel->CountBufferMiss();
                    continue;
                }
                *at = value;
                handle->Advance(1);
                delivered = true;
            }
            channel->CountMidiByte();
        }
    }
    return delivered;
}

}  // namespace

void CaptureMidi(CodecClient& client, const BlockBatch& batch)
{
    const ULONG cables = ClientChannelCount(client);
    for (ULONG p = 0; p < batch.packetCount; ++p) {
        if (!CaptureMidiPacket(client, batch.packets[p], batch.dbs))
            continue;
        // MIDI is passed on packet by packet: every handle gives back what it has.
        for (ULONG i = 0; i < cables; ++i) {
            IntrusiveList<AvsStreamHandle>& handles = client.channels[i]->MidiHandles();
            for (AvsStreamHandle* handle = handles.First(); handle; handle = handles.Next(handle))
                handle->ReleasePartial();
        }
    }
}

}  // namespace quel_usb
