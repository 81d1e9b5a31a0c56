// The machine's driver verifier: rule breaks of kernel and user code fail loudly with what and where.
#pragma once

#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

namespace platform {

enum class Check {
    WaitAtDispatch,        // a blocking wait at DISPATCH_LEVEL or above
    MutexNotOwned,         // a mutex released by a thread that does not own it
    MutexAbandoned,        // a thread ended while owning a mutex
    SpinLockRecursion,     // a spin lock acquired again by its holder
    SpinLockNotHeld,       // a spin lock released that is not held by this thread
    IrqlWrong,             // a call at an IRQL it does not allow
    IrpCompletedTwice,     // IoCompleteRequest on an IRP that is already complete
    IrpFreedInUse,         // IoFreeIrp on an IRP that a driver still holds
    PoolLeak,              // a pool block still allocated when its driver unloads
    PoolBadFree,           // a free of a pointer that is not an allocated block
    PoolTagMismatch,       // ExFreePoolWithTag with another tag than the allocation's
    LockedBufferFreed,     // user memory freed while an MDL still locks it
    DeviceObjectLeak,      // a device object left when its driver unloads
    ObjectReferenceLeak,   // a referenced object left when its driver unloads
    HandleLeak,            // a kernel handle a driver opened still open when it unloads
    TimerLeak,             // a timer or DPC of an unloading driver still queued
    ActiveTimerFreed,      // pool freed while it holds an armed timer or a queued DPC
    PagedFreeAtDispatch,   // paged pool freed at DISPATCH_LEVEL or above
    CancelRoutineAtCompletion,  // an IRP completed with its cancel routine still set
    DispatchReturnState,   // a dispatch routine returned at a raised IRQL or holding a spin lock
    DeferredReturnState,   // a work item or DPC returned holding a lock or at another IRQL
    ExtendedStateUnbalanced,  // a floating-point/extended state restore without its save, out of order,
                              // on another thread or at another IRQL; vector state used unsaved
    ThreadLeak,            // a machine thread still running at shutdown
    Deadlock,              // no thread can run and nothing is due
    UnhandledException,    // a C++ exception escaped a machine thread
    BadHandle,             // a handle that is not open was closed or used
    Misuse,                // another misuse of a platform interface
};

const char* CheckName(Check check);

struct Violation {
    Check check;
    std::string what;
    std::string where;
};

class Verifier {
public:
    enum class Mode {
        Fatal,   // print and abort (the default: nothing goes unnoticed)
        Record,  // keep the violation for a test to read, and go on
    };

    void SetMode(Mode mode);
    Mode GetMode() const;

    void Report(Check check, std::string what,
                std::source_location where = std::source_location::current());

    std::vector<Violation> Violations() const;
    bool Has(Check check) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    Mode mode_ = Mode::Fatal;
    std::vector<Violation> violations_;
};

}  // namespace platform
