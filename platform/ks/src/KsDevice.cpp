// The class driver's device side: KsInitializeDriver, the add-device routine that creates the KS
// device, and the Plug and Play and power dispatch that call the minidriver's device dispatch in
// the order ks.h states.
#include <map>
#include <mutex>

#include "KsObjects.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/PnpManager.h"
#include "platform/ks/KsClassDriver.h"
#include "platform/machine/CurrentVerifier.h"
#include "platform/machine/Machine.h"

namespace platform::ks {

namespace {

// The minidrivers the class driver serves, with the device descriptor each gave.
std::mutex gDriversMutex;
// The descriptor is borrowed: the minidriver must keep it valid until it unloads. Having an entry
// here is also what marks a driver's device objects as KS devices, see HeaderOf.
std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*> gDrivers;


PKSDEVICE DeviceOfHeader(KSDEVICE_HEADER header) { return &header->block.device; }

// Gives a table of null entries when the minidriver has none, so callers test only the entry they
// want to call.
const KSDEVICE_DISPATCH& DispatchOf(PKSDEVICE device)
{
    static const KSDEVICE_DISPATCH none{};
    return device->Descriptor && device->Descriptor->Dispatch ? *device->Descriptor->Dispatch : none;
}

// The entries of a device dispatch this class driver does not call.
void CheckSupportedDispatch(const KSDEVICE_DISPATCH& d)
{
    struct Entry {
        bool set;
        const char* name;
    } unsupported[] = {
        {d.PostStart != nullptr, "PostStart"},
        {d.QueryStop != nullptr, "QueryStop"},
        {d.CancelStop != nullptr, "CancelStop"},
        {d.QueryRemove != nullptr, "QueryRemove"},
        {d.CancelRemove != nullptr, "CancelRemove"},
        {d.QueryCapabilities != nullptr, "QueryCapabilities"},
        {d.SurpriseRemoval != nullptr, "SurpriseRemoval"},
        {d.QueryPower != nullptr, "QueryPower"},
        {d.QueryInterface != nullptr, "QueryInterface"},
    };
    // Every unsupported entry is reported by name, and initialization still goes on.
    for (const Entry& e : unsupported)
        if (e.set)
            Verify().Report(Check::Misuse,
                            std::string("KsInitializeDriver: the class driver does not call the device dispatch's ") +
                                e.name);
}

// Returning this status stops the completion here. The request then belongs to ForwardAndWait
// again, which can read its status and complete it later.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request down and waits for it; it is the caller's again afterwards.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The location is copied, not skipped, because the completion routine needs a next location of
    // its own to be stored in.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, &SignalCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(lower, irp);
    // With any other status the completion routine has already run. After pending, the final
    // result is in the request, not in the returned value. The wait also keeps the event, which
    // lives on this stack, valid until it is signaled.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

// The lower driver reuses this driver's stack location. The request may be completed before this
// returns, so callers set its status first and do not touch it afterwards.
NTSTATUS PassDown(PKSDEVICE device, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->NextDeviceObject, irp);
}

void SetAllFactoryInterfaces(KSDEVICE_HEADER header, bool enable)
{
    for (FactoryRecord* factory : header->factories)
        SetFactoryInterfaces(*factory, enable);
}

// Frees what AddDevice built: factories, the device's object bag, the attachment, the device
// object and the header.
void DestroyDevice(KSDEVICE_HEADER header)
{
    PKSDEVICE device = DeviceOfHeader(header);
    // DestroyFactory takes the factory off this list, which is what ends the loop. The newest goes
    // first.
    while (!header->factories.empty())
        DestroyFactory(header->factories.back());
    header->bag.FreeAll();
    // Null when AddDevice failed to attach.
    if (device->NextDeviceObject)
        IoDetachDevice(device->NextDeviceObject);
    IoDeleteDevice(header->functionalDevice);
    Kernel::Current().UntrackAllocation(header);
    // Last, since the device, its bag and the device object pointer used above are all parts of
    // the header.
    delete header;
}

// Start is handled after the lower drivers, stop and removal before them: the minidriver may touch
// its hardware only while the drivers below have it running.
NTSTATUS DispatchPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    KSDEVICE_HEADER header = HeaderOf(fdo);
    PKSDEVICE device = DeviceOfHeader(header);
    const KSDEVICE_DISPATCH& dispatch = DispatchOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = ForwardAndWait(device->NextDeviceObject, irp);
        // Runs only when the lower drivers have started the device. The minidriver gets null for
        // both resource lists.
        if (NT_SUCCESS(status) && dispatch.Start)
            status = dispatch.Start(device, irp, nullptr, nullptr);
        if (NT_SUCCESS(status)) {
            // Factories created in Add or Start registered their interfaces while Started was
            // still FALSE, so they are enabled here. Those created later are enabled by
            // KsCreateFilterFactory.
            device->Started = TRUE;
            SetAllFactoryInterfaces(header, true);
        }
        return CompleteAsIs(irp, status);
    }
    case IRP_MN_STOP_DEVICE:
        // Started pairs each Stop with a successful start: a stop followed by a removal calls the
        // minidriver's Stop once.
        if (device->Started) {
            if (dispatch.Stop)
                dispatch.Stop(device, irp);
            device->Started = FALSE;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    // Agreed to without asking the minidriver.
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        // Clients can no longer find the device, but its objects stay until the remove request
        // arrives.
        SetAllFactoryInterfaces(header, false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // A removal can come without a stop before it, so Stop is made up for here and precedes
        // Remove.
        if (device->Started) {
            if (dispatch.Stop)
                dispatch.Stop(device, irp);
            device->Started = FALSE;
        }
        if (dispatch.Remove)
            dispatch.Remove(device, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        PDEVICE_OBJECT lower = device->NextDeviceObject;
        IoSkipCurrentIrpStackLocation(irp);
        // The request goes down while the device is still attached. DestroyDevice then frees the
        // header, after which only the local status may be used.
        NTSTATUS status = IoCallDriver(lower, irp);
        DestroyDevice(header);
        return status;
    }
    // The status stays as it arrived, so the lower drivers decide on requests not handled here.
    default: return PassDown(device, irp);
    }
}

