// The class driver's own properties of every filter, answered from its descriptor: the pin
// factories (KSPROPSETID_Pin with a KSP_PIN) and the topology (KSPROPSETID_Topology). Lists come
// as a KSMULTIPLE_ITEM and their items; names from the media categories in the registry.
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "KsObjects.h"
#include "KsPinFormats.h"
#include "ksmedia.h"
#include "platform/ks/KsPins.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"

namespace platform::ks {

namespace {

const KSFILTER_DESCRIPTOR& DescriptorOf(PIRP irp) { return *KsGetFilterFromIrp(irp)->Descriptor; }

ULONG OutputLength(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength; }

ULONG AlignUp(ULONG n) { return (n + KS_LIST_ALIGNMENT - 1) & ~ULONG(KS_LIST_ALIGNMENT - 1); }

// The pin descriptor the request's KSP_PIN names, or null when the filter has no such pin.
const KSPIN_DESCRIPTOR_EX* PinOf(PIRP irp, PKSIDENTIFIER request)
{
    const KSFILTER_DESCRIPTOR& d = DescriptorOf(irp);
    const ULONG id = reinterpret_cast<PKSP_PIN>(request)->PinId;
    if (id >= d.PinDescriptorsCount || d.PinDescriptorSize < sizeof(KSPIN_DESCRIPTOR_EX))
        return nullptr;
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const uint8_t*>(d.PinDescriptors) +
                                                       SIZE_T(id) * d.PinDescriptorSize);
}

// A variable-sized answer: none of the output gives its size (STATUS_BUFFER_OVERFLOW); a list's
// Size alone (4 bytes) or its KSMULTIPLE_ITEM header (8) are answers too; otherwise all or
// STATUS_BUFFER_TOO_SMALL.
NTSTATUS ReturnBytes(PIRP irp, PVOID data, const std::vector<uint8_t>& answer, bool list)
{
    const ULONG size = static_cast<ULONG>(answer.size());
    const ULONG room = OutputLength(irp);
    ULONG n = 0;
    if (room == 0) {
        irp->IoStatus.Information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (room >= size)
        n = size;
    else if (list && (room == sizeof(ULONG) || room == sizeof(KSMULTIPLE_ITEM)))
        n = room;
    else
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(data, answer.data(), n);
    irp->IoStatus.Information = n;
    return STATUS_SUCCESS;
}

// A KSMULTIPLE_ITEM with `count` items of `itemSize` bytes each, copied from `items`.
NTSTATUS ReturnList(PIRP irp, PVOID data, const void* items, ULONG count, ULONG itemSize)
{
    std::vector<uint8_t> answer(sizeof(KSMULTIPLE_ITEM) + SIZE_T(count) * itemSize);
    KSMULTIPLE_ITEM header{static_cast<ULONG>(answer.size()), count};
    std::memcpy(answer.data(), &header, sizeof(header));
    if (count)
        std::memcpy(answer.data() + sizeof(header), items, SIZE_T(count) * itemSize);
    return ReturnBytes(irp, data, answer, true);
}

template <class T>
NTSTATUS ReturnValue(PIRP irp, PVOID data, const T& value)
{
    std::memcpy(data, &value, sizeof(value));
    irp->IoStatus.Information = sizeof(value);
    return STATUS_SUCCESS;
}

// The name the system's setup recorded for a pin, node or category GUID.
std::optional<std::u16string> MediaName(const GUID* guid)
{
    if (!guid || *guid == GUID{})
        return std::nullopt;
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid->Data1),
                  guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3],
                  guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
    std::u16string key = std::u16string(KS_MEDIA_CATEGORIES_KEY) + u"\\" + std::u16string(text, text + 38);
    return Kernel::Current().GetRegistry().GetString(key, u"Name");
}

