// The function device: construction and destruction, attaching, device interfaces, sending
// requests down the stack and the id query.
#include "pnp/FunctionDevice.h"

#include "core/UsbAudioDriver.h"
#include "util/EventLogWriter.h"
#include "util/Timeouts.h"

namespace quel_usb {

namespace {

constexpr const CHAR* kDeviceCreateFailureText = "Unable to create device object.";

// Completion routine for SendAndWait; the context is the event on the waiting thread's stack.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // The IRP stays with the sender, who completes or frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Clearing the buffer pointer and the flag makes a second call harmless and lets
// SetInterfacesState skip this name.
void FreeInterfaceName(UNICODE_STRING* name, BOOLEAN* enabled)
{
    if (name->Buffer)
        RtlFreeUnicodeString(name);
    *name = UNICODE_STRING{};
    *enabled = FALSE;
}

}  // namespace

FunctionDevice::FunctionDevice()
    : mPnpState(PnpConstructed),
      mStarted(FALSE),
      mDevicePowerState(PowerDeviceUnspecified),
      mCapabilities{},
      mLowerDeviceObject(nullptr),
      mPhysicalDeviceObject(nullptr),
      mFirstInterfaceName{},
      mSecondInterfaceName{},
      mFirstInterfaceEnabled(FALSE),
      mSecondInterfaceEnabled(FALSE),
      mChildren(ChildDevice::ListLinkOffset()),
      mChildCount(0),
      mBoundChild(nullptr),
      mInstanceIdText(nullptr)
{
    mClassTag = kTagFunctionDevice;
    ++gFunctionDeviceCount;
}

FunctionDevice::~FunctionDevice()
{
    // Children go first, while the parent they point to is still whole.
    DeleteChildren();
    FreeInterfaceName(&mFirstInterfaceName, &mFirstInterfaceEnabled);
    FreeInterfaceName(&mSecondInterfaceName, &mSecondInterfaceEnabled);
    // Null when CreateAndAttach never ran or failed before it was attached; then there is nothing
    // to detach.
    if (mLowerDeviceObject) {
        IoDetachDevice(mLowerDeviceObject);
        mLowerDeviceObject = nullptr;
    }
    --gFunctionDeviceCount;
}

NTSTATUS FunctionDevice::CreateAndAttach(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject)
{
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        WriteEventLog(driverObject, ZEL_USB_MSG_ERROR, kDeviceCreateFailureText);
        return status;
    }
    // Set before attaching, because requests can reach the device object once it is in the stack
    // and the extension is the way back to this object.
    device->DeviceExtension = this;
    mDeviceObject = device;
    mPhysicalDeviceObject = physicalDeviceObject;
    mLowerDeviceObject = IoAttachDeviceToDeviceStack(device, physicalDeviceObject);
    if (!mLowerDeviceObject)
        return STATUS_NO_SUCH_DEVICE;  // the stack is going away; the caller destroys this object
    // The hook runs with the lower device known but the state still PnpConstructed. If it fails,
    // the device stays attached until the destructor detaches it.
    status = OnAttached();
    if (!NT_SUCCESS(status))
        return status;
    mPnpState = PnpAttached;
    device->Flags |= DO_POWER_PAGABLE | DO_BUFFERED_IO;
    // Cleared last, since the I/O manager refuses opens while the flag is set and does not clear
    // it for devices created outside DriverEntry.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS FunctionDevice::SetInterfacesState(bool enable)
{
    NTSTATUS result = STATUS_SUCCESS;
    struct {
        UNICODE_STRING* name;
        BOOLEAN* enabled;
    } interfaces[] = {{&mFirstInterfaceName, &mFirstInterfaceEnabled},
                      {&mSecondInterfaceName, &mSecondInterfaceEnabled}};
    for (auto& i : interfaces) {
        // Names never registered and interfaces already in the wanted state are skipped. One
        // failure does not stop the other interface, and its flag keeps the old value: if only the
        // first fails to enable, the next call tries just that one again.
        if (!i.name->Buffer || (*i.enabled != 0) == enable)
            continue;
        NTSTATUS status = IoSetDeviceInterfaceState(i.name, enable ? TRUE : FALSE);
        if (NT_SUCCESS(status))
            *i.enabled = enable ? TRUE : FALSE;
        else
            result = status;
    }
    return result;
}

NTSTATUS FunctionDevice::EnableInterfaces() { return SetInterfacesState(true); }

NTSTATUS FunctionDevice::DisableInterfaces() { return SetInterfacesState(false); }

NTSTATUS FunctionDevice::CallLower(PIRP irp) { return IoCallDriver(mLowerDeviceObject, irp); }

NTSTATUS FunctionDevice::PassDown(PIRP irp)
{
    // The lower driver reuses this stack location, so no completion routine can be set here and
    // the IRP must not be touched after the call.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(mLowerDeviceObject, irp);
}

NTSTATUS FunctionDevice::SendAndWait(PIRP irp, ULONG timeoutMs)
{
    KEVENT done;
    // A notification event stays signalled, so a completion that comes before the wait, or between
    // the time-out and the second wait, is not missed.
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Asks to be called on success, error and cancel alike; without any one of them, such an
    // outcome would leave the waits below hanging.
    IoSetCompletionRoutine(irp, &SignalEvent, &done, TRUE, TRUE, TRUE);
    // The returned status is not needed: the event is set even when the lower stack completes at
    // once, and the final status is read from the IRP.
    CallLower(irp);
    if (timeoutMs != 0) {
        LARGE_INTEGER timeout = RelativeTimeout(timeoutMs);
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            IoCancelIrp(irp);
            // The IRP and the event on this stack stay in use until the lower stack lets go.
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            // Reported even if the request succeeded in the meantime.
            return STATUS_IO_TIMEOUT;
        }
        return irp->IoStatus.Status;
    }
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS FunctionDevice::ForwardAndWait(PIRP irp, ULONG timeoutMs)
{
    // Copied rather than skipped, because SendAndWait puts its completion routine into the next
    // location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    return SendAndWait(irp, timeoutMs);
}

NTSTATUS FunctionDevice::QueryLowerId(BUS_QUERY_ID_TYPE type, PWSTR buffer, ULONG sizeBytes)
{
    // Whole units only, and room for the terminator: a half unit would leave the text unterminated.
    ULONG capacity = sizeBytes / sizeof(WCHAR);
    // Nine bytes, for example, make a capacity of 4: three characters and the terminator.
    if (!buffer || capacity == 0)
        return STATUS_BUFFER_TOO_SMALL;
    // The lower device's stack size is enough because this device takes no location of its own.
    PIRP irp = IoAllocateIrp(mLowerDeviceObject->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_ID;
    next->Parameters.QueryId.IdType = type;
    // A request that a driver originates starts as not supported, as Plug and Play's own do.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    NTSTATUS status = SendAndWait(irp, 0);
    if (NT_SUCCESS(status) && irp->IoStatus.Information) {
        auto* id = reinterpret_cast<PWSTR>(irp->IoStatus.Information);
        RtlZeroMemory(buffer, sizeBytes);
        // A longer id is cut off; the zeroed buffer supplies the terminator.
        for (ULONG i = 0; i + 1 < capacity && id[i] != 0; ++i)
            buffer[i] = id[i];
        // The id string is pool memory that passes to whoever sent the query.
        ExFreePool(id);
    }
    // SignalEvent halted the completion, so the IRP is still owned here and must be freed.
    IoFreeIrp(irp);
    return status;
}

}  // namespace quel_usb
