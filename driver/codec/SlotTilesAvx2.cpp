// The AVX2 tiles: 8 slots x 8 blocks in eight 256-bit registers, turned round with the unpack
// instructions and a lane exchange; narrow tiles in 128-bit registers with the same encoding
// (playback's take eight blocks a step in 256-bit registers, a 4 x 4 in each lane), and runs of 2
// and 3 slots as interleaved pairs (and a lane) a block.
#include <immintrin.h>

#include "codec/CodecClient.h"
#include "codec/PacketQuadlets.h"
#include "codec/SlotTileEdges.h"
#include "codec/SlotTiles.h"

#define QUEL_AVX2 __attribute__((target("avx2")))

namespace quel_usb {

namespace avx2 {
namespace {

QUEL_AVX2 inline __m256i Load(const void* at)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
}

QUEL_AVX2 inline void Store(void* at, __m256i value)
{
    _mm256_storeu_si256(static_cast<__m256i*>(at), value);
}

QUEL_AVX2 inline __m128i LoadNarrow(const void* at)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

QUEL_AVX2 inline void StoreNarrow(void* at, __m128i value)
{
    _mm_storeu_si128(static_cast<__m128i*>(at), value);
}

// Eight rows of eight quadlets become eight columns: r0[i] ... r7[i] is column i. Named registers,
// not an array: the compiler keeps an array of vectors in memory.
QUEL_AVX2 inline void Transpose(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3, __m256i& r4, __m256i& r5,
                                __m256i& r6, __m256i& r7)
{
    // Pairs of rows interleaved, per 128-bit lane.
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1);
    const __m256i t1 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i t3 = _mm256_unpackhi_epi32(r2, r3);
    const __m256i t4 = _mm256_unpacklo_epi32(r4, r5);
    const __m256i t5 = _mm256_unpackhi_epi32(r4, r5);
    const __m256i t6 = _mm256_unpacklo_epi32(r6, r7);
    const __m256i t7 = _mm256_unpackhi_epi32(r6, r7);
    // Rows 0-3 and 4-7 of columns i (low lane) and i + 4 (high lane).
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    constexpr int kLowLanes = 0x20;
    constexpr int kHighLanes = 0x31;
    r0 = _mm256_permute2x128_si256(u0, u4, kLowLanes);
    r1 = _mm256_permute2x128_si256(u1, u5, kLowLanes);
    r2 = _mm256_permute2x128_si256(u2, u6, kLowLanes);
    r3 = _mm256_permute2x128_si256(u3, u7, kLowLanes);
    r4 = _mm256_permute2x128_si256(u0, u4, kHighLanes);
    r5 = _mm256_permute2x128_si256(u1, u5, kHighLanes);
    r6 = _mm256_permute2x128_si256(u2, u6, kHighLanes);
    r7 = _mm256_permute2x128_si256(u3, u7, kHighLanes);
}

QUEL_AVX2 inline void TransposeNarrow(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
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

QUEL_AVX2 void CaptureWide(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    LONG* const run2 = runs[2];
    LONG* const run3 = runs[3];
    LONG* const run4 = runs[4];
    LONG* const run5 = runs[5];
    LONG* const run6 = runs[6];
    LONG* const run7 = runs[7];
    const ULONG whole = count & ~(kWideTile - 1);
    for (ULONG b = 0; b < whole; b += kWideTile) {
        ULONG* const* const rows = blocks + b;
        __m256i r0 = Load(rows[0] + slot);
        __m256i r1 = Load(rows[1] + slot);
        __m256i r2 = Load(rows[2] + slot);
        __m256i r3 = Load(rows[3] + slot);
        __m256i r4 = Load(rows[4] + slot);
        __m256i r5 = Load(rows[5] + slot);
        __m256i r6 = Load(rows[6] + slot);
        __m256i r7 = Load(rows[7] + slot);
        Transpose(r0, r1, r2, r3, r4, r5, r6, r7);
        // The label shifted out, the sample left-justified.
        Store(run0 + b, _mm256_slli_epi32(r0, 8));
        Store(run1 + b, _mm256_slli_epi32(r1, 8));
        Store(run2 + b, _mm256_slli_epi32(r2, 8));
        Store(run3 + b, _mm256_slli_epi32(r3, 8));
        Store(run4 + b, _mm256_slli_epi32(r4, 8));
        Store(run5 + b, _mm256_slli_epi32(r5, 8));
        Store(run6 + b, _mm256_slli_epi32(r6, 8));
        Store(run7 + b, _mm256_slli_epi32(r7, 8));
    }
    CaptureTileEdge<kWideTile>(blocks, whole, count, slot, runs);
}

// The sample's top 24 bits below the PCM label.
QUEL_AVX2 inline __m256i PcmQuadlets(const LONG* at, __m256i label)
{
    return _mm256_or_si256(_mm256_srli_epi32(Load(at), 8), label);
}

QUEL_AVX2 void PlaybackWide(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const LONG* const run2 = runs[2];
    const LONG* const run3 = runs[3];
    const LONG* const run4 = runs[4];
    const LONG* const run5 = runs[5];
    const LONG* const run6 = runs[6];
    const LONG* const run7 = runs[7];
    const __m256i label = _mm256_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kWideTile - 1);
    for (ULONG b = 0; b < whole; b += kWideTile) {
        __m256i r0 = PcmQuadlets(run0 + b, label);
        __m256i r1 = PcmQuadlets(run1 + b, label);
        __m256i r2 = PcmQuadlets(run2 + b, label);
        __m256i r3 = PcmQuadlets(run3 + b, label);
        __m256i r4 = PcmQuadlets(run4 + b, label);
        __m256i r5 = PcmQuadlets(run5 + b, label);
        __m256i r6 = PcmQuadlets(run6 + b, label);
        __m256i r7 = PcmQuadlets(run7 + b, label);
        Transpose(r0, r1, r2, r3, r4, r5, r6, r7);
        ULONG* const* const rows = blocks + b;
        Store(rows[0] + slot, r0);
        Store(rows[1] + slot, r1);
        Store(rows[2] + slot, r2);
        Store(rows[3] + slot, r3);
        Store(rows[4] + slot, r4);
        Store(rows[5] + slot, r5);
        Store(rows[6] + slot, r6);
        Store(rows[7] + slot, r7);
    }
    PlaybackTileEdge<kWideTile>(runs, whole, count, slot, blocks);
}

// Two rows of four quadlets in one register: `low` in the low lane, `high` in the high lane.
QUEL_AVX2 inline __m256i LoadRowPair(const void* low, const void* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadNarrow(low)), LoadNarrow(high), 1);
}

