// Kernel Streaming (AVStream) as this machine's class driver provides it to a minidriver: the
// device descriptor and dispatch that KsInitializeDriver installs, the KS device object with its
// object bag, filter factories created at run time with their device interfaces, and the
// descriptor records of filters, pins, nodes and their automation tables.
//
// The class driver is table-driven: a minidriver hands it descriptors and dispatch tables, and
// the class driver calls the entries that are set, in this order:
//   AddDevice          the functional device object is created and attached; Add.
//   IRP_MN_START_DEVICE the request goes down the stack first; then Start (also on a device that
//                      is started already: Started then reads TRUE); on success the device is
//                      started and the interfaces of every filter factory are enabled.
//   IRP_MN_STOP_DEVICE Stop, when the device is started; the request goes down.
//   IRP_MN_SURPRISE_REMOVAL the interfaces of every filter factory are disabled; down.
//   IRP_MN_REMOVE_DEVICE Stop when still started, Remove; every filter factory goes (its
//                      interfaces disabled, its object bag freed), then the device's object bag;
//                      the request goes down and the device object is deleted.
//   IRP_MJ_CREATE      on a file named \<reference string> of a filter factory: a filter of it, its
//                      object bag empty; the descriptor's filter dispatch Create, under the
//                      device mutex (a failure refuses the open and frees the bag).
//   IRP_MJ_CLOSE       of a filter's file: Close, then the filter's object bag is freed. A factory
//                      that goes with filters open frees their bags first.
//   IRP_MJ_DEVICE_CONTROL IOCTL_KS_PROPERTY on a filter's file: a property request (ksproperty.h).
//   IRP_MN_SET_POWER   a device state: SetPower with the new and the old state, then down; a
//                      system state: down, then the device state it maps to (working: D0, any
//                      other: D3) is requested of the device's own stack.
// An object bag frees its items in the reverse order of their addition, each with its free
// routine (ExFreePool when it has none).
#pragma once

#include "wdm.h"

// ---- records shared by descriptors and requests ----

typedef PVOID KSOBJECT_BAG;
typedef PVOID PSECURITY_DESCRIPTOR;
typedef struct _KSDEVICE_HEADER* KSDEVICE_HEADER;
typedef struct _CM_RESOURCE_LIST* PCM_RESOURCE_LIST;  // no resources on this machine: always null

typedef VOID (*PFNKSFREE)(PVOID Data);

// A set, an id within it and flags: properties, methods, events, pin interfaces and mediums.
typedef struct alignas(8) _KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
} KSIDENTIFIER, *PKSIDENTIFIER, KSPROPERTY, *PKSPROPERTY, KSPIN_INTERFACE, *PKSPIN_INTERFACE, KSPIN_MEDIUM,
    *PKSPIN_MEDIUM;
static_assert(sizeof(KSIDENTIFIER) == 24, "KSIDENTIFIER is 24 bytes");

// A pin property request: the property and the pin it addresses.
typedef struct _KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
} KSP_PIN, *PKSP_PIN;

// The header of every data format and data range.
typedef struct alignas(8) _KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;
static_assert(sizeof(KSDATAFORMAT) == 64, "KSDATAFORMAT is 64 bytes");

typedef struct _KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;
typedef struct _KSATTRIBUTE_LIST KSATTRIBUTE_LIST;

typedef enum _KSSTATE { KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN } KSSTATE, *PKSSTATE;
typedef enum _KSPIN_DATAFLOW { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT } KSPIN_DATAFLOW;
typedef enum _KSPIN_COMMUNICATION {
    KSPIN_COMMUNICATION_NONE,
    KSPIN_COMMUNICATION_SINK,
    KSPIN_COMMUNICATION_SOURCE,
    KSPIN_COMMUNICATION_BOTH,
    KSPIN_COMMUNICATION_BRIDGE,
} KSPIN_COMMUNICATION;

typedef struct _KSRESOLUTION {
    LONGLONG Granularity;
    LONGLONG Error;
} KSRESOLUTION, *PKSRESOLUTION;

typedef struct _KSCOMPONENTID KSCOMPONENTID;
typedef struct _KSPROPERTY_VALUES KSPROPERTY_VALUES;
typedef struct _KSMETHOD_SET KSMETHOD_SET;
typedef struct _KSEVENT_SET KSEVENT_SET;
typedef struct _KSALLOCATOR_DISPATCH KSALLOCATOR_DISPATCH;
typedef struct _KSPROCESSPIN_INDEXENTRY* PKSPROCESSPIN_INDEXENTRY;

// ---- the objects the class driver hands a minidriver ----

