// The class driver's own records behind the objects it hands a minidriver: the device header with
// its KS device, the filter factories (the device's create items) and object bags.
#pragma once

#include <deque>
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

// One stream request (IOCTL_KS_WRITE_STREAM or IOCTL_KS_READ_STREAM) on a pin: the caller's headers
// copied, each frame's data locked and mapped; it completes when its last frame leaves the queue,
// or when it is cancelled (its frames that the minidriver does not hold leave the queue at once).
struct StreamRequest {
    PIRP irp = nullptr;
    PKSSTREAM_HEADER userHeaders = nullptr;  // where the headers go back
    std::vector<ULONGLONG> headers;          // the class driver's copy, Data = system addresses
    std::vector<PMDL> mdls;
    std::vector<PVOID> userData;             // each header's Data as the caller gave it
    ULONG count = 0;
    ULONG framesLeft = 0;
    NTSTATUS status = STATUS_SUCCESS;
    PinRecord* pin = nullptr;
    // The request's last frame left the queue while its cancel routine was running (or the other
    // way round): the second of the two completes it.
    LONG volatile handoffs = 0;

    PKSSTREAM_HEADER Header(ULONG i) { return reinterpret_cast<PKSSTREAM_HEADER>(headers.data()) + i; }
};

// A frame in a pin's queue: one header of a request, and how far the minidriver has come in it.
struct Frame {
    StreamRequest* request = nullptr;
    ULONG index = 0;
    KSSTREAM_POINTER_OFFSET in{};
    KSSTREAM_POINTER_OFFSET out{};
};

// A pin as the minidriver sees it, with the stand-in's record beside it.
struct PinBlock {
    KSPIN pin;
    PinRecord* record;
};

struct PinRecord {
    PinBlock block{};
    ObjectBag bag;
    FilterRecord* filter = nullptr;
    PFILE_OBJECT file = nullptr;    // the pin's file, when it was opened as one
    std::vector<ULONGLONG> format;  // the connection format
    // The frame queue: the leading edge is its front. Under queueLock (DISPATCH_LEVEL).
    KSPIN_LOCK queueLock = 0;
    std::deque<Frame> frames;
    bool leadingLocked = false;
    KSSTREAM_POINTER leading{};
    // Process runs under processLock; the processing mutex is that lock.
    KSPIN_LOCK processLock = 0;
    KIRQL processIrql = PASSIVE_LEVEL;
    KDPC processDpc{};
    LONG volatile processGated = 0;  // Process answered STATUS_PENDING: new frames start nothing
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
// Pin files (KsPin.cpp, KsStream.cpp): creation from a file opened under a filter's file, close, the
// state walk, and the stream requests.
NTSTATUS CreatePinFromFile(PKSFILTER filter, PFILE_OBJECT file);
VOID ClosePinFile(PFILE_OBJECT file);
NTSTATUS SetPinState(PKSPIN pin, KSSTATE state);
NTSTATUS SubmitStreamRequest(PKSPIN pin, PIRP irp, bool read);
// Completes every queued frame that is not locked, with `status` (the way down to stop, close).
VOID CancelPinFrames(PinRecord* pin, NTSTATUS status);
// The open pins of a filter with descriptor id `pinId`.
ULONG CountPins(FilterRecord& filter, ULONG pinId);
PinRecord* PinRecordOf(PKSPIN pin);
// A pin's state as processing at DISPATCH_LEVEL reads it (the state walk stores it atomically).
inline KSSTATE StateOf(PKSPIN pin) { return __atomic_load_n(&pin->DeviceState, __ATOMIC_SEQ_CST); }
// The driver image that serves a pin (for the attribution of what its routines allocate).
void* ModuleOfPin(PKSPIN pin);

// The dispatch of a KS device's files: filters open and close.
NTSTATUS DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT fdo, PIRP irp);
// Property requests on a filter's file (KsPropertyRequest.cpp).
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp);

// The class driver's own property sets of every filter: KSPROPSETID_Pin and KSPROPSETID_Topology,
// answered from the filter's descriptor (KsFilterProperties.cpp).
extern const KSAUTOMATION_TABLE kFilterStandardProperties;
// Those of every pin: KSPROPSETID_Connection and KSPROPSETID_Clock (KsPinProperties.cpp).
extern const KSAUTOMATION_TABLE kPinStandardProperties;
// A property request on a filter's or a pin's file (KsPropertyRequest.cpp); device mutex held.
NTSTATUS HandleProperty(PIRP irp, PKSFILTER filter, PKSPIN pin);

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
