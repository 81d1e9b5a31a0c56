/*
 * Sends reset and abort requests for one USB pipe: both go through PipeRequest, which fills a URB
 * with the pipe handle and passes it to the owning device for submission.
 */
#include "usb/UsbPipe.h"

#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

// Computed inside the class because mLink is private.
size_t UsbPipe::ListLinkOffset()
{
    return QUEL_LINK_OFFSET(UsbPipe, mLink);
}

UsbPipe::UsbPipe(UsbAudioDevice* device, UsbInterface* owner, const USBD_PIPE_INFORMATION& info,
                 ULONG maximumPacketSize)
    : mInfo(info),
      mHandle(info.PipeHandle),
      mEndpointAddress(info.EndpointAddress),
      mMaximumPacketSize(maximumPacketSize),
      mDevice(device),
      mInterface(owner)
{
}

NTSTATUS UsbPipe::PipeRequest(USHORT function)
{
    // The URB lives on this stack frame, so SubmitUrb must be finished with it before it returns.
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    urb.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbHeader.Function = function;
    urb.UrbPipeRequest.PipeHandle = mHandle;
    return mDevice->SubmitUrb(&urb, gUsbAudioDriver->RequestTimeoutInUse());
}

NTSTATUS UsbPipe::ResetPipe() { return PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL); }

NTSTATUS UsbPipe::AbortPipe() { return PipeRequest(URB_FUNCTION_ABORT_PIPE); }

}  // namespace quel_usb
