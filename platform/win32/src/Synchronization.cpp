// Events and waits: a user-mode event handle is a kernel event of the process's handle table.
#include <vector>

#include "LoaderLock.h"
#include "ntstatus.h"
#include "platform/kernel/Kernel.h"
#include "platform/machine/CurrentVerifier.h"
#include "platform/machine/Machine.h"
#include "platform/machine/Scheduler.h"
#include "platform/win32/Win32Errors.h"
#include "wdm.h"
#include "windows.h"

using platform::win32::FailWithError;
using platform::win32::FailWithStatus;

namespace {

// Implements the Win32 event and wait calls on kernel objects. Event calls create a handle in the
// current process's table, or resolve one to its kernel event for a single operation. Both wait
// calls end in WaitForMultipleObjects, which first refuses a wait that the loader lock would keep
// from ending. It then turns the handles into referenced objects, waits in the kernel, translates
// the NTSTATUS into a WAIT_ value and drops the references.
constexpr LONGLONG kTicksPerMillisecond = 10000;

HANDLE CreateEvent(BOOL manualReset, BOOL initialState, bool named)
{
    // Named events (shared between processes) are not served by this machine.
    if (named) {
        FailWithError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    platform::Machine& machine = platform::Machine::Current();
    // Callers may test for ERROR_ALREADY_EXISTS after a successful creation, so an older error
    // must not linger.
    SetLastError(ERROR_SUCCESS);
    // A manual-reset event stays signaled and lets all waiters through until it is reset; an
    // auto-reset one releases a single waiter and clears itself.
    return machine.GetKernel().CreateEventHandle(machine.CurrentProcess(),
                                                 manualReset ? NotificationEvent : SynchronizationEvent,
                                                 initialState != FALSE, EVENT_ALL_ACCESS);
}

template <class F>
BOOL WithEvent(HANDLE hEvent, F operation)
{
    PVOID object = nullptr;
    // Checks the handle's type and its right to modify the event. The reference keeps the event
    // alive during the operation, even if another thread closes the handle meanwhile.
    NTSTATUS status =
        ObReferenceObjectByHandle(hEvent, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return FailWithStatus(status);
    operation(static_cast<PKEVENT>(object));
    ObDereferenceObject(object);
    return TRUE;
}

bool IsWaitable(platform::ObjectKind kind)
{
    using platform::ObjectKind;
    return kind == ObjectKind::Event || kind == ObjectKind::Mutant || kind == ObjectKind::Semaphore ||
           kind == ObjectKind::Timer || kind == ObjectKind::Thread;
}

// A wait without limit in an entry point (the loader lock held) for threads of the process that
// have not ended: each must take the loader lock to end, so on Windows the wait never returns.
// The thread that would end it for a wait of any object, or the first that blocks a wait of all.
platform::MachineThread* LoaderLockDeadlock(DWORD nCount, const HANDLE* handles, BOOL waitAll, DWORD ms)
{
    // A wait with a time limit ends by itself, so it is let through.
    if (ms != INFINITE || !platform::win32::HoldsLoaderLock())
        return nullptr;
    platform::Process* process = &platform::Machine::Current().CurrentProcess();
    platform::MachineThread* blocking = nullptr;
    for (DWORD i = 0; i < nCount; ++i) {
        platform::MachineThread* thread = platform::win32::ThreadOfHandle(handles[i]);
        // The calling thread, ended threads and threads of other processes do not count as
        // blocked; nor does a handle that is no thread's.
        const bool blocked = thread && thread != platform::Scheduler::Current() && !thread->HasExited() &&
                             thread->GetProcess() == process;
        // One blocked thread is enough to stall a wait for all, while a wait for any stalls only
        // if every handle is blocked. With thread T and an event, a wait for all returns T, but a
        // wait for any returns null, since the event may still be set.
        if (blocked && waitAll)
            return thread;
        if (!blocked && !waitAll)
            return nullptr;
        if (blocked && !blocking)
            blocking = thread;
    }
    return blocking;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName)
{
    return CreateEvent(bManualReset, bInitialState, lpName != nullptr);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    return CreateEvent(bManualReset, bInitialState, lpName != nullptr);
}

BOOL SetEvent(HANDLE hEvent)
{
    return WithEvent(hEvent, [](PKEVENT event) { KeSetEvent(event, IO_NO_INCREMENT, FALSE); });
}

BOOL ResetEvent(HANDLE hEvent)
{
    return WithEvent(hEvent, [](PKEVENT event) { KeClearEvent(event); });
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Tested before any object is referenced, so this return has nothing to release.
    if (platform::MachineThread* thread = LoaderLockDeadlock(nCount, lpHandles, bWaitAll, dwMilliseconds)) {
        platform::Verify().Report(platform::Check::Deadlock,
                                  "a wait in DllMain for thread '" + thread->Name() +
                                      "', which must take the loader lock to end");
        FailWithError(ERROR_POSSIBLE_DEADLOCK);
        return WAIT_FAILED;
    }
    platform::Machine& machine = platform::Machine::Current();
    platform::HandleTable& handles = machine.CurrentProcess().Handles();
    std::vector<platform::ObjectHeader*> held;
    std::vector<PVOID> objects;
    bool valid = true;
    for (DWORD i = 0; i < nCount && valid; ++i) {
        platform::HandleTable::Entry entry;
        valid = handles.Lookup(lpHandles[i], &entry);
        if (!valid)
            break;
        // Entered before the kind is checked, so an object that cannot be waited on is also
        // dereferenced at the end.
        held.push_back(entry.object);
        objects.push_back(entry.object->body);
        valid = IsWaitable(entry.object->kind);
    }
    DWORD result = WAIT_FAILED;
    if (!valid) {
        FailWithError(ERROR_INVALID_HANDLE);
    } else {
        LARGE_INTEGER timeout;
        // Negative means relative to now, in units of 100 ns: 250 ms becomes -2,500,000. The cast
        // comes before the minus because a DWORD would wrap around. 0 only tests the objects, and
        // INFINITE passes no timeout at all.
        timeout.QuadPart = -static_cast<LONGLONG>(dwMilliseconds) * kTicksPerMillisecond;
        NTSTATUS status = KeWaitForMultipleObjects(nCount, objects.data(), bWaitAll ? WaitAll : WaitAny, UserRequest,
                                                   UserMode, FALSE, dwMilliseconds == INFINITE ? nullptr : &timeout,
                                                   nullptr);
        // The kernel status carries the index of the object that ended the wait: STATUS_WAIT_0 + 2
        // becomes WAIT_OBJECT_0 + 2. The abandoned range, for a mutex whose owner ended without
        // releasing it, keeps its index in the same way.
        if (status == STATUS_TIMEOUT)
            result = WAIT_TIMEOUT;
        else if (status >= STATUS_WAIT_0 && status < STATUS_WAIT_0 + static_cast<NTSTATUS>(nCount))
            result = WAIT_OBJECT_0 + static_cast<DWORD>(status - STATUS_WAIT_0);
        else if (status >= STATUS_ABANDONED_WAIT_0 && status < STATUS_ABANDONED_WAIT_0 + static_cast<NTSTATUS>(nCount))
            result = WAIT_ABANDONED_0 + static_cast<DWORD>(status - STATUS_ABANDONED_WAIT_0);
        else
            FailWithStatus(status);
    }
    // Runs on success and failure alike; after an invalid handle it releases just the objects
    // looked up so far.
    for (platform::ObjectHeader* object : held)
        machine.Objects().Dereference(object);
    return result;
}
