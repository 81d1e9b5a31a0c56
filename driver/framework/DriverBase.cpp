/*
 * Initialises the mutex as free and supplies default entry points that succeed or return without
 * doing anything.
 */
#include "framework/DriverBase.h"

namespace quel_usb {

DriverBase::DriverBase()
{
    mClassTag = kTagDriverBase;
    KeInitializeMutex(&mMutex, 0);
}

NTSTATUS DriverBase::OnDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

void DriverBase::OnUnload(PDRIVER_OBJECT) {}

NTSTATUS DriverBase::OnAddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT) { return STATUS_SUCCESS; }

}  // namespace quel_usb
