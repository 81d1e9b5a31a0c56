/*
 * Allocates and frees the driver's objects in non-paged, non-executable pool; operator new and
 * operator delete must use the same pool tag for a block.
 */
#include "AvsPoolObject.h"

#include "AvsPoolTags.h"

namespace quel_avs {

void* AvsPoolObject::operator new(size_t size) noexcept
{
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, size, kObjectPoolTag);
    if (block)
        RtlZeroMemory(block, size);
    return block;
}

void AvsPoolObject::operator delete(void* block) noexcept
{
    if (block)
        ExFreePoolWithTag(block, kObjectPoolTag);
}

VOID AvsPoolObject::FreeObject(PVOID object)
{
    delete static_cast<AvsPoolObject*>(object);
}

}  // namespace quel_avs
