// Device and driver objects, symbolic links, work items, the error log, object references.
#include <cstring>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/Records.h"
#include "platform/machine/Machine.h"

using platform::DeviceRecord;
using platform::Kernel;
using platform::Machine;
using platform::ObjectHeader;
using platform::ObjectKind;

// An object type is no more than a kind, which ObReferenceObjectByHandle compares with the kind of
// the object behind the handle.
struct _OBJECT_TYPE {
    ObjectKind kind;
};

namespace {

_OBJECT_TYPE eventType{ObjectKind::Event};
_OBJECT_TYPE semaphoreType{ObjectKind::Semaphore};
_OBJECT_TYPE fileType{ObjectKind::File};
_OBJECT_TYPE threadType{ObjectKind::Thread};
_OBJECT_TYPE processType{ObjectKind::Process};
// The exported names are pointers to type pointers, so each type needs a pointer variable whose
// address can be exported.
POBJECT_TYPE eventTypePointer = &eventType;
POBJECT_TYPE semaphoreTypePointer = &semaphoreType;
POBJECT_TYPE fileTypePointer = &fileType;
POBJECT_TYPE threadTypePointer = &threadType;
POBJECT_TYPE processTypePointer = &processType;

// What a PIO_WORKITEM really points to. The module is the one current at allocation, and the
// routine is later queued under it. While queued is set, the item can be neither freed nor queued
// again.
struct WorkItemRecord {
    PDEVICE_OBJECT device;
    void* module;
    bool queued;
};

}  // namespace

POBJECT_TYPE* ExEventObjectType = &eventTypePointer;
POBJECT_TYPE* ExSemaphoreObjectType = &semaphoreTypePointer;
POBJECT_TYPE* IoFileObjectType = &fileTypePointer;
POBJECT_TYPE* PsThreadType = &threadTypePointer;
POBJECT_TYPE* PsProcessType = &processTypePointer;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        ULONG DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject)
{
    platform::RequirePassive("IoCreateDevice");
    *DeviceObject = nullptr;
    Kernel& kernel = Kernel::Current();
    auto* record = new DeviceRecord();
    record->body = &record->device;
    // Rounds the byte count up to whole units of eight: 20 bytes give 27 / 8 = 3 elements, all
    // zero.
    record->extension.assign((DeviceExtensionSize + 7) / 8, 0);
    DEVICE_OBJECT& d = record->device;
    d.Type = 3;
    d.Size = sizeof(DEVICE_OBJECT) + DeviceExtensionSize;
    d.DriverObject = DriverObject;
    d.Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
    d.Characteristics = DeviceCharacteristics;
    d.DeviceType = DeviceType;
    d.StackSize = 1;
    d.DeviceExtension = DeviceExtensionSize ? record->extension.data() : nullptr;
    d.PlatformData = record;
    kernel.Objects().Register(record);
    std::u16string name = platform::FromCounted(DeviceName);
    if (!name.empty()) {
        // The name goes in before the device joins the driver's list, so when it is refused,
        // dropping the reference is the only cleanup and the caller's pointer stays null.
        NTSTATUS status = kernel.Objects().InsertName(record, Kernel::NormalizeName(name));
        if (!NT_SUCCESS(status)) {
            kernel.Objects().Dereference(record);
            return status;
        }
    }
    // New devices go to the head of the driver's list, so walking it meets the latest one first.
    d.NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = &d;
    *DeviceObject = &d;
    return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    platform::RequirePassive("IoDeleteDevice");
    Kernel& kernel = Kernel::Current();
    DeviceRecord* record = Kernel::RecordOf(DeviceObject);
    if (record->deleted) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse, "IoDeleteDevice on a deleted device");
        return;
    }
    // Guards against a second delete, and makes IoAttachDeviceToDeviceStack refuse this device
    // while references still keep it alive.
    record->deleted = true;
    // The walk holds the address of the link rather than the device, so the first entry needs no
    // special case. With A, B, C and B to go, it stops at A's NextDevice and points that at C.
    PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
    while (*link && *link != DeviceObject)
        link = &(*link)->NextDevice;
    if (*link)
        *link = DeviceObject->NextDevice;
    DeviceObject->NextDevice = nullptr;
    // The name goes now, even if references keep the device alive for longer, so later lookups by
    // name no longer find it.
    kernel.Objects().RemoveName(record);
    // The device goes when its last reference does (a queued work item holds one).
    kernel.Objects().Dereference(record);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName)
{
    platform::RequirePassive("IoCreateSymbolicLink");
    Kernel& kernel = Kernel::Current();
    auto* record = new platform::LinkRecord();
    // The target is stored as text and not looked up here, so a link can be created before the
    // device that it names.
    record->target = platform::FromCounted(DeviceName);
    kernel.Objects().Register(record);
    NTSTATUS status = kernel.Objects().InsertName(record, Kernel::NormalizeName(platform::FromCounted(SymbolicLinkName)));
    if (!NT_SUCCESS(status))
        kernel.Objects().Dereference(record);
    return status;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName)
{
    platform::RequirePassive("IoDeleteSymbolicLink");
    Kernel& kernel = Kernel::Current();
    ObjectHeader* object = kernel.Objects().Lookup(Kernel::NormalizeName(platform::FromCounted(SymbolicLinkName)));
    if (!object)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // The lookup also finds devices and other named objects, which must not lose their names here.
    // The reference it took is given back on this path too.
    if (object->kind != ObjectKind::SymbolicLink) {
        kernel.Objects().Dereference(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    kernel.Objects().RemoveName(object);
    kernel.Objects().Dereference(object);  // the lookup's reference
    kernel.Objects().Dereference(object);  // the link itself
    return STATUS_SUCCESS;
}

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject)
{
    Kernel& kernel = Kernel::Current();
    if (kernel.TakeFailure(Kernel::Resource::WorkItem))
        return nullptr;
    auto* item = new WorkItemRecord{DeviceObject, platform::CurrentModule(), false};
    // Tracked until IoFreeWorkItem untracks it, so the kernel knows which items are still
    // allocated.
    kernel.TrackAllocation(item, "work item", std::source_location::current());
    return reinterpret_cast<PIO_WORKITEM>(item);
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem)
{
    auto* item = reinterpret_cast<WorkItemRecord*>(IoWorkItem);
    if (item->queued) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse, "IoFreeWorkItem on a queued work item");
        return;
    }
    Kernel::Current().UntrackAllocation(item);
    delete item;
}

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE, PVOID Context)
{
    auto* item = reinterpret_cast<WorkItemRecord*>(IoWorkItem);
    if (item->queued) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse, "IoQueueWorkItem on a queued work item");
        return;
    }
    item->queued = true;
    PDEVICE_OBJECT device = item->device;
    // Taken before the work is queued, so the device outlives an IoDeleteDevice that comes before
    // the routine has run.
    ObReferenceObject(device);
    // The device is captured separately because the item may be gone once the routine returns.
    // Clearing the flag before the call lets the routine free the item or queue it again.
    Kernel::Current().QueueWork(item->module, [item, device, WorkerRoutine, Context] {
        // The routine may free the item: nothing touches it after the call.
        item->queued = false;
        WorkerRoutine(device, Context);
        ObDereferenceObject(device);
    });
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion)
{
    return Kernel::Current().IsWdmVersionAvailable(MajorVersion, MinorVersion) ? TRUE : FALSE;
}

PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize)
{
    Kernel& kernel = Kernel::Current();
    // The smallest entry is a packet without its one ULONG of dump data.
    if (!IoObject || EntrySize < sizeof(IO_ERROR_LOG_PACKET) - sizeof(ULONG) || EntrySize > ERROR_LOG_MAXIMUM_SIZE)
        return nullptr;
    if (kernel.GetEventLog().TakeAllocationFailure())
        return nullptr;
    // The packet remembers its source and size in a small header of its own before it.
    struct Prefix {
        PVOID object;
        size_t size;
    };
    // The caller gets the address just past the prefix, and IoWriteErrorLogEntry steps back by the
    // same amount, so the two Prefix structs must stay identical. The extra WCHAR is not counted
    // in the stored size.
    auto* raw = static_cast<uint8_t*>(::operator new(sizeof(Prefix) + EntrySize + sizeof(WCHAR)));
    // The fill is not zero, so a packet field that the driver leaves unset does not read as 0.
    std::memset(raw, 0xA5, sizeof(Prefix) + EntrySize + sizeof(WCHAR));
    auto* prefix = reinterpret_cast<Prefix*>(raw);
    prefix->object = IoObject;
    prefix->size = EntrySize;
    return raw + sizeof(Prefix);
}

// Consumes the packet: the entry is copied into the event log and the whole block is freed, so the
// caller must not touch the packet afterwards.
VOID IoWriteErrorLogEntry(PVOID ElEntry)
{
    struct Prefix {
        PVOID object;
        size_t size;
    };
    auto* raw = static_cast<uint8_t*>(ElEntry) - sizeof(Prefix);
    auto* prefix = reinterpret_cast<Prefix*>(raw);
    auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(ElEntry);
    platform::EventLogEntry entry;
    // The source is the driver's name, taken directly from a driver object or through the driver
    // of a device object. For other objects it is left as it was constructed.
    ObjectHeader* header = Machine::Current().Objects().FromBody(prefix->object);
    if (header && header->kind == ObjectKind::Driver) {
        entry.source = static_cast<platform::DriverRecord*>(header)->driverName;
    } else if (header && header->kind == ObjectKind::Device) {
        PDRIVER_OBJECT driver = static_cast<DeviceRecord*>(header)->device.DriverObject;
        entry.source = Kernel::RecordOf(driver)->driverName;
    }
    entry.errorCode = packet->ErrorCode;
    entry.uniqueErrorValue = packet->UniqueErrorValue;
    entry.finalStatus = packet->FinalStatus;
    size_t offset = packet->StringOffset;
    const uint8_t* bytes = static_cast<const uint8_t*>(ElEntry);
    // Strings lie one after another, each ended by a zero or by the end of the entry. With offset
    // 48, size 56 and the characters A, B, 0, C, the first string is AB and the second is C; a
    // third would not start, as 56 + 2 exceeds 56.
    for (USHORT i = 0; i < packet->NumberOfStrings && offset + sizeof(WCHAR) <= prefix->size; ++i) {
        std::u16string text;
        WCHAR c;
        while (offset + sizeof(WCHAR) <= prefix->size) {
            // Copied by bytes because the driver chooses the offset, which need not be aligned for
            // a WCHAR.
            std::memcpy(&c, bytes + offset, sizeof(WCHAR));
            offset += sizeof(WCHAR);
            if (c == 0)
                break;
            text.push_back(c);
        }
        entry.strings.push_back(text);
    }
    entry.time = Machine::Current().Now();
    Kernel::Current().GetEventLog().Add(std::move(entry));
    ::operator delete(raw);
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation)
{
    *Object = nullptr;
    // Callers in user mode may not use kernel handles, so these are refused before a table is
    // consulted.
    if (AccessMode == UserMode && platform::HandleTable::IsKernelHandle(Handle))
        return STATUS_INVALID_HANDLE;
    platform::HandleTable::Entry entry;
    // A successful lookup holds a reference on the object. Each failure below must give it back,
    // and success passes it to the caller.
    if (!platform::HandleTableFor(Handle, AccessMode).Lookup(Handle, &entry))
        return STATUS_INVALID_HANDLE;
    Kernel& kernel = Kernel::Current();
    if (ObjectType && entry.object->kind != ObjectType->kind) {
        kernel.Objects().Dereference(entry.object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // Only user mode is held to the granted access, and all the desired bits must be there: 1
    // granted against 3 desired leaves 1 and is denied.
    if (AccessMode == UserMode && (entry.access & DesiredAccess) != DesiredAccess) {
        kernel.Objects().Dereference(entry.object);
        return STATUS_ACCESS_DENIED;
    }
    if (HandleInformation) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = entry.access;
    }
    *Object = entry.object->body;
    // Recorded only on success, to match the NoteDereference made when the caller gives the
    // reference back through ObDereferenceObject.
    kernel.NoteReference(*Object);
    return STATUS_SUCCESS;
}

LONG_PTR ObReferenceObject(PVOID Object)
{
    ObjectHeader* header = Machine::Current().Objects().FromBody(Object);
    if (!header) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse, "ObReferenceObject on a non-object");
        return 0;
    }
    Machine::Current().Objects().Reference(header);
    Kernel::Current().NoteReference(Object);
    return header->references.load();
}

LONG_PTR ObDereferenceObject(PVOID Object)
{
    ObjectHeader* header = Machine::Current().Objects().FromBody(Object);
    if (!header) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse, "ObDereferenceObject on a non-object");
        return 0;
    }
    // Worked out beforehand, because the dereference below may free the header. The note is made
    // while the object still exists for the same reason.
    LONG_PTR remaining = header->references.load() - 1;
    Kernel::Current().NoteDereference(Object);
    Machine::Current().Objects().Dereference(header);
    return remaining;
}

NTSTATUS ZwClose(HANDLE Handle)
{
    // Closes as kernel mode, so HandleTableFor picks the table on that basis. A handle that is not
    // open is both reported and returned as an error.
    if (!platform::HandleTableFor(Handle, KernelMode).Close(Handle)) {
        Machine::Current().GetVerifier().Report(platform::Check::BadHandle, "ZwClose of a handle that is not open");
        return STATUS_INVALID_HANDLE;
    }
    return STATUS_SUCCESS;
}

