// Capture: data blocks to the clients of a bundle; and the client bookkeeping both codecs share.
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AvsStreamHandle.h"
#include "codec/CodecCallbacks.h"
#include "codec/HostQuadlet.h"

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

void CapturePcm(CodecClient& client, ULONG* blocks, ULONG count, ULONG dbs, UCHAR)
{
    IntrusiveList<AvsStreamHandle>& handles = client.owner->StreamHandles();
    if (handles.IsEmpty()) {
        // Only ASIO rings: each ring belongs to one channel, so a channel at a time gives the same
        // result as a block at a time, with the inner loop kept tight.
        const ULONG channels = client.channelCount;
        for (ULONG i = 0; i < channels; ++i) {
            BoundleChannel* channel = client.channels[i];
            const ULONG* slot = blocks + client.slots[i];
            IntrusiveList<AsioChannelBuffer>& rings = channel->AsioBuffers();
            for (AsioChannelBuffer* ring = rings.First(); ring; ring = rings.Next(ring))
                ring->RingWriteRun(count, [slot, dbs](ULONG b) { return SampleFromHost(slot[b * dbs]); });
            channel->CountSamples(count);
        }
        return;
    }
    for (ULONG b = 0; b < count; ++b) {
        const ULONG* block = blocks + b * dbs;
        for (ULONG i = 0; i < client.channelCount; ++i) {
            BoundleChannel* channel = client.channels[i];
            const LONG sample = SampleFromHost(block[client.slots[i]]);
            IntrusiveList<AsioChannelBuffer>& rings = channel->AsioBuffers();
            for (AsioChannelBuffer* ring = rings.First(); ring; ring = rings.Next(ring))
                ring->RingWrite(sample);
            for (AvsStreamHandle* handle = handles.First(); handle; handle = handles.Next(handle))
                handle->WriteSample(sample, channel);
            channel->CountSamples(1);
        }
    }
}

void CaptureMidi(CodecClient& client, ULONG* blocks, ULONG count, ULONG dbs, UCHAR dbc)
{
    const ULONG cables = ClientChannelCount(client);
    bool delivered = false;
    for (ULONG b = 0; b < count; ++b) {
        const ULONG index = (dbc + b) % kMidiMultiplex;
        if (index >= cables)
            continue;
        BoundleChannel* channel = client.channels[index];
        const ULONG quadlet = ReverseBytes(blocks[b * dbs + channel->SlotIndex()]);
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
    if (!delivered)
        return;
    // MIDI is passed on packet by packet: every handle gives back what it has.
    for (ULONG i = 0; i < cables; ++i) {
        IntrusiveList<AvsStreamHandle>& handles = client.channels[i]->MidiHandles();
        for (AvsStreamHandle* handle = handles.First(); handle; handle = handles.Next(handle))
            handle->ReleasePartial();
    }
}

}  // namespace quel_usb
