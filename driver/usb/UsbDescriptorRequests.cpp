// Descriptor requests: any descriptor, string descriptors as 8-bit text, the device descriptor
// and the copy of the configuration descriptor set.
#include "audio/Uac2Codes.h"
#include "core/UsbAudioDriver.h"
#include "framework/PoolTags.h"
#include "usb/UsbAudioDevice.h"
#include "usbdlib.h"
#include "util/PoolAllocation.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

// A string descriptor holds at most 255 bytes.
constexpr ULONG kStringBufferBytes = 256;
// Length, type and one UTF-16 unit: the least that carries a character or a language id.
constexpr ULONG kStringMinimumBytes = 4;
constexpr ULONG kStringHeaderBytes = 2;

}  // namespace

NTSTATUS UsbAudioDevice::GetDescriptor(const ZEL_USB_DESCRIPTOR_REQUEST* request, ULONG* length, PVOID buffer)
{
    USHORT function;
    switch (request->Recipient) {
    case ZEL_USB_RECIPIENT_DEVICE: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE; break;
    case ZEL_USB_RECIPIENT_INTERFACE: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE; break;
    case ZEL_USB_RECIPIENT_ENDPOINT: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT; break;
    default: return ZEL_USB_STATUS_INVALID_REQUEST;
    }
    ULONG size = length ? *length : 0;
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), request->DescriptorType,
                                 request->DescriptorIndex, request->LanguageId, buffer, nullptr, size, nullptr);
    urb.UrbHeader.Function = function;
    NTSTATUS status = SubmitUrb(&urb, gUsbAudioDriver->RequestTimeoutInUse());
    if (NT_SUCCESS(status) && length) {
        ULONG received = urb.UrbControlDescriptorRequest.TransferBufferLength;
        *length = received < size ? received : size;
    }
    return status;
}

NTSTATUS UsbAudioDevice::GetStringDescriptor(UCHAR index, CHAR* out, ULONG outSize)
{
    // Not even the terminator would fit.
    if (!out || outSize == 0)
        return STATUS_INVALID_PARAMETER;
    UCHAR buffer[kStringBufferBytes];
    if (mStringLanguage == kLanguageUnknown) {
        ZEL_USB_DESCRIPTOR_REQUEST languages{ZEL_USB_RECIPIENT_DEVICE, USB_STRING_DESCRIPTOR_TYPE, 0, 0};
        ULONG length = sizeof(buffer);
        USHORT language = 0;
        if (NT_SUCCESS(GetDescriptor(&languages, &length, buffer)) && length >= kStringMinimumBytes &&
            buffer[0] >= kStringMinimumBytes)
            language = static_cast<USHORT>(buffer[2] | buffer[3] << 8);
        mStringLanguage = language;
    }
    ZEL_USB_DESCRIPTOR_REQUEST request{ZEL_USB_RECIPIENT_DEVICE, USB_STRING_DESCRIPTOR_TYPE, index, mStringLanguage};
    ULONG length = sizeof(buffer);
    NTSTATUS status = GetDescriptor(&request, &length, buffer);
    if (!NT_SUCCESS(status))
        return status;
    RtlZeroMemory(out, outSize);
    // Only the bytes that came back and that the descriptor claims as its own.
    ULONG bytes = length >= 1 && buffer[0] < length ? buffer[0] : length;
    if (bytes >= kStringMinimumBytes) {
        ULONG units = (bytes - kStringHeaderBytes) / sizeof(WCHAR);
        if (units > outSize - 1)
            units = outSize - 1;
        for (ULONG i = 0; i < units; ++i)
            out[i] = static_cast<CHAR>(buffer[kStringHeaderBytes + i * sizeof(WCHAR)]);
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::GetDeviceDescriptor()
{
    USB_DEVICE_DESCRIPTOR descriptor{};
    ZEL_USB_DESCRIPTOR_REQUEST request{ZEL_USB_RECIPIENT_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0};
    ULONG length = sizeof(descriptor);
    NTSTATUS status = GetDescriptor(&request, &length, &descriptor);
    if (!NT_SUCCESS(status))
        return status;
    // A cut-off descriptor would leave fields unset that later steps read.
    if (length < sizeof(descriptor))
        return ZEL_USB_STATUS_FAILURE;
    mDeviceDescriptor = descriptor;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::GetConfigurationDescriptor(UCHAR index, ULONG* length, PVOID buffer)
{
    ZEL_USB_DESCRIPTOR_REQUEST request{ZEL_USB_RECIPIENT_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0};
    return GetDescriptor(&request, length, buffer);
}

NTSTATUS UsbAudioDevice::ReadConfigurationDescriptor(UCHAR index)
{
    FreeConfiguration();
    // The header first for the total length, then the whole set; a set that grows between the
    // two reads is not read a third time.
    ULONG size = sizeof(USB_CONFIGURATION_DESCRIPTOR);
    PUCHAR buffer = nullptr;
    for (int read = 1;; ++read) {
        buffer = static_cast<PUCHAR>(AllocateNonPaged(size, kBufferPoolTag, true));
        if (!buffer)
            return ZEL_USB_STATUS_NO_MEMORY;
        ULONG length = size;
        NTSTATUS status = GetConfigurationDescriptor(index, &length, buffer);
        if (!NT_SUCCESS(status) || length != size) {
            ExFreePoolWithTag(buffer, kBufferPoolTag);
            return NT_SUCCESS(status) ? static_cast<NTSTATUS>(ZEL_USB_STATUS_FAILURE) : status;
        }
        ULONG total = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer)->wTotalLength;
        if (total <= size)
            break;
        ExFreePoolWithTag(buffer, kBufferPoolTag);
        if (read == 2)
            return ZEL_USB_STATUS_FAILURE;
        size = total;
    }
    mConfiguration = buffer;
    return mDescriptors.Attach(buffer, size) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace quel_usb
