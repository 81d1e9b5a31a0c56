/*
 * Creates a device object under \Device, makes links to it and takes everything down again.
 * CreateNamedDevice has to succeed first, because CreateLink points its links at the stored device
 * name. Each name is a pool copy owned by its field, and a null Buffer means there is no such
 * name, so DeleteLinks and Teardown can run on a half-built object or twice.
 */
#include "framework/NamedDevice.h"

#include <initializer_list>

#include "framework/PoolTags.h"
#include "util/EventLogWriter.h"
#include "util/PoolAllocation.h"

namespace quel_usb {

namespace {
constexpr USHORT kNameBufferBytes = 240;  // 120 wide characters
constexpr ULONG kLastNumber = 256;        // numbered names try 0 to 256
constexpr const CHAR* kDeviceFailureText = "Unable to create static device object.";
constexpr const CHAR* kLinkFailureText = "Unable to create link to static device object.";

// A pool copy of `source` with room for the terminator.
bool CopyName(UNICODE_STRING* target, PCUNICODE_STRING source)
{
    // Length leaves the terminator out, MaximumLength counts it: a 10-character name gives 20 and
    // 22.
    USHORT room = static_cast<USHORT>(source->Length + sizeof(WCHAR));
    auto* buffer = static_cast<PWSTR>(AllocateNonPaged(room, kBufferPoolTag, true));
    if (!buffer) {
        target->Buffer = nullptr;
        target->Length = 0;
        target->MaximumLength = 0;
        return false;
    }
    RtlCopyMemory(buffer, source->Buffer, source->Length);
    target->Buffer = buffer;
    target->Length = source->Length;
    target->MaximumLength = room;
    return true;
}
}  // namespace

NamedDevice::NamedDevice()
{
    mClassTag = kTagNamedDevice;
    mDeviceName = UNICODE_STRING{};
    mFirstLink = UNICODE_STRING{};
    mSecondLink = UNICODE_STRING{};
}

// Runs before the base destructor, which then finds the device object already gone.
NamedDevice::~NamedDevice() { Teardown(); }

void NamedDevice::FreeName(UNICODE_STRING* name)
{
    if (name->Buffer)
        ExFreePoolWithTag(name->Buffer, kBufferPoolTag);
    *name = UNICODE_STRING{};
}

NTSTATUS NamedDevice::CreateNamedDevice(PDRIVER_OBJECT driverObject, PCWSTR name, bool numbered)
{
    FreeName(&mDeviceName);
    WCHAR buffer[kNameBufferBytes / sizeof(WCHAR)];
    UNICODE_STRING fullName{0, kNameBufferBytes, buffer};
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // Each round rebuilds the name from empty, so "Foo" with numbers tries \Device\Foo0, then
    // \Device\Foo1. The prefix takes 8 of the buffer's 120 characters, leaving 112 for name and
    // digits.
    for (ULONG n = 0;; ++n) {
        fullName.Length = 0;
        bool built = NT_SUCCESS(RtlAppendUnicodeToString(&fullName, u"\\Device\\")) &&
                     NT_SUCCESS(RtlAppendUnicodeToString(&fullName, name));
        if (built && numbered) {
            WCHAR digits[12];
            UNICODE_STRING number{0, sizeof(digits), digits};
            built = NT_SUCCESS(RtlIntegerToUnicodeString(n, 10, &number)) &&
                    NT_SUCCESS(RtlAppendUnicodeStringToString(&fullName, &number));
        }
        if (built)
            status = IoCreateDevice(driverObject, 0, &fullName, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE,
                                    &device);
        if (built && NT_SUCCESS(status))
            break;
        // Any creation failure, not just a taken name, moves on to the next number. A name that
        // does not fit ends the search at once, since later numbers are no shorter.
        if (!built || !numbered || n >= kLastNumber) {
            WriteEventLog(driverObject, ZEL_USB_MSG_ERROR, kDeviceFailureText);
            return STATUS_UNSUCCESSFUL;
        }
    }
    if (!CopyName(&mDeviceName, &fullName)) {
        // The object cannot be served without its name: it goes again rather than being orphaned.
        IoDeleteDevice(device);
        WriteEventLog(driverObject, ZEL_USB_MSG_ERROR, kDeviceFailureText);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    device->DeviceExtension = this;
    mDeviceObject = device;
    device->Flags |= DO_BUFFERED_IO;
    // Cleared last: the system refuses opens while this flag is set, so no request arrives before
    // the extension and mDeviceObject are in place.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS NamedDevice::CreateLink(PVOID logObject, PCWSTR linkName, UNICODE_STRING* field)
{
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, linkName);
    if (!CopyName(field, &source))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = IoCreateSymbolicLink(field, &mDeviceName);
    if (!NT_SUCCESS(status)) {
        WriteEventLog(logObject, ZEL_USB_MSG_ERROR, kLinkFailureText);
        // Without a link the field must be empty again, or DeleteLinks would try to delete a link
        // that was never made.
        FreeName(field);
    }
    return status;
}

NTSTATUS NamedDevice::CreateFirstLink(PVOID logObject, PCWSTR linkName)
{
    return CreateLink(logObject, linkName, &mFirstLink);
}

NTSTATUS NamedDevice::CreateSecondLink(PVOID logObject, PCWSTR linkName)
{
    return CreateLink(logObject, linkName, &mSecondLink);
}

NTSTATUS NamedDevice::DeleteLinks()
{
    NTSTATUS status = STATUS_SUCCESS;
    for (UNICODE_STRING* link : {&mFirstLink, &mSecondLink}) {
        if (!link->Buffer)
            continue;
        status = IoDeleteSymbolicLink(link);
        // The name goes even when the deletion failed, so a later call skips this link.
        FreeName(link);
    }
    return status;
}

NTSTATUS NamedDevice::Teardown()
{
    // Links go first, so none is left naming a deleted device.
    NTSTATUS status = DeleteLinks();
    DeleteDeviceObject();
    FreeName(&mDeviceName);
    return status;
}

}  // namespace quel_usb
