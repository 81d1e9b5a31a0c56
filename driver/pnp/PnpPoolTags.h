// Pool tags of the Plug and Play answers and the child device texts.
#pragma once

#include "wdm.h"

namespace quel_usb {

// Records handed to the Plug and Play manager: relations, ids and texts (it frees them).
constexpr ULONG kPnpAnswerPoolTag = PoolTag("CPdo");
// The enumerator, device id and description of a child device.
constexpr ULONG kChildTextPoolTag = PoolTag("ZELc");

}  // namespace quel_usb
