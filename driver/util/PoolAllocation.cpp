/*
 * Allocates tagged pool of either type through one helper; callers must check for null, and
 * without `zero` the contents are undefined.
 */
#include "util/PoolAllocation.h"

namespace quel_usb {

namespace {
PVOID Allocate(POOL_TYPE type, SIZE_T size, ULONG tag, bool zero)
{
    PVOID block = ExAllocatePoolWithTag(type, size, tag);
    if (block && zero)
        RtlZeroMemory(block, size);
    return block;
}
}  // namespace

PVOID AllocateNonPaged(SIZE_T size, ULONG tag, bool zero) { return Allocate(NonPagedPool, size, tag, zero); }

PVOID AllocatePaged(SIZE_T size, ULONG tag, bool zero) { return Allocate(PagedPool, size, tag, zero); }

}  // namespace quel_usb
