// The machine's scheduler: machine threads are real threads, and at most one per processor runs
// at a time, without preemption. A thread gives its processor up only when it waits, yields or
// ends; then the next ready thread takes it. When no thread runs and none is ready, the clock moves
// to the next due timer or wait deadline (virtual mode) or sleeps until it (real mode). With one
// processor (the default) everything is deterministic in virtual mode; with several, threads run
// at once on their host threads, so races show, while the clock still moves only when every
// thread waits. A wait that can never end is reported as a deadlock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "ketypes.h"
#include "ntstatus.h"
#include "platform/machine/Clock.h"

namespace platform {

class Process;
class Scheduler;
class Verifier;
class MachineThread;

// One object of a thread's wait, linked into the object's wait list.
struct WaitBlock {
    LIST_ENTRY Link;
    MachineThread* Thread;
    DISPATCHER_HEADER* Object;
    ULONG Key;
};

class MachineThread {
public:
    const std::string& Name() const { return name_; }
    uint64_t Id() const { return id_; }
    Process* GetProcess() const { return process_; }
    void SetProcess(Process* process) { process_ = process; }
    bool IsDaemon() const { return daemon_; }
    bool HasExited() const;
    // The processor this thread runs on (0 to count - 1), or -1 while it has none.
    int Processor() const { return processor_.load(std::memory_order_relaxed); }
    // Mutexes this thread owns (read by the thread itself).
    size_t OwnedMutexCount() const { return ownedMutants_.size(); }

    // The thread object: signalled when the thread has ended.
    DISPATCHER_HEADER* Object() { return &object_; }

    // Per-thread kernel state.
    KIRQL irql = PASSIVE_LEVEL;
    std::vector<void*> modules;  // driver images whose code this thread runs, innermost last
    int spinLocksHeld = 0;
    // Floating-point / extended state save areas not yet restored, innermost last.
    std::vector<const void*> extendedSaves;
    // The thread's kernel priority (8: normal). Reported to code that asks; one processor
    // without preemption needs no priorities to schedule.
    KPRIORITY priority = 8;
    void* userData = nullptr;  // for the layer that created the thread (e.g. win32 thread record)

    void* CurrentModule() const { return modules.empty() ? nullptr : modules.back(); }

private:
    friend class Scheduler;
    enum class State { Ready, Running, Blocked, IdleWait, Exited };

    std::string name_;
    uint64_t id_ = 0;
    Process* process_ = nullptr;
    bool daemon_ = false;
    bool urgent_ = false;  // the DPC thread runs before every other ready thread
    std::atomic<State> state_{State::Ready};
    std::atomic<int> processor_{-1};
    bool baton_ = false;
    std::condition_variable cv_;
    DISPATCHER_HEADER object_{};

    // Current wait.
    std::vector<WaitBlock> waitBlocks_;
    WAIT_TYPE waitType_ = WaitAny;
    Time deadline_ = kNever;
    NTSTATUS waitResult_ = STATUS_SUCCESS;
    const char* waitWhat_ = "";

    std::vector<KMUTANT*> ownedMutants_;
    std::function<void()> body_;
    std::thread os_;
};

class Scheduler {
public:
    // processors: how many machine threads may run at once (at least 1).
    Scheduler(Clock& clock, Verifier& verifier, unsigned processors = 1);
    ~Scheduler();

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    Clock& GetClock() { return clock_; }
    unsigned ProcessorCount() const { return processors_; }

    // The calling OS thread becomes a machine thread that holds the processor.
    MachineThread* Adopt(std::string name, Process* process);
    void Unadopt();

    // A new machine thread, ready to run after the current one waits.
    MachineThread* CreateThread(std::string name, Process* process, bool daemon,
                                std::function<void()> body, bool urgent = false);

    static MachineThread* Current();

    // Waits (objects may be empty: then only the deadline ends the wait). deadline is absolute.
    NTSTATUS Wait(DISPATCHER_HEADER* const* objects, ULONG count, WAIT_TYPE type, Time deadline,
                  const char* what = "wait",
                  std::source_location where = std::source_location::current());
    void Sleep(Time duration);
    void Yield();
    // Returns once nothing else can run without the clock moving.
    void RunUntilIdle();
    // Runs the machine until `until` (machine time); the caller waits meanwhile.
    void RunUntil(Time until);

    // Dispatcher object operations (each takes the scheduler lock).
    LONG SetEvent(DISPATCHER_HEADER* object);
    LONG ResetEvent(DISPATCHER_HEADER* object);
    LONG ReleaseMutant(KMUTANT* mutant, std::source_location where = std::source_location::current());
    NTSTATUS ReleaseSemaphore(KSEMAPHORE* semaphore, LONG count, LONG* previous);
    LONG ReadState(DISPATCHER_HEADER* object);

    // For code that already holds the lock (timer expiry, DPC queueing).
    std::mutex& Mutex() { return mutex_; }
    void SetEventLocked(DISPATCHER_HEADER* object);
    void InsertTimerLocked(PLATFORM_TIMER_NODE* node, Time due);
    bool RemoveTimerLocked(PLATFORM_TIMER_NODE* node);
    // True when a queued timer node lies in [begin, end).
    bool TimerQueuedInLocked(const void* begin, const void* end) const;
    void RemoveFirstTimerInLocked(const void* begin, const void* end);
    // The processor whose DPC queue takes a timer's DPC (the clock expires timers on no processor).
    unsigned NextExpiryProcessorLocked();

    // Every thread the scheduler knows, for reports.
    std::string DescribeThreads();
    size_t LiveThreadCount();

private:
    void SwitchAway(std::unique_lock<std::mutex>& lock, MachineThread* self);
    void ReleaseProcessorLocked(MachineThread* self);
    void GrantLocked(MachineThread* thread);
    // Gives free processors to ready threads; with none running or ready, moves the clock.
    void DispatchLocked(std::unique_lock<std::mutex>& lock);
    void FillProcessorsLocked();
    void ExpireDueLocked(Time now);
    Time NextDeadlineLocked() const;
    void MakeReadyLocked(MachineThread* thread);
    void WakeWaitersLocked(DISPATCHER_HEADER* object);
    bool TrySatisfyLocked(MachineThread* thread);
    bool IsSignalledFor(DISPATCHER_HEADER* object, MachineThread* thread) const;
    void ConsumeLocked(DISPATCHER_HEADER* object, MachineThread* thread);
    void UnlinkWaitLocked(MachineThread* thread);
    void ExitLocked(std::unique_lock<std::mutex>& lock, MachineThread* self);
    std::string DescribeThreadsLocked();
    void ReportDeadlockLocked();

    Clock& clock_;
    Verifier& verifier_;
    std::mutex mutex_;
    std::condition_variable idleCv_;
    const unsigned processors_;
    std::vector<MachineThread*> cpus_;  // the thread on each processor, or null
    unsigned runningCount_ = 0;
    unsigned nextExpiryProcessor_ = 0;
    bool dispatching_ = false;
    std::deque<MachineThread*> ready_;
    std::vector<MachineThread*> idleWaiters_;
    std::vector<std::unique_ptr<MachineThread>> threads_;
    LIST_ENTRY timers_;  // PLATFORM_TIMER_NODEs sorted by Due, then Sequence
    uint64_t nextThreadId_ = 1;
    uint64_t nextTimerSequence_ = 1;
};

}  // namespace platform
