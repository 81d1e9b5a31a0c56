/*
 * Turns a sound device into a KS filter factory whose pins, nodes and connections suit its kind.
 * Each BuildTopology creates the pins, gathers them with BuildDescriptor, adds names and topology,
 * and ends in CreateKsFactory. BuildDescriptor clears the whole filter descriptor, so it has to
 * run after the pins exist and before names or topology are set. Connections refer to pins by
 * creation order and to nodes by array index, so a change to either order needs the matching
 * connection table changed too.
 */
#include "AvsFilterFactory.h"

#include "AvsDevice.h"
#include "AvsFilterControls.h"
#include "AvsList.h"
#include "AvsPinFactory.h"
#include "AvsPoolTags.h"
#include "ksmedia.h"

namespace quel_avs {

namespace {

// The filter descriptor keeps a pointer to these arrays and does not copy them, so they need
// static storage.
const GUID kCaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
const GUID kRenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};

// Pin names the system audio stack reads (the recording-source, volume-control and stream names
// of the audio function names set), and the empty name of pins named nothing in particular.
constexpr GUID kCaptureBridgeName = {0x185fedf9, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};
constexpr GUID kRenderBridgeName = {0x185fedf7, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};
constexpr GUID kRenderStreamName = {0x185fedff, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};
constexpr GUID kNullName = {};

// Close has nothing to do, because the filter object sits in the KS filter's object bag and is
// freed with it.
const KSFILTER_DISPATCH kFilterDispatch = {
    &AvsFilterControls::DispatchCreate,  // Create
    nullptr,                             // Close
    nullptr,                             // Process
    nullptr,                             // Reset
};
// Filters have no property, method or event sets of their own.
const KSAUTOMATION_TABLE kEmptyAutomationTable = {};

// A connection's ends: a filter pin (KSFILTER_NODE and its pin id) or a node (its input is node
// pin 1, its output node pin 0).
constexpr ULONG kNodeIn = 1;
constexpr ULONG kNodeOut = 0;
constexpr KSTOPOLOGY_CONNECTION PinToNode(ULONG pin, ULONG node) { return {KSFILTER_NODE, pin, node, kNodeIn}; }
// NodeToNode(1, 2) gives {1, 0, 2, 1}: out of node 1 at its pin 0 and into node 2 at its pin 1.
constexpr KSTOPOLOGY_CONNECTION NodeToNode(ULONG from, ULONG to) { return {from, kNodeOut, to, kNodeIn}; }
constexpr KSTOPOLOGY_CONNECTION NodeToPin(ULONG node, ULONG pin) { return {node, kNodeOut, KSFILTER_NODE, pin}; }

// Volume and mute lie between the filter's input and its converter.
const KSTOPOLOGY_CONNECTION kCaptureWithControls[] = {PinToNode(0, 0), NodeToNode(0, 1), NodeToNode(1, 2),
                                                      NodeToNode(2, 3), NodeToPin(3, 1)};
// Filter pin 0, node 0, filter pin 1. Capture and render without controls and both MIDI directions
// can share it, because each creates its input pin first and its output pin second.
const KSTOPOLOGY_CONNECTION kOneNode[] = {PinToNode(0, 0), NodeToPin(0, 1)};
const KSTOPOLOGY_CONNECTION kRenderWithControls[] = {PinToNode(0, 0), NodeToNode(0, 1), NodeToNode(1, 2),
                                                     NodeToPin(2, 1)};
// Two separate paths: pin 0 passes mute, volume and converter to pin 1, while pin 2 goes through
// node 3 alone to pin 3. The non-PCM stream therefore meets no volume or mute node.
const KSTOPOLOGY_CONNECTION kSpdifWithControls[] = {PinToNode(0, 0), NodeToNode(0, 1), NodeToNode(1, 2),
                                                    NodeToPin(2, 1), PinToNode(2, 3), NodeToPin(3, 3)};
// The same two paths without controls. The converter is now node 0 and the S/PDIF node is node 1
// instead of 3.
const KSTOPOLOGY_CONNECTION kSpdifWithout[] = {PinToNode(0, 0), NodeToPin(0, 1), PinToNode(2, 1), NodeToPin(1, 3)};

}  // namespace

