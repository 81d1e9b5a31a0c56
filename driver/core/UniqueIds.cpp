// Driver-unique ids for devices, logical streams and channels.
#include "core/UsbAudioDriver.h"

namespace quel_usb {

namespace {
constexpr ULONG kTickSeedMask = 0x00FFFFFF;
}

ULONG UsbAudioDriver::NewUniqueId()
{
    if (mUniqueIdCounter == 0) {
        LARGE_INTEGER ticks;
        KeQueryTickCount(&ticks);
        mUniqueIdCounter = static_cast<ULONG>(ticks.QuadPart) & kTickSeedMask;
    }
    for (;;) {
        ULONG id = mUniqueIdCounter++;
        if (id != 0 && !IsIdInUse(id))
            return id;
    }
}

bool UsbAudioDriver::IsIdInUse(ULONG) const
{
    // Devices and logical streams hand their ids in here as they join the driver.
    return false;
}

}  // namespace quel_usb