// A name as a NUL-terminated UTF-16 string: the first GUID that has one, else STATUS_NOT_FOUND.
NTSTATUS ReturnName(PIRP irp, PVOID data, const GUID* first, const GUID* second)
{
    std::optional<std::u16string> name = MediaName(first);
    if (!name)
        name = MediaName(second);
    if (!name)
        return STATUS_NOT_FOUND;
    name->push_back(u'\0');
    const auto* bytes = reinterpret_cast<const uint8_t*>(name->data());
    std::vector<uint8_t> answer(bytes, bytes + name->size() * sizeof(WCHAR));
    return ReturnBytes(irp, data, answer, false);
}

// ---- KSPROPSETID_Pin ----

// The pins of that id open on the request's filter.
ULONG OpenPins(PIRP irp, ULONG id)
{
    return CountPins(*reinterpret_cast<FilterBlock*>(KsGetFilterFromIrp(irp))->record, id);
}

NTSTATUS GetPinTypes(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return ReturnValue(irp, data, DescriptorOf(irp).PinDescriptorsCount);
}

#define PIN_OR_FAIL(pin)                            \
    const KSPIN_DESCRIPTOR_EX* pin = PinOf(irp, request); \
    if (!pin)                                       \
        return STATUS_INVALID_PARAMETER

NTSTATUS GetPinInstances(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    const ULONG id = reinterpret_cast<PKSP_PIN>(request)->PinId;
    return ReturnValue(irp, data, KSPIN_CINSTANCES{pin->InstancesPossible, OpenPins(irp, id)});
}

NTSTATUS GetPinNecessaryInstances(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    return ReturnValue(irp, data, pin->InstancesNecessary);
}

NTSTATUS GetPinDataFlow(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    return ReturnValue(irp, data, pin->PinDescriptor.DataFlow);
}

NTSTATUS GetPinCommunication(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    return ReturnValue(irp, data, pin->PinDescriptor.Communication);
}

NTSTATUS GetPinCategory(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    if (!pin->PinDescriptor.Category)
        return STATUS_NOT_FOUND;
    return ReturnValue(irp, data, *pin->PinDescriptor.Category);
}

NTSTATUS GetPinName(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    return ReturnName(irp, data, pin->PinDescriptor.Name, pin->PinDescriptor.Category);
}

// Each range at an 8-byte boundary; a range shorter than its header is the descriptor's fault and
// ends the walk there.
NTSTATUS ReturnRanges(PIRP irp, PVOID data, ULONG count, const PKSDATARANGE* ranges)
{
    std::vector<uint8_t> answer(sizeof(KSMULTIPLE_ITEM));
    ULONG listed = 0;
    for (ULONG i = 0; i < count && ranges[i] && ranges[i]->FormatSize >= sizeof(KSDATARANGE); ++i, ++listed) {
        const SIZE_T at = answer.size();
        answer.resize(at + AlignUp(ranges[i]->FormatSize), 0);
        std::memcpy(answer.data() + at, ranges[i], ranges[i]->FormatSize);
    }
    KSMULTIPLE_ITEM header{static_cast<ULONG>(answer.size()), listed};
    std::memcpy(answer.data(), &header, sizeof(header));
    return ReturnBytes(irp, data, answer, true);
}

NTSTATUS GetPinDataRanges(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    return ReturnRanges(irp, data, pin->PinDescriptor.DataRangesCount, pin->PinDescriptor.DataRanges);
}

NTSTATUS GetPinConstrainedDataRanges(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    // A pin without constrained ranges reports its data ranges.
    const KSPIN_DESCRIPTOR& d = pin->PinDescriptor;
    if (!d.ConstrainedDataRangesCount)
        return ReturnRanges(irp, data, d.DataRangesCount, d.DataRanges);
    return ReturnRanges(irp, data, d.ConstrainedDataRangesCount, d.ConstrainedDataRanges);
}

// Interfaces and mediums: the pin's own, or the standard one when it lists none.
NTSTATUS ReturnIdentifiers(PIRP irp, PVOID data, ULONG count, const KSIDENTIFIER* items, const KSIDENTIFIER& standard)
{
    if (!count)
        return ReturnList(irp, data, &standard, 1, sizeof(KSIDENTIFIER));
    return ReturnList(irp, data, items, count, sizeof(KSIDENTIFIER));
}