// The 4 x 4 turn in each lane of four row pairs (rows i and i + 4 in register i): each register
// then holds one slot's eight samples in block order.
QUEL_AVX2 inline void TransposeLanes(__m256i& a, __m256i& b, __m256i& c, __m256i& d)
{
    const __m256i ab01 = _mm256_unpacklo_epi32(a, b);
    const __m256i ab23 = _mm256_unpackhi_epi32(a, b);
    const __m256i cd01 = _mm256_unpacklo_epi32(c, d);
    const __m256i cd23 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(ab01, cd01);
    b = _mm256_unpackhi_epi64(ab01, cd01);
    c = _mm256_unpacklo_epi64(ab23, cd23);
    d = _mm256_unpackhi_epi64(ab23, cd23);
}

QUEL_AVX2 void CaptureNarrow(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    LONG* const run2 = runs[2];
    LONG* const run3 = runs[3];
    // Eight blocks a step in 256-bit registers, then four in 128-bit ones.
    const ULONG wide = count & ~(kWideTile - 1);
    for (ULONG b = 0; b < wide; b += kWideTile) {
        ULONG* const* const rows = blocks + b;
        __m256i q0 = LoadRowPair(rows[0] + slot, rows[4] + slot);
        __m256i q1 = LoadRowPair(rows[1] + slot, rows[5] + slot);
        __m256i q2 = LoadRowPair(rows[2] + slot, rows[6] + slot);
        __m256i q3 = LoadRowPair(rows[3] + slot, rows[7] + slot);
        TransposeLanes(q0, q1, q2, q3);
        Store(run0 + b, _mm256_slli_epi32(q0, 8));
        Store(run1 + b, _mm256_slli_epi32(q1, 8));
        Store(run2 + b, _mm256_slli_epi32(q2, 8));
        Store(run3 + b, _mm256_slli_epi32(q3, 8));
    }
    const ULONG whole = count & ~(kNarrowTile - 1);
    if (wide < whole) {
        const ULONG b = wide;
        __m128i q0 = LoadNarrow(blocks[b] + slot);
        __m128i q1 = LoadNarrow(blocks[b + 1] + slot);
        __m128i q2 = LoadNarrow(blocks[b + 2] + slot);
        __m128i q3 = LoadNarrow(blocks[b + 3] + slot);
        TransposeNarrow(q0, q1, q2, q3);
        StoreNarrow(run0 + b, _mm_slli_epi32(q0, 8));
        StoreNarrow(run1 + b, _mm_slli_epi32(q1, 8));
        StoreNarrow(run2 + b, _mm_slli_epi32(q2, 8));
        StoreNarrow(run3 + b, _mm_slli_epi32(q3, 8));
    }
    CaptureTileEdge<kNarrowTile>(blocks, whole, count, slot, runs);
}

