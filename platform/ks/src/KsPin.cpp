// Pins: made on an open filter from one of its pin descriptors and a data format, given new
// formats through the minidriver's SetDataFormat, and closed with their object bags (also when
// their filter goes first).
#include <algorithm>
#include <mutex>

#include "KsPinFormats.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/ks/KsPins.h"

namespace platform::ks {

struct PinRecord;

// A pin as the minidriver sees it, with the stand-in's record beside it.
struct PinBlock {
    KSPIN pin;
    PinRecord* record;
};

namespace {

FilterRecord* FilterRecordOf(PKSFILTER filter) { return reinterpret_cast<FilterBlock*>(filter)->record; }

// A copy of a format in 8-byte words, so that the minidriver reads it aligned as its header is.
std::vector<ULONGLONG> CopyOf(const KSDATAFORMAT* format)
{
    std::vector<ULONGLONG> words((format->FormatSize + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    std::memcpy(words.data(), format, format->FormatSize);
    return words;
}

// The first data range of the descriptor that the format matches, or null.
const KSDATARANGE* MatchingRange(const KSPIN_DESCRIPTOR_EX& descriptor, const KSDATAFORMAT& format)
{
    const KSPIN_DESCRIPTOR& d = descriptor.PinDescriptor;
    for (ULONG i = 0; i < d.DataRangesCount; ++i)
        if (d.DataRanges[i] && Matches(*d.DataRanges[i], format, false))
            return d.DataRanges[i];
    return nullptr;
}

}  // namespace

struct PinRecord {
    PinBlock block{};
    ObjectBag bag;
    FilterRecord* filter = nullptr;
    std::vector<ULONGLONG> format;  // the connection format
};

namespace {

PinRecord* RecordOf(PKSPIN pin) { return reinterpret_cast<PinBlock*>(pin)->record; }

// Frees a pin that is off its filter's list.
void FreePin(PinRecord* pin)
{
    pin->bag.FreeAll();
    Kernel::Current().UntrackAllocation(pin);
    delete pin;
}

void Unlink(PinRecord* pin)
{
    std::lock_guard lock(pin->filter->pinsMutex);
    auto& list = pin->filter->pins;
    list.erase(std::remove(list.begin(), list.end(), pin), list.end());
}

}  // namespace

const KSPIN_DESCRIPTOR_EX* PinDescriptorOf(PKSFILTER filter, ULONG pinId)
{
    const KSFILTER_DESCRIPTOR* d = filter ? filter->Descriptor : nullptr;
    if (!d || pinId >= d->PinDescriptorsCount || !d->PinDescriptors)
        return nullptr;
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const UCHAR*>(d->PinDescriptors) +
                                                        SIZE_T(pinId) * d->PinDescriptorSize);
}

bool Matches(const KSDATARANGE& range, const KSDATAFORMAT& format, bool callerWildcards)
{
    auto same = [&](const GUID& ours, const GUID& theirs) {
        return ours == theirs || ours == GUID{} || (callerWildcards && theirs == GUID{});
    };
    return same(range.MajorFormat, format.MajorFormat) && same(range.SubFormat, format.SubFormat) &&
           same(range.Specifier, format.Specifier);
}

bool HoldsFormat(const KSDATAFORMAT* format, ULONG bytes)
{
    return format && bytes >= sizeof(KSDATAFORMAT) && format->FormatSize >= sizeof(KSDATAFORMAT) &&
           format->FormatSize <= bytes;
}

void* ModuleOf(PKSFILTER filter)
{
    FactoryRecord* factory = FilterRecordOf(filter)->factory;
    if (!factory)
        return nullptr;
    return factory->device->functionalDevice->DriverObject->PlatformModule;
}

void DestroyFilterPins(FilterRecord& filter)
{
    for (;;) {
        PinRecord* pin;
        {
            std::lock_guard lock(filter.pinsMutex);
            if (filter.pins.empty())
                return;
            pin = filter.pins.back();
            filter.pins.pop_back();
        }
        FreePin(pin);
    }
}

}  // namespace platform::ks

using namespace platform::ks;

NTSTATUS platform::ks::CreatePin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT* format, ULONG formatBytes,
                                 PKSPIN* pin)
{
    if (!platform::RequirePassive("KsCreatePin"))
        return STATUS_INVALID_DEVICE_STATE;
    if (!pin)
        return STATUS_INVALID_PARAMETER;
    *pin = nullptr;
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(filter, pinId);
    if (!descriptor)
        return STATUS_INVALID_PARAMETER;
    if (!HoldsFormat(format, formatBytes))
        return STATUS_INVALID_BUFFER_SIZE;
    const KSDATARANGE* range = MatchingRange(*descriptor, *format);
    if (!range)
        return STATUS_NO_MATCH;
    void* module = ModuleOf(filter);
    if (!module)
        return STATUS_DEVICE_REMOVED;  // its factory went with the device

    auto* record = new PinRecord();
    Kernel::Current().TrackAllocation(record, "KS pin", std::source_location::current());
    record->block.record = record;
    record->filter = FilterRecordOf(filter);
    record->format = CopyOf(format);
    KSPIN& p = record->block.pin;
    p.Descriptor = descriptor;
    p.Bag = &record->bag;
    p.Id = pinId;
    p.Communication = descriptor->PinDescriptor.Communication;
    p.DataFlow = descriptor->PinDescriptor.DataFlow;
    p.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->format.data());
    p.DeviceState = KSSTATE_STOP;
    {
        std::lock_guard lock(record->filter->pinsMutex);
        record->filter->pins.push_back(record);
    }

    NTSTATUS status = STATUS_SUCCESS;
    {
        platform::ModuleScope scope(module);
        const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
        if (dispatch && dispatch->SetDataFormat)
            status = dispatch->SetDataFormat(&p, nullptr, nullptr, range, nullptr);
        if (NT_SUCCESS(status) && dispatch && dispatch->Create)
            status = dispatch->Create(&p, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        Unlink(record);
        platform::ModuleScope scope(module);
        FreePin(record);
        return status;
    }
    *pin = &p;
    return STATUS_SUCCESS;
}

