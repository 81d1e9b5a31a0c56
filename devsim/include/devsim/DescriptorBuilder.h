// Turns a device description into the bytes the device serves: device descriptor, device
// qualifier, the whole configuration descriptor set and the string table.
#pragma once

#include <cstdint>
#include <vector>

#include "devsim/DeviceDescription.h"
#include "devsim/StringTable.h"

namespace devsim {

struct DescriptorSet {
    std::vector<uint8_t> device{};         // 18 bytes
    std::vector<uint8_t> qualifier{};      // 10 bytes
    std::vector<uint8_t> configuration{};  // header and everything behind it, wTotalLength bytes
    StringTable strings{};
    InterfaceLayout layout{};
    uint8_t serialNumberIndex = 0;
};

class DescriptorBuilder {
public:
    // Throws std::length_error when a descriptor of the description does not fit its length
    // field (more than 255 bytes, or a configuration over 65535 bytes).
    static DescriptorSet Build(const DeviceDescription& description);
};

}  // namespace devsim