// Capture runs of two and three slots read each block's slots as pairs: two blocks' pairs in a
// 128-bit lane, split by one byte shuffle that also shifts the label out (the sample left-justified,
// as the tiles above do it with a shift). No slot past the run's is read, so a run at the block's
// end reads nothing past it.

// The pair at `first`, then the pair at `second` (each 4-byte aligned; the high half through the
// floating-point view of the register: a plain 8-byte load, no arithmetic).
QUEL_AVX2 inline __m128i LoadPairs(const ULONG* first, const ULONG* second)
{
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)));
    return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(second)));
}

// Two pairs in each lane: `first` and `second` low, `fifth` and `sixth` high.
QUEL_AVX2 inline __m256i LoadPairsWide(const ULONG* first, const ULONG* second, const ULONG* fifth, const ULONG* sixth)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadPairs(first, second)), LoadPairs(fifth, sixth), 1);
}

// Of two pairs [a0 a1 b0 b1]: [a0 b0 a1 b1], each sample left-justified with the label dropped.
QUEL_AVX2 inline __m128i SplitPairs()
{
    constexpr char kZero = -128;
    return _mm_setr_epi8(kZero, 0, 1, 2, kZero, 8, 9, 10, kZero, 4, 5, 6, kZero, 12, 13, 14);
}

// Of two pairs [a0 a1 b0 b1]: [a1 b1 0 0], left-justified likewise.
QUEL_AVX2 inline __m128i SecondsOfPairs()
{
    constexpr char kZero = -128;
    return _mm_setr_epi8(kZero, 4, 5, 6, kZero, 12, 13, 14, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero);
}