AvsFilterFactory::AvsFilterFactory(AvsDevice* device, const ZEL_USB_SOUND_DEVICE& soundDevice) : mDevice(device)
{
    InitializeListHead(&mPinFactories);
    RtlCopyMemory(&mSoundDevice, &soundDevice, sizeof(mSoundDevice));
}

AvsFilterFactory::~AvsFilterFactory()
{
    // Set only by CreateKsFactory, so a factory whose build stopped earlier has no create item to
    // withdraw.
    if (mKsFactory) {
        PDEVICE_OBJECT fdo = mDevice->KsDevice()->FunctionalDeviceObject;
        KsFreeObjectCreateItemsByContext(static_cast<PKSDEVICE_EXTENSION>(fdo->DeviceExtension)->DeviceHeader,
                                         mKsFactory);
        mKsFactory = nullptr;
    }
    if (mPinDescriptors)
        ExFreePoolWithTag(mPinDescriptors, kObjectPoolTag);
    // Each pin factory is unlinked before it is deleted, so the list head never points at freed
    // memory. The list owns the pin factories; mPins only refers to them.
    while (!IsListEmpty(&mPinFactories))
        delete AVS_CONTAINING_RECORD(RemoveHeadList(&mPinFactories), AvsPinFactory, mLink);
}

// The array takes the first kMaxPins pins, while the list and the count take every one.
// BuildDescriptor works from the list and the count, so the two must grow together.
VOID AvsFilterFactory::AppendPinFactory(AvsPinFactory* pin)
{
    InsertTailList(&mPinFactories, &pin->mLink);
    if (mPinFactoryCount < kMaxPins)
        mPins[mPinFactoryCount] = pin;
    ++mPinFactoryCount;
}

NTSTATUS AvsFilterFactory::BuildDescriptor()
{
    RtlZeroMemory(&mFilterDescriptor, sizeof(mFilterDescriptor));
    mFilterDescriptor.Version = KSFILTER_DESCRIPTOR_VERSION;
    mFilterDescriptor.Flags = 0;
    mFilterDescriptor.PinDescriptorsCount = mPinFactoryCount;
    mFilterDescriptor.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    if (mPinFactoryCount) {
        // Widened before the multiplication, so the product is computed at pointer width.
        SIZE_T bytes = SIZE_T(mPinFactoryCount) * sizeof(KSPIN_DESCRIPTOR_EX);
        mPinDescriptors = static_cast<PKSPIN_DESCRIPTOR_EX>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kObjectPoolTag));
        if (!mPinDescriptors)
            return STATUS_INSUFFICIENT_RESOURCES;
        ULONG i = 0;
        // Walks in list order, so a descriptor's index equals its pin id. The descriptors are
        // copied by value into one contiguous array, and later changes to a pin factory's own
        // descriptor do not reach it.
        for (PLIST_ENTRY e = mPinFactories.Flink; e != &mPinFactories; e = e->Flink)
            mPinDescriptors[i++] = AVS_CONTAINING_RECORD(e, AvsPinFactory, mLink)->Descriptor();
    }
    mFilterDescriptor.PinDescriptors = mPinDescriptors;
    mFilterDescriptor.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    return STATUS_SUCCESS;
}

// Stores the pointers only: the categories and the reference GUID must live as long as the KS
// filter factory.
VOID AvsFilterFactory::SetFilterNames(const GUID* categories, ULONG count, const GUID* referenceGuid)
{
    mFilterDescriptor.Dispatch = &kFilterDispatch;
    mFilterDescriptor.AutomationTable = &kEmptyAutomationTable;
    mFilterDescriptor.CategoriesCount = count;
    mFilterDescriptor.Categories = categories;
    mFilterDescriptor.ReferenceGuid = referenceGuid;
}

