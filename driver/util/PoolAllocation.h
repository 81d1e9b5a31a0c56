// Pool allocation with an optional zero fill.
#pragma once

#include "wdm.h"

namespace quel_usb {

PVOID AllocateNonPaged(SIZE_T size, ULONG tag, bool zero);
PVOID AllocatePaged(SIZE_T size, ULONG tag, bool zero);

}  // namespace quel_usb
