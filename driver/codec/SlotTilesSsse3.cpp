// The SSSE3 tiles: 4 slots x 4 blocks in four 128-bit registers, turned round with the unpack
// instructions; a wide tile is two narrow ones side by side (capture takes both in one pass).
#include <immintrin.h>

#include "codec/PacketQuadlets.h"
#include "codec/SlotTileEdges.h"
#include "codec/SlotTiles.h"

#define QUEL_SSSE3 __attribute__((target("ssse3")))

namespace quel_usb {

namespace ssse3 {
namespace {

// Rows a, b, c, d become columns: a[i] b[i] c[i] d[i] is column i.
QUEL_SSSE3 inline void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i ab01 = _mm_unpacklo_epi32(a, b);
    const __m128i ab23 = _mm_unpackhi_epi32(a, b);
    const __m128i cd01 = _mm_unpacklo_epi32(c, d);
    const __m128i cd23 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab01, cd01);
    b = _mm_unpackhi_epi64(ab01, cd01);
    c = _mm_unpacklo_epi64(ab23, cd23);
    d = _mm_unpackhi_epi64(ab23, cd23);
}

QUEL_SSSE3 inline __m128i Load(const void* at)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

QUEL_SSSE3 inline void Store(void* at, __m128i value)
{
    _mm_storeu_si128(static_cast<__m128i*>(at), value);
}

QUEL_SSSE3 void CaptureNarrow(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    LONG* const run2 = runs[2];
    LONG* const run3 = runs[3];
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
        __m128i q0 = Load(blocks[b] + slot);
        __m128i q1 = Load(blocks[b + 1] + slot);
        __m128i q2 = Load(blocks[b + 2] + slot);
        __m128i q3 = Load(blocks[b + 3] + slot);
        Transpose(q0, q1, q2, q3);
        // The label shifted out, the sample left-justified.
        Store(run0 + b, _mm_slli_epi32(q0, 8));
        Store(run1 + b, _mm_slli_epi32(q1, 8));
        Store(run2 + b, _mm_slli_epi32(q2, 8));
        Store(run3 + b, _mm_slli_epi32(q3, 8));
    }
    CaptureTileEdge<kNarrowTile>(blocks, whole, count, slot, runs);
}

QUEL_SSSE3 void PlaybackNarrow(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const LONG* const run2 = runs[2];
    const LONG* const run3 = runs[3];
    const __m128i label = _mm_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
        // The sample's top 24 bits below the PCM label.
        __m128i q0 = _mm_or_si128(_mm_srli_epi32(Load(run0 + b), 8), label);
        __m128i q1 = _mm_or_si128(_mm_srli_epi32(Load(run1 + b), 8), label);
        __m128i q2 = _mm_or_si128(_mm_srli_epi32(Load(run2 + b), 8), label);
        __m128i q3 = _mm_or_si128(_mm_srli_epi32(Load(run3 + b), 8), label);
        Transpose(q0, q1, q2, q3);
        Store(blocks[b] + slot, q0);
        Store(blocks[b + 1] + slot, q1);
        Store(blocks[b + 2] + slot, q2);
        Store(blocks[b + 3] + slot, q3);
    }
    PlaybackTileEdge<kNarrowTile>(runs, whole, count, slot, blocks);
}

// Both halves of four blocks in one pass: each block's address is read once for eight slots.
QUEL_SSSE3 void CaptureWide(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    LONG* const run2 = runs[2];
    LONG* const run3 = runs[3];
    LONG* const run4 = runs[4];
    LONG* const run5 = runs[5];
    LONG* const run6 = runs[6];
    LONG* const run7 = runs[7];
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
        const ULONG* const r0 = blocks[b] + slot;
        const ULONG* const r1 = blocks[b + 1] + slot;
        const ULONG* const r2 = blocks[b + 2] + slot;
        const ULONG* const r3 = blocks[b + 3] + slot;
        __m128i a0 = Load(r0);
        __m128i b0 = Load(r1);
        __m128i c0 = Load(r2);
        __m128i d0 = Load(r3);
        __m128i a1 = Load(r0 + kNarrowTile);
        __m128i b1 = Load(r1 + kNarrowTile);
        __m128i c1 = Load(r2 + kNarrowTile);
        __m128i d1 = Load(r3 + kNarrowTile);
        Transpose(a0, b0, c0, d0);
        Transpose(a1, b1, c1, d1);
        Store(run0 + b, _mm_slli_epi32(a0, 8));
        Store(run1 + b, _mm_slli_epi32(b0, 8));
        Store(run2 + b, _mm_slli_epi32(c0, 8));
        Store(run3 + b, _mm_slli_epi32(d0, 8));
        Store(run4 + b, _mm_slli_epi32(a1, 8));
        Store(run5 + b, _mm_slli_epi32(b1, 8));
        Store(run6 + b, _mm_slli_epi32(c1, 8));
        Store(run7 + b, _mm_slli_epi32(d1, 8));
    }
    CaptureTileEdge<kWideTile>(blocks, whole, count, slot, runs);
}

void PlaybackWide(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    PlaybackNarrow(runs, count, slot, blocks);
    PlaybackNarrow(runs + kNarrowTile, count, slot + kNarrowTile, blocks);
}

constexpr SlotTiles kSsse3Tiles = {
    CodecPath::kSsse3,
    {&CaptureNarrow, &CaptureWide},
    {&PlaybackNarrow, &PlaybackWide},
};

}  // namespace
}  // namespace ssse3

const SlotTiles& Ssse3SlotTiles()
{
    return ssse3::kSsse3Tiles;
}

}  // namespace quel_usb
