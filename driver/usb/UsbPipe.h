// One pipe of a selected interface, as the bus driver described it, with the pipe requests.
#pragma once

#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "usb.h"

namespace quel_usb {

class UsbAudioDevice;
class UsbInterface;

class UsbPipe : public PoolObject {
public:
    // Direction masks and types of FindPipe: kAny matches every value.
    static constexpr ULONG kAny = 0xFFFFFFFF;
    static constexpr ULONG kDirectionIn = USB_ENDPOINT_DIRECTION_MASK;
    static constexpr ULONG kDirectionOut = 0;

    // `maximumPacketSize`: the endpoint's whole wMaxPacketSize.
    UsbPipe(UsbAudioDevice* device, UsbInterface* owner, const USBD_PIPE_INFORMATION& info,
            ULONG maximumPacketSize);
    ~UsbPipe() override = default;

    // Synchronous, PASSIVE_LEVEL: reset and clear a stall (before a bulk pipe starts); cancel
    // every transfer pending on the pipe (when a stream or bulk pipe stops).
    NTSTATUS ResetPipe();
    NTSTATUS AbortPipe();

    const USBD_PIPE_INFORMATION& Information() const { return mInfo; }
    USBD_PIPE_HANDLE Handle() const { return mHandle; }
    ULONG EndpointAddress() const { return mEndpointAddress; }
    // The full wMaxPacketSize value, transactions-per-microframe bits included.
    ULONG MaximumPacketSize() const { return mMaximumPacketSize; }
    // The bytes of one packet: the size bits of wMaxPacketSize.
    ULONG PacketBytes() const { return mMaximumPacketSize & 0x7FF; }
    ULONG PipeType() const { return static_cast<ULONG>(mInfo.PipeType); }
    bool IsIn() const { return (mEndpointAddress & kDirectionIn) != 0; }
    UsbAudioDevice* Device() const { return mDevice; }
    UsbInterface* Interface() const { return mInterface; }

    static size_t ListLinkOffset();

private:
    NTSTATUS PipeRequest(USHORT function);

    ListLink mLink;
    USBD_PIPE_INFORMATION mInfo;
    USBD_PIPE_HANDLE mHandle;
    ULONG mEndpointAddress;
    ULONG mMaximumPacketSize;
    UsbAudioDevice* mDevice;
    UsbInterface* mInterface;
};

}  // namespace quel_usb
