// A kernel event referenced from a user-mode handle.
#pragma once

#include "wdm.h"

namespace quel_usb {

class UserEvent {
public:
    UserEvent() : mEvent(nullptr) {}
    ~UserEvent() { Release(); }
    UserEvent(const UserEvent&) = delete;
    UserEvent& operator=(const UserEvent&) = delete;

    // Runs at PASSIVE_LEVEL in the process that owns the handle; any failure is STATUS_INVALID_HANDLE.
    NTSTATUS Reference(HANDLE userHandle);
    void Release();

    PKEVENT Event() const { return mEvent; }

private:
    PKEVENT mEvent;
};

}  // namespace quel_usb
