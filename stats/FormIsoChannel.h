// The page of one channel bundle: the hardware name, nickname and direction of its first channel.
#pragma once

#include <cstdint>

#include "FormStatistics.h"
#include "zelusb/ZelUsb.h"

class CFormIsoChannel : public CFormStatistics {
public:
    // Builds the rows of the `index`-th bundle of `direction` (0 input, 1 output); none for another
    // direction, or when the driver cannot be read or has no such bundle.
    CFormIsoChannel(uint32_t direction, uint32_t index);
    bool ReadCounters() override;

private:
    uint32_t m_direction;
    uint32_t m_index;
    alignas(uint32_t) ZEL_USB_CHANNEL_BUNDLE m_bundle{};
    alignas(uint32_t) ZEL_USB_CHANNEL_PROPERTIES m_channel{};
};
