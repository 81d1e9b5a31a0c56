// The statistics panel's names, window messages and resource table.
#pragma once

#include "platform/gui/Resources.h"
#include "winuser.h"

namespace stats {

// The program's image, which also names its resource table.
inline constexpr char kImageName[] = "ZEL_USB_stats";
inline constexpr char kWindowTitle[] = "Quellmar USB Driver Statistics";

// Posted to the frame by the notificator's thread: driver events wait in the queue.
inline constexpr UINT WM_DRIVER_EVENTS = WM_APP + 1;

const platform::gui::ResourceTable& Resources();

}  // namespace stats
