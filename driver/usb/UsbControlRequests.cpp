// Class and vendor control transfers, the UAC2 current-value and range requests, the feature
// unit's volume and mute, and the port cycle.
#include "audio/Uac2Codes.h"
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "usbdlib.h"
#include "usbioctl.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

constexpr ULONG kRecipients = 4;  // device, interface, endpoint, other
// Indexed by the request's Recipient, so the order must stay that of the recipient codes, here and
// in the vendor table.
constexpr USHORT kClassFunctions[kRecipients] = {URB_FUNCTION_CLASS_DEVICE, URB_FUNCTION_CLASS_INTERFACE,
                                                 URB_FUNCTION_CLASS_ENDPOINT, URB_FUNCTION_CLASS_OTHER};
constexpr USHORT kVendorFunctions[kRecipients] = {URB_FUNCTION_VENDOR_DEVICE, URB_FUNCTION_VENDOR_INTERFACE,
                                                  URB_FUNCTION_VENDOR_ENDPOINT, URB_FUNCTION_VENDOR_OTHER};
constexpr USHORT kVolumeBytes = 2;  // signed, 1/256 dB
constexpr USHORT kMuteBytes = 1;

}  // namespace

// wLength is both input and output: the buffer's size going in, the bytes moved coming out. On
// failure it keeps the caller's value.
NTSTATUS UsbAudioDevice::SendControlRequest(ZEL_USB_CONTROL_REQUEST* request, PVOID buffer)
{
    ULONG recipient = request->Recipient;
    // Checked before either table is indexed.
    if (recipient >= kRecipients)
        return ZEL_USB_STATUS_INVALID_REQUEST;
    USHORT function;
    switch (request->RequestType) {
    case ZEL_USB_REQUEST_TYPE_CLASS: function = kClassFunctions[recipient]; break;
    case ZEL_USB_REQUEST_TYPE_VENDOR: function = kVendorFunctions[recipient]; break;
    default: return ZEL_USB_STATUS_INVALID_REQUEST;
    }
    // A device may answer with less than was asked for without failing the request. Any direction
    // other than to-device counts as a read.
    ULONG flags = USBD_SHORT_TRANSFER_OK;
    if (request->Direction != ZEL_USB_CONTROL_DIRECTION_TO_DEVICE)
        flags |= USBD_TRANSFER_DIRECTION_IN;
    USHORT wLength = request->wLength;
    // The URB lives on the stack, so SubmitUrb may return only once the bus driver has finished
    // with it.
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    UsbBuildVendorRequest(&urb, function, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0,
                          request->bRequest, request->wValue, request->wIndex, buffer, nullptr, wLength, nullptr);
    NTSTATUS status = SubmitUrb(&urb, gUsbAudioDriver->RequestTimeoutInUse());
    if (NT_SUCCESS(status)) {
        // The bus driver has replaced the requested length with the one moved. A read of 64 bytes
        // answered with 10 sets wLength to 10; the cap keeps it within the caller's buffer.
        ULONG moved = urb.UrbControlVendorClassRequest.TransferBufferLength;
        request->wLength = static_cast<USHORT>(moved < wLength ? moved : wLength);
    }
    return status;
}

NTSTATUS UsbAudioDevice::Uac2Request(UCHAR direction, UCHAR entityId, UCHAR request, UCHAR controlSelector,
                                     UCHAR channel, USHORT length, PVOID buffer, ULONG* count)
{
    // Set first, so that a caller reads 0 after any failure.
    if (count)
        *count = 0;
    // The requests go to the audio-control interface.
    PUSB_INTERFACE_DESCRIPTOR audioControl = mDescriptors.AudioControlInterface();
    if (!audioControl)
        return ZEL_USB_STATUS_FAILURE;
    ZEL_USB_CONTROL_REQUEST control{};
    control.Direction = direction;
    control.RequestType = ZEL_USB_REQUEST_TYPE_CLASS;
    control.Recipient = ZEL_USB_RECIPIENT_INTERFACE;
    control.bRequest = request;
    // Selector in the high byte, channel in the low one: selector 2 on channel 1 gives 0x0201.
    // wIndex pairs entity and interface alike, so entity 10 on interface 0 gives 0x0A00.
    control.wValue = static_cast<USHORT>(controlSelector << 8 | channel);
    control.wIndex = static_cast<USHORT>(entityId << 8 | audioControl->bInterfaceNumber);
    control.wLength = length;
    NTSTATUS status = SendControlRequest(&control, buffer);
    if (NT_SUCCESS(status) && count)
        *count = control.wLength;
    return status;
}