// A run of two slots: eight blocks a step (per lane: blocks 0, 1 and 2, 3; 4, 5 and 6, 7), then
// four.
QUEL_AVX2 void CaptureTwo(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    const __m256i split = _mm256_broadcastsi128_si256(SplitPairs());
    const ULONG eights = count & ~(kWideTile - 1);
    ULONG b = 0;
    for (; b < eights; b += kWideTile) {
        ULONG* const* const rows = blocks + b;
        const __m256i blocks01 = _mm256_shuffle_epi8(
            LoadPairsWide(rows[0] + slot, rows[1] + slot, rows[4] + slot, rows[5] + slot), split);
        const __m256i blocks23 = _mm256_shuffle_epi8(
            LoadPairsWide(rows[2] + slot, rows[3] + slot, rows[6] + slot, rows[7] + slot), split);
        Store(run0 + b, _mm256_unpacklo_epi64(blocks01, blocks23));
        Store(run1 + b, _mm256_unpackhi_epi64(blocks01, blocks23));
    }
    const __m128i narrowSplit = SplitPairs();
    const ULONG whole = count & ~(kNarrowTile - 1);
    if (b < whole) {
        const __m128i blocks01 = _mm_shuffle_epi8(LoadPairs(blocks[b] + slot, blocks[b + 1] + slot), narrowSplit);
        const __m128i blocks23 = _mm_shuffle_epi8(LoadPairs(blocks[b + 2] + slot, blocks[b + 3] + slot), narrowSplit);
        StoreNarrow(run0 + b, _mm_unpacklo_epi64(blocks01, blocks23));
        StoreNarrow(run1 + b, _mm_unpackhi_epi64(blocks01, blocks23));
    }
    CaptureTileEdge<2>(blocks, whole, count, slot, runs);
}

// A run of three slots after another slot of the block: a narrow tile from the slot before, its
// first column dropped; eight blocks a step, then four.
QUEL_AVX2 void CaptureThreeAfterASlot(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    LONG* const run2 = runs[2];
    const ULONG from = slot - 1;
    const ULONG eights = count & ~(kWideTile - 1);
    ULONG b = 0;
    for (; b < eights; b += kWideTile) {
        ULONG* const* const rows = blocks + b;
        __m256i q0 = LoadRowPair(rows[0] + from, rows[4] + from);
        __m256i q1 = LoadRowPair(rows[1] + from, rows[5] + from);
        __m256i q2 = LoadRowPair(rows[2] + from, rows[6] + from);
        __m256i q3 = LoadRowPair(rows[3] + from, rows[7] + from);
        TransposeLanes(q0, q1, q2, q3);
        Store(run0 + b, _mm256_slli_epi32(q1, 8));
        Store(run1 + b, _mm256_slli_epi32(q2, 8));
        Store(run2 + b, _mm256_slli_epi32(q3, 8));
    }
    const ULONG whole = count & ~(kNarrowTile - 1);
    if (b < whole) {
        __m128i q0 = LoadNarrow(blocks[b] + from);
        __m128i q1 = LoadNarrow(blocks[b + 1] + from);
        __m128i q2 = LoadNarrow(blocks[b + 2] + from);
        __m128i q3 = LoadNarrow(blocks[b + 3] + from);
        TransposeNarrow(q0, q1, q2, q3);
        StoreNarrow(run0 + b, _mm_slli_epi32(q1, 8));
        StoreNarrow(run1 + b, _mm_slli_epi32(q2, 8));
        StoreNarrow(run2 + b, _mm_slli_epi32(q3, 8));
    }
    CaptureTileEdge<3>(blocks, whole, count, slot, runs);
}

