// Plug and Play requests of the manager: sending one and waiting for it, and the queries that
// make a device node of a new physical device object (ids, texts, capabilities, name, keys).
#include <cstdio>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"

namespace platform {

namespace {

// The longest id the system accepts (MAX_DEVICE_ID_LEN), and the bounds of the lists and texts
// that a driver answers: a longer answer is refused, never read past.
constexpr size_t kMaxIdChars = 200;
constexpr size_t kMaxIdListChars = 4096;
constexpr size_t kMaxTextChars = 1024;
constexpr ULONG kEnglishLocale = 0x409;

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Splits a (multi-)string answer of at most `limit` characters; false when it is not terminated
// within the limit or an entry is longer than an id may be.
bool ParseStrings(const WCHAR* text, size_t limit, bool multi, std::vector<std::u16string>* out)
{
    std::u16string current;
    for (size_t i = 0; i < limit; ++i) {
        WCHAR c = text[i];
        if (c != 0) {
            current.push_back(c);
            continue;
        }
        if (!multi) {
            out->push_back(current);
            return true;
        }
        if (current.empty())
            return true;  // the second terminator ends the list
        out->push_back(current);
        current.clear();
    }
    return false;
}

}  // namespace

PnpManager::Result PnpManager::SendPnp(PDEVICE_OBJECT device, UCHAR minor,
                                       const std::function<void(IO_STACK_LOCATION&)>& setup)
{
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (!irp)
        return Result{STATUS_INSUFFICIENT_RESOURCES, 0};
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    if (setup)
        setup(*next);
    // Plug and Play requests start as not supported: a driver that does not handle one leaves it so.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &SignalDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(device, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    Result result{irp->IoStatus.Status, irp->IoStatus.Information};
    IoFreeIrp(irp);
    return result;
}

NTSTATUS PnpManager::QueryId(PDEVICE_OBJECT pdo, BUS_QUERY_ID_TYPE type, std::vector<std::u16string>* ids)
{
    Result result = SendPnp(pdo, IRP_MN_QUERY_ID, [type](IO_STACK_LOCATION& s) { s.Parameters.QueryId.IdType = type; });
    auto* text = reinterpret_cast<const WCHAR*>(result.information);
    if (!NT_SUCCESS(result.status) || !text) {
        if (text)
            ExFreePool(const_cast<WCHAR*>(text));
        return NT_SUCCESS(result.status) ? STATUS_NOT_SUPPORTED : result.status;
    }
    bool multi = type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs;
    bool parsed = ParseStrings(text, multi ? kMaxIdListChars : kMaxIdChars + 1, multi, ids);
    ExFreePool(const_cast<WCHAR*>(text));
    if (!parsed)
        return STATUS_INVALID_PARAMETER;  // unterminated or longer than an id may be
    for (const std::u16string& id : *ids)
        if (id.size() > kMaxIdChars)
            return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

std::u16string PnpManager::QueryText(PDEVICE_OBJECT pdo, DEVICE_TEXT_TYPE type)
{
    Result result = SendPnp(pdo, IRP_MN_QUERY_DEVICE_TEXT, [type](IO_STACK_LOCATION& s) {
        s.Parameters.QueryDeviceText.DeviceTextType = type;
        s.Parameters.QueryDeviceText.LocaleId = kEnglishLocale;
    });
    auto* text = reinterpret_cast<const WCHAR*>(result.information);
    std::vector<std::u16string> parts;
    bool parsed = NT_SUCCESS(result.status) && text && ParseStrings(text, kMaxTextChars, false, &parts);
    if (text)
        ExFreePool(const_cast<WCHAR*>(text));
    return parsed ? parts.front() : std::u16string();
}

void PnpManager::NameDevice(PDEVICE_OBJECT pdo)
{
    // Physical device objects have names; one created without gets the system's numbered kind.
    DeviceRecord* record = Kernel::RecordOf(pdo);
    while (record->name.empty()) {
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(nextDeviceNumber_++));
        std::u16string name = u"\\Device\\" + std::u16string(digits, digits + 8);
        kernel_.Objects().InsertName(record, name);
    }
}

NTSTATUS PnpManager::Enumerate(DeviceNode& node)
{
    std::vector<std::u16string> ids;
    NTSTATUS status = QueryId(node.pdo, BusQueryDeviceID, &ids);
    if (!NT_SUCCESS(status))
        return status;
    if (ids.empty() || ids.front().empty())
        return STATUS_INVALID_PARAMETER;  // a device without a device id cannot have a node
    std::u16string deviceId = ids.front();

    ids.clear();
    status = QueryId(node.pdo, BusQueryInstanceID, &ids);
    if (!NT_SUCCESS(status))
        return status;
    std::u16string instanceId = ids.empty() ? std::u16string() : ids.front();
    if (instanceId.empty() || instanceId.find(u'\\') != std::u16string::npos)
        return STATUS_INVALID_PARAMETER;  // the instance id is one key name

    DeviceNode* twin = FindNode(deviceId + u"\\" + instanceId);
    if (twin && twin != &node) {
        kernel_.GetMachine().GetVerifier().Report(
            Check::Misuse, "two devices report the instance path " + std::string(deviceId.begin(), deviceId.end()) +
                               "\\" + std::string(instanceId.begin(), instanceId.end()));
        return STATUS_OBJECT_NAME_COLLISION;
    }
    node.deviceId = deviceId;
    node.instanceId = instanceId;
    node.hardwareIds.clear();
    node.compatibleIds.clear();
    QueryId(node.pdo, BusQueryHardwareIDs, &node.hardwareIds);
    QueryId(node.pdo, BusQueryCompatibleIDs, &node.compatibleIds);
    node.description = QueryText(node.pdo, DeviceTextDescription);
    node.location = QueryText(node.pdo, DeviceTextLocationInformation);

    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof(capabilities);
    capabilities.Version = 1;
    capabilities.Address = MAXULONG;
    capabilities.UINumber = MAXULONG;
    Result result = SendPnp(node.pdo, IRP_MN_QUERY_CAPABILITIES, [&](IO_STACK_LOCATION& s) {
        s.Parameters.DeviceCapabilities.Capabilities = &capabilities;
    });
    if (NT_SUCCESS(result.status))
        node.capabilities = capabilities;

    NameDevice(node.pdo);
    Kernel::RecordOf(node.pdo)->hardwareKeyPath =
        std::u16string(kEnumKey) + node.InstancePath() + u"\\Device Parameters";
    node.state = DeviceNodeState::Enumerated;
    return STATUS_SUCCESS;
}

}  // namespace platform