// `nodeCount` must not exceed kMaxNodes, the room in mNodes; S/PDIF with controls uses all 4. The
// node list itself is read only during the call, but the GUIDs it points to and the connection
// array stay referenced by the descriptor.
VOID AvsFilterFactory::SetTopology(const NodeKind* nodes, ULONG nodeCount, const KSTOPOLOGY_CONNECTION* connections,
                                   ULONG connectionCount)
{
    for (ULONG i = 0; i < nodeCount; ++i) {
        const KSAUTOMATION_TABLE* table = nullptr;
        // Compares the GUIDs by value. Nodes of other types keep a null automation table and so
        // offer no requests of their own.
        if (*nodes[i].type == KSNODETYPE_VOLUME) {
            mVolumeTable.Build();
            table = mVolumeTable.Table();
        } else if (*nodes[i].type == KSNODETYPE_MUTE) {
            mMuteTable.Build();
            table = mMuteTable.Table();
        }
        mNodes[i] = KSNODE_DESCRIPTOR{table, nodes[i].type, nodes[i].name};
    }
    mFilterDescriptor.NodeDescriptorsCount = nodeCount;
    mFilterDescriptor.NodeDescriptors = mNodes;
    mFilterDescriptor.ConnectionsCount = connectionCount;
    mFilterDescriptor.Connections = connections;
}

// KS goes on referring to mFilterDescriptor after the call, which is why the descriptor and the
// arrays behind it belong to this object and not to the stack.
NTSTATUS AvsFilterFactory::CreateKsFactory(PCWSTR referenceString)
{
    PKSDEVICE ksDevice = mDevice->KsDevice();
    KsAcquireDevice(ksDevice);
    NTSTATUS status = KsCreateFilterFactory(ksDevice->FunctionalDeviceObject, &mFilterDescriptor, referenceString,
                                            nullptr, 0, nullptr, nullptr, &mKsFactory);
    if (NT_SUCCESS(status)) {
        // AvsFilterControls::DispatchCreate reads this context as the sound device, so it is set
        // before the device mutex is released.
        mKsFactory->Context = &mSoundDevice;
        // From here on the bag owns this object. If the insertion fails, the object still belongs
        // to the caller, and deleting it withdraws the create item made above.
        status = KsAddItemToObjectBag(mKsFactory->Bag, static_cast<AvsPoolObject*>(this), &FreeObject);
    }
    KsReleaseDevice(ksDevice);
    return status;
}

NTSTATUS AvsPcmCaptureFilterFactory::BuildTopology(PCWSTR referenceString, ULONG channels)
{
    // The bridge pin must come first: it becomes pin 0, the analog input, and the PCM stream
    // becomes pin 1.
    if (!AvsPinFactory::CreateBridge(this, KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &kCaptureBridgeName) ||
        !AvsPinFactory::CreatePcm(this, KSPIN_DATAFLOW_OUT, channels, nullptr))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = BuildDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    SetFilterNames(kCaptureCategories, ARRAYSIZE(kCaptureCategories), nullptr);
    // Controls depend on the volume stream alone. A device without a mute unit still gets a mute
    // node, which AvsFilterControls then serves through the volume.
    if (HasControls()) {
        // Mute has to be node 0 and volume node 1, because AvsFilterControls recognises requests
        // by kMuteNode and kVolumeNode. The signal runs from pin 0 through mute, volume, ADC and
        // sum to pin 1.
        static const NodeKind nodes[] = {{&KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE},
                                         {&KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_VOLUME},
                                         {&KSNODETYPE_ADC, nullptr},
                                         {&KSNODETYPE_SUM, nullptr}};
        SetTopology(nodes, ARRAYSIZE(nodes), kCaptureWithControls, ARRAYSIZE(kCaptureWithControls));
    } else {
        // The converter is node 0 here, the same number as kMuteNode, but it has no automation
        // table and so gets no mute requests.
        static const NodeKind nodes[] = {{&KSNODETYPE_ADC, nullptr}};
        SetTopology(nodes, ARRAYSIZE(nodes), kOneNode, ARRAYSIZE(kOneNode));
    }
    return CreateKsFactory(referenceString);
}

