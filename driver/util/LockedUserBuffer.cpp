/*
 * Gives the driver a system-space view of a user buffer by building an MDL, locking its pages and
 * mapping them. The members are set only when every step has succeeded, so a failed Lock leaves
 * the object empty.
 */
#include "util/LockedUserBuffer.h"

namespace quel_usb {

NTSTATUS LockedUserBuffer::Lock(PVOID userAddress, ULONG length, LOCK_OPERATION operation)
{
    Unlock();
    if (!userAddress || length == 0)
        return STATUS_INVALID_PARAMETER;
    PMDL mdl = IoAllocateMdl(userAddress, length, FALSE, FALSE, nullptr);
    if (!mdl)
        return STATUS_INSUFFICIENT_RESOURCES;
    try {
        // The address comes from user mode: probe it with a user-mode caller's checks.
        MmProbeAndLockPages(mdl, UserMode, operation);
    } catch (const NtException&) {
        // The pages were not locked when the probe raised, so only the MDL is released.
        IoFreeMdl(mdl);
        return STATUS_INVALID_USER_BUFFER;
    }
    PVOID address = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    if (!address) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    mMdl = mdl;
    mSystemAddress = address;
    return STATUS_SUCCESS;
}

void LockedUserBuffer::Unlock()
{
    if (!mMdl)
        return;
    // Pages must be unlocked while their MDL still exists.
    MmUnlockPages(mMdl);
    IoFreeMdl(mMdl);
    mMdl = nullptr;
    mSystemAddress = nullptr;
}

}  // namespace quel_usb