typedef struct _KSDEVICE KSDEVICE, *PKSDEVICE;
typedef struct _KSFILTERFACTORY KSFILTERFACTORY, *PKSFILTERFACTORY;
typedef struct _KSFILTER KSFILTER, *PKSFILTER;
typedef struct _KSPIN KSPIN, *PKSPIN;
typedef struct _KSFILTER_DESCRIPTOR KSFILTER_DESCRIPTOR, *PKSFILTER_DESCRIPTOR;

// ---- the device ----

typedef NTSTATUS (*PFNKSDEVICECREATE)(PKSDEVICE Device);
typedef NTSTATUS (*PFNKSDEVICEPNPSTART)(PKSDEVICE Device, PIRP Irp, PCM_RESOURCE_LIST TranslatedResourceList,
                                        PCM_RESOURCE_LIST UntranslatedResourceList);
typedef NTSTATUS (*PFNKSDEVICE)(PKSDEVICE Device);
typedef NTSTATUS (*PFNKSDEVICEIRP)(PKSDEVICE Device, PIRP Irp);
typedef VOID (*PFNKSDEVICEIRPVOID)(PKSDEVICE Device, PIRP Irp);
typedef NTSTATUS (*PFNKSDEVICEQUERYCAPABILITIES)(PKSDEVICE Device, PIRP Irp, PDEVICE_CAPABILITIES Capabilities);
typedef NTSTATUS (*PFNKSDEVICEQUERYPOWER)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE DeviceTo,
                                          DEVICE_POWER_STATE DeviceFrom, SYSTEM_POWER_STATE SystemTo,
                                          SYSTEM_POWER_STATE SystemFrom, POWER_ACTION Action);
typedef VOID (*PFNKSDEVICESETPOWER)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To, DEVICE_POWER_STATE From);

// The class driver calls Add, Start, Stop, Remove and SetPower; a minidriver that sets another
// entry is told so by the verifier at KsInitializeDriver.
typedef struct _KSDEVICE_DISPATCH {
    PFNKSDEVICECREATE Add;
    PFNKSDEVICEPNPSTART Start;
    PFNKSDEVICE PostStart;
    PFNKSDEVICEIRP QueryStop;
    PFNKSDEVICEIRPVOID CancelStop;
    PFNKSDEVICEIRPVOID Stop;
    PFNKSDEVICEIRP QueryRemove;
    PFNKSDEVICEIRPVOID CancelRemove;
    PFNKSDEVICEIRPVOID Remove;
    PFNKSDEVICEQUERYCAPABILITIES QueryCapabilities;
    PFNKSDEVICEIRPVOID SurpriseRemoval;
    PFNKSDEVICEQUERYPOWER QueryPower;
    PFNKSDEVICESETPOWER SetPower;
    PFNKSDEVICEIRP QueryInterface;
} KSDEVICE_DISPATCH, *PKSDEVICE_DISPATCH;

#define KSDEVICE_DESCRIPTOR_VERSION 0x100

// Filter descriptors listed here would be created at AddDevice; this class driver carries only
// factories created at run time (KsCreateFilterFactory), so the count must be 0.
typedef struct _KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
} KSDEVICE_DESCRIPTOR, *PKSDEVICE_DESCRIPTOR;

struct _KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;  // the device the functional device object is attached to
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

// The extension of a KS functional device object begins with its device header, which the
// create-item calls take.
typedef struct _KSDEVICE_EXTENSION {
    KSDEVICE_HEADER DeviceHeader;
} KSDEVICE_EXTENSION, *PKSDEVICE_EXTENSION;

// Installs the class driver's dispatch routines, add-device and unload routine in the driver
// object; a minidriver that keeps an unload of its own calls the class driver's from it.
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                            const KSDEVICE_DESCRIPTOR* Descriptor);

// The device mutex (recursive for its owner; PASSIVE_LEVEL).
VOID KsAcquireDevice(PKSDEVICE Device);
VOID KsReleaseDevice(PKSDEVICE Device);

// Adds an item that is freed with the bag's owner (by `Free`, or ExFreePool when it is null).
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free);

// ---- automation tables ----

typedef NTSTATUS (*PFNKSHANDLER)(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);

typedef struct _KSPROPERTY_ITEM {
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty;
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    const KSPROPERTY_VALUES* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
} KSPROPERTY_ITEM, *PKSPROPERTY_ITEM;
static_assert(sizeof(KSPROPERTY_ITEM) == (sizeof(void*) == 8 ? 72 : 40), "KSPROPERTY_ITEM size");

