// Reversing the four bytes of every 32-bit word of a packet buffer: the isochronous streams turn
// received packets into host word order and built packets into wire order this way.
#pragma once

#include "codec/QuadletVector.h"

namespace quel_usb {

// `words` is 4-byte aligned. Eight words are reversed at a time, then four, then the last few one
// by one.
inline void ReverseWordBytes(ULONG* words, ULONG count)
{
    ULONG* const eights = words + (count & ~7u);
    for (; words != eights; words += 8) {
        const Quad low = LoadQuad(words);
        const Quad high = LoadQuad(words + 4);
        StoreQuad(words, ReverseQuadBytes(low));
        StoreQuad(words + 4, ReverseQuadBytes(high));
    }
    if (count & 4) {
        StoreQuad(words, ReverseQuadBytes(LoadQuad(words)));
        words += 4;
    }
    for (ULONG i = 0; i < (count & 3); ++i)
        words[i] = ReverseBytes(words[i]);
}

}  // namespace quel_usb