// A run of three slots: after another slot as above; from the block's first slot (where the block
// may hold no fourth) the first two as a run of two, the third as the second of the pairs one slot
// on; eight blocks a step, then four.
QUEL_AVX2 void CaptureThree(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    if (slot > 0) {
        CaptureThreeAfterASlot(blocks, count, slot, runs);
        return;
    }
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    LONG* const run2 = runs[2];
    const __m256i split = _mm256_broadcastsi128_si256(SplitPairs());
    const __m256i seconds = _mm256_broadcastsi128_si256(SecondsOfPairs());
    const ULONG next = slot + 1;
    const ULONG eights = count & ~(kWideTile - 1);
    ULONG b = 0;
    for (; b < eights; b += kWideTile) {
        ULONG* const* const rows = blocks + b;
        ULONG* const row0 = rows[0];
        ULONG* const row1 = rows[1];
        ULONG* const row2 = rows[2];
        ULONG* const row3 = rows[3];
        ULONG* const row4 = rows[4];
        ULONG* const row5 = rows[5];
        ULONG* const row6 = rows[6];
        ULONG* const row7 = rows[7];
        const __m256i blocks01 =
            _mm256_shuffle_epi8(LoadPairsWide(row0 + slot, row1 + slot, row4 + slot, row5 + slot), split);
        const __m256i blocks23 =
            _mm256_shuffle_epi8(LoadPairsWide(row2 + slot, row3 + slot, row6 + slot, row7 + slot), split);
        const __m256i thirds01 =
            _mm256_shuffle_epi8(LoadPairsWide(row0 + next, row1 + next, row4 + next, row5 + next), seconds);
        const __m256i thirds23 =
            _mm256_shuffle_epi8(LoadPairsWide(row2 + next, row3 + next, row6 + next, row7 + next), seconds);
        Store(run0 + b, _mm256_unpacklo_epi64(blocks01, blocks23));
        Store(run1 + b, _mm256_unpackhi_epi64(blocks01, blocks23));
        Store(run2 + b, _mm256_unpacklo_epi64(thirds01, thirds23));
    }
    const __m128i narrowSplit = SplitPairs();
    const __m128i narrowSeconds = SecondsOfPairs();
    const ULONG whole = count & ~(kNarrowTile - 1);
    if (b < whole) {
        ULONG* const row0 = blocks[b];
        ULONG* const row1 = blocks[b + 1];
        ULONG* const row2 = blocks[b + 2];
        ULONG* const row3 = blocks[b + 3];
        const __m128i blocks01 = _mm_shuffle_epi8(LoadPairs(row0 + slot, row1 + slot), narrowSplit);
        const __m128i blocks23 = _mm_shuffle_epi8(LoadPairs(row2 + slot, row3 + slot), narrowSplit);
        const __m128i thirds01 = _mm_shuffle_epi8(LoadPairs(row0 + next, row1 + next), narrowSeconds);
        const __m128i thirds23 = _mm_shuffle_epi8(LoadPairs(row2 + next, row3 + next), narrowSeconds);
        StoreNarrow(run0 + b, _mm_unpacklo_epi64(blocks01, blocks23));
        StoreNarrow(run1 + b, _mm_unpackhi_epi64(blocks01, blocks23));
        StoreNarrow(run2 + b, _mm_unpacklo_epi64(thirds01, thirds23));
    }
    CaptureTileEdge<3>(blocks, whole, count, slot, runs);
}

// A single slot: plain integer code, as for playback.
void CaptureOne(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    CaptureTileEdge<1>(blocks, 0, count, slot, runs);
}

