#include "TThread.h"

#include <cerrno>

#include "CriticalSectionGuard.h"
#include "Logger.h"
#include "Module.h"
#include "ResultCodes.h"
#include "wincrt.h"
#include "winprocess.h"

namespace quel_fwdl {

namespace {

// One more load of the library the thread's code lies in, when it is loaded in the process (an
// object of a program that links the code itself takes none).
HMODULE TakeLibraryLoad()
{
    char path[MAX_PATH];
    if (!gModuleInstance)
        return nullptr;
    const DWORD length = GetModuleFileNameA(gModuleInstance, path, sizeof(path));
    if (length == 0 || length >= sizeof(path))
        return nullptr;
    HMODULE module = nullptr;
    return GetModuleHandleExA(0, path, &module) ? module : nullptr;
}

}  // namespace

TThread::TThread() { InitializeCriticalSection(&lock_); }

TThread::~TThread()
{
    // A derived object stops its thread before its own members go; this is the last guard.
    if (IsRunning())
        StopThreadAndWait();
    CloseEndedThread();
    DeleteCriticalSection(&lock_);
}

void TThread::CloseEndedThread()
{
    CriticalSectionGuard guard(&lock_);
    if (thread_ && !IsRunning()) {
        CloseHandle(thread_);
        thread_ = nullptr;
    }
}

uint32_t TThread::StartThread()
{
    gLogger.Log(LOG_INFO, "StartThread: starting new thread ...\n");
    if (IsRunning()) {
        gLogger.Log(LOG_ERROR, "StartThread: thread is already running\n");
        return ZELUFWDL_INTERNAL_ERROR;
    }
    CloseEndedThread();
    CriticalSectionGuard guard(&lock_);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stop) {
        const uint32_t error = GetLastError();
        gLogger.Log(LOG_ERROR, "StartThread: create stop event failed with error = 0x%08X.\n", error);
        return error;
    }
    stopEvent_ = stop;
    libraryLoad_ = TakeLibraryLoad();
    // Running before the thread exists, so its own clearing always comes after.
    running_.store(true);
    unsigned id = 0;
    const uintptr_t thread = _beginthreadex(nullptr, 0, &TThread::Run_ThreadRoutine, this, 0, &id);
    if (!thread) {
        const int error = errno;
        running_.store(false);
        CloseHandle(stopEvent_);
        stopEvent_ = nullptr;
        if (libraryLoad_)
            FreeLibrary(libraryLoad_);
        libraryLoad_ = nullptr;
        gLogger.Log(LOG_ERROR, "StartThread: _beginthreadex failed with errno = 0x%08X.\n", error);
        return ZELUFWDL_INTERNAL_ERROR;
    }
    thread_ = reinterpret_cast<HANDLE>(thread);
    gLogger.Log(LOG_INFO, "StartThread: thread with thread ID 0x%X started.\n", id);
    return 0;
}

uint32_t TThread::StopThreadAndWait()
{
    gLogger.Log(LOG_INFO, "StopThreadAndWait: stopping thread...\n");
    HANDLE thread;
    {
        CriticalSectionGuard guard(&lock_);
        if (!thread_) {
            gLogger.Log(LOG_ERROR, "StopThreadAndWait: no running thread to stop.\n");
            return ZELUFWDL_INTERNAL_ERROR;
        }
        if (stopEvent_)
            SetEvent(stopEvent_);
        thread = thread_;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseEndedThread();
    gLogger.Log(LOG_INFO, "StopThreadAndWait: thread stopped.\n");
    return 0;
}

void TThread::RequestStop()
{
    CriticalSectionGuard guard(&lock_);
    if (stopEvent_)
        SetEvent(stopEvent_);
}

bool TThread::StopRequested() const { return stopEvent_ && WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0; }

bool TThread::PauseUnlessStopped(DWORD ms) const
{
    if (!stopEvent_) {
        Sleep(ms);
        return false;
    }
    return WaitForSingleObject(stopEvent_, ms) == WAIT_OBJECT_0;
}

void TThread::OnThreadEnd()
{
    CriticalSectionGuard guard(&lock_);
    if (stopEvent_ && !CloseHandle(stopEvent_))
        gLogger.Log(LOG_ERROR, "Run_ThreadRoutine: Closing stop event handle failed with 0x%08X.\n", GetLastError());
    stopEvent_ = nullptr;
}

unsigned TThread::Run_ThreadRoutine(void* context)
{
    auto* self = static_cast<TThread*>(context);
    self->ThreadRoutine();
    self->OnThreadEnd();
    HMODULE load = self->libraryLoad_;
    self->libraryLoad_ = nullptr;
    // Nothing of the object is touched after this.
    self->EndThread();
    // The last free of the library may come from here: its code must not run after it.
    if (load)
        FreeLibraryAndExitThread(load, 0);
    return 0;
}

}  // namespace quel_fwdl
