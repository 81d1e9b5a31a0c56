// The USB audio device's own handle: open, cleanup and close, and the device-handle control codes
// (descriptor reads, class and vendor requests, port cycling, the message slots and their reads,
// the driver information and this device's properties). Every dispatch takes the driver's mutex,
// so these requests are serialised with the control device, Plug and Play and each other; each
// request to the device below is bounded by the request time-out.
#include <cstring>

#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "handle/UsbAudioDeviceClient.h"
#include "usb/UsbAudioDevice.h"
#include "zelusb/ControlCodeTable.h"
#include "zelusb/ControlCodes.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

UsbAudioDeviceClient* ClientOf(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return file ? static_cast<UsbAudioDeviceClient*>(file->FsContext) : nullptr;
}

// Records are copied out of the system buffer before the request writes into it.
template <class Record>
Record ReadRecord(const void* buffer)
{
    Record record;
    std::memcpy(&record, buffer, sizeof(record));
    return record;
}

}  // namespace

void UsbAudioDevice::AddHandleClient(UsbAudioDeviceClient* client)
{
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    mHandleClients.Append(client);
    ++mHandleCount;
}

void UsbAudioDevice::RemoveHandleClient(UsbAudioDeviceClient* client)
{
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    mHandleClients.Remove(client);
    --mHandleCount;
}

NTSTATUS UsbAudioDevice::DispatchCreate(PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // The device has nothing below its name to open.
    if (file && file->FileName.Length != 0)
        return CompleteIrp(irp, STATUS_ACCESS_DENIED, 0);
    NTSTATUS status;
    {
        MutexGuard guard(gUsbAudioDriver->Mutex());
        if (mPnpState != PnpStarted) {
            status = ZEL_USB_STATUS_NO_DEVICE;
        } else if (!file) {
            // A handle is a file object; a create without one has nothing to keep the client in.
            status = STATUS_INVALID_DEVICE_REQUEST;
        } else if (auto* client = new UsbAudioDeviceClient(file, this); !client) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            file->FsContext = client;
            AddHandleClient(client);
            status = STATUS_SUCCESS;
        }
    }
    return CompleteIrp(irp, status, 0);
}

