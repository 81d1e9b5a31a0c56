// The library's process-wide state: the device set of the last enumeration, the one device object
// (the only device the process can have open) and the API lock that every export but the version
// query holds. Built at load before anything else runs, and gone in the reverse order at unload.
#pragma once

#include "DfuDevice.h"
#include "ZeluDeviceSet.h"
#include "windows.h"

namespace quel_fwdl {

struct Library {
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    ZeluDeviceSet deviceSet;
    DfuDevice device;
    CRITICAL_SECTION apiLock{};
};

// Set between the library's attach and its detach.
extern Library* gLibrary;

// The library's entry point, exported as "DllMain" (in its own namespace: the machine links every
// library into one program).
BOOL WINAPI DllMain(HMODULE hinstDLL, DWORD fdwReason, void* lpvReserved);

}  // namespace quel_fwdl