NTSTATUS GetPinInterfaces(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    static const KSPIN_INTERFACE standard = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    return ReturnIdentifiers(irp, data, pin->PinDescriptor.InterfacesCount, pin->PinDescriptor.Interfaces, standard);
}

NTSTATUS GetPinMediums(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    static const KSPIN_MEDIUM standard = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    return ReturnIdentifiers(irp, data, pin->PinDescriptor.MediumsCount, pin->PinDescriptor.Mediums, standard);
}

// The caller's data ranges follow the KSP_PIN; the pin's intersect handler proposes a format.
NTSTATUS GetPinDataIntersection(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    const ULONG inLength = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
    if (inLength < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM))
        return STATUS_INVALID_BUFFER_SIZE;
    const auto* ranges = reinterpret_cast<const KSMULTIPLE_ITEM*>(reinterpret_cast<const uint8_t*>(request) +
                                                                  sizeof(KSP_PIN));
    ULONG size = 0;
    NTSTATUS status = IntersectPinDataRanges(KsGetFilterFromIrp(irp), irp, reinterpret_cast<PKSP_PIN>(request),
                                             ranges, inLength - sizeof(KSP_PIN), data, OutputLength(irp), &size);
    if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW)
        irp->IoStatus.Information = size;
    return status;
}

// A format the caller proposes is acceptable when it matches one of the pin's data ranges and
// the pin's own format check takes it. Nothing is created or changed.
NTSTATUS SetPinProposedFormat(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PIN_OR_FAIL(pin);
    const auto* format = static_cast<const KSDATAFORMAT*>(data);
    if (!HoldsFormat(format, OutputLength(irp)))
        return STATUS_INVALID_BUFFER_SIZE;
    const KSPIN_DESCRIPTOR& d = pin->PinDescriptor;
    // The first matching range, as a pin made with this format would be handed.
    for (ULONG i = 0; i < d.DataRangesCount; ++i) {
        if (!d.DataRanges[i] || !Matches(*d.DataRanges[i], *format, false))
            continue;
        if (pin->FormatCheck && !NT_SUCCESS(pin->FormatCheck(KsGetFilterFromIrp(irp), pin, format, d.DataRanges[i])))
            return STATUS_NO_MATCH;
        return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
}

#undef PIN_OR_FAIL

// ---- KSPROPSETID_Topology ----

NTSTATUS GetCategories(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    const KSFILTER_DESCRIPTOR& d = DescriptorOf(irp);
    return ReturnList(irp, data, d.Categories, d.CategoriesCount, sizeof(GUID));
}

const KSNODE_DESCRIPTOR* NodeAt(const KSFILTER_DESCRIPTOR& d, ULONG i)
{
    return reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const uint8_t*>(d.NodeDescriptors) +
                                                      SIZE_T(i) * d.NodeDescriptorSize);
}

NTSTATUS GetNodes(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    const KSFILTER_DESCRIPTOR& d = DescriptorOf(irp);
    std::vector<GUID> types;
    for (ULONG i = 0; i < d.NodeDescriptorsCount && d.NodeDescriptorSize >= sizeof(KSNODE_DESCRIPTOR); ++i)
        types.push_back(NodeAt(d, i)->Type ? *NodeAt(d, i)->Type : GUID{});
    return ReturnList(irp, data, types.data(), static_cast<ULONG>(types.size()), sizeof(GUID));
}

NTSTATUS GetConnections(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    const KSFILTER_DESCRIPTOR& d = DescriptorOf(irp);
    return ReturnList(irp, data, d.Connections, d.ConnectionsCount, sizeof(KSTOPOLOGY_CONNECTION));
}

// The node is named in a KSP_NODE without the topology flag: the class driver answers it.
NTSTATUS GetNodeName(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    const KSFILTER_DESCRIPTOR& d = DescriptorOf(irp);
    const ULONG id = reinterpret_cast<PKSP_NODE>(request)->NodeId;
    if (id >= d.NodeDescriptorsCount || d.NodeDescriptorSize < sizeof(KSNODE_DESCRIPTOR))
        return STATUS_INVALID_PARAMETER;
    return ReturnName(irp, data, NodeAt(d, id)->Name, NodeAt(d, id)->Type);
}

