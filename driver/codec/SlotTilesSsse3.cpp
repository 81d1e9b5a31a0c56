// The SSSE3 tiles: 4 slots x 4 blocks in four 128-bit registers, turned round with the unpack
// instructions; a wide tile is two narrow ones side by side (capture and playback each take both
// in one pass). Runs of 2 and 3 slots go as interleaved pairs (and a lane) a block.
#include <immintrin.h>

#include "codec/CodecClient.h"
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

// The PCM quadlets of four samples of a run.
QUEL_SSSE3 inline __m128i PcmQuadlets(const LONG* at, __m128i label)
{
    return _mm_or_si128(_mm_srli_epi32(Load(at), 8), label);
}

// Two quadlets at `at` (4-byte aligned) from the low or the high half of `pair` (the high half
// through the floating-point view of the register: a plain 8-byte store, no arithmetic).
QUEL_SSSE3 inline void StoreLow(ULONG* at, __m128i pair)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), pair);
}

QUEL_SSSE3 inline void StoreHigh(ULONG* at, __m128i pair)
{
    _mm_storeh_pi(reinterpret_cast<__m64*>(at), _mm_castsi128_ps(pair));
}

// Quadlet `Lane` of `value`.
template <int Lane>
QUEL_SSSE3 inline ULONG QuadletOf(__m128i value)
{
    return static_cast<ULONG>(_mm_cvtsi128_si32(_mm_shuffle_epi32(value, Lane)));
}

// Capture runs of two and three slots read each block's slots as pairs, two blocks' pairs a
// register, split by one byte shuffle that also shifts the label out (the sample left-justified).
// No slot past the run's is read, so a run at the block's end reads nothing past it.

// The pair at `first`, then the pair at `second` (the high half through the floating-point view of
// the register: a plain 8-byte load, no arithmetic).
QUEL_SSSE3 inline __m128i LoadPairs(const ULONG* first, const ULONG* second)
{
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)));
    return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(second)));
}

// Of two pairs [a0 a1 b0 b1]: [a0 b0 a1 b1], each sample left-justified with the label dropped.
QUEL_SSSE3 inline __m128i SplitPairs()
{
    constexpr char kZero = -128;
    return _mm_setr_epi8(kZero, 0, 1, 2, kZero, 8, 9, 10, kZero, 4, 5, 6, kZero, 12, 13, 14);
}

// Of two pairs [a0 a1 b0 b1]: [a1 b1 0 0], left-justified likewise.
QUEL_SSSE3 inline __m128i SecondsOfPairs()
{
    constexpr char kZero = -128;
    return _mm_setr_epi8(kZero, 4, 5, 6, kZero, 12, 13, 14, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero);
}

// A run of two slots, four blocks a step.
QUEL_SSSE3 void CaptureTwo(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    const __m128i split = SplitPairs();
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
        ULONG* const* const rows = blocks + b;
        const __m128i blocks01 = _mm_shuffle_epi8(LoadPairs(rows[0] + slot, rows[1] + slot), split);
        const __m128i blocks23 = _mm_shuffle_epi8(LoadPairs(rows[2] + slot, rows[3] + slot), split);
        Store(run0 + b, _mm_unpacklo_epi64(blocks01, blocks23));
        Store(run1 + b, _mm_unpackhi_epi64(blocks01, blocks23));
    }
    CaptureTileEdge<2>(blocks, whole, count, slot, runs);
}

// A run of three slots: the first two as a run of two, the third as the second of the pairs one
// slot on; four blocks a step. (A narrow tile from the slot before, where there is one, takes
// about as many instructions here.)
QUEL_SSSE3 void CaptureThree(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    LONG* const run2 = runs[2];
    const __m128i split = SplitPairs();
    const __m128i seconds = SecondsOfPairs();
    const ULONG next = slot + 1;
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
        ULONG* const* const rows = blocks + b;
        ULONG* const row0 = rows[0];
        ULONG* const row1 = rows[1];
        ULONG* const row2 = rows[2];
        ULONG* const row3 = rows[3];
        const __m128i blocks01 = _mm_shuffle_epi8(LoadPairs(row0 + slot, row1 + slot), split);
        const __m128i blocks23 = _mm_shuffle_epi8(LoadPairs(row2 + slot, row3 + slot), split);
        const __m128i thirds01 = _mm_shuffle_epi8(LoadPairs(row0 + next, row1 + next), seconds);
        const __m128i thirds23 = _mm_shuffle_epi8(LoadPairs(row2 + next, row3 + next), seconds);
        Store(run0 + b, _mm_unpacklo_epi64(blocks01, blocks23));
        Store(run1 + b, _mm_unpackhi_epi64(blocks01, blocks23));
        Store(run2 + b, _mm_unpacklo_epi64(thirds01, thirds23));
    }
    CaptureTileEdge<3>(blocks, whole, count, slot, runs);
}

