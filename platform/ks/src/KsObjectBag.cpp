// Object bags: items that go with the KS object that owns the bag.
#include "KsObjects.h"
#include "platform/kernel/Kernel.h"

namespace platform::ks {

void ObjectBag::FreeAll()
{
    while (!items.empty()) {
        Item last = items.back();
        items.pop_back();
        if (last.free)
            last.free(last.item);
        else
            ExFreePool(last.item);
    }
}

}  // namespace platform::ks

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free)
{
    if (!ObjectBag || !Item)
        return STATUS_INVALID_PARAMETER;
    if (platform::Kernel::Current().TakeFailure(platform::Kernel::Resource::ObjectBagItem))
        return STATUS_INSUFFICIENT_RESOURCES;
    static_cast<platform::ks::ObjectBag*>(ObjectBag)->items.push_back({Item, Free});
    return STATUS_SUCCESS;
}
