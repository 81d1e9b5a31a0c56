// Reversing the four bytes of every 32-bit word of a packet buffer: the isochronous streams turn
// received packets into host word order and built packets into wire order this way.
#pragma once

#include <cstring>

#include "wdm.h"

namespace quel_usb {

// `words` is 4-byte aligned. Two words are reversed at a time: one 64-bit reversal swaps the two
// words as well, which a rotation by 32 undoes.
inline void ReverseWordBytes(ULONG* words, ULONG count)
{
    ULONG i = 0;
    for (; i + 2 <= count; i += 2) {
        ULONGLONG pair;
        std::memcpy(&pair, words + i, sizeof(pair));
        pair = __builtin_bswap64(pair);
        pair = pair >> 32 | pair << 32;
        std::memcpy(words + i, &pair, sizeof(pair));
    }
    if (i < count)
        words[i] = __builtin_bswap32(words[i]);
}

}  // namespace quel_usb