// A single slot: plain integer code, as for playback.
void CaptureOne(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    CaptureTileEdge<1>(blocks, 0, count, slot, runs);
}

// A run of two slots: the rows interleaved pairwise, a pair per block.
QUEL_SSSE3 void PlaybackTwo(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const __m128i label = _mm_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
        const __m128i q0 = PcmQuadlets(run0 + b, label);
        const __m128i q1 = PcmQuadlets(run1 + b, label);
        const __m128i blocks01 = _mm_unpacklo_epi32(q0, q1);
        const __m128i blocks23 = _mm_unpackhi_epi32(q0, q1);
        StoreLow(blocks[b] + slot, blocks01);
        StoreHigh(blocks[b + 1] + slot, blocks01);
        StoreLow(blocks[b + 2] + slot, blocks23);
        StoreHigh(blocks[b + 3] + slot, blocks23);
    }
    PlaybackTileEdge<2>(runs, whole, count, slot, blocks);
}

// A run of three slots: the first two as pairs, the third a quadlet at a time.
QUEL_SSSE3 void PlaybackThree(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const LONG* const run2 = runs[2];
    const __m128i label = _mm_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
        const __m128i q0 = PcmQuadlets(run0 + b, label);
        const __m128i q1 = PcmQuadlets(run1 + b, label);
        const __m128i q2 = PcmQuadlets(run2 + b, label);
        const __m128i blocks01 = _mm_unpacklo_epi32(q0, q1);
        const __m128i blocks23 = _mm_unpackhi_epi32(q0, q1);
        ULONG* const at0 = blocks[b] + slot;
        ULONG* const at1 = blocks[b + 1] + slot;
        ULONG* const at2 = blocks[b + 2] + slot;
        ULONG* const at3 = blocks[b + 3] + slot;
        StoreLow(at0, blocks01);
        at0[2] = QuadletOf<0>(q2);
        StoreHigh(at1, blocks01);
        at1[2] = QuadletOf<1>(q2);
        StoreLow(at2, blocks23);
        at2[2] = QuadletOf<2>(q2);
        StoreHigh(at3, blocks23);
        at3[2] = QuadletOf<3>(q2);
    }
    PlaybackTileEdge<3>(runs, whole, count, slot, blocks);
}

// A single slot: plain integer code does as well as a register's worth of lanes stored one by one.
void PlaybackOne(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    PlaybackTileEdge<1>(runs, 0, count, slot, blocks);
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

// Eight slots: both halves of each block in one pass, so each block's address is read once.
QUEL_SSSE3 void PlaybackWide(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const LONG* const run2 = runs[2];
    const LONG* const run3 = runs[3];
    const LONG* const run4 = runs[4];
    const LONG* const run5 = runs[5];
    const LONG* const run6 = runs[6];
    const LONG* const run7 = runs[7];
    const __m128i label = _mm_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
        __m128i q0 = PcmQuadlets(run0 + b, label);
        __m128i q1 = PcmQuadlets(run1 + b, label);
        __m128i q2 = PcmQuadlets(run2 + b, label);
        __m128i q3 = PcmQuadlets(run3 + b, label);
        __m128i q4 = PcmQuadlets(run4 + b, label);
        __m128i q5 = PcmQuadlets(run5 + b, label);
        __m128i q6 = PcmQuadlets(run6 + b, label);
        __m128i q7 = PcmQuadlets(run7 + b, label);
        Transpose(q0, q1, q2, q3);
        Transpose(q4, q5, q6, q7);
        ULONG* const at0 = blocks[b] + slot;
        ULONG* const at1 = blocks[b + 1] + slot;
        ULONG* const at2 = blocks[b + 2] + slot;
        ULONG* const at3 = blocks[b + 3] + slot;
        Store(at0, q0);
        Store(at0 + kNarrowTile, q4);
        Store(at1, q1);
        Store(at1 + kNarrowTile, q5);
        Store(at2, q2);
        Store(at2 + kNarrowTile, q6);
        Store(at3, q3);
        Store(at3 + kNarrowTile, q7);
    }
    PlaybackTileEdge<kWideTile>(runs, whole, count, slot, blocks);
}

