// One simulated Windows machine: clock, scheduler, verifier, kernel and processes.
// The thread that creates it becomes the machine's first thread (a system thread), so a test
// can call kernel functions directly and step the clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/machine/Clock.h"
#include "platform/machine/Process.h"
#include "platform/machine/Scheduler.h"
#include "platform/machine/Verifier.h"

namespace platform {

class Machine {
public:
    // processors: how many machine threads run at once; 0 takes DefaultProcessorCount().
    explicit Machine(Clock::Mode mode = Clock::Mode::Virtual, unsigned processors = 0);
    ~Machine();

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // 1, or what the environment variable QUEL_PROCESSORS asks for (so one test program runs on
    // machines of several sizes).
    static unsigned DefaultProcessorCount();

    static Machine& Current();
    static bool Exists();

    Clock& GetClock() { return clock_; }
    unsigned ProcessorCount() const { return scheduler_->ProcessorCount(); }
    Verifier& GetVerifier() { return verifier_; }
    Scheduler& GetScheduler() { return *scheduler_; }
    ObjectManager& Objects() { return *objects_; }
    Kernel& GetKernel() { return *kernel_; }

    Process& SystemProcess() { return *processes_.front(); }
    Process& CreateProcess(std::string imageName);
    Process* FindProcess(uint32_t id);
    // The process of the calling machine thread.
    Process& CurrentProcess();

    Time Now() const { return clock_.Now(); }
    // The calling thread waits while the machine runs for `duration` of machine time.
    void RunFor(Time duration);
    // The calling thread waits until nothing else can run without the clock moving.
    void RunUntilIdle();

    // Runs `body` on a new machine thread of `process` and waits until it has ended.
    void RunInProcess(Process& process, const std::string& threadName, std::function<void()> body);

    // The host folder that is this machine's drive C:, made on first use and removed with the
    // machine.
    const std::string& DriveRoot();

private:
    Clock clock_;
    Verifier verifier_;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<ObjectManager> objects_;
    std::vector<std::unique_ptr<Process>> processes_;
    std::unique_ptr<Kernel> kernel_;
    uint32_t nextProcessId_ = 4;
    std::string driveRoot_;
};

}  // namespace platform
