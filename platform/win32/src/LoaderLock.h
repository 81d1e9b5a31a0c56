// The loader lock of each process: held while a library's entry point runs, taken by every thread
// of the process as it starts and as it ends. Recursive for its owner.
#pragma once

#include "windows.h"

namespace platform {
class MachineThread;
}

namespace platform::win32 {

void EnterLoaderLock();
void LeaveLoaderLock();
// Whether the calling thread holds its process's loader lock.
bool HoldsLoaderLock();

// Holds the loader lock for a scope.
class LoaderLockGuard {
public:
    LoaderLockGuard() { EnterLoaderLock(); }
    ~LoaderLockGuard() { LeaveLoaderLock(); }
    LoaderLockGuard(const LoaderLockGuard&) = delete;
    LoaderLockGuard& operator=(const LoaderLockGuard&) = delete;
};

// Thrown by FreeLibraryAndExitThread and caught where the thread's routine was called.
struct ThreadExit {
    DWORD code;
};

// The machine thread of a thread handle's object, or null when the object is no thread.
MachineThread* ThreadOfHandle(HANDLE handle);

}  // namespace platform::win32
