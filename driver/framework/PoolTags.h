// Pool tags of the driver's allocations.
#pragma once

#include "wdm.h"

namespace quel_usb {

// Every object of the driver's class tree.
constexpr ULONG kObjectPoolTag = PoolTag("wen_");
// The driver's buffers: names, links, registry path copies, scratch.
constexpr ULONG kBufferPoolTag = PoolTag("ZELd");

}  // namespace quel_usb
