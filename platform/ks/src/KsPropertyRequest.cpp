// Property requests on a filter's file: the caller's buffers probed and copied, the set and item
// found in the automation tables the request addresses, the sizes the item asks for checked, and
// its handler called on the copies (ksproperty.h states the rules).
#include <cstring>
#include <vector>

#include "KsObjects.h"
#include "platform/ks/KsPins.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/machine/Machine.h"

namespace platform::ks {

namespace {

// The automation tables a request searches, in order, and what it found there.
struct Lookup {
    static constexpr ULONG kMaxTables = 16;
    const KSAUTOMATION_TABLE* tables[kMaxTables];
    ULONG count = 0;

    void Add(const KSAUTOMATION_TABLE* table)
    {
        if (!table || count == kMaxTables)
            return;
        for (ULONG i = 0; i < count; ++i)
            if (tables[i] == table)
                return;
        tables[count++] = table;
    }

    // The item of `id` in set `set`; `setFound` tells whether any table has the set.
    const KSPROPERTY_ITEM* Find(const GUID& set, ULONG id, bool* setFound) const
    {
        *setFound = false;
        for (ULONG t = 0; t < count; ++t) {
            const KSAUTOMATION_TABLE& table = *tables[t];
            if (table.PropertySetsCount && table.PropertyItemSize < sizeof(KSPROPERTY_ITEM)) {
                Machine::Current().GetVerifier().Report(Check::Misuse,
                                                        "automation table with a property item size below "
                                                        "KSPROPERTY_ITEM");
                continue;
            }
            for (ULONG s = 0; s < table.PropertySetsCount; ++s) {
                const KSPROPERTY_SET& propertySet = table.PropertySets[s];
                if (!propertySet.Set || *propertySet.Set != set)
                    continue;
                *setFound = true;
                const auto* bytes = reinterpret_cast<const uint8_t*>(propertySet.PropertyItem);
                for (ULONG i = 0; i < propertySet.PropertiesCount; ++i) {
                    const auto* item =
                        reinterpret_cast<const KSPROPERTY_ITEM*>(bytes + SIZE_T(i) * table.PropertyItemSize);
                    if (item->PropertyId == id)
                        return item;
                }
            }
        }
        return nullptr;
    }
};

// The user buffer lies in the caller's memory (with write access when asked); a kernel caller's
// buffers are its own business.
bool Probe(PIRP irp, const void* buffer, ULONG length, bool write)
{
    if (!length)
        return true;
    if (!buffer)
        return false;
    if (irp->RequestorMode != UserMode)
        return true;
    Process& process = Machine::Current().CurrentProcess();
    return !process.IsSystem() && process.Memory().Contains(buffer, length, write);
}

constexpr uint64_t kStalePoolWord = 0xA5A5A5A5A5A5A5A5ull;

// 8-byte words that hold `bytes` (no rounding that could wrap near 4 GiB).
SIZE_T Words(ULONG bytes) { return bytes / 8 + 1; }

bool IsWarning(NTSTATUS status) { return (static_cast<uint32_t>(status) >> 30) == 2; }

// The class driver's basic support of an item without a support handler.
NTSTATUS DefaultBasicSupport(PIRP irp, const KSPROPERTY_ITEM& item, uint8_t* out, ULONG outLength)
{
    ULONG access = (item.GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                   (item.SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
    const KSPROPERTY_VALUES* values = item.Values;
    ULONG total = sizeof(KSPROPERTY_DESCRIPTION);
    const ULONG lists = values ? values->MembersListCount : 0;
    for (ULONG i = 0; i < lists; ++i) {
        const KSPROPERTY_MEMBERSHEADER& h = values->MembersList[i].MembersHeader;
        total += sizeof(KSPROPERTY_MEMBERSHEADER) + h.MembersSize * h.MembersCount;
    }
    if (outLength == 0) {
        irp->IoStatus.Information = total;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (outLength == sizeof(ULONG)) {
        std::memcpy(out, &access, sizeof(access));
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (outLength < sizeof(KSPROPERTY_DESCRIPTION))
        return STATUS_BUFFER_TOO_SMALL;
    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = access;
    description.DescriptionSize = total;
    description.PropTypeSet = values ? values->PropTypeSet : KSIDENTIFIER{KSPROPTYPESETID_General, KSPROPTYPE_ILLEGAL, 0};
    description.MembersListCount = lists;
    std::memcpy(out, &description, sizeof(description));
    if (outLength < total) {
        irp->IoStatus.Information = sizeof(description);
        return STATUS_SUCCESS;
    }
    ULONG at = sizeof(description);
    for (ULONG i = 0; i < lists; ++i) {
        const KSPROPERTY_MEMBERSLIST& list = values->MembersList[i];
        std::memcpy(out + at, &list.MembersHeader, sizeof(list.MembersHeader));
        at += sizeof(list.MembersHeader);
        const ULONG bytes = list.MembersHeader.MembersSize * list.MembersHeader.MembersCount;
        if (bytes)
            std::memcpy(out + at, list.Members, bytes);
        at += bytes;
    }
    irp->IoStatus.Information = total;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS HandleProperty(PIRP irp, PKSFILTER filter, PKSPIN pin)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* userIn = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    void* userOut = irp->UserBuffer;
    irp->IoStatus.Information = 0;

    if (inLength < sizeof(KSPROPERTY))
        return STATUS_INVALID_BUFFER_SIZE;
    if (!Probe(irp, userIn, inLength, false))
        return STATUS_ACCESS_VIOLATION;
    // The handlers see a copy the caller cannot change under them, 8-byte aligned.
    std::vector<uint64_t> inCopy(Words(inLength));
    auto* request = reinterpret_cast<uint8_t*>(inCopy.data());
    std::memcpy(request, userIn, inLength);
    auto* property = reinterpret_cast<PKSPROPERTY>(request);

    const ULONG type = property->Flags & ~ULONG(KSPROPERTY_TYPE_TOPOLOGY);
    if (type != KSPROPERTY_TYPE_GET && type != KSPROPERTY_TYPE_SET && type != KSPROPERTY_TYPE_BASICSUPPORT &&
        type != KSPROPERTY_TYPE_SETSUPPORT)
        return STATUS_INVALID_PARAMETER;

    const KSFILTER_DESCRIPTOR& descriptor = *filter->Descriptor;
    Lookup lookup;
    if (property->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (inLength < sizeof(KSP_NODE))
            return STATUS_INVALID_BUFFER_SIZE;
        const ULONG node = reinterpret_cast<PKSP_NODE>(request)->NodeId;
        if (node >= descriptor.NodeDescriptorsCount || descriptor.NodeDescriptorSize < sizeof(KSNODE_DESCRIPTOR))
            return STATUS_INVALID_DEVICE_REQUEST;
        // The node's own table first, then those of the other nodes: the class driver merges the
        // node tables, and a handler tells by the node id whether the request is its node's.
        auto nodeAt = [&](ULONG i) {
            return reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const uint8_t*>(descriptor.NodeDescriptors) +
                                                              SIZE_T(i) * descriptor.NodeDescriptorSize);
        };
        lookup.Add(nodeAt(node)->AutomationTable);
        for (ULONG i = 0; i < descriptor.NodeDescriptorsCount; ++i)
            lookup.Add(nodeAt(i)->AutomationTable);
    } else if (pin) {
        lookup.Add(pin->Descriptor->AutomationTable);
        lookup.Add(&kPinStandardProperties);
    } else {
        lookup.Add(descriptor.AutomationTable);
        lookup.Add(&kFilterStandardProperties);
    }

    bool setFound = false;
    const KSPROPERTY_ITEM* item = lookup.Find(property->Set, property->Id, &setFound);
    if (!setFound)
        return STATUS_PROPSET_NOT_FOUND;
    if (type == KSPROPERTY_TYPE_SETSUPPORT)
        return STATUS_SUCCESS;
    if (!item)
        return STATUS_NOT_FOUND;
    if (inLength < item->MinProperty)
        return STATUS_INVALID_BUFFER_SIZE;

    PFNKSHANDLER handler = nullptr;
    switch (type) {
    case KSPROPERTY_TYPE_GET: handler = item->GetPropertyHandler; break;
    case KSPROPERTY_TYPE_SET: handler = item->SetPropertyHandler; break;
    default: handler = item->SupportHandler; break;
    }
    if (!handler && type != KSPROPERTY_TYPE_BASICSUPPORT)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (type == KSPROPERTY_TYPE_GET && outLength < item->MinData) {
        if (outLength)
            return STATUS_BUFFER_TOO_SMALL;
        irp->IoStatus.Information = item->MinData;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (type == KSPROPERTY_TYPE_SET && outLength < item->MinData)
        return STATUS_BUFFER_TOO_SMALL;
    const bool returnsData = type != KSPROPERTY_TYPE_SET;
    if (!Probe(irp, userOut, outLength, returnsData))
        return STATUS_ACCESS_VIOLATION;

    // The class driver's copy comes from pool: what a handler leaves unwritten is stale, not zero.
    std::vector<uint64_t> outCopy(Words(outLength), kStalePoolWord);
    auto* data = reinterpret_cast<uint8_t*>(outCopy.data());
    if (!returnsData && outLength)
        std::memcpy(data, userOut, outLength);
    NTSTATUS status = handler ? handler(irp, property, outLength ? data : nullptr)
                              : DefaultBasicSupport(irp, *item, data, outLength);
    if (IsWarning(status))
        return status;  // Information: the size the caller needs
    if (!NT_SUCCESS(status)) {
        irp->IoStatus.Information = 0;
        return status;
    }
    // A handler that claims more than the buffer holds reaches no further than its end.
    if (irp->IoStatus.Information > outLength)
        irp->IoStatus.Information = outLength;
    if (returnsData && irp->IoStatus.Information)
        std::memcpy(userOut, data, irp->IoStatus.Information);
    return status;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    irp->IoStatus.Information = 0;
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    if (code != IOCTL_KS_PROPERTY && code != IOCTL_KS_WRITE_STREAM && code != IOCTL_KS_READ_STREAM)
        return CompleteAsIs(irp, STATUS_INVALID_DEVICE_REQUEST);
    // Filters and pins come and go under the device mutex; their requests are served under it
    // too, one at a time.
    PKSDEVICE device = &HeaderOf(fdo)->block.device;
    KsAcquireDevice(device);
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    PKSPIN pin = KsGetPinFromIrp(irp);
    NTSTATUS status;
    if (!filter)
        status = STATUS_INVALID_DEVICE_REQUEST;  // a file whose filter went with its factory
    else if (code == IOCTL_KS_PROPERTY)
        status = HandleProperty(irp, filter, pin);
    else if (!pin)
        status = STATUS_INVALID_DEVICE_REQUEST;  // frames flow through pins only
    else
        status = SubmitStreamRequest(pin, irp, code == IOCTL_KS_READ_STREAM);
    KsReleaseDevice(device);
    if (status == STATUS_PENDING)
        return status;  // completes with its last frame
    return CompleteAsIs(irp, status);
}

}  // namespace platform::ks

NTSTATUS platform::ks::SendPinProperty(PKSPIN pin, KPROCESSOR_MODE mode, const void* request, ULONG requestBytes,
                                       void* value, ULONG valueBytes, ULONG_PTR* information)
{
    if (!pin || !platform::RequirePassive("a KS pin property request"))
        return STATUS_INVALID_PARAMETER;
    // A file of the pin for the request to name, as the pin's own file would.
    FILE_OBJECT file{};
    file.FsContext = KsPinGetParentFilter(pin);
    file.FsContext2 = pin;
    PIRP irp = IoAllocateIrp(1, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->RequestorMode = mode;
    irp->UserBuffer = value;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->FileObject = &file;
    stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_KS_PROPERTY;
    stack->Parameters.DeviceIoControl.InputBufferLength = requestBytes;
    stack->Parameters.DeviceIoControl.OutputBufferLength = valueBytes;
    stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(request);
    IoSetNextIrpStackLocation(irp);
    PKSDEVICE device = KsFilterFactoryGetParentDevice(KsFilterGetParentFilterFactory(KsPinGetParentFilter(pin)));
    NTSTATUS status = STATUS_DEVICE_REMOVED;
    if (device) {
        KsAcquireDevice(device);
        status = HandleProperty(irp, KsPinGetParentFilter(pin), pin);
        KsReleaseDevice(device);
    }
    if (information)
        *information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return status;
}

PKSPIN KsGetPinFromIrp(PIRP Irp)
{
    PFILE_OBJECT file = Irp ? IoGetCurrentIrpStackLocation(Irp)->FileObject : nullptr;
    return file ? static_cast<PKSPIN>(file->FsContext2) : nullptr;
}
