// The class driver's own properties of every pin: its state (KSPROPSETID_Connection), which walks
// the pin one state at a time through the minidriver's SetDeviceState, its connection format (read,
// or changed through the minidriver's SetDataFormat) and allocator framing, and for a pin that
// implements a clock its correlated time and resolution (KSPROPSETID_Clock) from the pin's clock
// dispatch.
#include <cstddef>
#include <cstring>

#include "KsObjects.h"
#include "platform/ks/KsPins.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"

namespace platform::ks {

namespace {

template <class T>
NTSTATUS ReturnPinValue(PIRP irp, PVOID data, const T& value)
{
    std::memcpy(data, &value, sizeof(value));
    irp->IoStatus.Information = sizeof(value);
    return STATUS_SUCCESS;
}

NTSTATUS GetConnectionState(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    if (!pin)
        return STATUS_INVALID_DEVICE_REQUEST;
    return ReturnPinValue(irp, data, pin->DeviceState);
}

NTSTATUS SetConnectionState(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    if (!pin)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The client's value is any 32-bit number: only one of the four states becomes a KSSTATE.
    ULONG value;
    static_assert(sizeof(value) == sizeof(KSSTATE), "a state is 32 bits on the wire");
    std::memcpy(&value, data, sizeof(value));
    if (value > KSSTATE_RUN)
        return STATUS_INVALID_PARAMETER;
    return SetPinState(pin, static_cast<KSSTATE>(value));
}

ULONG ValueLength(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength; }

// A variable-sized value: no room asks for its size (STATUS_BUFFER_OVERFLOW), too little room is
// STATUS_BUFFER_TOO_SMALL.
NTSTATUS ReturnPinBytes(PIRP irp, PVOID data, const void* bytes, ULONG size)
{
    const ULONG room = ValueLength(irp);
    if (room == 0) {
        irp->IoStatus.Information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (room < size)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(data, bytes, size);
    irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
}

NTSTATUS GetConnectionDataFormat(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    if (!pin)
        return STATUS_INVALID_DEVICE_REQUEST;
    return ReturnPinBytes(irp, data, pin->ConnectionFormat, pin->ConnectionFormat->FormatSize);
}

// A new format goes through the pin's own format handler, as at the pin's creation; refused, the
// pin keeps the format it had.
NTSTATUS SetConnectionDataFormat(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    if (!pin)
        return STATUS_INVALID_DEVICE_REQUEST;
    return SetPinDataFormat(pin, static_cast<const KSDATAFORMAT*>(data), ValueLength(irp));
}

// The framing the pin's descriptor gives (as the pin's format handler last left it).
NTSTATUS GetAllocatorFramingEx(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    if (!pin)
        return STATUS_INVALID_DEVICE_REQUEST;
    const KSALLOCATOR_FRAMING_EX* framing = pin->Descriptor->AllocatorFraming;
    if (!framing || framing->CountItems == 0)
        return STATUS_NOT_FOUND;
    const ULONG size =
        static_cast<ULONG>(offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) + framing->CountItems * sizeof(KS_FRAMING_ITEM));
    return ReturnPinBytes(irp, data, framing, size);
}

const KSCLOCK_DISPATCH* ClockOf(PKSPIN pin)
{
    if (!pin || !(pin->Descriptor->Flags & KSPIN_FLAG_IMPLEMENT_CLOCK) || !pin->Descriptor->Dispatch)
        return nullptr;
    return pin->Descriptor->Dispatch->Clock;
}

NTSTATUS GetCorrelatedTime(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    const KSCLOCK_DISPATCH* clock = ClockOf(pin);
    if (!clock || !clock->CorrelatedTime)
        return STATUS_NOT_FOUND;
    KSCORRELATED_TIME t{};
    {
        platform::ModuleScope scope(ModuleOfPin(pin));
        t.Time = clock->CorrelatedTime(pin, &t.SystemTime);
    }
    return ReturnPinValue(irp, data, t);
}

NTSTATUS GetResolution(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSPIN pin = KsGetPinFromIrp(irp);
    const KSCLOCK_DISPATCH* clock = ClockOf(pin);
    if (!clock || !clock->Resolution)
        return STATUS_NOT_FOUND;
    KSRESOLUTION r{};
    {
        platform::ModuleScope scope(ModuleOfPin(pin));
        clock->Resolution(pin, &r);
    }
    return ReturnPinValue(irp, data, r);
}

const KSPROPERTY_ITEM kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_STATE, &GetConnectionState, sizeof(KSPROPERTY), sizeof(KSSTATE), &SetConnectionState, nullptr, 0, nullptr,
     nullptr, 0},
    // Sized by the value: a get without room asks for the size, a set carries at least a header.
    {KSPROPERTY_CONNECTION_DATAFORMAT, &GetConnectionDataFormat, sizeof(KSPROPERTY), 0, &SetConnectionDataFormat,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, &GetAllocatorFramingEx, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0,
     nullptr, nullptr, 0},
};

const KSPROPERTY_ITEM kClockItems[] = {
    {KSPROPERTY_CLOCK_CORRELATEDTIME, &GetCorrelatedTime, sizeof(KSPROPERTY), sizeof(KSCORRELATED_TIME), nullptr,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_CLOCK_RESOLUTION, &GetResolution, sizeof(KSPROPERTY), sizeof(KSRESOLUTION), nullptr, nullptr, 0,
     nullptr, nullptr, 0},
};

const KSPROPERTY_SET kPinSets[] = {
    {&KSPROPSETID_Connection, ARRAYSIZE(kConnectionItems), kConnectionItems, 0, nullptr},
    {&KSPROPSETID_Clock, ARRAYSIZE(kClockItems), kClockItems, 0, nullptr},
};

}  // namespace

const KSAUTOMATION_TABLE kPinStandardProperties = {
    ARRAYSIZE(kPinSets), sizeof(KSPROPERTY_ITEM), kPinSets, 0, 0, nullptr, 0, 0, nullptr,
};

}  // namespace platform::ks
