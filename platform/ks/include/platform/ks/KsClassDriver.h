// What tests and tools read of the Kernel Streaming class driver: the KS device of a device stack
// and the filter factories it holds.
#pragma once

#include <string>
#include <vector>

#include "ks.h"

namespace platform::ks {

struct FilterFactoryInfo {
    std::u16string referenceString;
    PKSFILTERFACTORY factory;
    std::vector<std::u16string> links;  // its device interfaces, in the order of its categories
};

// The KS device of the stack that holds `device` (any device object of it), or null.
PKSDEVICE DeviceOf(PDEVICE_OBJECT device);
// Its filter factories in the order they were created.
std::vector<FilterFactoryInfo> FilterFactoriesOf(PKSDEVICE device);

}  // namespace platform::ks
