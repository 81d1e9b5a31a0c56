/*
 * Loads the firmware library and looks up its exports by name, all or nothing: the first name not
 * found makes LoadFwdl release the library and clear the table. Callers reach the functions
 * through Fwdl(), so a load has to succeed before the first call through it, and none may follow
 * UnloadFwdl, which leaves null pointers behind.
 */
#include "FwdlImports.h"

#include <string>

#include "platform/machine/ModuleRegistry.h"
#include "windows.h"

namespace fwupgrade {

namespace {

// One program per process, and the imports are bound before its first window.
thread_local FwdlImports gImports;
// Both variables exist per thread: a thread that did not run LoadFwdl itself sees only null
// pointers.
thread_local HMODULE gLibrary = nullptr;

template <class F>
bool Bind(const char* name, F* function)
{
    *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(gLibrary, name)));
    return *function != nullptr;
}

}  // namespace

bool LoadFwdl()
{
    const std::string file = platform::ImageName("quel_usb_fwdl") + ".dll";
    gLibrary = LoadLibraryA(file.c_str());
    if (!gLibrary)
        return false;
    FwdlImports& i = gImports;
    if (Bind("ZELUFWDL_GetApiVersion", &i.GetApiVersion) && Bind("ZELUFWDL_EnableLogging", &i.EnableLogging) &&
        Bind("ZELUFWDL_EnumerateDevices", &i.EnumerateDevices) && Bind("ZELUFWDL_GetDeviceInfo", &i.GetDeviceInfo) &&
        Bind("ZELUFWDL_GetZldFileInfo", &i.GetZldFileInfo) && Bind("ZELUFWDL_OpenDevice", &i.OpenDevice) &&
        Bind("ZELUFWDL_StartDownload", &i.StartDownload) &&
        Bind("ZELUFWDL_GetDownloadStatus", &i.GetDownloadStatus) && Bind("ZELUFWDL_CloseDevice", &i.CloseDevice))
        return true;
    UnloadFwdl();
    return false;
}

void UnloadFwdl()
{
    if (gLibrary)
        FreeLibrary(gLibrary);
    gLibrary = nullptr;
    gImports = FwdlImports{};
}

const FwdlImports& Fwdl() { return gImports; }

}  // namespace fwupgrade
