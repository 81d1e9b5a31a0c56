// Kernel time-outs from milliseconds, in 100-ns units computed in 64 bits (a 32-bit product
// overflows past 429 seconds).
#pragma once

#include "wdm.h"

namespace quel_usb {

constexpr LONGLONG kHundredNanosecondsPerMillisecond = 10000;

// A relative due time or wait time-out of `milliseconds` (negative, as the kernel takes it).
inline LARGE_INTEGER RelativeTimeout(ULONG milliseconds)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * kHundredNanosecondsPerMillisecond;
    return timeout;
}

}  // namespace quel_usb
