// The firmware library's exports the program calls, imported by name from the library's file as
// the program's import table would bind them at start.
#pragma once

#include "ZeluFwdl.h"

namespace fwupgrade {

struct FwdlImports {
    decltype(&ZELUFWDL_GetApiVersion) GetApiVersion = nullptr;
    decltype(&ZELUFWDL_EnableLogging) EnableLogging = nullptr;
    decltype(&ZELUFWDL_EnumerateDevices) EnumerateDevices = nullptr;
    decltype(&ZELUFWDL_GetDeviceInfo) GetDeviceInfo = nullptr;
    decltype(&ZELUFWDL_GetZldFileInfo) GetZldFileInfo = nullptr;
    decltype(&ZELUFWDL_OpenDevice) OpenDevice = nullptr;
    decltype(&ZELUFWDL_StartDownload) StartDownload = nullptr;
    decltype(&ZELUFWDL_GetDownloadStatus) GetDownloadStatus = nullptr;
    decltype(&ZELUFWDL_CloseDevice) CloseDevice = nullptr;
};

// Loads the library and binds every import; false (and nothing loaded) when the library or one of
// its exports is missing, so the program cannot start.
bool LoadFwdl();
void UnloadFwdl();
// The bound imports; valid between a successful load and the unload.
const FwdlImports& Fwdl();

}  // namespace fwupgrade
