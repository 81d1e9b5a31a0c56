/*
 * Builds the KS descriptor of each pin kind a filter can have. Every Create function goes through
 * Make, which constructs the object with the tables common to all kinds and links it into the
 * filter factory, and then fills in its own ranges, communication and handlers. All pointers in
 * the descriptor lead back into the same object, so it must stay at its address while KS can use
 * them. Later, OfDescriptor leads from a KS descriptor back to the object, which is how format
 * negotiation reaches the device and sets a new frame size.
 */
#include "AvsPinFactory.h"

#include "AvsDevice.h"
#include "AvsDriver.h"
#include "AvsFilterFactory.h"
#include "AvsMidiPin.h"
#include "AvsPcmPin.h"
#include "AvsPin.h"
#include "AvsPinFormats.h"

namespace quel_avs {

namespace {

constexpr ULONG kAnyNumber = KSINSTANCE_INDETERMINATE;

// Fields not named here stay zero. The size must be that of the whole range structure, not of this
// header: the format handlers refuse an audio range whose FormatSize is below
// sizeof(KSDATARANGE_AUDIO).
KSDATARANGE RangeHeader(ULONG size, const GUID& major, const GUID& subtype, const GUID& specifier)
{
    KSDATARANGE range{};
    range.FormatSize = size;
    range.MajorFormat = major;
    range.SubFormat = subtype;
    range.Specifier = specifier;
    return range;
}

}  // namespace

AvsPinFactory::AvsPinFactory(AvsFilterFactory* factory, KSPIN_DATAFLOW flow)
    : mDevice(factory->Device()), mFactory(factory)
{
    // The range array is attached while still empty; DataRangesCount tells KS how many of its
    // entries count, so each kind raises it as it fills them.
    mDescriptor.PinDescriptor.DataFlow = flow;
    mDescriptor.PinDescriptor.DataRanges = mRanges;
    SetCommonTables();
}

AvsPinFactory* AvsPinFactory::Make(AvsFilterFactory* factory, KSPIN_DATAFLOW flow)
{
    // The pin joins the factory's list before its kind-specific fields are set, so the order of
    // the Create calls fixes the pin ids.
    auto* pin = new AvsPinFactory(factory, flow);
    if (pin)
        factory->AppendPinFactory(pin);
    return pin;
}

AvsPinFactory* AvsPinFactory::CreateBridge(AvsFilterFactory* factory, KSPIN_DATAFLOW flow, const GUID* category,
                                           const GUID* name)
{
    AvsPinFactory* pin = Make(factory, flow);
    if (!pin)
        return nullptr;
    // A bare KSDATARANGE is enough here, because the pin can never be opened:
    // KSPIN_COMMUNICATION_NONE below tells KS that no client may connect to it.
    pin->mBridgeRange = RangeHeader(sizeof(KSDATARANGE), KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                                    KSDATAFORMAT_SPECIFIER_NONE);
    pin->mRanges[0] = &pin->mBridgeRange;
    KSPIN_DESCRIPTOR& d = pin->mDescriptor.PinDescriptor;
    d.DataRangesCount = 1;
    d.Communication = KSPIN_COMMUNICATION_NONE;
    d.Category = category;
    d.Name = name;
    return pin;
}

AvsPinFactory* AvsPinFactory::CreatePcm(AvsFilterFactory* factory, KSPIN_DATAFLOW flow, ULONG channels,
                                        const GUID* name)
{
    AvsPinFactory* pin = Make(factory, flow);
    if (!pin)
        return nullptr;
    const ZEL_USB_AVS_DEVICE_INFO& info = pin->mDevice->DeviceInfo();
    // Both ranges have the same limits and differ only in the specifier, so a client may connect
    // with a plain wave format or a DirectSound one. The rate limits are copied now and don't
    // follow later changes of the device report.
    pin->AddAudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, channels, kPcmMinBits,
                       kPcmMaxBits, info.MinSampleRate, info.MaxSampleRate);
    pin->AddAudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_DSOUND, channels, kPcmMinBits, kPcmMaxBits,
                       info.MinSampleRate, info.MaxSampleRate);
    KSPIN_DESCRIPTOR& d = pin->mDescriptor.PinDescriptor;
    // Direction is seen from the filter: data flowing out is capture, data flowing in is render.
    d.Communication = flow == KSPIN_DATAFLOW_OUT ? KSPIN_COMMUNICATION_BOTH : KSPIN_COMMUNICATION_SINK;
    d.Name = name;
    pin->SetStreamingTables();
    pin->mDescriptor.Flags = kAudioPinFlags;
    const bool capture = flow == KSPIN_DATAFLOW_OUT;
    // The four handlers below must be of one direction, since the format check behind them treats
    // capture and render as different kinds.
    pin->mDescriptor.IntersectHandler = capture ? &AvsPinFormats::PcmCaptureIntersect : &AvsPinFormats::PcmRenderIntersect;
    pin->mDispatch.SetDataFormat = capture ? &AvsPinFormats::PcmCaptureSetFormat : &AvsPinFormats::PcmRenderSetFormat;
    pin->mDescriptor.FormatCheck = capture ? &AvsPinFormats::PcmCaptureCheck : &AvsPinFormats::PcmRenderCheck;
    pin->mDispatch.Create = capture ? &AvsPcmPin::DispatchCreateCapture : &AvsPcmPin::DispatchCreateRender;
    // One buffer of the USB driver's length for every channel.
    ULONG frameBytes = channels * info.KsBufferSamples * kPcmBytesPerSample;
    // Equal minimum and maximum leave one possible frame size. With 2 channels and 512 samples it
    // is 2 * 512 * 4 = 4096 bytes, until an accepted format replaces it through SetFrameBytes.
    pin->SetFraming(frameBytes, frameBytes);
    return pin;
}

