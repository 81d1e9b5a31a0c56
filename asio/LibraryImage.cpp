// The library as the machine loads it: its file name and its exports by name.
#include "ServerExports.h"
#include "platform/machine/ModuleRegistry.h"

namespace {

const platform::ImageRegistrar gLibraryImage{platform::ModuleImage{
    platform::ImageName("quel_usb_asio"),
    platform::ModuleKind::Library,
    nullptr,
    {
        {DLL_GET_CLASS_OBJECT_EXPORT, reinterpret_cast<void*>(&DllGetClassObject)},
        {"DllCanUnloadNow", reinterpret_cast<void*>(&DllCanUnloadNow)},
        {"DllRegisterServer", reinterpret_cast<void*>(&DllRegisterServer)},
        {"DllUnregisterServer", reinterpret_cast<void*>(&DllUnregisterServer)},
        {DLL_ENTRY_EXPORT, reinterpret_cast<void*>(&DllMain)},
    }}};

}  // namespace