typedef struct _KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const VOID* FastIoTable;
} KSPROPERTY_SET, *PKSPROPERTY_SET;

typedef struct _KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const KSMETHOD_SET* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
} KSAUTOMATION_TABLE, *PKSAUTOMATION_TABLE;

// ---- filters ----

typedef NTSTATUS (*PFNKSFILTERIRP)(PKSFILTER Filter, PIRP Irp);
typedef NTSTATUS (*PFNKSFILTERPROCESS)(PKSFILTER Filter, PKSPROCESSPIN_INDEXENTRY Index);
typedef NTSTATUS (*PFNKSFILTERVOID)(PKSFILTER Filter);

typedef struct _KSFILTER_DISPATCH {
    PFNKSFILTERIRP Create;
    PFNKSFILTERIRP Close;
    PFNKSFILTERPROCESS Process;
    PFNKSFILTERVOID Reset;
} KSFILTER_DISPATCH, *PKSFILTER_DISPATCH;

// The parents of a filter: the factory that made it, and the factory's device.
PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER Filter);
PKSDEVICE KsFilterFactoryGetParentDevice(PKSFILTERFACTORY FilterFactory);
// The filter whose file a request was sent on, or null.
PKSFILTER KsGetFilterFromIrp(PIRP Irp);

// ---- pins ----

typedef NTSTATUS (*PFNKSPINIRP)(PKSPIN Pin, PIRP Irp);
typedef NTSTATUS (*PFNKSPIN)(PKSPIN Pin);
typedef VOID (*PFNKSPINVOID)(PKSPIN Pin);
typedef NTSTATUS (*PFNKSPINSETDATAFORMAT)(PKSPIN Pin, PKSDATAFORMAT OldFormat, PKSMULTIPLE_ITEM OldAttributeList,
                                          const KSDATARANGE* DataRange, const KSATTRIBUTE_LIST* AttributeRange);
typedef NTSTATUS (*PFNKSPINSETDEVICESTATE)(PKSPIN Pin, KSSTATE ToState, KSSTATE FromState);
typedef BOOLEAN (*PFNKSPINSETTIMER)(PKSPIN Pin, PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
typedef BOOLEAN (*PFNKSPINCANCELTIMER)(PKSPIN Pin, PKTIMER Timer);
typedef LONGLONG (*PFNKSPINCORRELATEDTIME)(PKSPIN Pin, PLONGLONG SystemTime);
typedef VOID (*PFNKSPINRESOLUTION)(PKSPIN Pin, PKSRESOLUTION Resolution);
typedef NTSTATUS (*PFNKSINTERSECTHANDLEREX)(PVOID Context, PIRP Irp, PKSP_PIN Pin, PKSDATARANGE DataRange,
                                            PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                                            PULONG DataSize);
// Whether a format matching one of the pin's data ranges is one the pin would take now; called
// for a proposal, when no pin of the kind need exist. It must change nothing.
typedef NTSTATUS (*PFNKSPINFORMATCHECK)(PKSFILTER Filter, const struct _KSPIN_DESCRIPTOR_EX* Descriptor,
                                        const KSDATAFORMAT* DataFormat, const KSDATARANGE* DataRange);

typedef struct _KSCLOCK_DISPATCH {
    PFNKSPINSETTIMER SetTimer;
    PFNKSPINCANCELTIMER CancelTimer;
    PFNKSPINCORRELATEDTIME CorrelatedTime;
    PFNKSPINRESOLUTION Resolution;
} KSCLOCK_DISPATCH, *PKSCLOCK_DISPATCH;

typedef struct _KSPIN_DISPATCH {
    PFNKSPINIRP Create;
    PFNKSPINIRP Close;
    PFNKSPIN Process;
    PFNKSPINVOID Reset;
    PFNKSPINSETDATAFORMAT SetDataFormat;
    PFNKSPINSETDEVICESTATE SetDeviceState;
    PFNKSPIN Connect;
    PFNKSPINVOID Disconnect;
    const KSCLOCK_DISPATCH* Clock;
    const KSALLOCATOR_DISPATCH* Allocator;
} KSPIN_DISPATCH, *PKSPIN_DISPATCH;

typedef struct _KS_COMPRESSION {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
} KS_COMPRESSION;

typedef struct _KS_FRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
} KS_FRAMING_RANGE;

typedef struct _KS_FRAMING_RANGE_WEIGHTED {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
} KS_FRAMING_RANGE_WEIGHTED;

typedef struct _KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
} KS_FRAMING_ITEM;

typedef struct _KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
} KSALLOCATOR_FRAMING_EX, *PKSALLOCATOR_FRAMING_EX;