VOID platform::ks::ClosePin(PKSPIN pin)
{
    if (!pin || !platform::RequirePassive("closing a KS pin"))
        return;
    PinRecord* record = RecordOf(pin);
    void* module = ModuleOf(reinterpret_cast<PKSFILTER>(&record->filter->block.filter));
    Unlink(record);
    platform::ModuleScope scope(module);
    const KSPIN_DISPATCH* dispatch = pin->Descriptor->Dispatch;
    if (dispatch && dispatch->Close)
        dispatch->Close(pin, nullptr);
    FreePin(record);
}

NTSTATUS platform::ks::SetPinDataFormat(PKSPIN pin, const KSDATAFORMAT* format, ULONG formatBytes)
{
    if (!platform::RequirePassive("setting a KS pin's data format"))
        return STATUS_INVALID_DEVICE_STATE;
    if (!pin)
        return STATUS_INVALID_PARAMETER;
    if (!HoldsFormat(format, formatBytes))
        return STATUS_INVALID_BUFFER_SIZE;
    const KSDATARANGE* range = MatchingRange(*pin->Descriptor, *format);
    if (!range)
        return STATUS_NO_MATCH;
    const KSPIN_DISPATCH* dispatch = pin->Descriptor->Dispatch;
    if (!dispatch || !dispatch->SetDataFormat)
        return STATUS_INVALID_DEVICE_REQUEST;
    PinRecord* record = RecordOf(pin);
    void* module = ModuleOf(reinterpret_cast<PKSFILTER>(&record->filter->block.filter));
    if (!module)
        return STATUS_DEVICE_REMOVED;
    std::vector<ULONGLONG> old = std::move(record->format);
    record->format = CopyOf(format);
    pin->ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->format.data());
    NTSTATUS status;
    {
        platform::ModuleScope scope(module);
        status = dispatch->SetDataFormat(pin, reinterpret_cast<PKSDATAFORMAT>(old.data()), nullptr, range, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        record->format = std::move(old);
        pin->ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->format.data());
    }
    return status;
}
