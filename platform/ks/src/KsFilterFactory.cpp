// Filter factories created at run time: their device interfaces, their create items on the
// device, and their removal.
#include <algorithm>

#include "KsObjects.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/ks/KsClassDriver.h"

namespace platform::ks {

// Switches every interface the factory registered. Disabled links stay registered and can be
// enabled again; a factory without categories has none, and nothing happens.
void SetFactoryInterfaces(FactoryRecord& factory, bool enable)
{
    for (const std::u16string& link : factory.links) {
        UNICODE_STRING name = Counted(link);
        IoSetDeviceInterfaceState(&name, enable ? TRUE : FALSE);
    }
}

// Also undoes a half-built factory when KsCreateFilterFactory fails. Leaving the device's list
// comes first, so neither an open nor a lookup by name can find it while it is taken apart.
void DestroyFactory(FactoryRecord* factory)
{
    auto& list = factory->device->factories;
    list.erase(std::remove(list.begin(), list.end(), factory), list.end());
    SetFactoryInterfaces(*factory, false);
    // Filters go before their factory: their objects may point into it.
    DestroyFactoryFilters(*factory);
    // The bag's free routines may look for the factory's create item again: it is gone already.
    factory->bag.FreeAll();
    Kernel::Current().UntrackAllocation(factory);
    delete factory;
}

// Strings and links are copied, but the factory pointers are good only until DestroyFactory. A
// null device gives an empty list.
std::vector<FilterFactoryInfo> FilterFactoriesOf(PKSDEVICE device)
{
    std::vector<FilterFactoryInfo> out;
    if (!device)
        return out;
    for (FactoryRecord* f : reinterpret_cast<DeviceBlock*>(device)->header->factories)
        out.push_back(FilterFactoryInfo{f->referenceString, &f->block.factory, f->links});
    return out;
}

}  // namespace platform::ks

using namespace platform::ks;

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor, PCWSTR RefString,
                               PSECURITY_DESCRIPTOR, ULONG, PFNKSFILTERFACTORYPOWER, PFNKSFILTERFACTORYPOWER,
                               PKSFILTERFACTORY* FilterFactory)
{
    if (!platform::RequirePassive("KsCreateFilterFactory"))
        return STATUS_INVALID_DEVICE_STATE;
    // Cleared before the other checks, so a caller finds null after a failure below.
    if (FilterFactory)
        *FilterFactory = nullptr;
    KSDEVICE_HEADER header = HeaderOf(DeviceObject);
    if (!header || !Descriptor || !FilterFactory)
        return STATUS_INVALID_PARAMETER;
    if (Descriptor->CategoriesCount && !Descriptor->Categories)
        return STATUS_INVALID_PARAMETER;
    std::u16string reference = RefString ? std::u16string(RefString) : std::u16string();
    // Opens match names case folded, so "Wave" and "wave" would be ambiguous on one device. A null
    // string counts as empty, which allows one unnamed factory.
    for (FactoryRecord* f : header->factories)
        if (platform::FoldCase(f->referenceString) == platform::FoldCase(reference))
            return STATUS_OBJECT_NAME_COLLISION;

    auto* factory = new FactoryRecord();
    platform::Kernel::Current().TrackAllocation(factory, "KS filter factory", std::source_location::current());
    factory->block.factory.FilterDescriptor = Descriptor;
    factory->block.factory.Bag = &factory->bag;
    factory->block.record = factory;
    factory->device = header;
    factory->referenceString = reference;
    // Listed before its interfaces are registered, so DestroyFactory can undo everything if a
    // registration fails.
    header->factories.push_back(factory);

    UNICODE_STRING referenceName = platform::Counted(factory->referenceString);
    for (ULONG i = 0; i < Descriptor->CategoriesCount; ++i) {
        UNICODE_STRING link{};
        NTSTATUS status = IoRegisterDeviceInterface(header->block.device.PhysicalDeviceObject,
                                                    &Descriptor->Categories[i],
                                                    reference.empty() ? nullptr : &referenceName, &link);
        if (!NT_SUCCESS(status)) {
            DestroyFactory(factory);
            return status;
        }
        // The link is copied because its buffer comes from the system and is freed right after.
        factory->links.push_back(platform::FromCounted(&link));
        RtlFreeUnicodeString(&link);
    }
    // On a device not yet started the interfaces stay off until the start request enables them.
    if (header->block.device.Started)
        SetFactoryInterfaces(*factory, true);
    *FilterFactory = &factory->block.factory;
    return STATUS_SUCCESS;
}

// Context is the address of the KSFILTERFACTORY that KsCreateFilterFactory gave out. Removing the
// item destroys the factory and its open filters; a repeated call gets
// STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER Header, PVOID Context)
{
    if (!Header)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
    // The search starts over after each removal, since DestroyFactory changes the list and with it
    // the iterators. The pass that finds nothing more returns success if an earlier one removed
    // something.
    for (;;) {
        auto& list = Header->factories;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](FactoryRecord* f) { return &f->block.factory == Context; });
        if (it == list.end())
            return status;
        DestroyFactory(*it);
        status = STATUS_SUCCESS;
    }
}
