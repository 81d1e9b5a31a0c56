// Thread priorities as the kernel reports them.
#include "platform/machine/Scheduler.h"
#include "wdm.h"

PKTHREAD KeGetCurrentThread() { return reinterpret_cast<PKTHREAD>(platform::Scheduler::Current()); }

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread)
{
    return reinterpret_cast<platform::MachineThread*>(Thread)->priority;
}
