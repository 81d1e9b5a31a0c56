/*
 * Runs the real driver entry, then swaps in an add-device routine that builds the test function
 * device, so the Plug and Play bases run against scripted answers. Callbacks append to the shared
 * gEvents and then return a status from gSettings, so a test must set gSettings before it triggers
 * the operation. A start may also create one child, which logs only its destruction.
 */
#include "PnpTestDriver.h"

#include "core/AddDevice.h"
#include "kschild/KsChildDevice.h"
#include "platform/machine/ModuleRegistry.h"

namespace quel_usb {
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
}

namespace pnptest {

std::vector<std::string> EventNames()
{
    std::vector<std::string> names;
    for (const Event& e : gEvents)
        names.push_back(e.what);
    return names;
}

TestChildDevice::~TestChildDevice()
{
    // Only the IRQL is measured here; the zero state, not started and unspecified power are fixed
    // fillers.
    gEvents.push_back(Event{"child destroyed", 0, false, KeGetCurrentIrql(), 0, PowerDeviceUnspecified});
}

NTSTATUS TestChildDevice::OnQueryInterface(const GUID* type, USHORT size, USHORT version, PINTERFACE iface)
{
    // The version must be exactly 1, while a size above sizeof(INTERFACE) is accepted and cut down
    // to it in the reply.
    if (!(*type == kTestChildInterface) || version != 1 || size < sizeof(INTERFACE) || !iface)
        return STATUS_NOT_SUPPORTED;
    iface->Size = sizeof(INTERFACE);
    iface->Version = 1;
    iface->Context = this;
    return STATUS_SUCCESS;
}

TestFunctionDevice::~TestFunctionDevice() { Log("destroyed"); }

void TestFunctionDevice::Log(const char* what, ULONG value)
{
    // Outside a test's SetUp and TearDown gPort is null, so the port power is then logged as
    // unspecified.
    gEvents.push_back(Event{what, mPnpState, IsStarted(), KeGetCurrentIrql(), value,
                            gPort ? gPort->PowerState() : PowerDeviceUnspecified});
}

NTSTATUS TestFunctionDevice::OnAttached()
{
    Log("OnAttached");
    // Registration comes before the scripted status, so a failing attachStatus exercises cleanup
    // with the interface already registered.
    NTSTATUS status = IoRegisterDeviceInterface(mPhysicalDeviceObject, &kTestInterfaceClass, nullptr,
                                                &mFirstInterfaceName);
    if (!NT_SUCCESS(status))
        return status;
    return gSettings.attachStatus;
}

NTSTATUS TestFunctionDevice::StartDevice()
{
    Log("StartDevice");
    // A scripted failure returns before any child exists or any interface is enabled.
    if (!NT_SUCCESS(gSettings.startStatus))
        return gSettings.startStatus;
    if (gSettings.createChildOnStart) {
        const CHAR* enumerator = gSettings.childEnumerator.c_str();
        const CHAR* id = gSettings.childId.c_str();
        const CHAR* description = gSettings.childDescription.c_str();
        NTSTATUS status = gSettings.childIsKsChild
                              ? CreateChild<quel_usb::KsChildDevice>(enumerator, id, description)
                              : CreateChild<TestChildDevice>(enumerator, id, description);
        if (!NT_SUCCESS(status))
            return status;
    }
    // Reached only once the requested child exists, so a failed creation leaves the interfaces
    // unenabled.
    return EnableInterfaces();
}

NTSTATUS TestFunctionDevice::QueryStopDevice()
{
    Log("QueryStopDevice");
    return gSettings.queryStopStatus;
}

NTSTATUS TestFunctionDevice::QueryRemoveDevice()
{
    Log("QueryRemoveDevice");
    return gSettings.queryRemoveStatus;
}

bool TestFunctionDevice::CanPowerDown(DEVICE_POWER_STATE state)
{
    Log("CanPowerDown", state);
    return gSettings.canPowerDown;
}

namespace {

// The add-device routine of the driver, with the test device in place of the USB audio device.
NTSTATUS TestAddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject)
{
    return quel_usb::AddFunctionDevice<TestFunctionDevice>(driverObject, physicalDeviceObject);
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    NTSTATUS status = quel_usb::DriverEntry(driverObject, registryPath);
    // Assigned after the real entry has succeeded, so this routine is the one that stays in place.
    if (NT_SUCCESS(status))
        driverObject->DriverExtension->AddDevice = &TestAddDevice;
    return status;
}

}  // namespace

PLATFORM_KERNEL_DRIVER_IMAGE("quel_usb_pnptest", TestDriverEntry);

}  // namespace pnptest
