/*
 * Checks that the current thread runs at PASSIVE_LEVEL, converts between counted and standard
 * strings, and picks the table in which a handle is looked up.
 */
#include "platform/kernel/KernelCalls.h"

#include "platform/machine/Machine.h"

namespace platform {

bool RequirePassive(const std::string& call)
{
    MachineThread* t = Scheduler::Current();
    // Code running outside a scheduler thread has no level to check and passes.
    if (!t || t->irql == PASSIVE_LEVEL)
        return true;
    Machine::Current().GetVerifier().Report(Check::IrqlWrong, call + " above PASSIVE_LEVEL");
    return false;
}

std::u16string FromCounted(PCUNICODE_STRING s)
{
    return s && s->Buffer ? std::u16string(s->Buffer, s->Length / sizeof(WCHAR)) : std::u16string();
}

UNICODE_STRING Counted(const std::u16string& text)
{
    // The result borrows the buffer of text, so it must not outlive or survive a change of that
    // string. Lengths are in bytes: three characters give 6.
    UNICODE_STRING s;
    s.Buffer = const_cast<PWSTR>(text.c_str());
    s.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    s.MaximumLength = s.Length;
    return s;
}

HandleTable& HandleTableFor(HANDLE handle, KPROCESSOR_MODE mode)
{
    Machine& machine = Machine::Current();
    if (mode == KernelMode && HandleTable::IsKernelHandle(handle))
        return machine.SystemProcess().Handles();
    return machine.CurrentProcess().Handles();
}

}  // namespace platform
