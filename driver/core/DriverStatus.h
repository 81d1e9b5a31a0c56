// The driver's own status codes used by the core (the full table lives with the control codes).
#pragma once

#include "wdm.h"

namespace quel_usb {

constexpr NTSTATUS kStatusUnsupportedSampleRate = static_cast<NTSTATUS>(0xE0000034);

}  // namespace quel_usb
