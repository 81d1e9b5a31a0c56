/*
 * Builds the driver's own picture of a selected interface from the bus driver's answer and the
 * device's configuration copy, then lets callers search its pipes. Create copies the interface
 * fields and adds one pipe per record, with the packet size taken from the matching endpoint
 * descriptor. The interface owns its pipes, so a pipe pointer is good only as long as the
 * interface exists.
 */
#include "usb/UsbInterface.h"

#include "usb/UsbAudioDevice.h"

namespace quel_usb {

size_t UsbInterface::ListLinkOffset()
{
    return QUEL_LINK_OFFSET(UsbInterface, mLink);
}

UsbInterface::UsbInterface(UsbAudioDevice* device, const USBD_INTERFACE_INFORMATION& info,
                           const USB_INTERFACE_DESCRIPTOR& descriptor)
    : mLength(info.Length),
      mInterfaceNumber(info.InterfaceNumber),
      mAlternateSetting(info.AlternateSetting),
      mClass(info.Class),
      mSubClass(info.SubClass),
      mProtocol(info.Protocol),
      mReserved(info.Reserved),
      mInterfaceHandle(info.InterfaceHandle),
      mNumberOfPipes(info.NumberOfPipes),
      mDescriptor(descriptor),
      mDevice(device),
      mPipes(UsbPipe::ListLinkOffset())
{
}

UsbInterface::~UsbInterface() { mPipes.DeleteAll(); }

UsbInterface* UsbInterface::Create(UsbAudioDevice* device, const USBD_INTERFACE_INFORMATION& info,
                                   PUSB_INTERFACE_DESCRIPTOR descriptor, ULONG pipeRoom)
{
    auto* iface = new UsbInterface(device, info, *descriptor);
    if (!iface)
        return nullptr;
    // If the bus reports 3 pipes but the request had room for 2, only 2 records are read.
    ULONG pipes = info.NumberOfPipes < pipeRoom ? info.NumberOfPipes : pipeRoom;
    iface->mNumberOfPipes = pipes;
    PUCHAR end = device->Descriptors().InterfaceEnd(descriptor, false);
    for (ULONG i = 0; i < pipes; ++i) {
        const USBD_PIPE_INFORMATION& pipeInfo = info.Pipes[i];
        // The bus reports a packet size; the streams need the endpoint's whole wMaxPacketSize,
        // transactions-per-microframe bits included, which its descriptor holds.
        ULONG maximumPacketSize = pipeInfo.MaximumPacketSize;
        // For example, 0x0C00 means two transactions of 1024 bytes. If no endpoint has this
        // address, the bus's size stays.
        for (PUSB_ENDPOINT_DESCRIPTOR e = device->Descriptors().FindEndpointDescriptor(descriptor, end); e;
             e = device->Descriptors().FindEndpointDescriptor(reinterpret_cast<PUCHAR>(e) + e->bLength, end)) {
            if (e->bEndpointAddress == pipeInfo.EndpointAddress) {
                maximumPacketSize = e->wMaxPacketSize;
                break;
            }
        }
        auto* pipe = new UsbPipe(device, iface, pipeInfo, maximumPacketSize);
        if (!pipe) {
            // Also deletes the pipes appended so far.
            delete iface;
            return nullptr;
        }
        iface->mPipes.Append(pipe);
    }
    return iface;
}

UsbPipe* UsbInterface::FindPipe(UsbPipe* after, ULONG directionMask, ULONG pipeType) const
{
    // Passing the last result as `after` continues the search; null starts over.
    for (UsbPipe* pipe = after ? mPipes.Next(after) : mPipes.First(); pipe; pipe = mPipes.Next(pipe)) {
        if (directionMask != UsbPipe::kAny && (pipe->EndpointAddress() & UsbPipe::kDirectionIn) != directionMask)
            continue;
        if (pipeType != UsbPipe::kAny && pipe->PipeType() != pipeType)
            continue;
        return pipe;
    }
    return nullptr;
}

}  // namespace quel_usb
