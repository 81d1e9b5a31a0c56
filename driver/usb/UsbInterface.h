// One interface of the device after a configuration or alternate-setting selection: the bus
// driver's interface information, the selected alternate setting's standard descriptor and the
// interface's pipes in pipe order.
#pragma once

#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "usb.h"
#include "usb/UsbPipe.h"

namespace quel_usb {

class UsbAudioDevice;

class UsbInterface : public PoolObject {
public:
    UsbInterface(UsbAudioDevice* device, const USBD_INTERFACE_INFORMATION& info,
                 const USB_INTERFACE_DESCRIPTOR& descriptor);
    ~UsbInterface() override;

    // A new interface for the selected alternate setting `descriptor` (in the device's
    // configuration copy) with one pipe per pipe record, at most `pipeRoom` of them (the room the
    // request was built with); null when an allocation fails.
    static UsbInterface* Create(UsbAudioDevice* device, const USBD_INTERFACE_INFORMATION& info,
                                PUSB_INTERFACE_DESCRIPTOR descriptor, ULONG pipeRoom);

    // The first pipe after `after` (or from the first) whose direction bit (0x80 of the endpoint
    // address) equals `directionMask` and whose type equals `pipeType`; kAny skips either test.
    UsbPipe* FindPipe(UsbPipe* after, ULONG directionMask, ULONG pipeType) const;

    UCHAR InterfaceNumber() const { return mInterfaceNumber; }
    UCHAR AlternateSetting() const { return mAlternateSetting; }
    UCHAR Class() const { return mClass; }
    UCHAR SubClass() const { return mSubClass; }
    UCHAR Protocol() const { return mProtocol; }
    USBD_INTERFACE_HANDLE Handle() const { return mInterfaceHandle; }
    ULONG NumberOfPipes() const { return mNumberOfPipes; }
    const USB_INTERFACE_DESCRIPTOR& Descriptor() const { return mDescriptor; }
    UsbPipe* FirstPipe() const { return mPipes.First(); }
    UsbPipe* NextPipe(UsbPipe* pipe) const { return mPipes.Next(pipe); }
    UsbAudioDevice* Device() const { return mDevice; }

    static size_t ListLinkOffset();

private:
    ListLink mLink;
    USHORT mLength;
    UCHAR mInterfaceNumber;
    UCHAR mAlternateSetting;
    UCHAR mClass;
    UCHAR mSubClass;
    UCHAR mProtocol;
    UCHAR mReserved;
    USBD_INTERFACE_HANDLE mInterfaceHandle;
    ULONG mNumberOfPipes;
    USB_INTERFACE_DESCRIPTOR mDescriptor;
    UsbAudioDevice* mDevice;
    IntrusiveList<UsbPipe> mPipes;
};

}  // namespace quel_usb
