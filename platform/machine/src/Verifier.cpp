/*
 * Collects violations of the machine's rules and, in Fatal mode, ends the process at the first
 * one. Report joins the source location with the current machine thread, its IRQL and its module,
 * then stores the entry. In other modes entries pile up until Clear, and Has and Violations let a
 * caller inspect them. One mutex guards both the list and the mode.
 */
#include "platform/machine/Verifier.h"

#include <cstdio>
#include <cstdlib>

#include "platform/machine/ModuleRegistry.h"
#include "platform/machine/Scheduler.h"

namespace platform {

// Without a default label, compilers can warn when a new check has no name here. The fallback
// covers values outside the enum.
const char* CheckName(Check check)
{
    switch (check) {
    case Check::WaitAtDispatch: return "WaitAtDispatch";
    case Check::MutexNotOwned: return "MutexNotOwned";
    case Check::MutexAbandoned: return "MutexAbandoned";
    case Check::SpinLockRecursion: return "SpinLockRecursion";
    case Check::SpinLockNotHeld: return "SpinLockNotHeld";
    case Check::IrqlWrong: return "IrqlWrong";
    case Check::IrpCompletedTwice: return "IrpCompletedTwice";
    case Check::IrpFreedInUse: return "IrpFreedInUse";
    case Check::PoolLeak: return "PoolLeak";
    case Check::PoolBadFree: return "PoolBadFree";
    case Check::PoolTagMismatch: return "PoolTagMismatch";
    case Check::LockedBufferFreed: return "LockedBufferFreed";
    case Check::DeviceObjectLeak: return "DeviceObjectLeak";
    case Check::ObjectReferenceLeak: return "ObjectReferenceLeak";
    case Check::HandleLeak: return "HandleLeak";
    case Check::TimerLeak: return "TimerLeak";
    case Check::ActiveTimerFreed: return "ActiveTimerFreed";
    case Check::PagedFreeAtDispatch: return "PagedFreeAtDispatch";
    case Check::CancelRoutineAtCompletion: return "CancelRoutineAtCompletion";
    case Check::DispatchReturnState: return "DispatchReturnState";
    case Check::DeferredReturnState: return "DeferredReturnState";
    case Check::ExtendedStateUnbalanced: return "ExtendedStateUnbalanced";
    case Check::ThreadLeak: return "ThreadLeak";
    case Check::Deadlock: return "Deadlock";
    case Check::UnhandledException: return "UnhandledException";
    case Check::BadHandle: return "BadHandle";
    case Check::Misuse: return "Misuse";
    }
    return "?";
}

void Verifier::SetMode(Mode mode)
{
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

Verifier::Mode Verifier::GetMode() const
{
    std::lock_guard lock(mutex_);
    return mode_;
}

void Verifier::Report(Check check, std::string what, std::source_location where)
{
    std::string place = std::string(where.file_name()) + ":" + std::to_string(where.line());
    // Outside a machine thread the place is just file and line.
    if (MachineThread* t = Scheduler::Current()) {
        place += " on thread '" + t->Name() + "' at IRQL " + std::to_string(t->irql);
        if (auto* module = static_cast<const Module*>(t->CurrentModule()))
            place += " in " + module->name;
    }
    // The mode is copied under the same lock that stores the entry, so printing and aborting
    // happen with the mutex released. The entry is stored first in either mode.
    Mode mode;
    {
        std::lock_guard lock(mutex_);
        violations_.push_back(Violation{check, what, place});
        mode = mode_;
    }
    if (mode == Mode::Fatal) {
        std::fprintf(stderr, "platform verifier: %s: %s\n  at %s\n", CheckName(check), what.c_str(),
                     place.c_str());
        // abort is not required to flush open streams, so the message is pushed out before it.
        std::fflush(stderr);
        std::abort();
    }
}

// Returns a copy, which stays valid while other threads go on reporting or clear the list.
std::vector<Violation> Verifier::Violations() const
{
    std::lock_guard lock(mutex_);
    return violations_;
}

// Looks only at what was recorded since the last Clear.
bool Verifier::Has(Check check) const
{
    std::lock_guard lock(mutex_);
    for (const Violation& v : violations_)
        if (v.check == check)
            return true;
    return false;
}

void Verifier::Clear()
{
    std::lock_guard lock(mutex_);
    violations_.clear();
}

}  // namespace platform
