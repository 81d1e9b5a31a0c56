// Capture: data blocks to the clients of a bundle; and the client bookkeeping both codecs share.
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "clients/AsioChannelBuffer.h"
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
        ForTilesAndChannels(
            client, count,
            [&](ULONG width, ULONG slot, AsioChannelBuffer* const* rings) {
                const CaptureTile capture = tiles.capture[width == kWideTile];
                ForRingSpans(rings, width, count, [&](ULONG done, ULONG length, LONG* const* spans) {
                    capture(blocks + done, length, slot, spans);
                });
            },
            [&](ULONG i) {
                const ULONG slot = client.slots[i];
                AsioChannelBuffer* sole[kWideTile];
                if (SoleRingRun(client, i, sole) > 0) {
                    // A channel left over beside the tiles: its one ring span by span, unrolled.
                    ForRingSpans(sole, 1, count, [&](ULONG done, ULONG length, LONG* const* spans) {
                        LONG* const out = spans[0];
                        ULONG* const* const from = blocks + done;
#pragma GCC unroll 4
                        for (ULONG b = 0; b < length; ++b)
                            out[b] = SampleFromWire(from[b][slot]);
                    });
                    client.channels[i]->CountSamples(count);
                    return;
                }
                IntrusiveList<AsioChannelBuffer>& list = client.channels[i]->AsioBuffers();
                for (AsioChannelBuffer* ring = list.First(); ring; ring = list.Next(ring))
                    ring->RingWriteRun(count, [blocks, slot](ULONG b) { return SampleFromWire(blocks[b][slot]); });
                client.channels[i]->CountSamples(count);
            });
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
