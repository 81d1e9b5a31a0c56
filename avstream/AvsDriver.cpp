// The driver's entry and unload, and the device descriptor it gives the class driver.
#include "AvsDriver.h"

#include "AvsDevice.h"
#include "AvsPinFormatList.h"
#include "ks.h"
#include "platform/machine/ModuleRegistry.h"

namespace quel_avs {

AvsDriverState gAvsDriver;

namespace {

// {00000000-0000-0010-8000-00AA00389B71}: audio subtypes carry their wave format tag in Data1.
constexpr GUID kAudioSubtypeBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr ULONG kAc3FormatTag = 0x0092;

constexpr UCHAR kEndpointsWdmMajor = 6;
constexpr UCHAR kEndpointsWdmMinor = 0;

// Every filter factory is created at run time, one per sound device.
const KSDEVICE_DESCRIPTOR kDeviceDescriptor = {&AvsDevice::kDispatch, 0, nullptr, KSDEVICE_DESCRIPTOR_VERSION};

VOID Unload(PDRIVER_OBJECT driverObject)
{
    delete gAvsDriver.pinFormats;
    gAvsDriver.pinFormats = nullptr;
    if (gAvsDriver.classUnload)
        gAvsDriver.classUnload(driverObject);
}

}  // namespace

bool HasAudioEndpoints() { return IoIsWdmVersionAvailable(kEndpointsWdmMajor, kEndpointsWdmMinor) != FALSE; }

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    gAvsDriver = AvsDriverState{};
    gAvsDriver.ac3Subtype = kAudioSubtypeBase;
    gAvsDriver.ac3Subtype.Data1 = kAc3FormatTag;

    gAvsDriver.pinFormats = new AvsPinFormatList();
    if (!gAvsDriver.pinFormats)
        return STATUS_INSUFFICIENT_RESOURCES;

    NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &kDeviceDescriptor);
    if (!NT_SUCCESS(status)) {
        // The system calls no unload routine after a failed entry: nothing may stay behind.
        delete gAvsDriver.pinFormats;
        gAvsDriver.pinFormats = nullptr;
        return status;
    }
    gAvsDriver.classUnload = driverObject->DriverUnload;
    driverObject->DriverUnload = &Unload;
    return status;
}

PLATFORM_KERNEL_DRIVER_IMAGE("quel_usb_avs", DriverEntry);

}  // namespace quel_avs
