/*
 * Builds and tears down the one machine a host process may have at a time, and finds it again
 * through a global pointer. The constructor makes the scheduler, objects and System process,
 * adopts the calling thread, then starts the kernel; the destructor shuts the kernel down first
 * and takes the rest apart after it. Running the clock or a body in a process is handed to the
 * scheduler, which makes the caller wait.
 */
#include "platform/machine/Machine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {
Machine* currentMachine = nullptr;
}

unsigned Machine::DefaultProcessorCount()
{
    constexpr unsigned kMaxProcessors = 64;
    const char* text = std::getenv("QUEL_PROCESSORS");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    unsigned long count = std::strtoul(text, &end, 10);
    // Trailing text such as "4x" leaves end short of the terminator; "-1" wraps to a huge value
    // and fails the upper bound.
    if (*end != '\0' || count < 1 || count > kMaxProcessors) {
        std::fprintf(stderr, "platform: QUEL_PROCESSORS must be 1 to %u, not '%s'\n", kMaxProcessors, text);
        std::abort();
    }
    return static_cast<unsigned>(count);
}

Machine::Machine(Clock::Mode mode, unsigned processors) : clock_(mode)
{
    if (currentMachine) {
        std::fprintf(stderr, "platform: only one machine can run at a time\n");
        std::abort();
    }
    currentMachine = this;
    scheduler_ = std::make_unique<Scheduler>(clock_, verifier_, processors ? processors : DefaultProcessorCount());
    objects_ = std::make_unique<ObjectManager>();
    // The System process gets id 4 and must stay first, as SystemProcess() returns the front;
    // later ones get 8, 12 and so on.
    processes_.push_back(std::make_unique<Process>(nextProcessId_, "System", *objects_, verifier_, true));
    nextProcessId_ += 4;
    scheduler_->Adopt("main", processes_.front().get());
    kernel_ = std::make_unique<Kernel>(*this);
}

Machine::~Machine()
{
    kernel_->Shutdown();
    // Handles close, newest process first, while the kernel object and scheduler still exist.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it)
        (*it)->Handles().CloseAll();
    kernel_.reset();
    scheduler_->Unadopt();
    scheduler_.reset();
    // Processes were given a reference to the object manager, so they go before it.
    processes_.clear();
    objects_.reset();
    if (!driveRoot_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(driveRoot_, ignored);
    }
    currentMachine = nullptr;
}

const std::string& Machine::DriveRoot()
{
    if (driveRoot_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quel-machine-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the real path.
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "platform: cannot make the folder of drive C:\n");
            std::abort();
        }
        driveRoot_ = pattern;
    }
    return driveRoot_;
}

Machine& Machine::Current()
{
    if (!currentMachine) {
        std::fprintf(stderr, "platform: no machine is running\n");
        std::abort();
    }
    return *currentMachine;
}

bool Machine::Exists() { return currentMachine != nullptr; }

Process& Machine::CreateProcess(std::string imageName)
{
    processes_.push_back(std::make_unique<Process>(nextProcessId_, std::move(imageName), *objects_, verifier_, false));
    nextProcessId_ += 4;
    return *processes_.back();
}

Process* Machine::FindProcess(uint32_t id)
{
    for (auto& p : processes_)
        if (p->Id() == id)
            return p.get();
    return nullptr;
}

Process& Machine::CurrentProcess()
{
    MachineThread* t = Scheduler::Current();
    // A caller that is no machine thread, or has no process, counts as System.
    return t && t->GetProcess() ? *t->GetProcess() : SystemProcess();
}

// The scheduler takes an absolute time: Milliseconds(5) at 20'000 runs until 70'000.
void Machine::RunFor(Time duration) { scheduler_->RunUntil(clock_.Now() + duration); }

void Machine::RunUntilIdle() { scheduler_->RunUntilIdle(); }

void Machine::RunInProcess(Process& process, const std::string& threadName, std::function<void()> body)
{
    MachineThread* t = scheduler_->CreateThread(threadName, &process, false, std::move(body));
    DISPATCHER_HEADER* object = t->Object();
    scheduler_->Wait(&object, 1, WaitAny, kNever, "thread end");
}

}  // namespace platform
