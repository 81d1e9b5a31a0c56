// The creation of in-process COM objects: a class id is looked up in HKEY_CLASSES_ROOT, its
// library loaded as any library is, and its class factory asked for the object.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "objbase.h"
#include "platform/machine/Scheduler.h"
#include "platform/win32/ComApartments.h"
#include "windows.h"

// Counts COM initialisations per machine thread and turns class ids into objects. CoInitializeEx
// and CoUninitialize keep the count in one map under one lock, and ComInitialisations reads it;
// CoCreateInstance does not consult it. CoCreateInstance formats the id with StringFromGUID2,
// reads the library path under that registry key, and goes through the library's exported entry
// point and class factory to the object. Each step that fails ends the call with its own HRESULT.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// "{" 8-4-4-4-12 "}" and the terminator.
constexpr int kGuidStringChars = 39;
// The longest library path read from the registry, terminator included.
constexpr DWORD kServerPathBytes = 1024;

struct Apartment {
    int count = 0;
    DWORD model = 0;
};

std::mutex& ApartmentsLock()
{
    static std::mutex lock;
    return lock;
}

// Keyed by machine thread id.
std::map<uint64_t, Apartment>& Apartments()
{
    static std::map<uint64_t, Apartment> apartments;
    return apartments;
}

// A caller that is no machine thread gets 0, so all such callers share one entry in the map.
uint64_t CurrentThreadId()
{
    platform::MachineThread* thread = platform::Scheduler::Current();
    return thread ? thread->Id() : 0;
}

}  // namespace

namespace platform::win32 {

int ComInitialisations(uint64_t threadId)
{
    std::lock_guard guard(ApartmentsLock());
    auto found = Apartments().find(threadId);
    return found == Apartments().end() ? 0 : found->second.count;
}

}  // namespace platform::win32

HRESULT CoInitializeEx(void*, DWORD dwCoInit)
{
    // Only the apartment-threaded bit is kept, so calls that differ in other flags count as the
    // same model.
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    std::lock_guard guard(ApartmentsLock());
    Apartment& apartment = Apartments()[CurrentThreadId()];
    // A refused change of model leaves the count alone, so it must not be paired with a
    // CoUninitialize. A count of 0 means the entry was just made by the look-up above, and either
    // model is accepted.
    if (apartment.count > 0 && apartment.model != model)
        return RPC_E_CHANGED_MODE;
    apartment.model = model;
    // The first call on a thread gives S_OK and leaves 1; a second gives S_FALSE and leaves 2, so
    // two CoUninitialize calls are then needed.
    return apartment.count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    std::lock_guard guard(ApartmentsLock());
    auto found = Apartments().find(CurrentThreadId());
    // The entry goes with the last count, which frees the thread to choose another model; a
    // surplus call does nothing.
    if (found != Apartments().end() && found->second.count > 0 && --found->second.count == 0)
        Apartments().erase(found);
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    // The braced form has 38 characters, so a buffer of 38 is refused with 0 and one of 39 just
    // fits. The returned 39 counts the terminator.
    if (!lpsz || cchMax < kGuidStringChars)
        return 0;
    char text[kGuidStringChars + 1];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(rguid.Data1), rguid.Data2, rguid.Data3, rguid.Data4[0], rguid.Data4[1],
                  rguid.Data4[2], rguid.Data4[3], rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    for (int i = 0; i < kGuidStringChars; ++i)
        lpsz[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    return kGuidStringChars;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;

    WCHAR wide[kGuidStringChars];
    StringFromGUID2(rclsid, wide, kGuidStringChars);
    std::string key = "CLSID\\";
    // Stops one short of the array, leaving the terminator out of the key.
    for (int i = 0; i + 1 < kGuidStringChars; ++i)
        key.push_back(static_cast<char>(wide[i]));
    key += "\\InprocServer32";

    HKEY server = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &server) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    char path[kServerPathBytes] = {};
    DWORD type = 0;
    // One byte is held back so that the terminator written at path[bytes] stays inside the array
    // even for a value of 1023 bytes.
    DWORD bytes = sizeof(path) - 1;
    const LSTATUS read = RegQueryValueExA(server, "", nullptr, &type, reinterpret_cast<BYTE*>(path), &bytes);
    RegCloseKey(server);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0)
        return REGDB_E_CLASSNOTREG;
    path[bytes] = '\0';

    HMODULE library = LoadLibraryA(path);
    if (!library)
        return HRESULT_FROM_WIN32(GetLastError());
    auto getClassObject = reinterpret_cast<DLL_GET_CLASS_OBJECT>(
        reinterpret_cast<void*>(GetProcAddress(library, DLL_GET_CLASS_OBJECT_EXPORT)));
    if (!getClassObject) {
        FreeLibrary(library);
        return CO_E_ERRORINDLL;
    }
    IClassFactory* factory = nullptr;
    HRESULT result = getClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    // A factory call that reports success but hands back no factory becomes E_FAIL, so success is
    // not passed on without an object.
    if (FAILED(result) || !factory) {
        FreeLibrary(library);
        return FAILED(result) ? result : E_FAIL;
    }
    result = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is needed only for this one creation. On success the library stays loaded, since
    // the object's code lives in it.
    factory->Release();
    return result;
}
