// The high-speed bus clock: 8000 microframes a second.
#pragma once

#include "wdm.h"

namespace quel_usb {

constexpr ULONG kMicroframeMicroseconds = 125;

}  // namespace quel_usb
