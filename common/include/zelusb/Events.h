// Event codes of a control-device handle's notification queue (the code word of
// _ZEL_USB_EVENT; both values of every event are 0).
#pragma once

#include <cstdint>

// The start-all sequence succeeded; queued to all handles.
inline constexpr uint32_t ZEL_USB_EVENT_DEVICES_STARTED = 2;
// A device started or was surprise-removed, or the sample rate or a clock source changed;
// queued to all handles.
inline constexpr uint32_t ZEL_USB_EVENT_CONFIGURATION_CHANGED = 3;
// A new ASIO buffer size was applied; queued to handles registered as ASIO clients only.
inline constexpr uint32_t ZEL_USB_EVENT_ASIO_BUFFER_SIZE_CHANGED = 100;
