// The control panel's names, window messages and resource table.
#pragma once

#include "platform/gui/Resources.h"
#include "winuser.h"

namespace cpl {

// The program's image, which also names its resource table.
inline constexpr char kImageName[] = "quel_usb_cpl";
// The frame's title: the tray tip, the About box's first line, and how a second instance finds
// the first.
inline constexpr char kWindowTitle[] = "Quellmar USB Driver Control Panel";
inline constexpr char kMutexName[] = "B881B55F-B04F-4b4d-8B09-4198A64BCAA6";
inline constexpr char kProgramVersion[] = "V 1.01";
inline constexpr UINT kTrayIconId = 0x42424242;

// Private window messages.
inline constexpr UINT WM_SHOW_ASIO_SETTINGS = WM_APP + 1;  // to the frame, from a second instance
inline constexpr UINT WM_DRIVER_EVENTS = WM_APP + 2;       // to the view, from the notificator's thread
inline constexpr UINT WM_TRAY_CALLBACK = WM_APP + 3;       // to the frame, from the tray icon

const platform::gui::ResourceTable& Resources();

}  // namespace cpl
