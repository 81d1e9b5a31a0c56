/*
 * Serves new and delete from tagged non-paged pool. Being noexcept, a failed new yields null and
 * skips the constructor.
 */
#include "framework/PoolObject.h"

#include "util/PoolAllocation.h"
#include "framework/PoolTags.h"

namespace quel_usb {

void* PoolObject::operator new(size_t size) noexcept
{
    return AllocateNonPaged(size, kObjectPoolTag, true);
}

void PoolObject::operator delete(void* block) noexcept
{
    if (block)
        ExFreePoolWithTag(block, kObjectPoolTag);
}

}  // namespace quel_usb
