// The add-device steps for a function-device class: under the driver's mutex, the singleton's
// own add-device, then the device object created and attached (and deleted again on failure).
#pragma once

#include "core/UsbAudioDriver.h"

namespace quel_usb {

template <class Device>
NTSTATUS AddFunctionDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject)
{
    MutexGuard guard(gUsbAudioDriver->Mutex());
    NTSTATUS status = gUsbAudioDriver->OnAddDevice(driverObject, physicalDeviceObject);
    if (!NT_SUCCESS(status))
        return status;
    auto* device = new Device();
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = device->CreateAndAttach(driverObject, physicalDeviceObject);
    if (!NT_SUCCESS(status))
        delete device;
    return status;
}

}  // namespace quel_usb
