// The class driver's own properties of every pin: its state (KSPROPSETID_Connection), which walks
// the pin one state at a time through the minidriver's SetDeviceState, and for a pin that
// implements a clock its correlated time and resolution (KSPROPSETID_Clock) from the pin's clock
// dispatch.
#include <cstring>

#include "KsObjects.h"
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
