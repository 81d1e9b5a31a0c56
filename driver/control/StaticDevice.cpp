/*
 * Runs the lifetime of the driver's control device and of the client objects behind its open
 * handles. Enable creates the device object and links, and only then lets DispatchCreate attach a
 * client to the file object's FsContext, where cleanup and close find it again. The handlers here
 * take the driver's mutex around their work and complete the IRP after releasing it. mEnabled and
 * mClientCount together decide when the device object may go: it needs opens refused and no client
 * left.
 */
#include "control/StaticDevice.h"

#include <initializer_list>

#include "control/StaticDeviceClient.h"
#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "zelusb/Interface.h"

namespace quel_usb {

namespace {

constexpr const WCHAR* kDosDevices = u"\\DosDevices\\";
// Counts the prefix without a terminator. A buffer of 12 + 80 = 92 characters therefore holds the
// prefix, up to 79 characters of vendor text and the single terminator already included in
// kVendorChars.
constexpr size_t kDosDevicesChars = 12;
// The vendor setting's text: at most 80 characters with its terminator.
constexpr ULONG kVendorChars = 80;

StaticDeviceClient* ClientOf(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // Null also when no client was ever stored or DispatchClose has cleared the field, so callers
    // must test the result.
    return file ? static_cast<StaticDeviceClient*>(file->FsContext) : nullptr;
}

// "<prefix><text>" into `buffer` of `size` characters, always terminated.
void Join(WCHAR* buffer, size_t size, const WCHAR* prefix, const WCHAR* text)
{
    size_t n = 0;
    // Stopping at n + 1 == size keeps one place for the terminator: size 4 with "ab" and "cd"
    // gives "abc" and a zero at index 3. Longer text is cut silently.
    for (const WCHAR* part : {prefix, text})
        for (const WCHAR* c = part; *c && n + 1 < size; ++c)
            buffer[n++] = *c;
    buffer[n] = 0;
}

}  // namespace

StaticDevice::StaticDevice() : mEnabled(0), mClients(StaticDeviceClient::ListLinkOffset()), mClientCount(0)
{
    mClassTag = kTagStaticDevice;
}

StaticDevice::~StaticDevice()
{
    while (StaticDeviceClient* client = mClients.RemoveFirst())
        delete client;
    mClientCount = 0;
}

NTSTATUS StaticDevice::Enable()
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    const ULONG registerDefault = driver->ReadRegisterDefaultDeviceInterface();
    WCHAR vendor[kVendorChars] = {};
    // An empty setting counts as absent; otherwise the second link would be named by the bare
    // prefix.
    const bool haveVendor = NT_SUCCESS(driver->ReadVendorInterfaceString(vendor, kVendorChars)) && vendor[0];

    // Each part is made only if missing, so a repeated Enable keeps the existing device object and
    // links. If creation fails, mEnabled is left as it was.
    if (!mDeviceObject) {
        WCHAR name[kDosDevicesChars + kVendorChars];
        Join(name, sizeof(name) / sizeof(WCHAR), ZEL_USB_INTERFACE_STRING_W, u"#");
        NTSTATUS status = CreateNamedDevice(driver->DriverObject(), name, true);
        if (!NT_SUCCESS(status))
            return status;
    }
    // A link that cannot be made is logged by the base; the device works without it.
    WCHAR link[kDosDevicesChars + kVendorChars];
    if (!FirstLinkName()->Buffer && registerDefault) {
        Join(link, sizeof(link) / sizeof(WCHAR), kDosDevices, ZEL_USB_INTERFACE_STRING_W);
        CreateFirstLink(driver->DriverObject(), link);
    }
    if (!SecondLinkName()->Buffer && haveVendor) {
        Join(link, sizeof(link) / sizeof(WCHAR), kDosDevices, vendor);
        CreateSecondLink(driver->DriverObject(), link);
    }
    mEnabled = 1;
    return STATUS_SUCCESS;
}

void StaticDevice::Disable()
{
    mEnabled = 0;
    DeleteLinks();
    // With handles still open the object stays, and DispatchClose makes the same test after
    // removing each client.
    if (mClientCount == 0)
        DeleteDeviceObject();
}

void StaticDevice::AddClient(StaticDeviceClient* client)
{
    // List and count change under one lock so they agree; a count out of step would delete the
    // device object too early or keep it forever.
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    mClients.Append(client);
    ++mClientCount;
}

void StaticDevice::RemoveClient(StaticDeviceClient* client)
{
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    mClients.Remove(client);
    --mClientCount;
}

NTSTATUS StaticDevice::NotifyClients(ULONG code, ULONG value1, ULONG value2, ULONG mask)
{
    NTSTATUS result = STATUS_SUCCESS;
    for (StaticDeviceClient* client = mClients.First(); client; client = mClients.Next(client)) {
        const ULONG kind = client->IsAsioClient() ? kNotifyAsioClients : kNotifyOtherClients;
        if (!(mask & kind))
            continue;
        // A handle that is not collecting events reports success, so it cannot hide or cause a
        // failure here.
        NTSTATUS status = client->QueueEvent(code, value1, value2);
        if (!NT_SUCCESS(status) && NT_SUCCESS(result))
            result = status;
    }
    return result;
}

NTSTATUS StaticDevice::DispatchCreate(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // The device has nothing below its name to open.
    if (file && file->FileName.Length != 0)
        return CompleteIrp(irp, STATUS_ACCESS_DENIED, 0);
    NTSTATUS status;
    {
        MutexGuard guard(gUsbAudioDriver->Mutex());
        // Tested under the mutex, together with adding the client, so the enabled state and the
        // client count are judged as one step.
        if (!mEnabled) {
            status = STATUS_UNSUCCESSFUL;
        } else if (auto* client = new StaticDeviceClient(); !client) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            file->FsContext = client;
            AddClient(client);
            status = STATUS_SUCCESS;
        }
    }
    return CompleteIrp(irp, status, 0);
}

NTSTATUS StaticDevice::DispatchCleanup(PIRP irp)
{
    {
        MutexGuard guard(gUsbAudioDriver->Mutex());
        // The client stays listed and attached, because the file object can outlive its last user
        // handle; DispatchClose frees it.
        if (StaticDeviceClient* client = ClientOf(irp))
            client->Cleanup();
    }
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

NTSTATUS StaticDevice::DispatchClose(PIRP irp)
{
    {
        MutexGuard guard(gUsbAudioDriver->Mutex());
        if (StaticDeviceClient* client = ClientOf(irp)) {
            // Close needs the client intact, and the list must drop it before the delete, or
            // NotifyClients would walk into freed memory.
            client->Close();
            RemoveClient(client);
            IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = nullptr;
            delete client;
            // Disabled while this handle was open (the last device went): the last close lets the
            // device object go, else it would keep the driver loaded with no device to serve.
            if (!mEnabled && mClientCount == 0)
                DeleteDeviceObject();
        }
    }
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

NTSTATUS StaticDevice::DispatchInternalDeviceControl(PIRP irp)
{
    // Taken and released like every dispatch of this device, so it is ordered with them.
    { MutexGuard guard(gUsbAudioDriver->Mutex()); }
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

}  // namespace quel_usb
