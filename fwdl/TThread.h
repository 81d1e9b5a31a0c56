// The base of an object that runs one worker thread at a time: a manual-reset stop event made by
// each start, a running flag that is set before the thread exists and cleared by the thread as
// its very last action, and the thread handle, kept until the next start, a join or the object's
// end so that a join never waits on a handle the thread has closed. While it runs, the thread
// holds a load of the library of its own (when the library is loaded), given back as the thread
// ends: unloading the library never has to wait for it, and its code stays while it runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "windows.h"

namespace quel_fwdl {

class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // 0; 1 if a thread runs or cannot be created; the Win32 error of a stop event not made.
    virtual uint32_t StartThread();
    // Sets the stop event and waits for the thread to end.
    virtual uint32_t StopThreadAndWait();
    // Sets the stop event without waiting.
    void RequestStop();
    virtual bool IsRunning() const { return running_.load(); }

protected:
    virtual void ThreadRoutine() = 0;
    // After ThreadRoutine, on the thread: closes the stop event.
    virtual void OnThreadEnd();
    // The thread's last action: clears the running flag. An override that publishes a result
    // does so in the same step (under its own lock) and calls ClearRunning there.
    virtual void EndThread() { ClearRunning(); }
    void ClearRunning() { running_.store(false); }
    // On the thread: whether a stop was asked for (a zero wait), and a pause of `ms` that a stop
    // cuts short (true when stopped).
    bool StopRequested() const;
    bool PauseUnlessStopped(DWORD ms) const;
    // The stop event while the thread runs, else null: the thread's waits also wake on it.
    HANDLE StopEventHandle() const { return stopEvent_; }

private:
    static unsigned Run_ThreadRoutine(void* context);
    void CloseEndedThread();

    CRITICAL_SECTION lock_{};  // guards the handle and the stop event against a concurrent join
    HANDLE thread_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    HMODULE libraryLoad_ = nullptr;  // the thread's own load of the library, or null
    std::atomic<bool> running_{false};
};

}  // namespace quel_fwdl
