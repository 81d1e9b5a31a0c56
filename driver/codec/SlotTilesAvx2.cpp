// The AVX2 tiles: 8 slots x 8 blocks in eight 256-bit registers, turned round with the unpack
// instructions and a lane exchange; narrow tiles in 128-bit registers with the same encoding.
#include <immintrin.h>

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

QUEL_AVX2 void PlaybackNarrow(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* const run0 = runs[0];
    const LONG* const run1 = runs[1];
    const LONG* const run2 = runs[2];
    const LONG* const run3 = runs[3];
    const __m128i label = _mm_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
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

constexpr SlotTiles kAvx2Tiles = {
    CodecPath::kAvx2,
    {&CaptureNarrow, &CaptureWide},
    {&PlaybackNarrow, &PlaybackWide},
};

}  // namespace
}  // namespace avx2

const SlotTiles& Avx2SlotTiles()
{
    return avx2::kAvx2Tiles;
}

}  // namespace quel_usb
