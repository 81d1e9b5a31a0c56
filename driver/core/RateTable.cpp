/*
 * Maps sample rates to their table rows and mask bits, and turns a device's mask into a list of
 * rates.
 */
#include "core/RateTable.h"

namespace quel_usb {

// Ascending order matters to LowestRate, HighestRate and ListRates. Each maskBit follows the
// kMaskRates index: 48000 is entry 4, hence 0x010.
const RateRow kRateTable[kRateTableRows + 1] = {
    {32000, 0, 8, 0x004},  {44100, 1, 8, 0x008},   {48000, 2, 8, 0x010},   {88200, 3, 16, 0x020},
    {96000, 4, 16, 0x040}, {176400, 5, 32, 0x080}, {192000, 6, 32, 0x100}, {0, 0, 0, 0},
};

const ULONG kMaskRates[kMaskRateCount] = {22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

const RateRow* FindRate(ULONG rate)
{
    // Stops at the zero row, so rate 0 gives null.
    for (const RateRow* row = kRateTable; row->rate; ++row)
        if (row->rate == rate)
            return row;
    return nullptr;
}

ULONG RateMaskBit(ULONG rate)
{
    const RateRow* row = FindRate(rate);
    return row ? row->maskBit : 0;
}

void ListRates(ULONG mask, RateList* list)
{
    list->count = 0;
    for (const RateRow* row = kRateTable; row->rate; ++row)
        if ((mask & row->maskBit) && list->count < kMaxListedRates)
            list->rates[list->count++] = row->rate;
}

ULONG LowestRate() { return kRateTable[0].rate; }

ULONG HighestRate() { return kRateTable[kRateTableRows - 1].rate; }

}  // namespace quel_usb
