// The routines that carry one bundle's channels between data blocks and client buffers.
#pragma once

#include <type_traits>

#include "bundles/BoundleChannel.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AsioRingList.h"
#include "codec/CodecClient.h"
#include "codec/PacketBatch.h"
#include "codec/SlotTiles.h"

namespace quel_usb {

// Capture: PCM samples to every ASIO ring on the channel, then every stream handle of the bundle.
void CapturePcm(CodecClient& client, const BlockBatch& batch);
// Capture: MIDI bytes of cable (DBC + block) mod 8 to the MIDI handles of that channel.
void CaptureMidi(CodecClient& client, const BlockBatch& batch);
// Playback: the saturated mix of every ASIO ring and stream handle as a PCM quadlet.
void PlaybackPcm(CodecClient& client, const BlockBatch& batch);
// Playback: S/PDIF transparent data of the bundle's first stream handle as IEC 60958 subframes.
void PlaybackSpdif(CodecClient& client, const BlockBatch& batch);

// How many client channels from `first` on (at most kWideTile) lie on consecutive slots, each
// with exactly one ASIO ring, mapped (the common case), with those rings in `rings`; such channels
// move as tiles. 0 when the channel at `first` itself has not one mapped ring.
ULONG SoleRingRun(const CodecClient& client, ULONG first, AsioChannelBuffer* rings[kWideTile]);

// Works out the client's steps through data blocks of `dbs` slots, taking runs as `shapes`, from
// its channels' rings as they are now.
void MakeTilePlan(CodecClient& client, ULONG dbs, TileShapes shapes);

// The client's plan, worked out anew only when the block size, the shapes (the codec path) or any
// channel's rings changed since it was made.
inline const TilePlan& CurrentTilePlan(CodecClient& client, ULONG dbs, TileShapes shapes)
{
    const TilePlan& plan = client.plan;
    if (plan.dbs != dbs || plan.shapes != shapes || plan.generation != gAsioRingGeneration)
        MakeTilePlan(client, dbs, shapes);
    return plan;
}

// Runs `move(done, length, spans)` over `count` samples of `width` rings, in pieces that end where
// any of the rings ends, so that each piece is one span of every ring (spans[k] of rings[k]); the
// rings pass each piece after it. The batch that reaches a ring's end; out of line, so that the
// common case keeps no ring state across its call of `move`. `move` is taken by value: a copy of
// its own lets the per-sample loops keep what it holds in registers.
template <class Move>
[[gnu::noinline]] void ForRingPieces(AsioChannelBuffer* const* rings, ULONG width, ULONG count, Move move)
{
    for (ULONG done = 0; done < count;) {
        ULONG length = count - done;
        // The first `width` are filled; clearing the rest costs little on this rare path.
        LONG* spans[kWideTile] = {};
#pragma GCC unroll 8
        for (ULONG k = 0; k < width; ++k) {
            spans[k] = rings[k]->SpanStart();
            if (rings[k]->SpanLength() < length)
                length = rings[k]->SpanLength();
        }
        move(done, length, spans);
#pragma GCC unroll 8
        for (ULONG k = 0; k < width; ++k)
            rings[k]->SkipSpan(length);
        done += length;
    }
}

// Moves `count` samples of `width` rings with `move(done, length, spans)`, spans[k] being the
// samples of rings[k] from sample `done` of the batch on; `move` reads nothing of the rings but
// `spans`. Nearly always every ring holds the whole batch before its end (rings wrap a few times a
// period): the rings are then passed first and `move` runs once, with nothing of them live across
// it. Otherwise the batch goes in pieces (ForRingPieces). The per-sample loops inside `move` never
// test for a wrap.
template <class Move>
inline void ForRingSpans(AsioChannelBuffer* const* rings, ULONG width, ULONG count, Move move)
{
    LONG* spans[kWideTile];
#pragma GCC unroll 8
    for (ULONG k = 0; k < width; ++k) {
        if (rings[k]->SpanLength() <= count) {
            ForRingPieces(rings, width, count, move);
            return;
        }
        spans[k] = rings[k]->SpanStart();
    }
#pragma GCC unroll 8
    for (ULONG k = 0; k < width; ++k)
        rings[k]->SkipWithinSpan(count);
    move(0, count, spans);
}

// A run of `Width` channels with one ring each as the tile of that width from `slot`, either way.
// The counts go first, so nothing but the tile's own arguments is live across its call.
template <ULONG Width, class Tile>
inline void TileRun(Tile tile, AsioChannelBuffer* const* rings, BoundleChannel* const* channels, ULONG slot,
                    ULONG* const* blocks, ULONG count)
{
#pragma GCC unroll 8
    for (ULONG k = 0; k < Width; ++k)
        channels[k]->CountSamples(count);
    ForRingSpans(rings, Width, count, [tile, slot, blocks](ULONG done, ULONG length, LONG* const* spans) {
        if constexpr (std::is_same_v<Tile, CaptureTile>)
            tile(blocks + done, length, slot, spans);
        else
            tile(spans, length, slot, blocks + done);
    });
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
