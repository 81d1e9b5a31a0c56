/*
 * Completes IRPs and detaches and deletes the device object. A second DeleteDeviceObject finds a
 * null pointer and does nothing.
 */
#include "framework/DeviceBase.h"

namespace quel_usb {

NTSTATUS DeviceBase::DispatchDefault(PIRP irp) { return CompleteIrp(irp, STATUS_NOT_SUPPORTED, 0); }

NTSTATUS DeviceBase::CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returned from the parameter, since the IRP may already be freed once completed.
    return status;
}

// Leaves IoStatus.Information as the IRP carries it.
NTSTATUS DeviceBase::CompleteIrp(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void DeviceBase::DeleteDeviceObject()
{
    if (!mDeviceObject)
        return;
    mDeviceObject->DeviceExtension = nullptr;
    IoDeleteDevice(mDeviceObject);
    mDeviceObject = nullptr;
}

}  // namespace quel_usb