// Every system state but working, sleep and shutdown alike, puts the device in D3.
DEVICE_POWER_STATE DeviceStateFor(SYSTEM_POWER_STATE state)
{
    return state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
}

// Handles two kinds of set request. A device state goes to the minidriver and is recorded; a
// system state is recorded, passed down, and then answered with a device power request of its own.
NTSTATUS DispatchPower(PDEVICE_OBJECT fdo, PIRP irp)
{
    PKSDEVICE device = DeviceOfHeader(HeaderOf(fdo));
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    bool setPower = stack->MinorFunction == IRP_MN_SET_POWER;
    bool systemState = stack->Parameters.Power.Type == SystemPowerState;
    POWER_STATE state = stack->Parameters.Power.State;
    if (setPower && !systemState) {
        // Kept from before the change, because the minidriver is told both the new and the old
        // state.
        DEVICE_POWER_STATE from = device->DevicePowerState;
        if (DispatchOf(device).SetPower)
            DispatchOf(device).SetPower(device, irp, state.DeviceState, from);
        device->DevicePowerState = state.DeviceState;
        PoSetPowerState(fdo, DevicePowerState, state);
    } else if (setPower) {
        device->SystemPowerState = state.SystemState;
    }
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER)
        irp->IoStatus.Status = STATUS_SUCCESS;
    // Must come while the request's current stack location is still this driver's, so before the
    // skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = PoCallDriver(device->NextDeviceObject, irp);
    if (setPower && systemState) {
        // The class driver owns the device's power policy: the device follows the system.
        POWER_STATE wanted;
        wanted.DeviceState = DeviceStateFor(state.SystemState);
        // Falling asleep from D0 requests D3, which comes back to this routine as a device state
        // request and updates DevicePowerState there. No request is made when the device is
        // already in the wanted state. Only locals are used, as the request may be gone.
        if (wanted.DeviceState != device->DevicePowerState)
            PoRequestPowerIrp(device->PhysicalDeviceObject, IRP_MN_SET_POWER, wanted, nullptr, nullptr, nullptr);
    }
    return status;
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT fdo, PIRP irp) { return PassDown(DeviceOfHeader(HeaderOf(fdo)), irp); }

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    const KSDEVICE_DESCRIPTOR* descriptor = DescriptorOf(driver);
    if (!descriptor)
        return STATUS_INVALID_DEVICE_REQUEST;
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(KSDEVICE_EXTENSION), nullptr, FILE_DEVICE_KS,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    auto* header = new _KSDEVICE_HEADER();
    Kernel::Current().TrackAllocation(header, "KS device", std::source_location::current());
    // Set before the minidriver's Add runs: a factory created in Add reaches the header through
    // this pointer.
    static_cast<PKSDEVICE_EXTENSION>(fdo->DeviceExtension)->DeviceHeader = header;
    header->functionalDevice = fdo;
    header->block.header = header;
    KeInitializeMutex(&header->mutex, 0);
    KSDEVICE& device = header->block.device;
    device.Descriptor = descriptor;
    device.Bag = &header->bag;
    device.FunctionalDeviceObject = fdo;
    device.PhysicalDeviceObject = pdo;
    device.NextDeviceObject = IoAttachDeviceToDeviceStack(fdo, pdo);
    device.SystemPowerState = PowerSystemWorking;
    device.DevicePowerState = PowerDeviceD0;
    // Checked after the header is filled in, so that DestroyDevice can undo a failed attach like
    // any other failure.
    if (!device.NextDeviceObject) {
        DestroyDevice(header);
        return STATUS_NO_SUCH_DEVICE;
    }
    fdo->Flags |= DO_POWER_PAGABLE;
    // Add may already have created factories and put objects in the bag; on failure DestroyDevice
    // frees them along with the device.
    if (const PFNKSDEVICECREATE add = DispatchOf(&device).Add) {
        status = add(&device);
        if (!NT_SUCCESS(status)) {
            DestroyDevice(header);
            return status;
        }
    }
    // Cleared last, because the I/O manager lets nobody open the device while the flag is set.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// From here on HeaderOf gives null for this driver's device objects.