typedef struct _KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    ULONG ConstrainedDataRangesCount;
    PKSDATARANGE* ConstrainedDataRanges;
} KSPIN_DESCRIPTOR, *PKSPIN_DESCRIPTOR;

typedef struct _KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
    // Optional: without it a proposal is judged on the data ranges' GUIDs alone.
    PFNKSPINFORMATCHECK FormatCheck;
} KSPIN_DESCRIPTOR_EX, *PKSPIN_DESCRIPTOR_EX;

// ---- pin flags and allocator framing ----

#define KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING 0x00000001
#define KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING 0x00000010
#define KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY 0x00010000
#define KSPIN_FLAG_IMPLEMENT_CLOCK 0x00400000

#define KSINSTANCE_INDETERMINATE ((ULONG)-1)

#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY 0x00000002
// {4A6D5FC4-7895-11D1-B069-00A0C9062802}
inline constexpr GUID KSMEMORY_TYPE_KERNEL_NONPAGED = {0x4a6d5fc4, 0x7895, 0x11d1, {0xb0, 0x69, 0x00, 0xa0, 0xc9, 0x06, 0x28, 0x02}};

// ---- topology ----

typedef struct _KSNODE_DESCRIPTOR {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
} KSNODE_DESCRIPTOR, *PKSNODE_DESCRIPTOR;

// A connection's end on the filter itself (a pin) rather than on a node.
#define KSFILTER_NODE ((ULONG)-1)

typedef struct _KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;

#define KSFILTER_DESCRIPTOR_VERSION ((ULONG)-1)

struct _KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;  // the stride of PinDescriptors
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;  // the stride of NodeDescriptors
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};

// ---- filter factories ----

struct _KSFILTERFACTORY {
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct _KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

// A pin of an open filter: made by the class driver from one of the filter's pin descriptors and
// a data format that matches one of its data ranges.
struct _KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    // The format the pin was connected with, or the last one its SetDataFormat accepted; the class
    // driver owns it. While SetDataFormat runs it is already the new format.
    PKSDATAFORMAT ConnectionFormat;
    PKSMULTIPLE_ITEM AttributeList;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
};

typedef VOID (*PFNKSFILTERFACTORYPOWER)(PKSFILTERFACTORY FilterFactory, DEVICE_POWER_STATE State);

// A filter factory of the device whose functional device object is given: one device interface
// per category of the descriptor under the reference string (enabled once the device is started)
// and a create item named by the reference string, whose context is the factory. A second factory
// with the same reference string on one device is refused (STATUS_OBJECT_NAME_COLLISION).
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                               PCWSTR RefString, PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG CreateItemFlags,
                               PFNKSFILTERFACTORYPOWER SleepCallback, PFNKSFILTERFACTORYPOWER WakeCallback,
                               PKSFILTERFACTORY* FilterFactory);

// Frees the device's create items whose context is `Context`; the create item of a filter factory
// takes the factory with it (interfaces disabled, object bag freed). STATUS_OBJECT_NAME_NOT_FOUND
// when none has that context.
NTSTATUS KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER Header, PVOID Context);

// ---- pin creation and streaming ----
//
// A pin is a file opened relative to its filter's file, named KSSTRING_Pin, a backslash, and then
// the binary KSPIN_CONNECT followed by the data format (as WCHAR units, as KsCreatePin builds it).
// The class driver makes the KS pin from the filter's pin descriptor PinId and the format (refused
// with STATUS_UNSUCCESSFUL once the descriptor's InstancesPossible pins of that id are open), calls
// the pin dispatch's SetDataFormat and Create, and serves on the pin's file:
//   IOCTL_KS_PROPERTY   the pin's automation table, then the class driver's KSPROPSETID_Connection
//                       (KSPROPERTY_CONNECTION_STATE; DATAFORMAT, whose set goes through the pin
//                       dispatch's SetDataFormat as a format at creation does; ALLOCATORFRAMING_EX,
//                       the descriptor's framing) and, for a pin with KSPIN_FLAG_IMPLEMENT_CLOCK,
//                       KSPROPSETID_Clock (CORRELATEDTIME, RESOLUTION) from its clock dispatch.
//                       A new state walks one step at a time (stop, acquire, pause, run and back),
//                       calling SetDeviceState for each; a refused step leaves the pin in the last
//                       state reached and is returned. The way down to stop cancels the queued frames.
//   IOCTL_KS_WRITE_STREAM / IOCTL_KS_READ_STREAM  KSSTREAM_HEADERs in the output buffer, each one
//                       frame of FrameExtent bytes at Data (render frames carry DataUsed bytes),
//                       locked for the pin; the request pends until every frame has been ejected
//                       and completes with the headers written back (DataUsed of capture frames).
// Its close walks the pin down to stop, then calls Close and frees the pin's object bag.

