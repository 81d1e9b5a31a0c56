// The blocks of a tile a vector routine leaves over (fewer than its height), one quadlet at a
// time; the scalar path does all of its blocks this way.
#pragma once

#include "codec/PacketQuadlets.h"

namespace quel_usb {

template <ULONG Width>
inline void CaptureTileEdge(ULONG* const* blocks, ULONG from, ULONG count, ULONG slot, LONG* const* runs)
{
    LONG* run[Width];
    for (ULONG k = 0; k < Width; ++k)
        run[k] = runs[k];
    for (ULONG b = from; b < count; ++b) {
        const ULONG* at = blocks[b] + slot;
        for (ULONG k = 0; k < Width; ++k)
            run[k][b] = SampleFromWire(at[k]);
    }
}

template <ULONG Width>
inline void PlaybackTileEdge(const LONG* const* runs, ULONG from, ULONG count, ULONG slot, ULONG* const* blocks)
{
    const LONG* run[Width];
    for (ULONG k = 0; k < Width; ++k)
        run[k] = runs[k];
#pragma GCC unroll 4
    for (ULONG b = from; b < count; ++b) {
        ULONG* at = blocks[b] + slot;
        for (ULONG k = 0; k < Width; ++k)
            at[k] = PcmQuadletFromSample(run[k][b]);
    }
}

}  // namespace quel_usb
