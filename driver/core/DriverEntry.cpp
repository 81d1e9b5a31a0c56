// The routines the system calls: the entry, the unload routine and one dispatch routine per
// handled major function, each forwarding to the object that serves the device object.
#include "core/AddDevice.h"
#include "core/UsbAudioDriver.h"
#include "framework/DeviceBase.h"
#include "framework/Guards.h"
#include "platform/machine/ModuleRegistry.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

namespace {

// Connects the system's driver callbacks to the driver's objects. DriverEntry creates the
// singleton and fills the dispatch table; each dispatch routine then passes its request to the
// DeviceBase found in the device extension, so the control device and function devices share one
// table. That extension must hold a DeviceBase pointer, because the cast from void* adjusts and
// checks nothing. Unload ends the singleton's life.
DeviceBase* ServingObject(PDEVICE_OBJECT device) { return static_cast<DeviceBase*>(device->DeviceExtension); }

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) { return ServingObject(device)->DispatchPnp(irp); }
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) { return ServingObject(device)->DispatchPower(irp); }
NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) { return ServingObject(device)->DispatchCreate(irp); }
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) { return ServingObject(device)->DispatchCleanup(irp); }
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) { return ServingObject(device)->DispatchClose(irp); }
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    return ServingObject(device)->DispatchDeviceControl(irp);
}
NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    return ServingObject(device)->DispatchInternalDeviceControl(irp);
}
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp)
{
    return ServingObject(device)->DispatchSystemControl(irp);
}

// Relies on gUsbAudioDriver being set, since AddFunctionDevice takes the singleton's mutex without
// testing the pointer.
NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject)
{
    return AddFunctionDevice<UsbAudioDevice>(driverObject, physicalDeviceObject);
}

void Unload(PDRIVER_OBJECT driverObject)
{
    if (!gUsbAudioDriver)
        return;
    // OnUnload runs while the global still points to a live object, so code it reaches can use it;
    // the delete and the reset follow.
    gUsbAudioDriver->OnUnload(driverObject);
    delete gUsbAudioDriver;
    gUsbAudioDriver = nullptr;
}

}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    auto* driver = new UsbAudioDriver();
    if (!driver)
        return STATUS_UNSUCCESSFUL;
    // Published before OnDriverEntry runs and before the system can call AddDevice, as both may
    // lead to code that reads the global.
    gUsbAudioDriver = driver;
    driver->SetDriverObject(driverObject);

    // Major functions not set here keep the system's default handler, which fails the request as
    // invalid.
    driverObject->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driverObject->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    driverObject->MajorFunction[IRP_MJ_CREATE] = &DispatchCreate;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = &DispatchCleanup;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = &DispatchClose;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    driverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &DispatchInternalDeviceControl;
    driverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = &DispatchSystemControl;
    driverObject->DriverExtension->AddDevice = &AddDevice;
    driverObject->DriverUnload = &Unload;

    NTSTATUS status = driver->OnDriverEntry(driverObject, registryPath);
    if (!NT_SUCCESS(status)) {
        // The system does not call the unload routine after a failed entry: nothing may stay behind.
        delete driver;
        gUsbAudioDriver = nullptr;
    }
    // A failure status goes back unchanged, and the system then discards the driver.
    return status;
}

PLATFORM_KERNEL_DRIVER_IMAGE("quel_usb", DriverEntry);

}  // namespace quel_usb
