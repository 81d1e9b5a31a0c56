// The power manager: power requests down a stack, device power requests on behalf of a driver,
// the recorded power states, and the machine's system power transitions.
#include <cstring>

#include "platform/kernel/IrpState.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/CurrentVerifier.h"
#include "platform/machine/Machine.h"

using platform::IrpState;
using platform::Kernel;
using platform::PnpManager;

namespace {

using platform::Verify;

// Wakes SendPower. The returned status stops completion at this point, so the IRP stays with
// SendPower, which still has to read its status and free it.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

POWER_ACTION ActionFor(POWER_STATE power)
{
    // Read as the value it carries: a test may send a state beyond the enumerators.
    ULONG state;
    std::memcpy(&state, &power, sizeof(state));
    switch (state) {
    case PowerSystemSleeping1:
    case PowerSystemSleeping2:
    case PowerSystemSleeping3: return PowerActionSleep;
    case PowerSystemHibernate: return PowerActionHibernate;
    case PowerSystemShutdown: return PowerActionShutdown;
    default: return PowerActionNone;
    }
}

}  // namespace

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    // CurrentLocation counts down as the request travels. At 1 or below there is no next location
    // to read, so the check is left out.
    if (Irp->CurrentLocation > 1 && IoGetNextIrpStackLocation(Irp)->MajorFunction != IRP_MJ_POWER)
        Verify().Report(platform::Check::Misuse, "PoCallDriver with a request that is not a power request");
    return IoCallDriver(DeviceObject, Irp);
}

VOID PoStartNextPowerIrp(PIRP Irp)
{
    // An IRP that has not been sent yet has CurrentLocation at StackCount + 1 and owns no current
    // location, so there is nothing to inspect.
    if (Irp->CurrentLocation <= Irp->StackCount && IoGetCurrentIrpStackLocation(Irp)->MajorFunction != IRP_MJ_POWER)
        Verify().Report(platform::Check::Misuse, "PoStartNextPowerIrp on a request that is not a power request");
    Kernel::Current().Pnp().CountStartNextPowerIrp();
}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp)
{
    // Cleared before the checks, so the caller finds null after each failure return below.
    if (Irp)
        *Irp = nullptr;
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER)
        return STATUS_INVALID_PARAMETER_2;  // wait-wake and sequence requests are not offered
    if (PowerState.DeviceState < PowerDeviceD0 || PowerState.DeviceState > PowerDeviceD3)
        return STATUS_INVALID_PARAMETER_2;
    PDEVICE_OBJECT top = PnpManager::TopOfStack(DeviceObject);
    // One stack location for each driver from the top down, since the request enters at the top of
    // the stack and not at DeviceObject.
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = MinorFunction;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State = PowerState;
    next->Parameters.Power.ShutdownType = PowerActionNone;
    // The status that remains if no driver on the way sets one.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    // The requester's routine runs as its own code once the IRP is back at the top.
    void* module = platform::CurrentModule();
    // The captures are copies because this call may have returned long before the IRP finishes.
    // The requester gets a pointer to a local copy of the status block, and the IRP is freed after
    // its routine returns, so the routine may still look at it.
    IrpState::Of(irp)->finish = [=](PIRP done) {
        IO_STATUS_BLOCK status = done->IoStatus;
        if (CompletionFunction) {
            platform::ModuleScope scope(module);
            CompletionFunction(DeviceObject, MinorFunction, PowerState, Context, &status);
        }
        IoFreeIrp(done);
    };
    // Has to come before the send: the drivers may complete the request inside PoCallDriver, and
    // then irp is already freed.
    if (Irp)
        *Irp = irp;
    PoCallDriver(top, irp);
    // The result of the send is dropped. The requester learns the outcome from its completion
    // routine, even if the request is finished by now.
    return STATUS_PENDING;
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State)
{
    return Kernel::Current().Pnp().RecordPowerState(DeviceObject, Type, State);
}

