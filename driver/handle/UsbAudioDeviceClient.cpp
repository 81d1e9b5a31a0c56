#include "handle/UsbAudioDeviceClient.h"

#include "usb/UsbAudioDevice.h"

namespace quel_usb {

size_t UsbAudioDeviceClient::ListLinkOffset() { return QUEL_LINK_OFFSET(UsbAudioDeviceClient, mLink); }

UsbAudioDeviceClient::UsbAudioDeviceClient(PFILE_OBJECT fileObject, UsbAudioDevice* device)
    : mFileObject(fileObject), mDevice(device)
{
    mClassTag = kTagUsbAudioDeviceClient;
}

UsbAudioDeviceClient::~UsbAudioDeviceClient()
{
    // A request must not outlive the list that its cancel routine would look for.
    mPendingReads.CancelAll(nullptr);
}

NTSTATUS UsbAudioDeviceClient::QueueRead(PIRP irp) { return mPendingReads.Insert(irp, false); }

void UsbAudioDeviceClient::SatisfyPendingReads()
{
    while (mMessages.UnreadCount() != 0) {
        PIRP irp = mPendingReads.RemoveHead();
        if (!irp)
            return;
        const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
        PVOID buffer = irp->AssociatedIrp.SystemBuffer;
        // A read without a buffer still takes its message, with nothing copied.
        irp->IoStatus.Information = mMessages.ReadMessage(buffer, buffer ? room : 0);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

void UsbAudioDeviceClient::CancelPendingReads()
{
    mPendingReads.CancelAll(nullptr);
    mDevice->AcquireDeviceLock();
    mDevice->ReleaseDeviceLock();
}

}  // namespace quel_usb