AvsPinFactory* AvsPinFactory::CreateSpdifNonPcm(AvsFilterFactory* factory)
{
    AvsPinFactory* pin = Make(factory, KSPIN_DATAFLOW_IN);
    if (!pin)
        return nullptr;
    const GUID& ac3 = gAvsDriver.ac3Subtype;
    pin->AddAudioRange(ac3, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, kSpdifChannels, kAc3Bits, kAc3Bits, kAc3Rate,
                       kAc3Rate);
    // Windows before 6.0 asks for AC-3 in its WAVEFORMATEX form only.
    if (HasAudioEndpoints()) {
        const ZEL_USB_AVS_DEVICE_INFO& info = pin->mDevice->DeviceInfo();
        pin->AddAudioRange(ac3, KSDATAFORMAT_SPECIFIER_DSOUND, kSpdifChannels, kAc3Bits, kAc3Bits, kAc3Rate, kAc3Rate);
        // The PCM ranges share the AC-3 handlers, which tell the two apart by the subtype of the
        // matched range. With these two the pin has four ranges, which is kMaxRanges: another one
        // needs larger arrays.
        pin->AddAudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, kSpdifChannels, kAc3Bits,
                           kAc3Bits, info.MinSampleRate, info.MaxSampleRate);
        pin->AddAudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_DSOUND, kSpdifChannels, kAc3Bits, kAc3Bits,
                           info.MinSampleRate, info.MaxSampleRate);
    }
    pin->mInterfaces[0] = KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    pin->mInterfaces[1] = KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0};
    KSPIN_DESCRIPTOR& d = pin->mDescriptor.PinDescriptor;
    d.InterfacesCount = kMaxInterfaces;
    d.Interfaces = pin->mInterfaces;
    d.Communication = KSPIN_COMMUNICATION_SINK;
    pin->SetStreamingTables();
    pin->mDescriptor.Flags = kAudioPinFlags;
    pin->mDescriptor.IntersectHandler = &AvsPinFormats::Ac3Intersect;
    pin->mDispatch.SetDataFormat = &AvsPinFormats::Ac3SetFormat;
    pin->mDescriptor.FormatCheck = &AvsPinFormats::Ac3Check;
    pin->mDispatch.Create = &AvsPcmPin::DispatchCreateSpdif;
    // 1536 samples * 2 channels * 2 bytes = 6144. This is the starting value only; an accepted
    // format sets the device's buffer length times its block alignment instead.
    pin->SetFraming(kAc3FrameBytes, kAc3FrameBytes);
    return pin;
}

