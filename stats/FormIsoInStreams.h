// The page of one IN stream: the counters the driver keeps for what the stream received.
#pragma once

#include <cstdint>

#include "FormStatistics.h"
#include "zelusb/ZelUsb.h"

class CFormIsoInStreams : public CFormStatistics {
public:
    // Builds the rows of IN stream `index` (0-based); none when the driver cannot be read or has
    // no such stream.
    explicit CFormIsoInStreams(uint32_t index);
    bool ReadCounters() override;

private:
    uint32_t m_index;
    alignas(uint32_t) ZEL_USB_ISO_STATISTICS m_statistics{};
    const ZEL_USB_ISO_IN_STREAM_STATISTICS* m_entry = nullptr;
};
