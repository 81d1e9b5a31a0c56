// Threads of the calling process: machine threads with a handle on their thread object.
#include <cerrno>
#include <functional>
#include <string>

#include "LoaderLock.h"
#include "platform/machine/Machine.h"
#include "platform/win32/Win32Errors.h"
#include "wdm.h"
#include "wincrt.h"
#include "windows.h"

using platform::win32::FailWithError;

namespace {

// The pseudo handle that names the calling thread.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
// Priorities of the normal priority class: base 8, the extremes pinned to 1 and 15.
constexpr KPRIORITY kNormalBase = 8;
constexpr KPRIORITY kIdlePriority = 1;
constexpr KPRIORITY kTimeCriticalPriority = 15;

// A thread handle's object: the thread object of a machine thread (which the scheduler keeps).
struct ThreadRecord : platform::ObjectHeader {
    explicit ThreadRecord(platform::MachineThread* t) : ObjectHeader(platform::ObjectKind::Thread), thread(t)
    {
        body = t->Object();
    }
    platform::MachineThread* thread;
};

platform::MachineThread* ThreadOf(HANDLE hThread)
{
    if (hThread == kCurrentThread)
        return platform::Scheduler::Current();
    platform::Machine& machine = platform::Machine::Current();
    platform::HandleTable::Entry entry;
    if (!machine.CurrentProcess().Handles().Lookup(hThread, &entry))
        return nullptr;
    platform::MachineThread* thread = entry.object->kind == platform::ObjectKind::Thread
                                          ? static_cast<ThreadRecord*>(entry.object)->thread
                                          : nullptr;
    machine.Objects().Dereference(entry.object);
    return thread;
}

}  // namespace

namespace {

// A new machine thread of the calling process running `body`, and its handle. The thread takes
// the loader lock before its routine and again after it (the libraries' thread notifications),
// so it starts and ends only while no entry point runs.
HANDLE StartThread(std::function<void()> body, LPDWORD lpThreadId)
{
    platform::Machine& machine = platform::Machine::Current();
    platform::Process& process = machine.CurrentProcess();
    auto routine = [body = std::move(body)] {
        { platform::win32::LoaderLockGuard attach; }
        try {
            body();
        } catch (const platform::win32::ThreadExit&) {
            // FreeLibraryAndExitThread: the thread ends here.
        }
        platform::win32::LoaderLockGuard detach;
    };
    platform::MachineThread* thread =
        machine.GetScheduler().CreateThread(process.ImageName() + " thread", &process, false, std::move(routine));
    auto* record = new ThreadRecord(thread);
    machine.Objects().Register(record);
    if (lpThreadId)
        *lpThreadId = static_cast<DWORD>(thread->Id());
    SetLastError(ERROR_SUCCESS);
    return process.Handles().Insert(record, THREAD_ALL_ACCESS);
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (!lpStartAddress) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Threads run at once (after their creator waits); suspended creation is not served.
    if (dwCreationFlags & CREATE_SUSPENDED) {
        FailWithError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return StartThread([lpStartAddress, lpParameter] { lpStartAddress(lpParameter); }, lpThreadId);
}

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start_address)(void*), void* arglist, unsigned initflag,
                         unsigned* thrdaddr)
{
    if (!start_address || (initflag & CREATE_SUSPENDED)) {
        errno = EINVAL;
        return 0;
    }
    DWORD id = 0;
    HANDLE handle = StartThread([start_address, arglist] { start_address(arglist); }, &id);
    if (thrdaddr)
        *thrdaddr = id;
    return reinterpret_cast<uintptr_t>(handle);
}

namespace platform::win32 {

MachineThread* ThreadOfHandle(HANDLE handle) { return ThreadOf(handle); }

}  // namespace platform::win32

HANDLE GetCurrentThread() { return kCurrentThread; }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(platform::Scheduler::Current()->Id()); }

BOOL SetThreadPriority(HANDLE hThread, int nPriority)
{
    KPRIORITY priority;
    switch (nPriority) {
    case THREAD_PRIORITY_IDLE: priority = kIdlePriority; break;
    case THREAD_PRIORITY_TIME_CRITICAL: priority = kTimeCriticalPriority; break;
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST: priority = kNormalBase + nPriority; break;
    default: return FailWithError(ERROR_INVALID_PARAMETER);
    }
    platform::MachineThread* thread = ThreadOf(hThread);
    if (!thread)
        return FailWithError(ERROR_INVALID_HANDLE);
    thread->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE hThread)
{
    platform::MachineThread* thread = ThreadOf(hThread);
    if (!thread) {
        FailWithError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    if (thread->priority >= kTimeCriticalPriority)
        return THREAD_PRIORITY_TIME_CRITICAL;
    if (thread->priority <= kIdlePriority)
        return THREAD_PRIORITY_IDLE;
    return thread->priority - kNormalBase;
}
