// Four quadlets handled as one value, for the loops that move a period's samples: the compiler's
// vector extension puts them in one SSE2 register on every 64-bit x86 processor, and carries them
// out quadlet by quadlet, with the same result, on a target without one (32-bit x86 as built here).
// Integer work only: nothing here touches floating-point state.
#pragma once

#include <cstring>

#include "codec/HostQuadlet.h"

namespace quel_usb {

// Kept in a struct: a bare vector type in a signature (std::bit_cast's too) would change the
// calling convention on a target without vector registers.
struct Quad {
    using Lanes = ULONG __attribute__((vector_size(4 * sizeof(ULONG))));
    using HalfLanes = USHORT __attribute__((vector_size(4 * sizeof(ULONG))));
    Lanes lanes;
};

// Any 4-byte aligned address: packets and rings are not 16-byte aligned.
inline Quad LoadQuad(const void* at)
{
    Quad q;
    std::memcpy(&q.lanes, at, sizeof(q.lanes));
    return q;
}

inline void StoreQuad(void* at, const Quad& q)
{
    std::memcpy(at, &q.lanes, sizeof(q.lanes));
}

// The two 16-bit halves of each quadlet exchanged (one word shuffle per half of the register).
inline Quad SwapQuadHalves(Quad q)
{
    const auto halves = __builtin_bit_cast(Quad::HalfLanes, q.lanes);
    q.lanes = __builtin_bit_cast(Quad::Lanes, __builtin_shufflevector(halves, halves, 1, 0, 3, 2, 5, 4, 7, 6));
    return q;
}

// ReverseBytes of each quadlet: the halves exchanged, then the two bytes of each half.
inline Quad ReverseQuadBytes(Quad q)
{
    q = SwapQuadHalves(q);
    auto halves = __builtin_bit_cast(Quad::HalfLanes, q.lanes);
    halves = halves << 8 | halves >> 8;
    q.lanes = __builtin_bit_cast(Quad::Lanes, halves);
    return q;
}

// SampleFromHost of each quadlet without reversing all four bytes: of host bytes h0 (bits 0-7, the
// label) to h3, the sample keeps h2 in bits 16-23 and takes h1 to bits 24-31 and h3 to bits 8-15,
// which is where the exchange of the halves puts them.
inline Quad SamplesFromHost(Quad q)
{
    constexpr ULONG kKeptByte = 0x00FF0000;
    constexpr ULONG kMovedBytes = 0xFF00FF00;
    const Quad swapped = SwapQuadHalves(q);
    q.lanes = (swapped.lanes & kMovedBytes) | (q.lanes & kKeptByte);
    return q;
}

// HostQuadlet(kLabelPcm, sample >> 8) of each left-justified sample: the same byte moves, which drop
// the sample's bits 0-7, and the label in bits 0-7.
inline Quad PcmQuadletsFromSamples(Quad q)
{
    q = SamplesFromHost(q);
    q.lanes |= kLabelPcm;
    return q;
}

// Four rows of four quadlets become four columns: a[i] b[i] c[i] d[i] is column i.
inline void TransposeQuads(Quad& a, Quad& b, Quad& c, Quad& d)
{
    const Quad::Lanes ab01 = __builtin_shufflevector(a.lanes, b.lanes, 0, 4, 1, 5);
    const Quad::Lanes ab23 = __builtin_shufflevector(a.lanes, b.lanes, 2, 6, 3, 7);
    const Quad::Lanes cd01 = __builtin_shufflevector(c.lanes, d.lanes, 0, 4, 1, 5);
    const Quad::Lanes cd23 = __builtin_shufflevector(c.lanes, d.lanes, 2, 6, 3, 7);
    a.lanes = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    b.lanes = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    c.lanes = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    d.lanes = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

}  // namespace quel_usb
