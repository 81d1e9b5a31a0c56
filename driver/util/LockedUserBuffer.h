// A range of user memory, probed and locked, and mapped into system space.
#pragma once

#include "wdm.h"

namespace quel_usb {

class LockedUserBuffer {
public:
    LockedUserBuffer() : mMdl(nullptr), mSystemAddress(nullptr) {}
    ~LockedUserBuffer() { Unlock(); }
    LockedUserBuffer(const LockedUserBuffer&) = delete;
    LockedUserBuffer& operator=(const LockedUserBuffer&) = delete;

    // Runs at PASSIVE_LEVEL in the process that owns the address.
    NTSTATUS Lock(PVOID userAddress, ULONG length, LOCK_OPERATION operation);
    void Unlock();

    PVOID SystemAddress() const { return mSystemAddress; }
    bool IsLocked() const { return mMdl != nullptr; }

private:
    PMDL mMdl;
    PVOID mSystemAddress;
};

}  // namespace quel_usb