VOID Unload(PDRIVER_OBJECT driver)
{
    std::lock_guard lock(gDriversMutex);
    gDrivers.erase(driver);
}

}  // namespace

const KSDEVICE_DESCRIPTOR* DescriptorOf(PDRIVER_OBJECT driver)
{
    std::lock_guard lock(gDriversMutex);
    auto it = gDrivers.find(driver);
    return it == gDrivers.end() ? nullptr : it->second;
}

// The driver is looked up before the extension is read: another driver's extension has a different
// layout, and the cast would yield a meaningless pointer.
KSDEVICE_HEADER HeaderOf(PDEVICE_OBJECT device)
{
    if (!device || !DescriptorOf(device->DriverObject))
        return nullptr;
    return static_cast<PKSDEVICE_EXTENSION>(device->DeviceExtension)->DeviceHeader;
}

// Accepts any device object of the stack, such as the physical one. It starts at the top and walks
// down the attachments to the first object of a registered driver.
PKSDEVICE DeviceOf(PDEVICE_OBJECT device)
{
    if (!device)
        return nullptr;
    for (PDEVICE_OBJECT d = PnpManager::TopOfStack(device); d; d = Kernel::RecordOf(d)->attachedTo)
        if (KSDEVICE_HEADER header = HeaderOf(d))
            return DeviceOfHeader(header);
    return nullptr;
}

}  // namespace platform::ks

using namespace platform::ks;

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING, const KSDEVICE_DESCRIPTOR* Descriptor)
{
    if (!DriverObject || !Descriptor)
        return STATUS_INVALID_PARAMETER;
    if (Descriptor->FilterDescriptorsCount != 0)
        return STATUS_NOT_SUPPORTED;  // factories come from KsCreateFilterFactory only
    if (Descriptor->Dispatch)
        CheckSupportedDispatch(*Descriptor->Dispatch);
    {
        // A second call for the same driver replaces the descriptor; devices already added keep
        // the one they were given.
        std::lock_guard lock(gDriversMutex);
        gDrivers[DriverObject] = Descriptor;
    }
    DriverObject->MajorFunction[IRP_MJ_CREATE] = &DispatchCreate;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = &DispatchClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = &DispatchCleanup;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    DriverObject->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = &DispatchSystemControl;
    DriverObject->DriverExtension->AddDevice = &AddDevice;
    DriverObject->DriverUnload = &Unload;
    return STATUS_SUCCESS;
}

// Serializes filter creation and other work on the device. The owning thread may acquire it again,
// which matters since the minidriver's filter Create runs with it held. The cast relies on the
// KSDEVICE standing at the start of its DeviceBlock.
VOID KsAcquireDevice(PKSDEVICE Device)
{
    platform::RequirePassive("KsAcquireDevice");
    KeWaitForSingleObject(&reinterpret_cast<DeviceBlock*>(Device)->header->mutex, Executive, KernelMode, FALSE,
                          nullptr);
}

// Called by the thread that acquired the device, once for each acquire.
VOID KsReleaseDevice(PKSDEVICE Device)
{
    KeReleaseMutex(&reinterpret_cast<DeviceBlock*>(Device)->header->mutex, FALSE);
}
