// The USB bus interface of the bus driver: queried with Plug and Play, version 1 else version 0.
#include "usb/UsbAudioDevice.h"
#include "zelusb/Status.h"

namespace quel_usb {

NTSTATUS UsbAudioDevice::QueryBusInterface(USHORT version)
{
    USHORT size;
    if (version == USB_BUSIF_USBDI_VERSION_1)
        size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    else if (version == USB_BUSIF_USBDI_VERSION_0)
        size = sizeof(USB_BUS_INTERFACE_USBDI_V0);
    else
        return STATUS_UNSUCCESSFUL;
    PIRP irp = IoAllocateIrp(mLowerDeviceObject->StackSize, FALSE);
    if (!irp)
        return ZEL_USB_STATUS_NO_MEMORY;
    RtlZeroMemory(&mBusInterfaceRecord, sizeof(mBusInterfaceRecord));
    // A request that a driver originates starts as not supported, as Plug and Play's own do.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = size;
    next->Parameters.QueryInterface.Version = version;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&mBusInterfaceRecord);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    NTSTATUS status = SendAndWait(irp, 0);
    IoFreeIrp(irp);
    return status;
}

NTSTATUS UsbAudioDevice::GetDirectCallInterfaces()
{
    // The record is filled again: a reference still held on it would be lost.
    ReleaseDirectCallInterfaces();
    NTSTATUS status = QueryBusInterface(USB_BUSIF_USBDI_VERSION_1);
    if (NT_SUCCESS(status)) {
        mBusInterface = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V0>(&mBusInterfaceRecord);
        mBusInterfaceV1 = &mBusInterfaceRecord;
        return status;
    }
    status = QueryBusInterface(USB_BUSIF_USBDI_VERSION_0);
    if (NT_SUCCESS(status))
        mBusInterface = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V0>(&mBusInterfaceRecord);
    return status;
}

void UsbAudioDevice::ReleaseDirectCallInterfaces()
{
    if (mBusInterface && mBusInterface->InterfaceDereference)
        mBusInterface->InterfaceDereference(mBusInterface->BusContext);
    mBusInterface = nullptr;
    mBusInterfaceV1 = nullptr;
}

ULONG UsbAudioDevice::QueryBusTime()
{
    ULONG frame = 0;
    if (mBusInterface && mBusInterface->QueryBusTime)
        mBusInterface->QueryBusTime(mBusInterface->BusContext, &frame);
    return frame;
}

}  // namespace quel_usb
