// The page of one OUT stream: the counters the driver keeps for what the stream sent.
#pragma once

#include <cstdint>

#include "FormStatistics.h"
#include "zelusb/ZelUsb.h"

class CFormIsoOutStreams : public CFormStatistics {
public:
    // Builds the rows of OUT stream `index` (0-based); none when the driver cannot be read or has
    // no such stream.
    explicit CFormIsoOutStreams(uint32_t index);
    bool ReadCounters() override;

private:
    uint32_t m_index;
    alignas(uint32_t) ZEL_USB_ISO_STATISTICS m_statistics{};
    const ZEL_USB_ISO_OUT_STREAM_STATISTICS* m_entry = nullptr;
};