// Eight consecutive block addresses a step (four registers of 64-bit ones, or two of 32-bit ones):
// the first block's address in every lane plus each lane's offset, then eight blocks added on. A
// packet's last step may write up to seven entries past its blocks.
QUEL_SSSE3 void ListBlocks(const PacketBlocks* packets, ULONG packetCount, ULONG dbs, ULONG** out)
{
    constexpr ULONG kStep = 8;
    static_assert(kStep - 1 <= kBlockListSlack);
    const long long stride = static_cast<long long>(dbs) * sizeof(ULONG);
    if constexpr (sizeof(ULONG*) == sizeof(long long)) {
        const __m128i offsets01 = _mm_set_epi64x(stride, 0);
        const __m128i offsets23 = _mm_set_epi64x(3 * stride, 2 * stride);
        const __m128i offsets45 = _mm_set_epi64x(5 * stride, 4 * stride);
        const __m128i offsets67 = _mm_set_epi64x(7 * stride, 6 * stride);
        const __m128i step = _mm_set1_epi64x(kStep * stride);
        for (ULONG p = 0; p < packetCount; ++p) {
            const ULONG count = packets[p].count;
            const __m128i first = _mm_set1_epi64x(reinterpret_cast<long long>(packets[p].first));
            __m128i at0 = _mm_add_epi64(first, offsets01);
            __m128i at2 = _mm_add_epi64(first, offsets23);
            __m128i at4 = _mm_add_epi64(first, offsets45);
            __m128i at6 = _mm_add_epi64(first, offsets67);
            ULONG b = 0;
            do {
                Store(out + b, at0);
                Store(out + b + 2, at2);
                Store(out + b + 4, at4);
                Store(out + b + 6, at6);
                at0 = _mm_add_epi64(at0, step);
                at2 = _mm_add_epi64(at2, step);
                at4 = _mm_add_epi64(at4, step);
                at6 = _mm_add_epi64(at6, step);
                b += kStep;
            } while (b < count);
            out += count;
        }
    } else {
        const int s = static_cast<int>(stride);
        const __m128i offsets0 = _mm_setr_epi32(0, s, 2 * s, 3 * s);
        const __m128i offsets4 = _mm_setr_epi32(4 * s, 5 * s, 6 * s, 7 * s);
        const __m128i step = _mm_set1_epi32(static_cast<int>(kStep) * s);
        for (ULONG p = 0; p < packetCount; ++p) {
            const ULONG count = packets[p].count;
            const __m128i first = _mm_set1_epi32(static_cast<int>(reinterpret_cast<ULONG_PTR>(packets[p].first)));
            __m128i at0 = _mm_add_epi32(first, offsets0);
            __m128i at4 = _mm_add_epi32(first, offsets4);
            ULONG b = 0;
            do {
                Store(out + b, at0);
                Store(out + b + 4, at4);
                at0 = _mm_add_epi32(at0, step);
                at4 = _mm_add_epi32(at4, step);
                b += kStep;
            } while (b < count);
            out += count;
        }
    }
}

constexpr SlotTiles kSsse3Tiles = {
    CodecPath::kSsse3,
    {&CaptureNarrow, &CaptureWide},
    {&PlaybackNarrow, &PlaybackWide},
    {&CaptureOne, &CaptureTwo, &CaptureThree},
    {&PlaybackOne, &PlaybackTwo, &PlaybackThree},
    &ListBlocks,
};

}  // namespace
}  // namespace ssse3

const SlotTiles& Ssse3SlotTiles()
{
    return ssse3::kSsse3Tiles;
}

}  // namespace quel_usb
