// The library as the machine loads it: its file name (with _x64 in the 64-bit build) and its
// exports by name.
#include "Library.h"
#include "ZeluFwdl.h"
#include "platform/machine/ModuleRegistry.h"

namespace {

#define ZELUFWDL_EXPORT(name) {#name, reinterpret_cast<void*>(&name)}

const platform::ImageRegistrar gLibraryImage{platform::ModuleImage{
    platform::ImageName("quel_usb_fwdl"),
    platform::ModuleKind::Library,
    nullptr,
    {
        ZELUFWDL_EXPORT(ZELUFWDL_GetApiVersion),
        ZELUFWDL_EXPORT(ZELUFWDL_EnableLogging),
        ZELUFWDL_EXPORT(ZELUFWDL_GetZldFileInfo),
        ZELUFWDL_EXPORT(ZELUFWDL_EnumerateDevices),
        ZELUFWDL_EXPORT(ZELUFWDL_GetDeviceInfo),
        ZELUFWDL_EXPORT(ZELUFWDL_OpenDevice),
        ZELUFWDL_EXPORT(ZELUFWDL_StartDownload),
        ZELUFWDL_EXPORT(ZELUFWDL_SetTimeout),
        ZELUFWDL_EXPORT(ZELUFWDL_GetDownloadStatus),
        ZELUFWDL_EXPORT(ZELUFWDL_SetSerialNumber),
        ZELUFWDL_EXPORT(ZELUFWDL_GetSerialNumber),
        ZELUFWDL_EXPORT(ZELUFWDL_CloseDevice),
        {DLL_ENTRY_EXPORT, reinterpret_cast<void*>(&quel_fwdl::DllMain)},
    }}};

}  // namespace