// Four slots: eight blocks at a time in 256-bit registers (a 4 x 4 turn in each 128-bit lane: the
// low lanes give blocks 0-3, the high lanes blocks 4-7), then four at a time.
QUEL_AVX2 void PlaybackNarrow(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const LONG* const run2 = runs[2];
    const LONG* const run3 = runs[3];
    const __m256i wideLabel = _mm256_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG eights = count & ~(kWideTile - 1);
    ULONG b = 0;
    for (; b < eights; b += kWideTile) {
        const __m256i r0 = PcmQuadlets(run0 + b, wideLabel);
        const __m256i r1 = PcmQuadlets(run1 + b, wideLabel);
        const __m256i r2 = PcmQuadlets(run2 + b, wideLabel);
        const __m256i r3 = PcmQuadlets(run3 + b, wideLabel);
        const __m256i t0 = _mm256_unpacklo_epi32(r0, r1);
        const __m256i t1 = _mm256_unpackhi_epi32(r0, r1);
        const __m256i t2 = _mm256_unpacklo_epi32(r2, r3);
        const __m256i t3 = _mm256_unpackhi_epi32(r2, r3);
        const __m256i c0 = _mm256_unpacklo_epi64(t0, t2);
        const __m256i c1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i c2 = _mm256_unpacklo_epi64(t1, t3);
        const __m256i c3 = _mm256_unpackhi_epi64(t1, t3);
        ULONG* const* const rows = blocks + b;
        StoreNarrow(rows[0] + slot, _mm256_castsi256_si128(c0));
        StoreNarrow(rows[1] + slot, _mm256_castsi256_si128(c1));
        StoreNarrow(rows[2] + slot, _mm256_castsi256_si128(c2));
        StoreNarrow(rows[3] + slot, _mm256_castsi256_si128(c3));
        StoreNarrow(rows[4] + slot, _mm256_extracti128_si256(c0, 1));
        StoreNarrow(rows[5] + slot, _mm256_extracti128_si256(c1, 1));
        StoreNarrow(rows[6] + slot, _mm256_extracti128_si256(c2, 1));
        StoreNarrow(rows[7] + slot, _mm256_extracti128_si256(c3, 1));
    }
    const __m128i label = _mm_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (; b < whole; b += kNarrowTile) {
        __m128i q0 = _mm_or_si128(_mm_srli_epi32(LoadNarrow(run0 + b), 8), label);
        __m128i q1 = _mm_or_si128(_mm_srli_epi32(LoadNarrow(run1 + b), 8), label);
        __m128i q2 = _mm_or_si128(_mm_srli_epi32(LoadNarrow(run2 + b), 8), label);
        __m128i q3 = _mm_or_si128(_mm_srli_epi32(LoadNarrow(run3 + b), 8), label);
        TransposeNarrow(q0, q1, q2, q3);
        StoreNarrow(blocks[b] + slot, q0);
        StoreNarrow(blocks[b + 1] + slot, q1);
        StoreNarrow(blocks[b + 2] + slot, q2);
        StoreNarrow(blocks[b + 3] + slot, q3);
    }
    PlaybackTileEdge<kNarrowTile>(runs, whole, count, slot, blocks);
}

// Two quadlets at `at` (4-byte aligned) from the low or the high half of `pair` (the high half
// through the floating-point view of the register: a plain 8-byte store, no arithmetic).
QUEL_AVX2 inline void StoreLow(ULONG* at, __m128i pair)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), pair);
}

QUEL_AVX2 inline void StoreHigh(ULONG* at, __m128i pair)
{
    _mm_storeh_pi(reinterpret_cast<__m64*>(at), _mm_castsi128_ps(pair));
}

QUEL_AVX2 inline __m128i PcmQuadletsNarrow(const LONG* at, __m128i label)
{
    return _mm_or_si128(_mm_srli_epi32(LoadNarrow(at), 8), label);
}

// A run of two slots: the rows interleaved pairwise, a pair per block; eight blocks a step, then
// four.
QUEL_AVX2 void PlaybackTwo(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const __m256i wideLabel = _mm256_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG eights = count & ~(kWideTile - 1);
    ULONG b = 0;
    for (; b < eights; b += kWideTile) {
        const __m256i r0 = PcmQuadlets(run0 + b, wideLabel);
        const __m256i r1 = PcmQuadlets(run1 + b, wideLabel);
        // Per lane: blocks 0, 1 (4, 5) and blocks 2, 3 (6, 7).
        const __m256i pairsLow = _mm256_unpacklo_epi32(r0, r1);
        const __m256i pairsHigh = _mm256_unpackhi_epi32(r0, r1);
        const __m128i blocks01 = _mm256_castsi256_si128(pairsLow);
        const __m128i blocks23 = _mm256_castsi256_si128(pairsHigh);
        const __m128i blocks45 = _mm256_extracti128_si256(pairsLow, 1);
        const __m128i blocks67 = _mm256_extracti128_si256(pairsHigh, 1);
        ULONG* const* const rows = blocks + b;
        StoreLow(rows[0] + slot, blocks01);
        StoreHigh(rows[1] + slot, blocks01);
        StoreLow(rows[2] + slot, blocks23);
        StoreHigh(rows[3] + slot, blocks23);
        StoreLow(rows[4] + slot, blocks45);
        StoreHigh(rows[5] + slot, blocks45);
        StoreLow(rows[6] + slot, blocks67);
        StoreHigh(rows[7] + slot, blocks67);
    }
    const __m128i label = _mm_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (; b < whole; b += kNarrowTile) {
        const __m128i q0 = PcmQuadletsNarrow(run0 + b, label);
        const __m128i q1 = PcmQuadletsNarrow(run1 + b, label);
        const __m128i blocks01 = _mm_unpacklo_epi32(q0, q1);
        const __m128i blocks23 = _mm_unpackhi_epi32(q0, q1);
        StoreLow(blocks[b] + slot, blocks01);
        StoreHigh(blocks[b + 1] + slot, blocks01);
        StoreLow(blocks[b + 2] + slot, blocks23);
        StoreHigh(blocks[b + 3] + slot, blocks23);
    }
    PlaybackTileEdge<2>(runs, whole, count, slot, blocks);
}

