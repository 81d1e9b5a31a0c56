// Pool tags of the AVStream driver's allocations.
#pragma once

#include "wdm.h"

namespace quel_avs {

// Objects, format records and descriptor arrays (non-paged).
constexpr ULONG kObjectPoolTag = PoolTag("avsB");
// Registry work (paged): copies of names, value and key-name buffers, raw value reads.
constexpr ULONG kNameCopyPoolTag = PoolTag("PwQz");
constexpr ULONG kRegistryBufferPoolTag = PoolTag("PwPw");
constexpr ULONG kRawValuePoolTag = PoolTag("PwRv");

}  // namespace quel_avs
