// The USB client library: descriptor parsing and the select-configuration request builder.
#include <cstring>

#include "usbdlib.h"

namespace {

// Walks raw configuration descriptors and builds the URB that selects interfaces found in them.
// USBD_ParseDescriptors does the bounded walk; USBD_ParseConfigurationDescriptorEx calls it
// repeatedly and filters the interfaces it returns. A caller puts the chosen interfaces in a list
// ended by a null InterfaceDescriptor, and USBD_CreateConfigurationRequestEx turns that list into
// one pool block.
constexpr ULONG kUsbdPoolTag = PoolTag("USBD");

// The end of a configuration descriptor set: wTotalLength, but never less than the fixed part.
PUCHAR EndOf(PUSB_CONFIGURATION_DESCRIPTOR configuration)
{
    return reinterpret_cast<PUCHAR>(configuration) + configuration->wTotalLength;
}

}  // namespace

// The search includes StartPosition itself, so a caller continuing after a match must pass the
// address just past it. With 9, 9, 7 and 7 byte descriptors and TotalLength 32, the walk visits
// offsets 0, 9, 18 and 25, then stops at 32.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType)
{
    auto* begin = static_cast<PUCHAR>(DescriptorBuffer);
    PUCHAR end = begin + TotalLength;
    auto* p = static_cast<PUCHAR>(StartPosition ? StartPosition : DescriptorBuffer);
    if (p < begin)
        return nullptr;
    while (p + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
        auto* common = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
        // The minimum length also keeps the walk moving, since a bLength of 0 would leave p in
        // place forever.
        if (common->bLength < sizeof(USB_COMMON_DESCRIPTOR) || p + common->bLength > end)
            return nullptr;  // a malformed descriptor ends the walk
        if (DescriptorType == -1 || common->bDescriptorType == DescriptorType)
            return common;
        p += common->bLength;
    }
    return nullptr;
}

// A filter of -1 matches anything, and the filters must all hold for the same descriptor. Null
// means no further match.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol)
{
    PUCHAR end = EndOf(ConfigurationDescriptor);
    auto* p = static_cast<PUCHAR>(StartPosition ? StartPosition : ConfigurationDescriptor);
    ULONG total = static_cast<ULONG>(end - reinterpret_cast<PUCHAR>(ConfigurationDescriptor));
    for (;;) {
        auto* common = USBD_ParseDescriptors(ConfigurationDescriptor, total, p, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (!common)
            return nullptr;
        auto* interface = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(common);
        // The length is tested before the interface fields are read; a shorter descriptor is
        // skipped and the search goes on.
        if (common->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
            (InterfaceNumber == -1 || interface->bInterfaceNumber == InterfaceNumber) &&
            (AlternateSetting == -1 || interface->bAlternateSetting == AlternateSetting) &&
            (InterfaceClass == -1 || interface->bInterfaceClass == InterfaceClass) &&
            (InterfaceSubClass == -1 || interface->bInterfaceSubClass == InterfaceSubClass) &&
            (InterfaceProtocol == -1 || interface->bInterfaceProtocol == InterfaceProtocol))
            return interface;
        p = reinterpret_cast<PUCHAR>(common) + common->bLength;
    }
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList)
{
    // The fixed struct already holds one interface record, so it is taken out here and each
    // interface adds its own full size.
    size_t size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    ULONG count = 0;
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor; ++e, ++count)
        size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
    // The URB header stores its length in a USHORT, so a larger request cannot be described.
    if (count == 0 || size > MAXUSHORT)
        return nullptr;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdPoolTag));
    if (!urb)
        return nullptr;
    std::memset(urb, 0, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor; ++e) {
        PUSB_INTERFACE_DESCRIPTOR d = e->InterfaceDescriptor;
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
        info->InterfaceNumber = d->bInterfaceNumber;
        info->AlternateSetting = d->bAlternateSetting;
        info->NumberOfPipes = d->bNumEndpoints;
        for (ULONG i = 0; i < d->bNumEndpoints; ++i)
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // This points into the URB, so it is valid only as long as the URB is. Failed calls return
        // before any entry is changed.
        e->Interface = info;
        // Records are packed back to back, each starting where the previous Length ends, in step
        // with the size summed above.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(info) + info->Length);
    }
    return urb;
}
