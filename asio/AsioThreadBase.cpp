/*
 * Runs one worker thread at a time and controls it with two manual-reset events and an atomic
 * flag. StartWorker clears them, makes the thread and waits until the body reports or the thread
 * ends. StopWorker raises the flag and the stop event, calls the derived hook and joins. A
 * thread-local pointer recognises a stop made on the worker itself, where joining would wait
 * forever.
 */
#include "AsioThreadBase.h"

#include "wincrt.h"

namespace quel_asio {

namespace {

// The object whose worker body runs on this thread.
thread_local const AsioThreadBase* tWorkerOf = nullptr;

}  // namespace

AsioThreadBase::AsioThreadBase()
{
    stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    startedEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

AsioThreadBase::~AsioThreadBase()
{
    Join();
    if (stopEvent_)
        CloseHandle(stopEvent_);
    if (startedEvent_)
        CloseHandle(startedEvent_);
}

unsigned AsioThreadBase::ThreadEntry(void* argument)
{
    auto* self = static_cast<AsioThreadBase*>(argument);
    tWorkerOf = self;
    self->WorkerMain();
    self->OnWorkerEnd();
    tWorkerOf = nullptr;
    return 0;
}

bool AsioThreadBase::OnWorkerThread() const { return tWorkerOf == this; }

void AsioThreadBase::Join()
{
    // The exchange hands the handle to one caller, so overlapping joins cannot close it twice.
    HANDLE thread = thread_.exchange(nullptr);
    if (!thread)
        return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    threadId_ = 0;
}

bool AsioThreadBase::StartWorker()
{
    // A worker that stopped itself from a callback is still unjoined; it must be reaped before the
    // stop flag is cleared.
    if (thread_.load() && StopRequested())
        Join();
    if (thread_.load())
        return false;
    if (!stopEvent_ || !startedEvent_)
        return false;

    stopFlag_.store(0, std::memory_order_release);
    ResetEvent(stopEvent_);
    ResetEvent(startedEvent_);

    unsigned id = 0;
    auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadEntry, this, 0, &id));
    if (!thread)
        return false;
    threadId_ = id;
    thread_ = thread;

    // If both are signalled the lower index wins, so a worker that reported and then ended at once
    // still counts as started.
    const HANDLE waits[] = {startedEvent_, thread};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
        return true;
    Join();
    return false;
}

void AsioThreadBase::StopWorker()
{
    if (!thread_.load())
        return;
    stopFlag_.store(1, std::memory_order_release);
    SetEvent(stopEvent_);
    OnStopRequest();
    // The worker cannot wait for its own end: it leaves its loop when the host's callback returns.
    if (OnWorkerThread())
        return;
    Join();
}

}  // namespace quel_asio