NTSTATUS UsbAudioDevice::Uac2GetRequest(UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel,
                                        USHORT length, PVOID buffer, ULONG* count)
{
    return Uac2Request(ZEL_USB_CONTROL_DIRECTION_FROM_DEVICE, entityId, request, controlSelector, channel, length,
                       buffer, count);
}

NTSTATUS UsbAudioDevice::Uac2SetRequest(UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel,
                                        USHORT length, PVOID buffer)
{
    return Uac2Request(ZEL_USB_CONTROL_DIRECTION_TO_DEVICE, entityId, request, controlSelector, channel, length,
                       buffer, nullptr);
}

// `length` may be at most kVolumeBytes, the size of the local buffer. The answer goes there first,
// so `value` is written only when all of it arrived.
NTSTATUS UsbAudioDevice::FeatureGet(UCHAR unitId, UCHAR controlSelector, UCHAR channel, USHORT length, PVOID value)
{
    UCHAR bytes[kVolumeBytes] = {};
    ULONG count = 0;
    NTSTATUS status = Uac2GetRequest(unitId, uac2::kRequestCur, controlSelector, channel, length, bytes, &count);
    if (!NT_SUCCESS(status))
        return status;
    // A shorter answer carries no value.
    if (count < length)
        return ZEL_USB_STATUS_FAILURE;
    RtlCopyMemory(value, bytes, length);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::FeatureSet(UCHAR unitId, UCHAR controlSelector, UCHAR channel, USHORT length, PVOID value)
{
    return Uac2SetRequest(unitId, uac2::kRequestCur, controlSelector, channel, length, value);
}

NTSTATUS UsbAudioDevice::GetFeatureVolume(UCHAR unitId, UCHAR channel, SHORT* value)
{
    UCHAR bytes[kVolumeBytes];
    NTSTATUS status = FeatureGet(unitId, uac2::kVolumeControl, channel, kVolumeBytes, bytes);
    // The value travels low byte first. Bytes 00 F6 make 0xF600, which as a signed number is
    // -2560, or -10 dB in steps of 1/256. On failure `value` is left alone.
    if (NT_SUCCESS(status))
        *value = static_cast<SHORT>(bytes[0] | bytes[1] << 8);
    return status;
}

NTSTATUS UsbAudioDevice::SetFeatureVolume(UCHAR unitId, UCHAR channel, SHORT value)
{
    // Splits the value low byte first, whatever the processor's own order: -2560 becomes 00 F6,
    // which GetFeatureVolume would read back as -2560.
    UCHAR bytes[kVolumeBytes] = {static_cast<UCHAR>(value), static_cast<UCHAR>(static_cast<USHORT>(value) >> 8)};
    return FeatureSet(unitId, uac2::kVolumeControl, channel, kVolumeBytes, bytes);
}

NTSTATUS UsbAudioDevice::GetFeatureMute(UCHAR unitId, UCHAR channel, UCHAR* value)
{
    return FeatureGet(unitId, uac2::kMuteControl, channel, kMuteBytes, value);
}

NTSTATUS UsbAudioDevice::SetFeatureMute(UCHAR unitId, UCHAR channel, UCHAR value)
{
    // The address is that of the parameter, which lives until the transfer has returned.
    return FeatureSet(unitId, uac2::kMuteControl, channel, kMuteBytes, &value);
}

// Asks the hub driver to act as if the device had been unplugged and plugged in again. The IRP
// belongs to this method from allocation to IoFreeIrp, so SendAndWait must be done with it on
// return.
NTSTATUS UsbAudioDevice::CyclePort()
{
    PIRP irp = IoAllocateIrp(mLowerDeviceObject->StackSize, FALSE);
    if (!irp)
        return ZEL_USB_STATUS_NO_MEMORY;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // Must come before the control code is set, which lies in the same Parameters union.
    RtlZeroMemory(&next->Parameters, sizeof(next->Parameters));
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_CYCLE_PORT;
    NTSTATUS status = SendAndWait(irp, gUsbAudioDriver->RequestTimeoutInUse());
    IoFreeIrp(irp);
    return status;
}

}  // namespace quel_usb