// A run of three slots: the first two as pairs, the third straight from its lane; eight blocks a
// step, then four.
QUEL_AVX2 void PlaybackThree(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const LONG* const run2 = runs[2];
    const __m256i wideLabel = _mm256_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG eights = count & ~(kWideTile - 1);
    ULONG b = 0;
    for (; b < eights; b += kWideTile) {
        const __m256i r0 = PcmQuadlets(run0 + b, wideLabel);
        const __m256i r1 = PcmQuadlets(run1 + b, wideLabel);
        const __m256i r2 = PcmQuadlets(run2 + b, wideLabel);
        const __m256i pairsLow = _mm256_unpacklo_epi32(r0, r1);
        const __m256i pairsHigh = _mm256_unpackhi_epi32(r0, r1);
        const __m128i blocks01 = _mm256_castsi256_si128(pairsLow);
        const __m128i blocks23 = _mm256_castsi256_si128(pairsHigh);
        const __m128i blocks45 = _mm256_extracti128_si256(pairsLow, 1);
        const __m128i blocks67 = _mm256_extracti128_si256(pairsHigh, 1);
        const __m128i thirds0123 = _mm256_castsi256_si128(r2);
        const __m128i thirds4567 = _mm256_extracti128_si256(r2, 1);
        ULONG* const* const rows = blocks + b;
        ULONG* const at0 = rows[0] + slot;
        ULONG* const at1 = rows[1] + slot;
        ULONG* const at2 = rows[2] + slot;
        ULONG* const at3 = rows[3] + slot;
        ULONG* const at4 = rows[4] + slot;
        ULONG* const at5 = rows[5] + slot;
        ULONG* const at6 = rows[6] + slot;
        ULONG* const at7 = rows[7] + slot;
        StoreLow(at0, blocks01);
        at0[2] = static_cast<ULONG>(_mm_cvtsi128_si32(thirds0123));
        StoreHigh(at1, blocks01);
        at1[2] = static_cast<ULONG>(_mm_extract_epi32(thirds0123, 1));
        StoreLow(at2, blocks23);
        at2[2] = static_cast<ULONG>(_mm_extract_epi32(thirds0123, 2));
        StoreHigh(at3, blocks23);
        at3[2] = static_cast<ULONG>(_mm_extract_epi32(thirds0123, 3));
        StoreLow(at4, blocks45);
        at4[2] = static_cast<ULONG>(_mm_cvtsi128_si32(thirds4567));
        StoreHigh(at5, blocks45);
        at5[2] = static_cast<ULONG>(_mm_extract_epi32(thirds4567, 1));
        StoreLow(at6, blocks67);
        at6[2] = static_cast<ULONG>(_mm_extract_epi32(thirds4567, 2));
        StoreHigh(at7, blocks67);
        at7[2] = static_cast<ULONG>(_mm_extract_epi32(thirds4567, 3));
    }
    const __m128i label = _mm_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (; b < whole; b += kNarrowTile) {
        const __m128i q0 = PcmQuadletsNarrow(run0 + b, label);
        const __m128i q1 = PcmQuadletsNarrow(run1 + b, label);
        const __m128i q2 = PcmQuadletsNarrow(run2 + b, label);
        const __m128i blocks01 = _mm_unpacklo_epi32(q0, q1);
        const __m128i blocks23 = _mm_unpackhi_epi32(q0, q1);
        ULONG* const at0 = blocks[b] + slot;
        ULONG* const at1 = blocks[b + 1] + slot;
        ULONG* const at2 = blocks[b + 2] + slot;
        ULONG* const at3 = blocks[b + 3] + slot;
        StoreLow(at0, blocks01);
        at0[2] = static_cast<ULONG>(_mm_cvtsi128_si32(q2));
        StoreHigh(at1, blocks01);
        at1[2] = static_cast<ULONG>(_mm_extract_epi32(q2, 1));
        StoreLow(at2, blocks23);
        at2[2] = static_cast<ULONG>(_mm_extract_epi32(q2, 2));
        StoreHigh(at3, blocks23);
        at3[2] = static_cast<ULONG>(_mm_extract_epi32(q2, 3));
    }
    PlaybackTileEdge<3>(runs, whole, count, slot, blocks);
}

