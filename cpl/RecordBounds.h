// Counts and texts read from the driver are outside input: a count is clamped to what its record
// can hold before it bounds a loop or an index, and a name field is read up to its length even
// when the driver filled it without a terminator.
#pragma once

#include <algorithm>
#include <cstring>

#include "afxwin.h"
#include "zelusb/ZelUsb.h"

namespace cpl {

inline uint32_t ListedDevices(const ZEL_USB_DEVICE_LIST& list)
{
    return std::min(list.NumberOfDevices, ZEL_USB_MAX_DEVICES);
}

// Direction 0: inputs, 1: outputs.
inline uint32_t ListedChannels(const ZEL_USB_CHANNEL_LISTS& lists, int direction)
{
    return std::min(direction == 0 ? lists.NumberOfInputChannels : lists.NumberOfOutputChannels,
                    ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
}

inline uint32_t ListedRates(const ZEL_USB_SAMPLE_RATES& rates)
{
    return std::min(rates.NumberOfSampleRates, ZEL_USB_MAX_SAMPLE_RATES);
}

inline uint32_t ListedClockSources(const ZEL_USB_DEVICE_SYNCH_MODE_INFO& info)
{
    return std::min(info.NumberOfClockSources, ZEL_USB_MAX_CLOCK_SOURCES);
}

// A name of ZEL_USB_NAME_LENGTH characters, terminated or not.
inline CString NameText(const char (&field)[ZEL_USB_NAME_LENGTH])
{
    return CString(std::string(field, strnlen(field, sizeof(field))));
}

// Stores `text` as a name of ZEL_USB_NAME_LENGTH characters: cut to fit with its terminator,
// which the last character always is.
inline void StoreName(char (&field)[ZEL_USB_NAME_LENGTH], const char* text)
{
    std::strncpy(field, text, sizeof(field) - 1);
    field[sizeof(field) - 1] = '\0';
}

}  // namespace cpl
