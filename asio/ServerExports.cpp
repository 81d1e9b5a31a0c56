// The library's exports as COM and an installer call them.
#include "ServerExports.h"

#include <cstdio>
#include <new>
#include <string>

#include "ClassFactory.h"
#include "Customisation.h"
#include "ServerRegistration.h"

using namespace quel_asio;

namespace {

// Room for the library's own path, terminator included.
constexpr DWORD kLibraryPathChars = 360;

std::string LibraryPath()
{
    char path[kLibraryPathChars] = {};
    // A truncated path comes back with a length equal to the buffer size, so 360 is refused while
    // 359 characters still fit with their terminator. Both callers take the empty string as
    // failure.
    const DWORD length = GetModuleFileNameA(gModuleInstance, path, kLibraryPathChars);
    return length == 0 || length >= kLibraryPathChars ? std::string() : std::string(path, length);
}

// Code 0: S_OK; any other: a message box with the code and -1.
HRESULT ReportRegistration(int32_t code, const char* failure)
{
    if (code == kRegistrationOk)
        return S_OK;
    char text[256];
    std::snprintf(text, sizeof(text), "%s (%d)", failure, static_cast<int>(code));
    // The call returns only once the box is dismissed, so a failed registration holds its caller
    // here until then.
    MessageBoxA(nullptr, text, Customisation().driverName.c_str(), MB_OK);
    return -1;
}

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    // Nowhere to put the factory: nothing is made.
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(riid == IID_IUnknown) && !(riid == IID_IClassFactory))
        return E_NOINTERFACE;
    const CFactoryTemplate* entry = FindFactoryTemplate(rclsid);
    if (!entry)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CClassFactory(entry);
    if (!factory)
        return E_OUTOFMEMORY;
    // This reference belongs to the caller, who gives it back with Release.
    factory->AddRef();
    *ppv = static_cast<IClassFactory*>(factory);
    return S_OK;
}

extern "C" HRESULT DllCanUnloadNow()
{
    // One server lock or one live object is enough to refuse; S_OK needs both counts at zero.
    return CClassFactory::ServerLocks() > 0 || CBaseObject::ObjectsActive() > 0 ? S_FALSE : S_OK;
}

extern "C" HRESULT DllRegisterServer()
{
    LoadCustomisation();
    const std::string path = LibraryPath();
    const CustomisationSettings& settings = Customisation();
    // Without a path the registry stays untouched and the box reads "Register server failed !
    // (-102)".
    const int32_t code = path.empty() ? kRegistrationNoLibraryPath
                                      : RegisterServer(settings.clsid, settings.driverName, settings.description, path);
    return ReportRegistration(code, "Register server failed !");
}

extern "C" HRESULT DllUnregisterServer()
{
    LoadCustomisation();
    const std::string path = LibraryPath();
    const CustomisationSettings& settings = Customisation();
    // UnregisterServer ignores the path, yet an unknown one still ends the call before any key is
    // deleted.
    const int32_t code = path.empty() ? kRegistrationNoLibraryPath
                                      : UnregisterServer(settings.clsid, settings.driverName, path);
    return ReportRegistration(code, "Unregister server failed !");
}

extern "C" BOOL DllMain(HMODULE hinstDLL, DWORD fdwReason, void*)
{
    if (fdwReason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(hinstDLL);
        // LibraryPath depends on this handle: with null, GetModuleFileNameA would return the path
        // of the process's executable, and registration would write that.
        gModuleInstance = hinstDLL;
        LoadCustomisation();
    }
    // Hooks get true on attach, after the settings are loaded, and false on detach; entries
    // without one are skipped.
    if (fdwReason == DLL_PROCESS_ATTACH || fdwReason == DLL_PROCESS_DETACH)
        for (size_t i = 0; i < FactoryTemplateCount(); ++i)
            if (FactoryTemplates()[i].initialise)
                FactoryTemplates()[i].initialise(fdwReason == DLL_PROCESS_ATTACH);
    return TRUE;
}
