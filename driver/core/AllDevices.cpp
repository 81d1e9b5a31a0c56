// Starting and stopping the listed devices together.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

NTSTATUS UsbAudioDriver::StartAllDevices(ULONG mode)
{
    UNREFERENCED_PARAMETER(mode);
    // With no device left there is nothing to run; the caller decides whether that matters.
    if (mDevices.IsEmpty())
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

void UsbAudioDriver::StopAllDevices(ULONG mode) { UNREFERENCED_PARAMETER(mode); }

}  // namespace quel_usb
