// Libraries loaded by name into the calling process: the system's own (setupapi.dll) and the
// library images registered with the machine. A module handle names the image; each process
// counts its loads, and the last FreeLibrary unloads the module from the process.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "LoaderLock.h"
#include "SystemLibraries.h"
#include "Win32System.h"
#include "platform/machine/Machine.h"
#include "platform/machine/ModuleRegistry.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::win32::FailWithError;
using platform::win32::Win32System;

namespace {

const char kSystemFolder[] = "C:\\Windows\\System32\\";

std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 may have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The file name without folder and without ".dll".
std::string BaseName(const std::string& name)
{
    // Both slash kinds count as separators: "C:\Tools/Foo.DLL" gives "Foo". The case of the name
    // is kept, and a name that is just ".dll" is not shortened.
    const size_t slash = name.find_last_of("\\/");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.size() > 4 && Lower(base.substr(base.size() - 4)) == ".dll")
        base.resize(base.size() - 4);
    return base;
}

const platform::ModuleImage* FindImage(const std::string& base)
{
    // A system library wins over a registered image of the same name. Only this lookup gets the
    // lowered name; the registry gets it as written.
    if (const platform::ModuleImage* system = platform::win32::FindSystemLibrary(Lower(base)))
        return system;
    return platform::ModuleRegistry::Find(base);
}

// A module handle is the address of its image, so one image has the same handle in every process.
// The cast checks nothing: callers look the pointer up in the load counts before they rely on it.
const platform::ModuleImage* ImageOf(HMODULE module)
{
    return reinterpret_cast<const platform::ModuleImage*>(module);
}

// Called without the system's lock (the entry point may load libraries and call the system), and
// under the process's loader lock.
BOOL CallEntry(const platform::ModuleImage* image, HMODULE module, DWORD reason)
{
    // A library without an entry export counts as attached successfully, and the loader lock is
    // not taken for it.
    auto it = image->exports.find(DLL_ENTRY_EXPORT);
    if (it == image->exports.end())
        return TRUE;
    platform::win32::LoaderLockGuard loader;
    return reinterpret_cast<DLL_ENTRY>(it->second)(module, reason, nullptr);
}

}  // namespace

// Counts the load under the system's lock, then runs the entry point with that lock released. Only
// the first load in a process calls the entry; later ones just raise the count and return the same
// handle.
HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName || !*lpLibFileName) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string base = BaseName(lpLibFileName);
    const platform::ModuleImage* image = FindImage(base);
    if (!image || image->kind != platform::ModuleKind::Library) {
        FailWithError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    platform::Process& process = platform::Machine::Current().CurrentProcess();
    auto module = reinterpret_cast<HMODULE>(const_cast<platform::ModuleImage*>(image));
    Win32System& system = Win32System::Current();
    bool first = false;
    {
        std::lock_guard lock(system.mutex);
        // The index creates a missing count as 0, so the old value 0 marks the first load. The key
        // holds the process id, so each process attaches for itself.
        if (system.loadCounts[{process.Id(), image}]++ == 0) {
            first = true;
            // The path is recorded at the first load only. "foo" is stored as
            // C:\Windows\System32\foo.dll, while a name with a folder is stored just as the caller
            // wrote it.
            const bool hasFolder = std::strpbrk(lpLibFileName, "\\/") != nullptr;
            process.LibraryPaths()[module] = hasFolder ? std::string(lpLibFileName) : kSystemFolder + base + ".dll";
        }
    }
    // When the entry refuses, the count and path are taken back, so a later load starts as a first
    // one and calls the entry again.
    if (first && !CallEntry(image, module, DLL_PROCESS_ATTACH)) {
        std::lock_guard lock(system.mutex);
        system.loadCounts.erase({process.Id(), image});
        process.LibraryPaths().erase(module);
        FailWithError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return module;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    platform::Process& process = platform::Machine::Current().CurrentProcess();
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    const platform::ModuleImage* image = ImageOf(hModule);
    // The handle must be loaded in the calling process; a load in another process does not count.
    // Images present in every process need no count.
    if (!hModule ||
        (!system.loadCounts.contains({process.Id(), image}) && !platform::win32::IsLoadedInEveryProcess(image))) {
        FailWithError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Lookup by ordinal is not served.
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        FailWithError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    auto it = image->exports.find(lpProcName);
    // A hidden export fails just like a missing one, so the caller cannot tell them apart.
    if (it == image->exports.end() || system.hiddenExports.contains({Lower(image->name), lpProcName})) {
        FailWithError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<FARPROC>(it->second);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    platform::Process& process = platform::Machine::Current().CurrentProcess();
    Win32System& system = Win32System::Current();
    {
        std::lock_guard lock(system.mutex);
        auto it = system.loadCounts.find({process.Id(), ImageOf(hLibModule)});
        if (!hLibModule || it == system.loadCounts.end())
            return FailWithError(ERROR_MOD_NOT_FOUND);
        // Other loads remain, so only the count drops and the entry is not called.
        if (it->second > 1) {
            --it->second;
            return TRUE;
        }
    }
    // The last free: the library detaches while its path is still its own, then leaves.
    CallEntry(ImageOf(hLibModule), hLibModule, DLL_PROCESS_DETACH);
    // The lock was free during the detach call, so the count may have changed or gone. It is
    // looked up anew, and the module leaves only when it falls to 0.
    std::lock_guard lock(system.mutex);
    auto it = system.loadCounts.find({process.Id(), ImageOf(hLibModule)});
    if (it != system.loadCounts.end() && --it->second == 0) {
        system.loadCounts.erase(it);
        process.LibraryPaths().erase(hLibModule);
    }
    return TRUE;
}

BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule)
{
    if (!phModule)
        return FailWithError(ERROR_INVALID_PARAMETER);
    *phModule = nullptr;
    if (dwFlags != 0 || !lpModuleName || !*lpModuleName)
        return FailWithError(ERROR_INVALID_PARAMETER);
    // Only the base name matters: a folder in the request is not compared with the recorded path.
    const platform::ModuleImage* image = FindImage(BaseName(lpModuleName));
    platform::Process& process = platform::Machine::Current().CurrentProcess();
    Win32System& system = Win32System::Current();
    std::lock_guard lock(system.mutex);
    auto it = system.loadCounts.find({process.Id(), image});
    if (!image || it == system.loadCounts.end())
        return FailWithError(ERROR_MOD_NOT_FOUND);
    // The handle handed out counts as a load, so the caller owes one FreeLibrary for it.
    ++it->second;
    *phModule = reinterpret_cast<HMODULE>(const_cast<platform::ModuleImage*>(image));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode)
{
    // The library must be freed first, because the throw leaves this function for good. The result
    // of the free is ignored, and the thread ends either way.
    FreeLibrary(hLibModule);
    throw platform::win32::ThreadExit{dwExitCode};
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule)
{
    if (!hLibModule)
        return FailWithError(ERROR_INVALID_HANDLE);
    return TRUE;
}