NTSTATUS UsbAudioDevice::DispatchCleanup(PIRP irp)
{
    {
        MutexGuard guard(gUsbAudioDriver->Mutex());
        // Every pending read of the handle belongs to its client.
        if (UsbAudioDeviceClient* client = ClientOf(irp))
            client->CancelPendingReads();
    }
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

NTSTATUS UsbAudioDevice::DispatchClose(PIRP irp)
{
    {
        MutexGuard guard(gUsbAudioDriver->Mutex());
        if (UsbAudioDeviceClient* client = ClientOf(irp)) {
            client->CancelPendingReads();
            RemoveHandleClient(client);
            IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = nullptr;
            delete client;
        }
    }
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

NTSTATUS UsbAudioDevice::DispatchDeviceControl(PIRP irp)
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    AcquireMutex(driver->Mutex());
    if (mPnpState != PnpStarted) {
        ReleaseMutex(driver->Mutex());
        return CompleteIrp(irp, ZEL_USB_STATUS_NO_DEVICE, 0);
    }

    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    UsbAudioDeviceClient* client = ClientOf(irp);

    NTSTATUS status;
    ULONG_PTR information = 0;
    const zelusb::ControlCodeInfo* info = zelusb::FindControlCode(code);
    if (!info || !info->deviceHandle.answered)
        status = ZEL_USB_STATUS_UNKNOWN_IOCTL;
    else if (!info->deviceHandle.InputLongEnough(inputLength))
        status = ZEL_USB_STATUS_BUFFER_TOO_SMALL;
    else if (!info->deviceHandle.OutputLengthMatches(outputLength))
        status = ZEL_USB_STATUS_WRONG_BUFFER_SIZE;
    else if (!client)
        status = STATUS_INVALID_DEVICE_REQUEST;
    else
        status = ServeHandleCode(irp, client, code, &information);

    // A pended read is completed later, by a message or its cancellation.
    if (status != STATUS_PENDING) {
        // The I/O manager copies back no more than the caller's output buffer holds.
        if (information > outputLength)
            information = outputLength;
        CompleteIrp(irp, status, NT_SUCCESS(status) ? information : 0);
    }
    ReleaseMutex(driver->Mutex());
    return status;
}

NTSTATUS UsbAudioDevice::ServeHandleCode(PIRP irp, UsbAudioDeviceClient* client, ULONG code, ULONG_PTR* information)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* buffer = irp->AssociatedIrp.SystemBuffer;

    switch (code) {
    case IOCTL_ZEL_USB_GET_DESCRIPTOR: {
        const auto request = ReadRecord<ZEL_USB_DESCRIPTOR_REQUEST>(buffer);
        // The descriptor lands in the system buffer, at most the output length of it.
        ULONG length = outputLength;
        NTSTATUS status = GetDescriptor(&request, &length, buffer);
        if (NT_SUCCESS(status))
            *information = length;
        return status;
    }
    case IOCTL_ZEL_USB_SET_MESSAGE_SLOTS: {
        const ULONG count = ReadRecord<ULONG>(buffer);
        if (count < MessageQueue::kMinSlots || count > MessageQueue::kMaxSlots)
            return ZEL_USB_STATUS_INVALID_PARAMETER;
        return client->Messages().SetSlots(count);
    }
    case IOCTL_ZEL_USB_READ_MESSAGE: {
        NTSTATUS status = client->QueueRead(irp);
        SpinLockGuard guard(gUsbAudioDriver->SpinLock());
        client->SatisfyPendingReads();
        return status;
    }
    case IOCTL_ZEL_USB_CANCEL_MESSAGE_READS:
        client->CancelPendingReads();
        return STATUS_SUCCESS;
    case IOCTL_ZEL_USB_CONTROL_REQUEST: return ServeControlRequest(irp, information);
    case IOCTL_ZEL_USB_CYCLE_PORT: return CyclePort();
    case IOCTL_ZEL_USB_GET_DRIVER_INFO:
        gUsbAudioDriver->GetDriverInfo(static_cast<ZEL_USB_DRIVER_INFO*>(buffer));
        *information = sizeof(ZEL_USB_DRIVER_INFO);
        return STATUS_SUCCESS;
    case IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES: {
        auto* record = static_cast<ZEL_USB_DEVICE_PROPERTIES*>(buffer);
        RtlZeroMemory(record, sizeof(*record));
        FillDeviceProperties(record);
        *information = sizeof(*record);
        return STATUS_SUCCESS;
    }
    default: return ZEL_USB_STATUS_UNKNOWN_IOCTL;
    }
}

NTSTATUS UsbAudioDevice::ServeControlRequest(PIRP irp, ULONG_PTR* information)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);

    auto request = ReadRecord<ZEL_USB_CONTROL_REQUEST>(buffer);
    const ULONG wLength = request.wLength;
    PVOID data;
    if (request.Direction == ZEL_USB_CONTROL_DIRECTION_TO_DEVICE) {
        // The data to send follow the header in the input.
        if (inputLength - sizeof(ZEL_USB_CONTROL_REQUEST) < wLength)
            return ZEL_USB_STATUS_BUFFER_TOO_SMALL;
        data = buffer + sizeof(ZEL_USB_CONTROL_REQUEST);
    } else {
        // The answer goes to the caller's output from its start: it must have room for all of it,
        // or the device could write past the end of the request's buffer.
        if (outputLength < wLength)
            return ZEL_USB_STATUS_BUFFER_TOO_SMALL;
        data = buffer;
    }
    NTSTATUS status = SendControlRequest(&request, data);
    if (NT_SUCCESS(status))
        *information = request.wLength;
    return status;
}

}  // namespace quel_usb
