// Filters: a file opened on a KS device under a filter factory's reference string is a filter of
// that factory. The class driver makes the KS filter with its object bag, calls the descriptor's
// filter dispatch Create, and at the file's close calls Close and frees the bag. A factory that
// goes while filters are open (the device's removal) frees their bags with it; their files are
// then closed without a filter.
#include <algorithm>
#include <mutex>

#include "KsObjects.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/ObjectManager.h"

namespace platform::ks {

namespace {

NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

FilterRecord* RecordOf(PKSFILTER filter) { return reinterpret_cast<FilterBlock*>(filter)->record; }

// The factory whose reference string the file name (\Reference) gives.
FactoryRecord* FactoryNamed(KSDEVICE_HEADER header, const UNICODE_STRING& fileName)
{
    std::u16string name = FromCounted(&fileName);
    if (!name.empty() && name[0] == u'\\')
        name.erase(0, 1);
    for (FactoryRecord* f : header->factories)
        if (FoldCase(f->referenceString) == FoldCase(name))
            return f;
    return nullptr;
}

// Takes the filter off its factory (when it still has one) and frees it with its object bag.
void DestroyFilter(FilterRecord* filter)
{
    if (FactoryRecord* factory = filter->factory) {
        std::lock_guard lock(factory->device->filtersMutex);
        auto& list = factory->filters;
        list.erase(std::remove(list.begin(), list.end(), filter), list.end());
    }
    // Pins go before their filter: their objects may point into the filter's.
    DestroyFilterPins(*filter);
    filter->bag.FreeAll();
    if (filter->file)
        filter->file->FsContext = nullptr;
    delete filter;
}

}  // namespace

NTSTATUS DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp)
{
    KSDEVICE_HEADER header = HeaderOf(fdo);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // Factories come and go under the device mutex; a filter is made and created under it too.
    PKSDEVICE device = &header->block.device;
    KsAcquireDevice(device);
    // A file opened under a filter's file is a pin of that filter.
    if (file && file->RelatedFileObject) {
        auto* parent = static_cast<PKSFILTER>(file->RelatedFileObject->FsContext);
        NTSTATUS status = parent && !file->RelatedFileObject->FsContext2 ? CreatePinFromFile(parent, file)
                                                                          : STATUS_INVALID_DEVICE_REQUEST;
        KsReleaseDevice(device);
        return Complete(irp, status);
    }
    FactoryRecord* factory = file ? FactoryNamed(header, file->FileName) : nullptr;
    if (!factory) {
        KsReleaseDevice(device);
        return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    }
    auto* filter = new FilterRecord();
    filter->block.record = filter;
    filter->block.filter.Descriptor = factory->block.factory.FilterDescriptor;
    filter->block.filter.Bag = &filter->bag;
    filter->factory = factory;
    filter->file = file;
    file->FsContext = &filter->block.filter;
    {
        std::lock_guard lock(header->filtersMutex);
        factory->filters.push_back(filter);
    }
    const KSFILTER_DISPATCH* dispatch = filter->block.filter.Descriptor->Dispatch;
    NTSTATUS status = dispatch && dispatch->Create ? dispatch->Create(&filter->block.filter, irp) : STATUS_SUCCESS;
    if (!NT_SUCCESS(status))
        DestroyFilter(filter);
    KsReleaseDevice(device);
    return Complete(irp, status);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT fdo, PIRP irp)
{
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (file && file->FsContext2) {
        PKSDEVICE device = &HeaderOf(fdo)->block.device;
        KsAcquireDevice(device);
        ClosePinFile(file);
        KsReleaseDevice(device);
        return Complete(irp, STATUS_SUCCESS);
    }
    if (auto* filter = file ? static_cast<PKSFILTER>(file->FsContext) : nullptr) {
        const KSFILTER_DISPATCH* dispatch = filter->Descriptor->Dispatch;
        if (dispatch && dispatch->Close)
            dispatch->Close(filter, irp);
        DestroyFilter(RecordOf(filter));
    }
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

void DestroyFactoryFilters(FactoryRecord& factory)
{
    for (;;) {
        FilterRecord* filter;
        {
            std::lock_guard lock(factory.device->filtersMutex);
            if (factory.filters.empty())
                return;
            filter = factory.filters.back();
            factory.filters.pop_back();
        }
        filter->factory = nullptr;
        DestroyFilter(filter);
    }
}

}  // namespace platform::ks

using namespace platform::ks;

PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER Filter)
{
    FactoryRecord* factory = Filter ? RecordOf(Filter)->factory : nullptr;
    return factory ? &factory->block.factory : nullptr;
}

PKSDEVICE KsFilterFactoryGetParentDevice(PKSFILTERFACTORY FilterFactory)
{
    return FilterFactory ? &reinterpret_cast<FactoryBlock*>(FilterFactory)->record->device->block.device : nullptr;
}

PKSFILTER KsGetFilterFromIrp(PIRP Irp)
{
    PFILE_OBJECT file = Irp ? IoGetCurrentIrpStackLocation(Irp)->FileObject : nullptr;
    return file ? static_cast<PKSFILTER>(file->FsContext) : nullptr;
}