// {146F1A80-4791-11D0-A5D6-28DB04C10000}
#define KSSTRING_Pin u"{146F1A80-4791-11D0-A5D6-28DB04C10000}"

typedef struct _KSPRIORITY {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
} KSPRIORITY, *PKSPRIORITY;

#define KSPRIORITY_NORMAL 0x40000000

typedef struct _KSPIN_CONNECT {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    HANDLE PinToHandle;
    KSPRIORITY Priority;
} KSPIN_CONNECT, *PKSPIN_CONNECT;

#define IOCTL_KS_WRITE_STREAM CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS)
#define IOCTL_KS_READ_STREAM CTL_CODE(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, FILE_READ_ACCESS)

typedef struct _KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
} KSTIME, *PKSTIME;

typedef struct _KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
#if defined(__x86_64__) || defined(_WIN64)
    ULONG Reserved;
#endif
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;
static_assert(sizeof(KSSTREAM_HEADER) == (sizeof(void*) == 8 ? 56 : 48), "KSSTREAM_HEADER size");

typedef struct _KSSTREAM_POINTER_OFFSET {
    PUCHAR Data;
    ULONG Count;
    ULONG Remaining;
} KSSTREAM_POINTER_OFFSET, *PKSSTREAM_POINTER_OFFSET;

// A minidriver's view of a frame: its header, and where in its data (input for a pin whose data
// flows in, output for one whose data flows out) the minidriver has come.
typedef struct _KSSTREAM_POINTER {
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    PKSSTREAM_POINTER_OFFSET Offset;  // OffsetIn or OffsetOut, by the pin's data flow
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
} KSSTREAM_POINTER, *PKSSTREAM_POINTER;

typedef enum { KSSTREAM_POINTER_STATE_UNLOCKED, KSSTREAM_POINTER_STATE_LOCKED } KSSTREAM_POINTER_STATE;

// {1D58C920-AC9B-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSPROPSETID_Connection = {0x1d58c920, 0xac9b, 0x11cf, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
#define KSPROPERTY_CONNECTION_STATE 0
#define KSPROPERTY_CONNECTION_DATAFORMAT 2
#define KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX 6

// {DF12A4C0-AC17-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSPROPSETID_Clock = {0xdf12a4c0, 0xac17, 0x11cf, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
#define KSPROPERTY_CLOCK_CORRELATEDTIME 2
#define KSPROPERTY_CLOCK_RESOLUTION 4

typedef struct _KSCORRELATED_TIME {
    LONGLONG Time;        // the clock's time (100-ns units)
    LONGLONG SystemTime;  // the system time it was read at
} KSCORRELATED_TIME, *PKSCORRELATED_TIME;

// The parent filter of a pin.
PKSFILTER KsPinGetParentFilter(PKSPIN Pin);
// The frame at the pin's leading edge, locked for the caller (only KSSTREAM_POINTER_STATE_LOCKED
// is served); null when no frame is queued there or the leading edge is locked already.
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State);
// Advances the pointer's input and output offsets by the bytes used and unlocks it; with `Eject`, or
// when its offset has no bytes remaining, the frame leaves the queue (and its request completes
// with its last frame) and the leading edge moves on to the next frame.
NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                BOOLEAN Eject);
// Unlocks the pointer; with `Eject` the frame leaves the queue, else it stays at the leading edge.
VOID KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);
// The bytes of the queued frames from the leading edge on: data still to be read (a pin whose data
// flows in) and buffer room still to be filled (a pin whose data flows out).
NTSTATUS KsPinGetAvailableByteCount(PKSPIN Pin, PLONG InputDataBytes, PLONG OutputBufferBytes);
// The processing mutex of a pin: while it is held, the pin's Process does not run. Pins that
// process at DISPATCH_LEVEL exclude their Process with it, so its holder runs at DISPATCH_LEVEL
// (PASSIVE_LEVEL or DISPATCH_LEVEL callers; no waits while held).
VOID KsPinAcquireProcessingMutex(PKSPIN Pin);
VOID KsPinReleaseProcessingMutex(PKSPIN Pin);
// Has the pin's Process called (at DISPATCH_LEVEL for a pin with
// KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING), in the run state only for a pin with
// KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY; `Asynchronous` calls it from a DPC.
VOID KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous);

// ---- property requests ----

#include "ksproperty.h"
