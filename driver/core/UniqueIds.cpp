// Driver-unique ids for devices, logical streams and channels.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

namespace {
// Hands out ids by counting up from a tick-based seed, skipping 0 and ids already in use.
constexpr ULONG kTickSeedMask = 0x00FFFFFF;
}

ULONG UsbAudioDriver::NewUniqueId()
{
    if (mUniqueIdCounter == 0) {
        LARGE_INTEGER ticks;
        KeQueryTickCount(&ticks);
        mUniqueIdCounter = static_cast<ULONG>(ticks.QuadPart) & kTickSeedMask;
    }
    // When the counter wraps from 0xFFFFFFFF to 0, the next call seeds it again, so uniqueness
    // rests on IsIdInUse alone.
    for (;;) {
        ULONG id = mUniqueIdCounter++;
        if (id != 0 && !IsIdInUse(id))
            return id;
    }
}

bool UsbAudioDriver::IsIdInUse(ULONG id) const
{
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device))
        if (device->DeviceId() == id)
            return true;
    return mBoundleRegistry.IsIdInUse(id);
}

}  // namespace quel_usb
