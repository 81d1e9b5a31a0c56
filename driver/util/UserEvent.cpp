/*
 * Holds a counted reference to a user's event, so the event object outlives the closing of the
 * user's handle.
 */
#include "util/UserEvent.h"

namespace quel_usb {

NTSTATUS UserEvent::Reference(HANDLE userHandle)
{
    // The old reference is dropped first, so a failed call leaves no event.
    Release();
    PVOID object = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(userHandle, EVENT_ALL_ACCESS, *ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return STATUS_INVALID_HANDLE;
    mEvent = static_cast<PKEVENT>(object);
    return STATUS_SUCCESS;
}

void UserEvent::Release()
{
    if (mEvent)
        ObDereferenceObject(mEvent);
    mEvent = nullptr;
}

}  // namespace quel_usb
