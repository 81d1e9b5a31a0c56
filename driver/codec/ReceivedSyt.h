// The SYT field (wire bytes 8 and 9, in host form bytes 8 << 8 | 9) of the last capture header
// that the capture checks accepted up to its format byte. Driver-wide: every playback stream echoes
// it. Read and written under the driver's spin lock; 0 until a capture packet arrived.
#pragma once

#include "wdm.h"

namespace quel_usb {

extern USHORT gLastReceivedSyt;

}  // namespace quel_usb
