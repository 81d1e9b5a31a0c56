// The class driver's own records behind the objects it hands a minidriver: the device header with
// its KS device, the filter factories (the device's create items) and object bags.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ks.h"

namespace platform::ks {

struct FactoryRecord;
struct FilterRecord;
struct PinRecord;

// Items freed with their owner, last added first.
struct ObjectBag {
    struct Item {
        PVOID item;
        PFNKSFREE free;
    };
    std::vector<Item> items;

    void FreeAll();
};

// The public KS device and the way back to its header.
struct DeviceBlock {
    KSDEVICE device;
    KSDEVICE_HEADER header;
};

struct FactoryBlock {
    KSFILTERFACTORY factory;
    FactoryRecord* record;
};

struct FilterBlock {
    KSFILTER filter;
    FilterRecord* record;
};

struct FilterRecord {
    FilterBlock block{};
    ObjectBag bag;
    FactoryRecord* factory = nullptr;  // null once the factory went
    PFILE_OBJECT file = nullptr;
    std::mutex pinsMutex;
    std::vector<PinRecord*> pins;  // open, under pinsMutex
};

struct FactoryRecord {
    FactoryBlock block{};
    ObjectBag bag;
    KSDEVICE_HEADER device = nullptr;
    std::u16string referenceString;
    std::vector<std::u16string> links;  // one device interface per category of the descriptor
    std::vector<FilterRecord*> filters;  // open, under the device's filters mutex
};

// The KS device of a functional device object that the class driver serves, or null.
KSDEVICE_HEADER HeaderOf(PDEVICE_OBJECT device);
// The dispatch of the driver that owns `device`'s stack entry (null for a driver the class driver
// does not serve).
const KSDEVICE_DESCRIPTOR* DescriptorOf(PDRIVER_OBJECT driver);

// Enables or disables every device interface of a factory (a missing state change is no error).
void SetFactoryInterfaces(FactoryRecord& factory, bool enable);
// Takes a factory off its device and frees it with its object bag.
void DestroyFactory(FactoryRecord* factory);
// Frees the open filters of a factory with their object bags; their files stay without a filter.
void DestroyFactoryFilters(FactoryRecord& factory);
// Closes the open pins of a filter (KsPin.cpp).
void DestroyFilterPins(FilterRecord& filter);

// The dispatch of a KS device's files: filters open and close.
NTSTATUS DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT fdo, PIRP irp);
// Property requests on a filter's file (KsPropertyRequest.cpp).
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp);

// The class driver's own property sets of every filter: KSPROPSETID_Pin and KSPROPSETID_Topology,
// answered from the filter's descriptor (KsFilterProperties.cpp).
extern const KSAUTOMATION_TABLE kFilterStandardProperties;

// Completes an IRP with the status given and the Information its handler set.
inline NTSTATUS CompleteAsIs(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace platform::ks

struct _KSDEVICE_HEADER {
    platform::ks::DeviceBlock block{};
    platform::ks::ObjectBag bag;
    KMUTEX mutex{};
    PDEVICE_OBJECT functionalDevice = nullptr;
    // The create items of the device: one per filter factory, named by its reference string.
    std::vector<platform::ks::FactoryRecord*> factories;
    std::mutex filtersMutex;  // the factories' filter lists (files open and close on any thread)
};
