// Moving the PCM samples of four adjacent slots between a list of data blocks (host word order)
// and one run of samples per slot: four blocks of the four slots are read as rows, turned into
// columns and converted together, and each column is one span of four samples of a run. Blocks
// left over (fewer than four) go one quadlet at a time.
#pragma once

#include "codec/QuadletVector.h"

namespace quel_usb {

constexpr ULONG kSlotColumns = 4;

// Capture: the samples of slots `slot` .. `slot` + 3 of the `count` blocks into runs[0] .. runs[3].
inline void CaptureSlotColumns(ULONG* const* blocks, ULONG count, ULONG slot, LONG* const runs[kSlotColumns])
{
    // Local copies: the compiler cannot tell that the stores leave the run table alone.
    LONG* run0 = runs[0];
    LONG* run1 = runs[1];
    LONG* run2 = runs[2];
    LONG* run3 = runs[3];
    ULONG* const* const whole = blocks + (count & ~(kSlotColumns - 1));
    for (; blocks != whole; blocks += kSlotColumns) {
        Quad q0 = LoadQuad(blocks[0] + slot);
        Quad q1 = LoadQuad(blocks[1] + slot);
        Quad q2 = LoadQuad(blocks[2] + slot);
        Quad q3 = LoadQuad(blocks[3] + slot);
        TransposeQuads(q0, q1, q2, q3);
        StoreQuad(run0, SamplesFromHost(q0));
        StoreQuad(run1, SamplesFromHost(q1));
        StoreQuad(run2, SamplesFromHost(q2));
        StoreQuad(run3, SamplesFromHost(q3));
        run0 += kSlotColumns;
        run1 += kSlotColumns;
        run2 += kSlotColumns;
        run3 += kSlotColumns;
    }
    for (ULONG b = 0; b < (count & (kSlotColumns - 1)); ++b) {
        const ULONG* at = blocks[b] + slot;
        run0[b] = SampleFromHost(at[0]);
        run1[b] = SampleFromHost(at[1]);
        run2[b] = SampleFromHost(at[2]);
        run3[b] = SampleFromHost(at[3]);
    }
}

// Playback: runs[0] .. runs[3] into slots `slot` .. `slot` + 3 of the `count` blocks, as PCM quadlets.
inline void PlaybackSlotColumns(const LONG* const runs[kSlotColumns], ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* run0 = runs[0];
    const LONG* run1 = runs[1];
    const LONG* run2 = runs[2];
    const LONG* run3 = runs[3];
    ULONG* const* const whole = blocks + (count & ~(kSlotColumns - 1));
    for (; blocks != whole; blocks += kSlotColumns) {
        Quad q0 = PcmQuadletsFromSamples(LoadQuad(run0));
        Quad q1 = PcmQuadletsFromSamples(LoadQuad(run1));
        Quad q2 = PcmQuadletsFromSamples(LoadQuad(run2));
        Quad q3 = PcmQuadletsFromSamples(LoadQuad(run3));
        TransposeQuads(q0, q1, q2, q3);
        StoreQuad(blocks[0] + slot, q0);
        StoreQuad(blocks[1] + slot, q1);
        StoreQuad(blocks[2] + slot, q2);
        StoreQuad(blocks[3] + slot, q3);
        run0 += kSlotColumns;
        run1 += kSlotColumns;
        run2 += kSlotColumns;
        run3 += kSlotColumns;
    }
    for (ULONG b = 0; b < (count & (kSlotColumns - 1)); ++b) {
        ULONG* at = blocks[b] + slot;
        at[0] = PcmQuadletFromSample(run0[b]);
        at[1] = PcmQuadletFromSample(run1[b]);
        at[2] = PcmQuadletFromSample(run2[b]);
        at[3] = PcmQuadletFromSample(run3[b]);
    }
}

}  // namespace quel_usb
