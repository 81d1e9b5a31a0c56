// Floating-point and extended processor state saves: the thread keeps its save areas outstanding
// until they are restored, innermost first, on the same thread at the same IRQL.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/ExtendedState.h"
#include "platform/kernel/Kernel.h"
#include "platform/machine/CurrentVerifier.h"
#include "platform/machine/Scheduler.h"

using platform::Check;
using platform::MachineThread;
using platform::Verify;

namespace {

MachineThread& SavingThread()
{
    MachineThread* t = platform::Scheduler::Current();
    if (!t) {
        std::fprintf(stderr, "platform: a kernel call outside any machine thread\n");
        std::abort();
    }
    return *t;
}

// Above DISPATCH_LEVEL the state cannot be saved (the save area may be paged in a context switch).
bool AtSaveIrql(const MachineThread& t, const char* call)
{
    if (t.irql <= DISPATCH_LEVEL)
        return true;
    Verify().Report(Check::IrqlWrong, std::string(call) + " at IRQL " + std::to_string(t.irql));
    return false;
}

// On success the area records its mask, thread and IRQL and goes on top of the thread's list,
// which Restore checks against. The thread keeps only the pointer, so the area must stay in place
// until it is restored. A failed save leaves the area and the list untouched.
NTSTATUS Save(ULONG64 mask, PXSTATE_SAVE save, const char* call)
{
    MachineThread& t = SavingThread();
    if (!AtSaveIrql(t, call))
        return STATUS_INVALID_PARAMETER;
    if (!save || mask == 0) {
        Verify().Report(Check::Misuse, std::string(call) + " without a save area or state");
        return STATUS_INVALID_PARAMETER;
    }
    if (platform::Kernel::Current().TakeFailure(platform::Kernel::Resource::ExtendedState))
        return STATUS_INSUFFICIENT_RESOURCES;
    save->Mask = mask;
    save->Thread = &t;
    save->Irql = t.irql;
    t.extendedSaves.push_back(save);
    return STATUS_SUCCESS;
}

void Restore(PXSTATE_SAVE save, const char* call)
{
    MachineThread& t = SavingThread();
    AtSaveIrql(t, call);
    // The tests run in this order because each relies on the one before, starting with null. After
    // saves A and B, restoring A first finds B at the back of the list, so it is reported and both
    // stay outstanding.
    std::string wrong;
    if (!save || !save->Thread)
        wrong = "without an outstanding save";
    else if (save->Thread != &t)
        wrong = "on another thread than saved it";
    else if (t.extendedSaves.empty() || t.extendedSaves.back() != save)
        wrong = "before a later save on the thread";
    else if (save->Irql != t.irql)
        wrong = "at IRQL " + std::to_string(t.irql) + " (saved at " + std::to_string(save->Irql) + ")";
    if (!wrong.empty()) {
        Verify().Report(Check::ExtendedStateUnbalanced, std::string(call) + " " + wrong);
        return;
    }
    t.extendedSaves.pop_back();
    // A null thread marks the area as no longer outstanding, so restoring it a second time is
    // reported.
    save->Thread = nullptr;
}

}  // namespace

NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave)
{
    return Save(Mask, XStateSave, "KeSaveExtendedProcessorState");
}

VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave)
{
    Restore(XStateSave, "KeRestoreExtendedProcessorState");
}

NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE FloatSave)
{
    // A null pointer is passed on as null, so that Save reports it instead of an address being
    // formed from it.
    return Save(XSTATE_MASK_LEGACY, FloatSave ? &FloatSave->State : nullptr, "KeSaveFloatingPointState");
}

NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE FloatSave)
{
    Restore(FloatSave ? &FloatSave->State : nullptr, "KeRestoreFloatingPointState");
    // The status does not reflect an unbalanced restore; that shows only in the verifier's report.
    return STATUS_SUCCESS;
}

namespace platform {

void VerifyExtendedStateSaved(ULONG64 mask, const char* user, std::source_location where)
{
    // Outstanding saves add up: masks 1 and 2 together cover a request for 3, while a request for
    // 4 is reported.
    ULONG64 saved = 0;
    for (const void* save : SavingThread().extendedSaves)
        saved |= static_cast<const XSTATE_SAVE*>(save)->Mask;
    if ((saved & mask) != mask)
        Verify().Report(Check::ExtendedStateUnbalanced,
                        std::string(user) + " uses processor state that the thread has not saved", where);
}

}  // namespace platform
