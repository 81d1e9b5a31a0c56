#include "Library.h"

#include <mutex>

#include "Logger.h"
#include "Module.h"
#include "SetupApiFunctions.h"

namespace quel_fwdl {

Library* gLibrary = nullptr;

namespace {
// The simulated machine runs every program in one host process, so two programs that load the
// library share its globals: the state is built at the first attachment and goes with the last.
// Windows serialises a process's entry-point calls under its loader lock; programs of the machine
// on other processors attach and detach at the same time, so the count and the build and free
// of the shared state take this lock.
std::mutex gAttachLock;
unsigned gProcessAttachments = 0;
}  // namespace

Library::Library() { InitializeCriticalSection(&apiLock); }

// The members go after the lock: the device object (which closes an open device), then the device
// set. No download runs by then: its thread holds a load of the library.
Library::~Library() { DeleteCriticalSection(&apiLock); }

BOOL WINAPI DllMain(HMODULE hinstDLL, DWORD fdwReason, void* lpvReserved)
{
    std::lock_guard attach(gAttachLock);
    switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
        if (gProcessAttachments++ > 0)
            return TRUE;
        // The objects take the module handle (the tracking window's class) as they are built.
        gModuleInstance = hinstDLL;
        gLibrary = new Library();
        gLogger.Initialise(hinstDLL);
        DisableThreadLibraryCalls(hinstDLL);
        gLogger.Log(LOG_API_IN, "DLL_PROCESS_ATTACH (%s load)\n", lpvReserved ? "static" : "dynamic");
        gLogger.Log(LOG_API_OUT, "DLL_PROCESS_ATTACH\n");
        return TRUE;
    case DLL_PROCESS_DETACH:
        if (gProcessAttachments == 0 || --gProcessAttachments > 0)
            return TRUE;
        gLogger.Log(LOG_API_IN, "DLL_PROCESS_DETACH\n");
        gLogger.Log(LOG_API_OUT, "DLL_PROCESS_DETACH\n");
        // A download holds a load of the library until its thread ends, so none runs here;
        // should one run all the same, it is told to stop and its objects are left to it: a wait
        // here for a thread would never end (the thread needs the loader lock to end).
        if (gLibrary->device.IsRunning()) {
            gLogger.Log(LOG_ERROR, "DLL_PROCESS_DETACH: the download thread still runs.\n");
            gLibrary->device.RequestStop();
        } else {
            delete gLibrary;
        }
        gLibrary = nullptr;
        gSetupApi.Unload();
        gLogger.Uninitialise();
        gModuleInstance = nullptr;
        return TRUE;
    default:
        gLogger.Log(LOG_WARNING, "unknown reason %u\n", fdwReason);
        return TRUE;
    }
}

}  // namespace quel_fwdl