constexpr KSPROPERTY_ITEM GetItem(ULONG id, PFNKSHANDLER get, ULONG minProperty, ULONG minData)
{
    return KSPROPERTY_ITEM{id, get, minProperty, minData, nullptr, nullptr, 0, nullptr, nullptr, 0};
}

const KSPROPERTY_ITEM kPinItems[] = {
    GetItem(KSPROPERTY_PIN_CINSTANCES, &GetPinInstances, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES)),
    GetItem(KSPROPERTY_PIN_CTYPES, &GetPinTypes, sizeof(KSPROPERTY), sizeof(ULONG)),
    GetItem(KSPROPERTY_PIN_DATAFLOW, &GetPinDataFlow, sizeof(KSP_PIN), sizeof(KSPIN_DATAFLOW)),
    GetItem(KSPROPERTY_PIN_DATARANGES, &GetPinDataRanges, sizeof(KSP_PIN), 0),
    GetItem(KSPROPERTY_PIN_DATAINTERSECTION, &GetPinDataIntersection, sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), 0),
    GetItem(KSPROPERTY_PIN_INTERFACES, &GetPinInterfaces, sizeof(KSP_PIN), 0),
    GetItem(KSPROPERTY_PIN_MEDIUMS, &GetPinMediums, sizeof(KSP_PIN), 0),
    GetItem(KSPROPERTY_PIN_COMMUNICATION, &GetPinCommunication, sizeof(KSP_PIN), sizeof(KSPIN_COMMUNICATION)),
    GetItem(KSPROPERTY_PIN_GLOBALCINSTANCES, &GetPinInstances, sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES)),
    GetItem(KSPROPERTY_PIN_NECESSARYINSTANCES, &GetPinNecessaryInstances, sizeof(KSP_PIN), sizeof(ULONG)),
    GetItem(KSPROPERTY_PIN_CATEGORY, &GetPinCategory, sizeof(KSP_PIN), sizeof(GUID)),
    GetItem(KSPROPERTY_PIN_NAME, &GetPinName, sizeof(KSP_PIN), 0),
    GetItem(KSPROPERTY_PIN_CONSTRAINEDDATARANGES, &GetPinConstrainedDataRanges, sizeof(KSP_PIN), 0),
    KSPROPERTY_ITEM{KSPROPERTY_PIN_PROPOSEDATAFORMAT, nullptr, sizeof(KSP_PIN), sizeof(KSDATAFORMAT),
                    &SetPinProposedFormat, nullptr, 0, nullptr, nullptr, 0},
};

const KSPROPERTY_ITEM kTopologyItems[] = {
    GetItem(KSPROPERTY_TOPOLOGY_CATEGORIES, &GetCategories, sizeof(KSPROPERTY), 0),
    GetItem(KSPROPERTY_TOPOLOGY_NODES, &GetNodes, sizeof(KSPROPERTY), 0),
    GetItem(KSPROPERTY_TOPOLOGY_CONNECTIONS, &GetConnections, sizeof(KSPROPERTY), 0),
    GetItem(KSPROPERTY_TOPOLOGY_NAME, &GetNodeName, sizeof(KSP_NODE), 0),
};

const KSPROPERTY_SET kSets[] = {
    {&KSPROPSETID_Pin, ARRAYSIZE(kPinItems), kPinItems, 0, nullptr},
    {&KSPROPSETID_Topology, ARRAYSIZE(kTopologyItems), kTopologyItems, 0, nullptr},
};

}  // namespace

const KSAUTOMATION_TABLE kFilterStandardProperties = {
    ARRAYSIZE(kSets), sizeof(KSPROPERTY_ITEM), kSets, 0, 0, nullptr, 0, 0, nullptr,
};

}  // namespace platform::ks
