#include "SetupApiFunctions.h"

namespace quel_fwdl {

SetupApiFunctions gSetupApi;

namespace {
template <class F>
bool Find(HMODULE module, const char* name, F* function)
{
    // Through a plain pointer: the entry point's real type is F, not FARPROC's.
    *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *function != nullptr;
}
}  // namespace

bool SetupApiFunctions::Load()
{
    if (module)
        return true;
    HMODULE library = LoadLibraryA("setupapi.dll");
    if (!library)
        return false;
    // Each is looked up whatever the others gave, so one missing entry leaves all of them empty.
    bool found = Find(library, "SetupDiGetClassDevsA", &GetClassDevs);
    found = Find(library, "SetupDiDestroyDeviceInfoList", &DestroyDeviceInfoList) && found;
    found = Find(library, "SetupDiEnumDeviceInterfaces", &EnumDeviceInterfaces) && found;
    found = Find(library, "SetupDiGetDeviceInterfaceDetailA", &GetDeviceInterfaceDetail) && found;
    found = Find(library, "SetupDiEnumDeviceInfo", &EnumDeviceInfo) && found;
    if (!found) {
        FreeLibrary(library);
        *this = SetupApiFunctions{};
        return false;
    }
    module = library;
    return true;
}

void SetupApiFunctions::Unload()
{
    if (module)
        FreeLibrary(module);
    *this = SetupApiFunctions{};
}

}  // namespace quel_fwdl
