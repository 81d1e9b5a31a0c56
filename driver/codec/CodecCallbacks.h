// The routines that carry one bundle's channels between data blocks and client buffers.
#pragma once

#include "clients/AsioChannelBuffer.h"
#include "codec/CodecClient.h"
#include "codec/PacketBatch.h"
#include "codec/SlotColumns.h"

namespace quel_usb {

// Capture: PCM samples to every ASIO ring on the channel, then every stream handle of the bundle.
void CapturePcm(CodecClient& client, const BlockBatch& batch);
// Capture: MIDI bytes of cable (DBC + block) mod 8 to the MIDI handles of that channel.
void CaptureMidi(CodecClient& client, const BlockBatch& batch);
// Playback: the saturated mix of every ASIO ring and stream handle as a PCM quadlet.
void PlaybackPcm(CodecClient& client, const BlockBatch& batch);
// Playback: S/PDIF transparent data of the bundle's first stream handle as IEC 60958 subframes.
void PlaybackSpdif(CodecClient& client, const BlockBatch& batch);

// The sole ASIO ring of each of the four client channels from `first` on, when those channels lie
// on adjacent slots and each has exactly one ring, mapped (the common case); false otherwise, and
// then the channels go one at a time.
bool FourSoleRings(const CodecClient& client, ULONG first, AsioChannelBuffer* rings[kSlotColumns]);

// Runs `move(done, length, spans)` over `count` samples of four rings, in pieces that end where any
// of the rings ends, so that each piece is one span of every ring (spans[k] of rings[k]); the rings
// pass each piece after it.
template <class Move>
void ForFourRingSpans(AsioChannelBuffer* const rings[kSlotColumns], ULONG count, Move move)
{
    for (ULONG done = 0; done < count;) {
        ULONG length = count - done;
        LONG* spans[kSlotColumns];
        for (ULONG k = 0; k < kSlotColumns; ++k) {
            spans[k] = rings[k]->SpanStart();
            if (rings[k]->SpanLength() < length)
                length = rings[k]->SpanLength();
        }
        move(done, length, spans);
        for (ULONG k = 0; k < kSlotColumns; ++k)
            rings[k]->SkipSpan(length);
        done += length;
    }
}

// Counts the client's channels (at most kMaxCodecClientChannels).
ULONG ClientChannelCount(const CodecClient& client);

// Fills the client with the bundle's channels and its callback. False, with the client cleared,
// when the bundle has no channels, more than the most a client takes, or a slot at or beyond
// `slots`.
bool TakeBoundleChannels(CodecClient& client, Boundle* boundle, ULONG slots, CodecCallback callback);

// Hands what the batch holds to every client in list order whose slots lie within its data blocks,
// and clears it.
void HandToClients(IntrusiveList<CodecClient>& clients, PacketBatch& batch);

// Inserts the client before the first one whose first channel has a larger slot index, so that
// clients with equal first slots keep their attach order.
void InsertBySlot(IntrusiveList<CodecClient>& clients, CodecClient* client);

}  // namespace quel_usb
