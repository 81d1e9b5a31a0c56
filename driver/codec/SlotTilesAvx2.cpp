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

// Eight rows of eight quadlets become eight columns: r[0][i] ... r[7][i] is column i.
QUEL_AVX2 inline void Transpose(__m256i r[kWideTile])
{
    // Pairs of rows interleaved, per 128-bit lane.
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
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
    r[0] = _mm256_permute2x128_si256(u0, u4, kLowLanes);
    r[1] = _mm256_permute2x128_si256(u1, u5, kLowLanes);
    r[2] = _mm256_permute2x128_si256(u2, u6, kLowLanes);
    r[3] = _mm256_permute2x128_si256(u3, u7, kLowLanes);
    r[4] = _mm256_permute2x128_si256(u0, u4, kHighLanes);
    r[5] = _mm256_permute2x128_si256(u1, u5, kHighLanes);
    r[6] = _mm256_permute2x128_si256(u2, u6, kHighLanes);
    r[7] = _mm256_permute2x128_si256(u3, u7, kHighLanes);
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
    LONG* run[kWideTile];
    for (ULONG k = 0; k < kWideTile; ++k)
        run[k] = runs[k];
    const ULONG whole = count & ~(kWideTile - 1);
    for (ULONG b = 0; b < whole; b += kWideTile) {
        __m256i r[kWideTile];
        for (ULONG k = 0; k < kWideTile; ++k)
            r[k] = Load(blocks[b + k] + slot);
        Transpose(r);
        // The label shifted out, the sample left-justified.
        for (ULONG k = 0; k < kWideTile; ++k)
            Store(run[k] + b, _mm256_slli_epi32(r[k], 8));
    }
    CaptureTileEdge<kWideTile>(blocks, whole, count, slot, runs);
}

QUEL_AVX2 void PlaybackWide(const LONG* const* runs, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* run[kWideTile];
    for (ULONG k = 0; k < kWideTile; ++k)
        run[k] = runs[k];
    const __m256i label = _mm256_set1_epi32(static_cast<int>(kLabelPcm << kLabelShift));
    const ULONG whole = count & ~(kWideTile - 1);
    for (ULONG b = 0; b < whole; b += kWideTile) {
        __m256i r[kWideTile];
        // The sample's top 24 bits below the PCM label.
        for (ULONG k = 0; k < kWideTile; ++k)
            r[k] = _mm256_or_si256(_mm256_srli_epi32(Load(run[k] + b), 8), label);
        Transpose(r);
        for (ULONG k = 0; k < kWideTile; ++k)
            Store(blocks[b + k] + slot, r[k]);
    }
    PlaybackTileEdge<kWideTile>(runs, whole, count, slot, blocks);
}

QUEL_AVX2 void CaptureNarrow(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* const run0 = runs[0];
    LONG* const run1 = runs[1];
    LONG* const run2 = runs[2];
    LONG* const run3 = runs[3];
    const ULONG whole = count & ~(kNarrowTile - 1);
    for (ULONG b = 0; b < whole; b += kNarrowTile) {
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
