// The unit of the USB-MIDI bulk pipes: a 4-byte event packet (cable and code index, 3 MIDI bytes).
#pragma once

#include "wdm.h"

namespace quel_usb {

constexpr ULONG kEventPacketBytes = 4;

}  // namespace quel_usb
