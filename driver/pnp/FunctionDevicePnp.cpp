// The function device's Plug and Play state machine, its child list and the bus-relations answer.
#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "pnp/FunctionDevice.h"
#include "pnp/PnpPoolTags.h"
#include "pnp/RequestValues.h"

namespace quel_usb {

namespace {

// More relations than a record can sensibly hold: a larger count in the incoming record is not
// trusted (the size computation would wrap).
constexpr ULONG kMaxRelationEntries = 0x10000;

// Completes with the status the lower stack left in the IRP.
NTSTATUS CompleteAsIs(PIRP irp)
{
    // Read first, because the IRP may be freed as soon as it is completed.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace

// The driver-wide mutex is held for the whole request, waits on the lower stack included. Start,
// the two cancels and the capabilities query go down first and act here on the way back; stop,
// remove and surprise removal act here first, then pass the IRP down. The mutex belongs to the
// driver, so the guard can still release it after the device deletes itself.
NTSTATUS FunctionDevice::DispatchPnp(PIRP irp)
{
    MutexGuard guard(gUsbAudioDriver->Mutex());
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // Kept so that a failing StartDevice puts both fields back as they were.
        ULONG previousState = mPnpState;
        BOOLEAN previousStarted = mStarted;
        NTSTATUS status = ForwardAndWait(irp, 0);
        if (NT_SUCCESS(status)) {
            // Started before the derived start runs, so that it sees its own device as started.
            mPnpState = PnpStarted;
            mStarted = TRUE;
            status = StartDevice();
            if (!NT_SUCCESS(status)) {
                mPnpState = previousState;
                mStarted = previousStarted;
            }
        }
        mDevicePowerState = PowerDeviceD0;
        return CompleteIrp(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE: {
        // A refusal completes the IRP here, so the lower drivers never see the query.
        NTSTATUS status = QueryStopDevice();
        if (!NT_SUCCESS(status))
            return CompleteIrp(irp, status);
        mPnpState = PnpStopPending;
        // A pending stop still counts as started; only the stop itself clears the flag, and a
        // cancel goes back to PnpStarted.
        mStarted = TRUE;
        return PassDown(irp);
    }
    case IRP_MN_CANCEL_STOP_DEVICE: {
        NTSTATUS status = ForwardAndWait(irp, 0);
        if (NT_SUCCESS(status)) {
            CancelStopDevice();
            mPnpState = PnpStarted;
            mStarted = TRUE;
        }
        return CompleteIrp(irp, status);
    }
    case IRP_MN_STOP_DEVICE:
        DisableInterfaces();
        StopDevice();
        mPnpState = PnpStopped;
        mStarted = FALSE;
        return PassDown(irp);
    case IRP_MN_QUERY_REMOVE_DEVICE: {
        NTSTATUS status = QueryRemoveDevice();
        if (!NT_SUCCESS(status))
            return CompleteIrp(irp, status);
        mPnpState = PnpRemovePending;
        mStarted = TRUE;
        return PassDown(irp);
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE: {
        NTSTATUS status = ForwardAndWait(irp, 0);
        if (NT_SUCCESS(status)) {
            CancelRemoveDevice();
            mPnpState = PnpStarted;
            mStarted = TRUE;
        }
        return CompleteIrp(irp, status);
    }
    case IRP_MN_REMOVE_DEVICE: {
        DisableInterfaces();
        RemoveDevice();
        mPnpState = PnpRemoved;
        mStarted = FALSE;
        // A removal may not fail, so success is set before the lower drivers see the IRP.
        irp->IoStatus.Status = STATUS_SUCCESS;
        // Passed down before the delete, since PassDown is a method of this object; the result
        // stays in a local because no member may be touched afterwards.
        NTSTATUS status = PassDown(irp);
        delete this;
        return status;
    }
    // The object is not deleted here: it lives on until IRP_MN_REMOVE_DEVICE arrives.
    case IRP_MN_SURPRISE_REMOVAL:
        DisableInterfaces();
        SurpriseRemoval();
        mPnpState = PnpSurpriseRemoved;
        mStarted = FALSE;
        return PassDown(irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (RequestValue(stack->Parameters.QueryDeviceRelations.Type) == BusRelations)
            return AnswerBusRelations(irp);
        return PassDown(irp);
    case IRP_MN_QUERY_CAPABILITIES: {
        // The lower drivers fill the record, so it is copied only once they are done.
        // DeviceStateFor later reads its system-to-device state table.
        NTSTATUS status = ForwardAndWait(irp, 0);
        PDEVICE_CAPABILITIES capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
        if (NT_SUCCESS(status) && capabilities)
            mCapabilities = *capabilities;
        CompleteAsIs(irp);
        return status;
    }
    default: return PassDown(irp);
    }
}

NTSTATUS FunctionDevice::DispatchSystemControl(PIRP irp) { return PassDown(irp); }

// Works in two passes: the first counts the present children to size the record, the second fills
// it and drops the children that are gone. The list and the mPresent flags must not change in
// between, or the second pass could write past the allocation.
NTSTATUS FunctionDevice::AnswerBusRelations(PIRP irp)
{
    ULONG present = 0;
    for (ChildDevice* child = mChildren.First(); child; child = mChildren.Next(child))
        if (child->mPresent)
            ++present;

    // Another driver may have put relations in the IRP already: they are kept, ahead of ours.
    auto* previous = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    ULONG previousCount = previous ? previous->Count : 0;
    if (previousCount > kMaxRelationEntries)
        return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    // With 2 earlier entries and 3 present children on a 64-bit system this is 8 + 5 * 8 = 48
    // bytes. With none of either it is the header alone, and the answer is a valid empty list.
    SIZE_T size = FIELD_OFFSET(DEVICE_RELATIONS, Objects) + (SIZE_T(previousCount) + present) * sizeof(PDEVICE_OBJECT);
    auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, kPnpAnswerPoolTag));
    if (!relations)
        return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    // Leaves Count at 0 when there is no earlier record, so the loop below can always append at
    // Count.
    RtlZeroMemory(relations, size);
    if (previous) {
        relations->Count = previousCount;
        RtlCopyMemory(relations->Objects, previous->Objects, previousCount * sizeof(PDEVICE_OBJECT));
        // The new record replaces this one in the IRP, so the old one is released here once its
        // entries are copied.
        ExFreePool(previous);
    }

    ChildDevice* next = nullptr;
    for (ChildDevice* child = mChildren.First(); child; child = next) {
        // Taken before the body runs, because the child may be unlinked or deleted there.
        next = mChildren.Next(child);
        if (child->mPresent) {
            // Each object in a relations record carries a reference, which the Plug and Play
            // manager drops when it has finished with the record.
            ObReferenceObject(child->GetDeviceObject());
            relations->Objects[relations->Count++] = child->GetDeviceObject();
            // From here on the system knows the device object, so a later disappearance no longer
            // deletes the child in this loop.
            child->mReported = TRUE;
            continue;
        }
        child->mMissing = TRUE;
        if (child->mParent)
            UnlinkChild(child);
        // A reported child is only unlinked and marked missing; its object stays for its own
        // removal request.
        if (!child->mReported) {
            // Plug and Play never saw this child, so no removal will come for it: it goes now.
            delete child;
        }
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    return PassDown(irp);
}

// Takes the child off the list without deleting it. The bound child is cleared too, so that
// mBoundChild never points at a child that has left the list.
void FunctionDevice::UnlinkChild(ChildDevice* child)
{
    mChildren.Remove(child);
    child->mParent = nullptr;
    --mChildCount;
    if (mBoundChild == child)
        mBoundChild = nullptr;
}

// Takes ownership of the child, even on failure: if its device cannot be created, it is deleted
// here and the caller must not use it again. A null child is reported as an allocation failure.
NTSTATUS FunctionDevice::AddNewChild(ChildDevice* child, const CHAR* enumerator, const CHAR* deviceId,
                                     const CHAR* description)
{
    if (!child)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = child->CreateChildDevice(enumerator, deviceId, description);
    if (!NT_SUCCESS(status)) {
        delete child;
        return status;
    }
    // Listed before the invalidation, so that the bus-relations query it triggers finds the new
    // child.
    mChildren.Append(child);
    ++mChildCount;
    IoInvalidateDeviceRelations(mPhysicalDeviceObject, BusRelations);
    return STATUS_SUCCESS;
}

// Only marks the children; they stay on the list until AnswerBusRelations leaves them out of its
// answer and unlinks them. Children already marked are skipped, so a second call asks for no
// further query.
void FunctionDevice::ReportChildrenGone()
{
    for (ChildDevice* child = mChildren.First(); child; child = mChildren.Next(child)) {
        if (!child->mPresent)
            continue;
        child->mPresent = FALSE;
        IoInvalidateDeviceRelations(mPhysicalDeviceObject, BusRelations);
    }
}

void FunctionDevice::DeleteChildren()
{
    // Taking the head each time avoids stepping on from a deleted child. Unlike
    // AnswerBusRelations, this deletes reported children as well.
    while (ChildDevice* child = mChildren.RemoveFirst()) {
        --mChildCount;
        child->mParent = nullptr;
        if (mBoundChild == child)
            mBoundChild = nullptr;
        delete child;
    }
}

}  // namespace quel_usb