namespace platform {

POWER_STATE PnpManager::RecordPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state)
{
    POWER_STATE previous{};
    DeviceNode* node = NodeOf(device);
    // A device without a node records nothing and gets the zeroed state back.
    if (!node)
        return previous;
    if (type == DevicePowerState) {
        previous.DeviceState = node->devicePowerState;
        node->devicePowerState = state.DeviceState;
    } else {
        previous.SystemState = node->systemPowerState;
        node->systemPowerState = state.SystemState;
    }
    return previous;
}

// Sends one power request and waits for it, so callers can rely on the stack having finished
// before they go to the next device.
NTSTATUS PnpManager::SendPower(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state)
{
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minor;
    next->Parameters.Power.Type = type;
    next->Parameters.Power.State = state;
    // A device request carries no action. A system request gets the one that fits its target, so
    // PowerSystemHibernate travels with PowerActionHibernate.
    next->Parameters.Power.ShutdownType = type == SystemPowerState ? ActionFor(state) : PowerActionNone;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Called on success, error and cancel alike; an outcome left out would leave the wait below
    // without its signal.
    IoSetCompletionRoutine(irp, &SignalDone, &done, TRUE, TRUE, TRUE);
    PoCallDriver(device, irp);
    // The wait does not depend on what PoCallDriver returned. A notification event stays set, so a
    // request that finished at once passes straight through. Leaving earlier would pull the event,
    // which lives in this frame, from under SignalDone.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

// Puts a node ahead of its descendants. It also goes below nodes that are not started, and the
// node passed in is not added itself.
void PnpManager::CollectStarted(DeviceNode& node, std::vector<DeviceNode*>* out)
{
    for (DeviceNode* child : node.children) {
        if (child->state == DeviceNodeState::Started)
            out->push_back(child);
        CollectStarted(*child, out);
    }
}

NTSTATUS PnpManager::SetSystemPower(SYSTEM_POWER_STATE state)
{
    if (!RequirePassive("SetSystemPower"))
        return STATUS_INVALID_DEVICE_STATE;
    ActionLock lock(*this);
    std::vector<DeviceNode*> parentsFirst;
    CollectStarted(root_, &parentsFirst);
    POWER_STATE target{};
    target.SystemState = state;
    // On the way up a parent gets power before its children, which may need it to reach their
    // hardware. The results are not looked at, and the call reports success.
    if (state == PowerSystemWorking) {
        for (DeviceNode* node : parentsFirst)
            SendPower(TopOfStack(node->pdo), IRP_MN_SET_POWER, SystemPowerState, target);
        systemPowerState_ = state;
        return STATUS_SUCCESS;
    }
    // If A has the children B and C, the list A, B, C becomes C, B, A, so a device is asked and
    // put to sleep before its parent.
    std::vector<DeviceNode*> childrenFirst(parentsFirst.rbegin(), parentsFirst.rend());
    std::vector<DeviceNode*> queried;
    for (DeviceNode* node : childrenFirst) {
        // Entered before the query, so the device that refuses is also told that the current state
        // stays.
        queried.push_back(node);
        NTSTATUS status = SendPower(TopOfStack(node->pdo), IRP_MN_QUERY_POWER, SystemPowerState, target);
        if (!NT_SUCCESS(status)) {
            // The transition is off: those asked are told the state stays.
            POWER_STATE current{};
            current.SystemState = systemPowerState_;
            for (DeviceNode* asked : queried)
                SendPower(TopOfStack(asked->pdo), IRP_MN_SET_POWER, SystemPowerState, current);
            return status;
        }
    }
    // Reached once each device has agreed. The set requests cannot be refused, so their results
    // are dropped.
    for (DeviceNode* node : childrenFirst)
        SendPower(TopOfStack(node->pdo), IRP_MN_SET_POWER, SystemPowerState, target);
    systemPowerState_ = state;
    return STATUS_SUCCESS;
}

}  // namespace platform
