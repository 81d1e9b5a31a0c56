// The counter pages' reads from the driver (through the global driver pointer). A page's rows point
// into its copies of the records, so a read replaces a copy only when it succeeded as a whole: a
// failed read leaves the values and colours shown before.
#pragma once

#include <cstdint>

#include "zelusb/ZelUsb.h"

namespace stats {

// The statistics snapshot of every stream.
bool ReadIsoStatistics(ZEL_USB_ISO_STATISTICS& copy);

// The `index`-th bundle of `direction` in the driver's configuration and the properties of its first
// channel. False when there is no such bundle, the bundle has no channel or any read fails.
bool ReadBundle(ZEL_USB_DIRECTION direction, uint32_t index, ZEL_USB_CHANNEL_BUNDLE& bundle,
                ZEL_USB_CHANNEL_PROPERTIES& firstChannel);

}  // namespace stats
