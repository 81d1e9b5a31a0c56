// The worker base of the ASIO driver object: one thread at a time, started and joined here, whose
// body and hooks the derived object gives.
#pragma once

#include <atomic>
#include <cstdint>

#include "windows.h"

namespace quel_asio {

class AsioThreadBase {
public:
    AsioThreadBase();
    virtual ~AsioThreadBase();
    AsioThreadBase(const AsioThreadBase&) = delete;
    AsioThreadBase& operator=(const AsioThreadBase&) = delete;

    // Starts the worker and returns once its body reported that it runs (true), or once the
    // thread could not be made or ended without reporting so (false).
    bool StartWorker();
    // Asks the worker to stop and waits for its end. Called on the worker itself (from a host
    // callback that it makes) it only asks: the worker ends when the callback returns, and the
    // next start, stop or the destructor joins it.
    void StopWorker();

protected:
    virtual void OnStopRequest() = 0;
    virtual void WorkerMain() = 0;
    virtual void OnWorkerEnd() {}

    bool StopRequested() const { return stopFlag_.load(std::memory_order_acquire) != 0; }
    HANDLE StopEvent() const { return stopEvent_; }
    // The body reports that streaming runs.
    void ReportStarted() { SetEvent(startedEvent_); }
    bool OnWorkerThread() const;

private:
    static unsigned ThreadEntry(void* argument);
    void Join();

    std::atomic<HANDLE> thread_{nullptr};
    std::atomic<uint32_t> threadId_{0};
    std::atomic<uint8_t> stopFlag_{0};
    HANDLE stopEvent_ = nullptr;     // manual reset
    HANDLE startedEvent_ = nullptr;  // manual reset
};

}  // namespace quel_asio
