// Memory descriptor lists: user ranges probed, locked and mapped into system space. The machine
// has one address space, so the system address of a locked range is the range itself; what the
// stand-in keeps is the rule that only a range the process owns can be locked.
#include "platform/kernel/Kernel.h"
#include "platform/machine/Machine.h"

using platform::Kernel;
using platform::Machine;

namespace {
// Must stay a power of two, because the address masks below are built from it.
constexpr ULONG_PTR kPageSize = 4096;
constexpr ULONG kMaxMdlLength = 0x7FFFFFFF;

// Undoes the cast made when a user range was locked; null means there is no process range to
// unlock.
platform::Process* ProcessOf(PMDL mdl) { return reinterpret_cast<platform::Process*>(mdl->Process); }
}  // namespace

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN, BOOLEAN, PIRP Irp)
{
    Kernel& kernel = Kernel::Current();
    // The length is tested first, so a refused length never reaches the failure check.
    if (Length == 0 || Length > kMaxMdlLength || kernel.TakeFailure(Kernel::Resource::Mdl))
        return nullptr;
    auto* mdl = new MDL{};
    ULONG_PTR address = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    mdl->Size = sizeof(MDL);
    // The address is split into a page start and an offset within the page: 0x12345 gives StartVa
    // 0x12000 and ByteOffset 0x345, which add up to the address again.
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~(kPageSize - 1));
    mdl->ByteOffset = static_cast<ULONG>(address & (kPageSize - 1));
    mdl->ByteCount = Length;
    if (Irp)
        Irp->MdlAddress = mdl;
    kernel.TrackAllocation(mdl, "MDL", std::source_location::current());
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl)
{
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED)
        Machine::Current().GetVerifier().Report(platform::Check::Misuse, "IoFreeMdl on an MDL with locked pages");
    // The record goes while the pointer is still allocated, so a new block at the same address
    // cannot be mistaken for this one.
    Kernel::Current().UntrackAllocation(Mdl);
    delete Mdl;
}

VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation)
{
    PMDL mdl = MemoryDescriptorList;
    Machine& machine = Machine::Current();
    platform::Process& process = machine.CurrentProcess();
    PVOID address = MmGetMdlVirtualAddress(mdl);
    // A user range is probed before anything is locked or flagged, so a raised status leaves the
    // MDL as it was. IoReadAccess means the device reads the memory; any other operation asks
    // Contains for the stricter check. A kernel-mode lock just sets the flag and records no
    // process.
    if (AccessMode == UserMode) {
        if (process.IsSystem() || !process.Memory().Contains(address, mdl->ByteCount, Operation != IoReadAccess))
            ExRaiseStatus(STATUS_ACCESS_VIOLATION);
        process.Memory().Lock(address, mdl->ByteCount);
        mdl->Process = reinterpret_cast<PEPROCESS>(&process);
    }
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

VOID MmUnlockPages(PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse, "MmUnlockPages on an MDL that is not locked");
        return;
    }
    // Unlocks in the process recorded at lock time, since the caller may by now run in the context
    // of another one.
    if (platform::Process* process = ProcessOf(mdl))
        process->Memory().Unlock(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    // The mapping ends with the lock. If its flag stayed set, MmGetSystemAddressForMdlSafe would
    // take the shortcut and return the cleared address.
    mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
    mdl->MappedSystemVa = nullptr;
    mdl->Process = nullptr;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG,
                                   ULONG)
{
    PMDL mdl = MemoryDescriptorList;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse, "mapping of an MDL that is not locked");
        return nullptr;
    }
    if (Kernel::Current().TakeFailure(Kernel::Resource::Mapping))
        return nullptr;
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority)
{
    // An address that is already set is returned again, so repeated calls neither map twice nor
    // meet the mapping failure check. Otherwise the result can be null.
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return Mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE, Priority);
}

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList)
{
    // Pool memory needs no lock here: the flag alone lets MmGetSystemAddressForMdlSafe return this
    // address, while MDL_PAGES_LOCKED stays untouched.
    MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}