AvsPinFactory* AvsPinFactory::CreateMidi(AvsFilterFactory* factory, KSPIN_DATAFLOW flow, const GUID* name)
{
    AvsPinFactory* pin = Make(factory, flow);
    if (!pin)
        return nullptr;
    KSDATARANGE_MUSIC& range = pin->mMusicRange;
    range.DataRange = RangeHeader(sizeof(KSDATARANGE_MUSIC), KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                                  KSDATAFORMAT_SPECIFIER_NONE);
    range.Technology = KSMUSIC_TECHNOLOGY_PORT;
    range.Channels = 0;
    range.Notes = 0;
    range.ChannelMask = 0xFFFFFFFF;  // all sixteen MIDI channels and more
    // The music range has its own member, so it is entered by hand; AddAudioRange would take a
    // slot of the audio array.
    pin->mRanges[0] = &range.DataRange;
    pin->mInterfaces[0] = KSPIN_INTERFACE{KSINTERFACESETID_Media, KSINTERFACE_MEDIA_MUSIC, 0};
    pin->mInterfaces[1] = KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    KSPIN_DESCRIPTOR& d = pin->mDescriptor.PinDescriptor;
    d.InterfacesCount = kMaxInterfaces;
    d.Interfaces = pin->mInterfaces;
    d.DataRangesCount = 1;
    d.Communication = flow == KSPIN_DATAFLOW_OUT ? KSPIN_COMMUNICATION_BOTH : KSPIN_COMMUNICATION_SINK;
    d.Name = name;
    pin->SetStreamingTables();
    // Unlike the audio flags, these leave out KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING, so KS itself
    // calls the process dispatch when frames arrive.
    pin->mDescriptor.Flags = kMidiPinFlags;
    pin->mDescriptor.IntersectHandler = &AvsMidiPin::Intersect;
    pin->mDispatch.SetDataFormat = &AvsMidiPin::SetDataFormat;
    pin->mDispatch.Create = &AvsMidiPin::DispatchCreate;
    // This must follow SetStreamingTables, which sets the limit to one instance.
    pin->mDescriptor.InstancesPossible = kAnyNumber;
    pin->SetFraming(kMidiMinFrameBytes, kMidiMaxFrameBytes);
    return pin;
}

// Works on a copied descriptor too, because the copy still points to the framing record inside the
// original factory. The descriptor must come from one of these factories: with any other framing
// record the subtraction gives a meaningless pointer. Bridge pins never call SetFraming.
AvsPinFactory* AvsPinFactory::OfDescriptor(const KSPIN_DESCRIPTOR_EX* descriptor)
{
    if (!descriptor || !descriptor->AllocatorFraming)
        return nullptr;
    // The framing record lives inside its pin factory, which has virtual operations but no virtual
    // bases: the member's offset is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    constexpr size_t framingAt = offsetof(AvsPinFactory, mFraming);
#pragma GCC diagnostic pop
    return reinterpret_cast<AvsPinFactory*>(
        reinterpret_cast<PCHAR>(const_cast<KSALLOCATOR_FRAMING_EX*>(descriptor->AllocatorFraming)) - framingAt);
}

