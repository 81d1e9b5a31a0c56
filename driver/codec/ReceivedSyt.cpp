#include "codec/ReceivedSyt.h"

namespace quel_usb {

USHORT gLastReceivedSyt = 0;

}  // namespace quel_usb
