// Class tags: the word after the table pointer of every tagged class. Written by the
// constructors, read by nothing in the driver; they make objects recognisable in a memory dump.
#pragma once

#include "wdm.h"

namespace quel_usb {

enum ClassTag : ULONG {
    kTagPoolObject = 0x11110001,
    kTagDeviceBase = 0x11110002,
    kTagFunctionDevice = 0x11110003,
    kTagUsbAudioDevice = 0x11110004,
    kTagChildDevice = 0x11110005,
    kTagKsChildDevice = 0x11110006,
    kTagNamedDevice = 0x11110007,
    kTagStaticDevice = 0x11110008,
    kTagDriverBase = 0x11110009,
    kTagUsbAudioDriver = 0x11110009,  // the singleton keeps its base's value
    kTagUsbAudioDeviceClient = 0x1111000B,
    kTagStaticDeviceClient = 0x1111000C,
};

}  // namespace quel_usb
