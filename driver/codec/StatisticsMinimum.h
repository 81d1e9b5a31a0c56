// The value a stream's minimum statistics hold until the first packet gives them one.
#pragma once

#include "wdm.h"

namespace quel_usb {

constexpr ULONG kNotMaintainedMinimum = 0xFFFFFFFF;

}  // namespace quel_usb
