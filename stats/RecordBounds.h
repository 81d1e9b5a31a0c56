// Counts and texts read from the driver are outside input: a count is clamped to what its record
// can hold before it bounds a loop or an index, and a name field is read up to its length even
// when the driver filled it without a terminator.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "zelusb/ZelUsb.h"

namespace stats {

// A stream count of the statistics record (either direction).
inline uint32_t ListedStreams(uint32_t count) { return std::min(count, ZEL_USB_MAX_ISO_STREAMS); }

// Direction 0: input bundles, 1: output bundles.
inline uint32_t ListedBundles(const ZEL_USB_CONFIGURATION& configuration, int direction)
{
    return std::min(direction == 0 ? configuration.NumberOfInputBundles : configuration.NumberOfOutputBundles,
                    ZEL_USB_MAX_BUNDLES_PER_DIRECTION);
}

inline uint32_t ListedBundleChannels(const ZEL_USB_CHANNEL_BUNDLE& bundle)
{
    return std::min(bundle.NumberOfChannels, ZEL_USB_MAX_BUNDLE_CHANNELS);
}

// A name of ZEL_USB_NAME_LENGTH characters, terminated or not.
inline std::string NameText(const char (&field)[ZEL_USB_NAME_LENGTH])
{
    return std::string(field, strnlen(field, sizeof(field)));
}

}  // namespace stats