NTSTATUS AvsPcmRenderFilterFactory::BuildTopology(PCWSTR referenceString, ULONG channels)
{
    // The reverse of capture: the PCM stream is the input, pin 0, and the speaker bridge is the
    // output, pin 1.
    if (!AvsPinFactory::CreatePcm(this, KSPIN_DATAFLOW_IN, channels, nullptr) ||
        !AvsPinFactory::CreateBridge(this, KSPIN_DATAFLOW_OUT, &KSNODETYPE_SPEAKER, &kRenderBridgeName))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = BuildDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    SetFilterNames(kRenderCategories, ARRAYSIZE(kRenderCategories), &KSNAME_Filter);
    if (HasControls()) {
        // Mute and volume keep ids 0 and 1 as in the capture filter, with the DAC as node 2 in
        // front of pin 1.
        static const NodeKind nodes[] = {{&KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE},
                                         {&KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_VOLUME},
                                         {&KSNODETYPE_DAC, nullptr}};
        SetTopology(nodes, ARRAYSIZE(nodes), kRenderWithControls, ARRAYSIZE(kRenderWithControls));
    } else {
        static const NodeKind nodes[] = {{&KSNODETYPE_DAC, nullptr}};
        SetTopology(nodes, ARRAYSIZE(nodes), kOneNode, ARRAYSIZE(kOneNode));
    }
    return CreateKsFactory(referenceString);
}

NTSTATUS AvsSpdifRenderFilterFactory::BuildTopology(PCWSTR referenceString, ULONG channels)
{
    // The order fixes the pin ids that the S/PDIF connections use: 0 PCM in, 1 speaker out, 2
    // non-PCM in, 3 S/PDIF out.
    if (!AvsPinFactory::CreatePcm(this, KSPIN_DATAFLOW_IN, channels, &kRenderStreamName) ||
        !AvsPinFactory::CreateBridge(this, KSPIN_DATAFLOW_OUT, &KSNODETYPE_SPEAKER, &kRenderBridgeName) ||
        !AvsPinFactory::CreateSpdifNonPcm(this) ||
        !AvsPinFactory::CreateBridge(this, KSPIN_DATAFLOW_OUT, &KSNODETYPE_SPDIF_INTERFACE, &kNullName))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = BuildDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    SetFilterNames(kRenderCategories, ARRAYSIZE(kRenderCategories), &KSNAME_Filter);
    if (HasControls()) {
        // The S/PDIF node comes last, so that mute and volume keep the ids AvsFilterControls
        // expects.
        static const NodeKind nodes[] = {{&KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE},
                                         {&KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_VOLUME},
                                         {&KSNODETYPE_DAC, nullptr},
                                         {&KSNODETYPE_SPDIF_INTERFACE, nullptr}};
        SetTopology(nodes, ARRAYSIZE(nodes), kSpdifWithControls, ARRAYSIZE(kSpdifWithControls));
    } else {
        static const NodeKind nodes[] = {{&KSNODETYPE_DAC, nullptr}, {&KSNODETYPE_SPDIF_INTERFACE, nullptr}};
        SetTopology(nodes, ARRAYSIZE(nodes), kSpdifWithout, ARRAYSIZE(kSpdifWithout));
    }
    return CreateKsFactory(referenceString);
}

NTSTATUS AvsMidiFilterFactory::BuildTopology(PCWSTR referenceString, bool input)
{
    // Either way the input pin is created first. For MIDI input that is the bridge and the MIDI
    // stream is pin 1; for MIDI output the stream is pin 0 and the bridge is pin 1.
    bool made = input ? AvsPinFactory::CreateBridge(this, KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &kNullName) &&
                            AvsPinFactory::CreateMidi(this, KSPIN_DATAFLOW_OUT, nullptr)
                      : AvsPinFactory::CreateMidi(this, KSPIN_DATAFLOW_IN, &kRenderStreamName) &&
                            AvsPinFactory::CreateBridge(this, KSPIN_DATAFLOW_OUT, &KSNODETYPE_SPEAKER, &kNullName);
    if (!made)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = BuildDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    if (input)
        SetFilterNames(kCaptureCategories, ARRAYSIZE(kCaptureCategories), nullptr);
    else
        SetFilterNames(kRenderCategories, ARRAYSIZE(kRenderCategories), nullptr);
    // A single sum node joins the two pins. MIDI filters get no volume or mute nodes, whatever the
    // sound device reports.
    static const NodeKind nodes[] = {{&KSNODETYPE_SUM, nullptr}};
    SetTopology(nodes, ARRAYSIZE(nodes), kOneNode, ARRAYSIZE(kOneNode));
    return CreateKsFactory(referenceString);
}

}  // namespace quel_avs
