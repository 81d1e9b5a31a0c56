// The USB audio device's power transitions: all devices stop when it leaves D0 and start again,
// through a work item, once it is back.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

void UsbAudioDevice::OnPowerDown(DEVICE_POWER_STATE) { gUsbAudioDriver->StopAllDevicesLocked(); }

// From the D0 completion, possibly at DISPATCH_LEVEL: the start itself waits, so it is queued.
void UsbAudioDevice::OnPowerUp() { gUsbAudioDriver->QueueStartAll(); }

}  // namespace quel_usb
