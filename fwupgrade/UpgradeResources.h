// The upgrade program's names and its resource table (dialogs, strings, icon).
#pragma once

#include "windows.h"

namespace fwupgrade {

// The program's file name, under which the machine starts it and finds its resources.
inline constexpr char kImageName[] = "QuelUsbFwUpgrade";
inline constexpr char kWindowTitle[] = "Quellmar USB Firmware Upgrade";
inline constexpr char kMutexName[] = "{947CEE3A-068B-4b0b-BEAE-D830B8F2CDE4}";
inline constexpr char kInterfaceClass[] = "{49F4A1FF-55DD-4d45-9743-7B623EFF0361}";
inline constexpr GUID kInterfaceClassGuid = {0x49F4A1FF, 0x55DD, 0x4D45, {0x97, 0x43, 0x7B, 0x62, 0x3E, 0xFF, 0x03, 0x61}};
inline constexpr UINT WM_FIRST_SHOW = WM_APP + 1;
inline constexpr UINT WM_REFRESH_DEVICES = WM_APP + 2;
inline constexpr char kFallbackLogName[] = "QuelUsbFwUpgrade.log";

// Registers the table (once per machine run of the program; a static of the image).
void RegisterResources();

}  // namespace fwupgrade