// A single slot: plain integer code does as well as a register's worth of lanes stored one by one.
void PlaybackOne(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    PlaybackTileEdge<1>(runs, 0, count, slot, blocks);
}

// Eight consecutive block addresses a step (two registers of 64-bit ones, or one of 32-bit ones):
// the first block's address in every lane plus each lane's offset, then eight blocks added on. A
// packet's last step may write up to seven entries past its blocks.
QUEL_AVX2 void ListBlocks(const PacketBlocks* packets, ULONG packetCount, ULONG dbs, ULONG** out)
{
    constexpr ULONG kStep = 8;
    static_assert(kStep - 1 <= kBlockListSlack);
    const long long stride = static_cast<long long>(dbs) * sizeof(ULONG);
    if constexpr (sizeof(ULONG*) == sizeof(long long)) {
        const __m256i low = _mm256_setr_epi64x(0, stride, 2 * stride, 3 * stride);
        const __m256i high = _mm256_setr_epi64x(4 * stride, 5 * stride, 6 * stride, 7 * stride);
        const __m256i step = _mm256_set1_epi64x(kStep * stride);
        for (ULONG p = 0; p < packetCount; ++p) {
            const ULONG count = packets[p].count;
            const __m256i first = _mm256_set1_epi64x(reinterpret_cast<long long>(packets[p].first));
            __m256i at0 = _mm256_add_epi64(first, low);
            __m256i at4 = _mm256_add_epi64(first, high);
            ULONG b = 0;
            do {
                Store(out + b, at0);
                Store(out + b + 4, at4);
                at0 = _mm256_add_epi64(at0, step);
                at4 = _mm256_add_epi64(at4, step);
                b += kStep;
            } while (b < count);
            out += count;
        }
    } else {
        const int s = static_cast<int>(stride);
        const __m256i offsets = _mm256_setr_epi32(0, s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s, 7 * s);
        const __m256i step = _mm256_set1_epi32(static_cast<int>(kStep) * s);
        for (ULONG p = 0; p < packetCount; ++p) {
            const ULONG count = packets[p].count;
            __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(reinterpret_cast<ULONG_PTR>(packets[p].first))), offsets);
            ULONG b = 0;
            do {
                Store(out + b, at);
                at = _mm256_add_epi32(at, step);
                b += kStep;
            } while (b < count);
            out += count;
        }
    }
}

constexpr SlotTiles kAvx2Tiles = {
    CodecPath::kAvx2,
    {&CaptureNarrow, &CaptureWide},
    {&PlaybackNarrow, &PlaybackWide},
    {&CaptureOne, &CaptureTwo, &CaptureThree},
    {&PlaybackOne, &PlaybackTwo, &PlaybackThree},
    &ListBlocks,
};

}  // namespace
}  // namespace avx2

const SlotTiles& Avx2SlotTiles()
{
    return avx2::kAvx2Tiles;
}

}  // namespace quel_usb
