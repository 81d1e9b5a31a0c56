// The function device's power handling: system states mapped to device states through the
// captured capabilities, device power requested and recorded, the power-up and power-down calls.
#include "pnp/FunctionDevice.h"
#include "pnp/RequestValues.h"

namespace quel_usb {

namespace {

// Lives on the stack of RequestDevicePower, which must therefore not return before DevicePowerDone
// has run.
struct PowerRequest {
    KEVENT done;
    NTSTATUS status;
};

VOID DevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus)
{
    auto* request = static_cast<PowerRequest*>(context);
    // Stored before the event is set: once the waiter wakes, its stack frame and this record may
    // be gone.
    request->status = ioStatus->Status;
    KeSetEvent(&request->done, IO_NO_INCREMENT, FALSE);
}

}  // namespace

DEVICE_POWER_STATE FunctionDevice::DeviceStateFor(ULONG systemState) const
{
    if (systemState == PowerSystemWorking)
        return PowerDeviceD0;
    // Bounds the index into the capabilities table; a value past PowerSystemShutdown gets D3, the
    // deepest state, instead of a read beyond the array.
    if (systemState <= PowerSystemShutdown)
        return mCapabilities.DeviceState[systemState];
    return PowerDeviceD3;
}

NTSTATUS FunctionDevice::PowerPassDown(PIRP irp)
{
    // Must come before the skip, while the current stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(mLowerDeviceObject, irp);
}

// A system set request first becomes a device request through RequestDevicePower, which returns to
// this method as a device set request; only then does the system IRP go on.
NTSTATUS FunctionDevice::DispatchPower(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    bool systemState = RequestValue(stack->Parameters.Power.Type) == SystemPowerState;
    ULONG state = systemState ? RequestValue(stack->Parameters.Power.State.SystemState)
                              : RequestValue(stack->Parameters.Power.State.DeviceState);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        if (systemState) {
            // The result does not matter: the system request goes on either way.
            RequestDevicePower(DeviceStateFor(state));
            return PowerPassDown(irp);
        }
        if (state == PowerDeviceD0) {
            // Powering up needs the lower drivers first, so the IRP gets a completion routine and
            // its own next stack location; the rest of the work is in PowerUpCompletion.
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, &PowerUpCompletion, this, TRUE, TRUE, TRUE);
            return PoCallDriver(mLowerDeviceObject, irp);
        }
        // Only a real lower state powers down; any other value is passed on untouched.
        if (state >= PowerDeviceD1 && state <= PowerDeviceD3) {
            // Runs before the IRP goes down, while the lower drivers have not yet removed power.
            OnPowerDown(static_cast<DEVICE_POWER_STATE>(state));
            SetDevicePowerState(static_cast<DEVICE_POWER_STATE>(state));
        }
        return PowerPassDown(irp);
    case IRP_MN_QUERY_POWER:
        // Only a system query for a state other than working can be refused; device queries pass.
        if (systemState && state != PowerSystemWorking && !CanPowerDown(DeviceStateFor(state))) {
            PoStartNextPowerIrp(irp);
            return CompleteIrp(irp, STATUS_UNSUCCESSFUL);
        }
        return PowerPassDown(irp);
    default: return PowerPassDown(irp);
    }
}

NTSTATUS FunctionDevice::PowerUpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* self = static_cast<FunctionDevice*>(context);
    // DispatchPower returned the lower driver's result, so a pending return has to be carried up
    // here.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    if (NT_SUCCESS(irp->IoStatus.Status))
        self->SetDevicePowerState(PowerDeviceD0);
    self->OnPowerUp();
    PoStartNextPowerIrp(irp);
    return STATUS_SUCCESS;
}

void FunctionDevice::SetDevicePowerState(DEVICE_POWER_STATE state)
{
    mDevicePowerState = state;
    POWER_STATE power;
    power.DeviceState = state;
    // Tells the power manager of the new state; the field above is what RequestDevicePower
    // compares against.
    PoSetPowerState(mPhysicalDeviceObject, DevicePowerState, power);
}

NTSTATUS FunctionDevice::RequestDevicePower(DEVICE_POWER_STATE state)
{
    if (state < PowerDeviceD0 || state > PowerDeviceD3)
        return STATUS_UNSUCCESSFUL;
    if (state == static_cast<DEVICE_POWER_STATE>(mDevicePowerState))
        return STATUS_SUCCESS;
    // Moves between two low states are refused: from D2, a request for D3 fails, while D0 is
    // accepted.
    if (state != PowerDeviceD0 && mDevicePowerState != PowerDeviceD0)
        return STATUS_UNSUCCESSFUL;
    PowerRequest request;
    KeInitializeEvent(&request.done, NotificationEvent, FALSE);
    request.status = STATUS_UNSUCCESSFUL;
    POWER_STATE power;
    power.DeviceState = state;
    NTSTATUS status =
        PoRequestPowerIrp(mLowerDeviceObject, IRP_MN_SET_POWER, power, &DevicePowerDone, &request, nullptr);
    // A request that never left reports why; waiting for it would never end.
    if (status != STATUS_PENDING)
        return status;
    // The kernel-mode wait keeps this stack, which holds the event, from being paged out.
    KeWaitForSingleObject(&request.done, Executive, KernelMode, FALSE, nullptr);
    return request.status;
}

}  // namespace quel_usb
