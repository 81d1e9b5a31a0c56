// The child device's answers to Plug and Play queries: target relation, device text, ids and
// query-interface. Every answer is a pool record that Plug and Play frees.
#include "pnp/ChildDevice.h"
#include "pnp/FunctionDevice.h"
#include "pnp/PnpPoolTags.h"
#include "pnp/RequestValues.h"
#include "util/Strings.h"

namespace quel_usb {

namespace {

// A paged-pool copy of `text` with its terminator and a second one (a list of one entry).
PWSTR AnswerCopy(const WCHAR* text, ULONG length)
{
    // The length excludes both terminators: 5 characters take 7 units, with zeros at 5 and 6. The
    // second zero ends the list that a hardware-ids query expects; readers of a single string stop
    // at the first.
    auto* answer =
        static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (SIZE_T(length) + 2) * sizeof(WCHAR), kPnpAnswerPoolTag));
    if (!answer)
        return nullptr;
    RtlCopyMemory(answer, text, length * sizeof(WCHAR));
    answer[length] = 0;
    answer[length + 1] = 0;
    return answer;
}


// Appends `text` at `*length`; false when it and the terminator do not fit in `capacity`.
bool Append(WCHAR* buffer, ULONG capacity, ULONG* length, PCWSTR text)
{
    // A null text appends nothing and succeeds. The check keeps one unit free for the terminator,
    // so with a capacity of 120 the last index written is 118. No terminator is stored here;
    // AnswerCopy adds it from the length.
    for (ULONG i = 0; text && text[i]; ++i) {
        if (*length + 1 >= capacity)
            return false;
        buffer[(*length)++] = text[i];
    }
    return true;
}

}  // namespace

NTSTATUS ChildDevice::AnswerTargetRelation(PIRP irp)
{
    // The structure already has room for one object pointer, which is all a target relation holds.
    auto* relations =
        static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kPnpAnswerPoolTag));
    if (!relations)
        return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    // Whoever receives the relations drops this reference when done with the object, so it must be
    // taken before the IRP is completed.
    ObReferenceObject(mDeviceObject);
    relations->Count = 1;
    relations->Objects[0] = mDeviceObject;
    // An answer already in the IRP is replaced, and would leak if it were not freed here.
    if (irp->IoStatus.Information)
        ExFreePool(reinterpret_cast<PVOID>(irp->IoStatus.Information));
    return CompleteIrp(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
}

NTSTATUS ChildDevice::AnswerDeviceText(PIRP irp)
{
    WCHAR text[kAnswerChars] = {};
    ULONG length = 0;
    // The text is built before the type is looked at, so a description that does not fit fails the
    // request for any type. Both supported types get this same text.
    if (!Append(text, kAnswerChars, &length, mDescription))
        return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    switch (RequestValue(IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceText.DeviceTextType)) {
    case DeviceTextDescription:
    case DeviceTextLocationInformation: {
        PWSTR answer = AnswerCopy(text, length);
        if (!answer)
            return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        return CompleteIrp(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(answer));
    }
    default: return CompleteIrp(irp, STATUS_NOT_SUPPORTED, 0);
    }
}

NTSTATUS ChildDevice::AnswerQueryId(PIRP irp)
{
    WCHAR id[kAnswerChars] = {};
    ULONG length = 0;
    switch (RequestValue(IoGetCurrentIrpStackLocation(irp)->Parameters.QueryId.IdType)) {
    case BusQueryDeviceID:
    case BusQueryHardwareIDs:
        // Device id and hardware ids share one form: enumerator "AB" and device id "CD" give
        // "AB\CD", 5 characters, which AnswerCopy turns into a list of one entry.
        if (!Append(id, kAnswerChars, &length, mEnumerator) || !Append(id, kAnswerChars, &length, u"\\") ||
            !Append(id, kAnswerChars, &length, mDeviceId))
            return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        break;
    case BusQueryInstanceID:
        // The instance id is the parent's text, so a child without a parent cannot answer.
        if (!mParent)
            return CompleteIrp(irp, STATUS_UNSUCCESSFUL, 0);
        if (!Append(id, kAnswerChars, &length, mParent->ChildInstanceId()))
            return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        break;
    default: return CompleteIrp(irp, STATUS_NOT_SUPPORTED, 0);
    }
    PWSTR answer = AnswerCopy(id, length);
    if (!answer)
        return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    return CompleteIrp(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(answer));
}

NTSTATUS ChildDevice::AnswerQueryInterface(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = OnQueryInterface(stack->Parameters.QueryInterface.InterfaceType,
                                       stack->Parameters.QueryInterface.Size,
                                       stack->Parameters.QueryInterface.Version,
                                       stack->Parameters.QueryInterface.Interface);
    // When the interface is refused, the status already in the IRP stands and is returned, as Plug
    // and Play expects for a request that a device does not handle.
    if (NT_SUCCESS(status))
        irp->IoStatus.Status = STATUS_SUCCESS;
    else
        status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The status comes from the local variable because the IRP must not be touched once it is
    // completed.
    return status;
}

}  // namespace quel_usb
