// The sample rates the driver can run at, and the supported-rate mask of a device.
#pragma once

#include "wdm.h"

namespace quel_usb {

struct RateRow {
    ULONG rate;          // Hz
    ULONG code;          // sampling-frequency code of the packet header (IEC 61883-6)
    ULONG sytInterval;   // data blocks between time stamps (IEC 61883-6)
    ULONG maskBit;       // the rate's bit in the supported-rate mask
};

constexpr ULONG kRateTableRows = 7;
// The seven rates in order, ended by a row of zeros.
extern const RateRow kRateTable[kRateTableRows + 1];

// Bit i of a supported-rate mask stands for the i-th rate of this list; 22050 and 24000 can be
// reported by a device but have no row, so they are never chosen, listed or configured.
constexpr ULONG kMaskRateCount = 9;
extern const ULONG kMaskRates[kMaskRateCount];

constexpr ULONG kMaxListedRates = 8;
struct RateList {
    ULONG count;
    ULONG rates[kMaxListedRates];
};

const RateRow* FindRate(ULONG rate);
ULONG RateMaskBit(ULONG rate);
void ListRates(ULONG mask, RateList* list);
ULONG LowestRate();
ULONG HighestRate();

}  // namespace quel_usb