// The current count is the index of the next free slot, in both the range array and the pointer
// array, and goes up by one at the end. Nothing checks it against kMaxRanges, so callers must keep
// within that.
KSDATARANGE_AUDIO& AvsPinFactory::AddAudioRange(const GUID& subtype, const GUID& specifier, ULONG channels,
                                                ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate)
{
    ULONG& count = mDescriptor.PinDescriptor.DataRangesCount;
    KSDATARANGE_AUDIO& range = mAudioRanges[count];
    range.DataRange = RangeHeader(sizeof(KSDATARANGE_AUDIO), KSDATAFORMAT_TYPE_AUDIO, subtype, specifier);
    range.MaximumChannels = channels;
    range.MinimumBitsPerSample = minBits;
    range.MaximumBitsPerSample = maxBits;
    range.MinimumSampleFrequency = minRate;
    range.MaximumSampleFrequency = maxRate;
    mRanges[count++] = &range.DataRange;
    return range;
}

VOID AvsPinFactory::SetCommonTables()
{
    // Each property works in one direction: the position has only a get handler, the content id
    // only a set handler.
    mPositionItem.PropertyId = KSPROPERTY_AUDIO_POSITION;
    mPositionItem.GetPropertyHandler = &AvsPin::GetPositionProperty;
    mContentIdItem.SetPropertyHandler = &AvsPin::SetContentIdProperty;
    mPositionItem.MinProperty = kPositionMinProperty;
    mPositionItem.MinData = kPositionMinData;
    mContentIdItem.PropertyId = KSPROPERTY_DRMAUDIOSTREAM_CONTENTID;
    mContentIdItem.MinProperty = kContentIdMinProperty;
    mContentIdItem.MinData = kContentIdMinData;
    mPropertySets[0] = KSPROPERTY_SET{&KSPROPSETID_Audio, 1, &mPositionItem, 0, nullptr};
    mPropertySets[1] = KSPROPERTY_SET{&KSPROPSETID_DrmAudioStream, 1, &mContentIdItem, 0, nullptr};
    mAutomationTable.PropertySetsCount = ARRAYSIZE(mPropertySets);
    mAutomationTable.PropertyItemSize = sizeof(KSPROPERTY_ITEM);
    mAutomationTable.PropertySets = mPropertySets;
    mDescriptor.AutomationTable = &mAutomationTable;
    mDispatch.Process = &AvsPin::DispatchProcess;
    mDispatch.SetDeviceState = &AvsPin::DispatchSetState;
    // The dispatch is attached by address, so the Create, SetDataFormat and Clock entries that the
    // kinds fill in afterwards still reach KS.
    mDescriptor.Dispatch = &mDispatch;
}

VOID AvsPinFactory::SetStreamingTables()
{
    mDispatch.Clock = &AvsPin::kClockDispatch;
    mDescriptor.PinDescriptor.Category = &KSCATEGORY_AUDIO;
    // One open instance is the default for streaming pins; a kind that allows more overrides it
    // after this call.
    mDescriptor.InstancesPossible = 1;
    mDescriptor.InstancesNecessary = 0;
}

// Runs at creation and again after each accepted format. It rewrites the record in place, so
// descriptors that already point to it show the new size.
VOID AvsPinFactory::SetFraming(ULONG minFrameBytes, ULONG maxFrameBytes)
{
    mFraming.CountItems = 1;
    mFraming.PinFlags = 0;
    // A ratio of 1 to 1 with no margin: data keeps its size on the way through the pin.
    mFraming.OutputCompression = KS_COMPRESSION{1, 1, 0};
    mFraming.PinWeight = 0;
    KS_FRAMING_ITEM& item = mFraming.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.BusType = GUID{};
    item.Flags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
    item.Frames = kFramingFrames;
    item.PhysicalRange = KS_FRAMING_RANGE{0, 0xFFFFFFFF, 1};
    // Any size from minimum to maximum in steps of one byte: 32 to 64 for MIDI, a single value for
    // audio.
    item.FramingRange.Range = KS_FRAMING_RANGE{minFrameBytes, maxFrameBytes, 1};
    mDescriptor.AllocatorFraming = &mFraming;
}

}  // namespace quel_avs
