// What the device-change registrations of the running machine hold (for tests).
#pragma once

#include <cstddef>

#include "winuser.h"

namespace platform::win32 {

// How many registrations for device-change broadcasts `window` holds.
size_t DeviceNotificationsOf(HWND window);

}  // namespace platform::win32
