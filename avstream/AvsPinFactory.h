// One pin of a filter factory's filters: its KSPIN_DESCRIPTOR_EX with everything the descriptor
// points to (dispatch, automation table with its property sets, interfaces, data ranges, allocator
// framing) held inside this object, so that the descriptor stays valid while the factory lives.
//
// The kinds: a bridge pin (the analog side of the filter, no data flows through it), the PCM
// streaming pin, the S/PDIF non-PCM streaming pin (AC-3 over S/PDIF, or 16-bit PCM on the same
// pin) and the MIDI streaming pin.
#pragma once

#include "AvsPoolObject.h"
#include "ks.h"
#include "ksmedia.h"

namespace quel_avs {

class AvsDevice;
class AvsFilterFactory;

class AvsPinFactory : public AvsPoolObject {
public:
    // Pin flags of the streaming pins: processed at DISPATCH_LEVEL, in the run state only, with a
    // clock of their own; the PCM and S/PDIF pins start processing themselves.
    static constexpr ULONG kAudioPinFlags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING |
                                            KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING |
                                            KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_IMPLEMENT_CLOCK;
    static constexpr ULONG kMidiPinFlags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING |
                                           KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_IMPLEMENT_CLOCK;
    // PCM formats: 24 significant bits in 24- or 32-bit containers.
    static constexpr ULONG kPcmMinBits = 24;
    static constexpr ULONG kPcmMaxBits = 32;
    // What the USB driver's buffers carry per sample and channel.
    static constexpr ULONG kPcmBytesPerSample = 4;
    // AC-3 over S/PDIF: one 1536-sample frame of 16-bit stereo.
    static constexpr ULONG kAc3FrameBytes = 6144;
    static constexpr ULONG kAc3Rate = 48000;
    static constexpr ULONG kAc3Bits = 16;
    static constexpr ULONG kSpdifChannels = 2;
    static constexpr ULONG kMidiMinFrameBytes = 32;
    static constexpr ULONG kMidiMaxFrameBytes = 64;
    static constexpr ULONG kFramingFrames = 4;
    // Minimum property and data sizes of the pins' properties.
    static constexpr ULONG kPositionMinProperty = 24;
    static constexpr ULONG kPositionMinData = 16;
    static constexpr ULONG kContentIdMinProperty = 88;
    static constexpr ULONG kContentIdMinData = 16;

    // Each makes the pin and links it at the tail of the factory's pin list (its pin id is its
    // place in the list); null when the pool has no room.
    // `category`: the node type of the connector the bridge stands for; `name` may be null.
    static AvsPinFactory* CreateBridge(AvsFilterFactory* factory, KSPIN_DATAFLOW flow, const GUID* category,
                                       const GUID* name);
    // Capture (out) or render (in) PCM of up to `channels` channels at the device's current rates.
    static AvsPinFactory* CreatePcm(AvsFilterFactory* factory, KSPIN_DATAFLOW flow, ULONG channels, const GUID* name);
    static AvsPinFactory* CreateSpdifNonPcm(AvsFilterFactory* factory);
    // MIDI out (in: the filter renders) or MIDI in (out).
    static AvsPinFactory* CreateMidi(AvsFilterFactory* factory, KSPIN_DATAFLOW flow, const GUID* name);

    const KSPIN_DESCRIPTOR_EX& Descriptor() const { return mDescriptor; }
    AvsFilterFactory* Factory() const { return mFactory; }
    AvsDevice* Device() const { return mDevice; }

    // The pin factory of a pin descriptor (this factory's own or its copy in the filter
    // descriptor): the one whose framing record the descriptor points to. Null without framing.
    static AvsPinFactory* OfDescriptor(const KSPIN_DESCRIPTOR_EX* descriptor);
    // A negotiated format sets the frame size of every later pin of this factory.
    VOID SetFrameBytes(ULONG frameBytes) { SetFraming(frameBytes, frameBytes); }

    LIST_ENTRY mLink;  // in the factory's pin factory list

private:
    AvsPinFactory(AvsFilterFactory* factory, KSPIN_DATAFLOW flow);
    static AvsPinFactory* Make(AvsFilterFactory* factory, KSPIN_DATAFLOW flow);
    // The property sets and the dispatch every pin carries.
    VOID SetCommonTables();
    // The category and instances of every streaming pin.
    VOID SetStreamingTables();
    VOID SetFraming(ULONG minFrameBytes, ULONG maxFrameBytes);
    KSDATARANGE_AUDIO& AddAudioRange(const GUID& subtype, const GUID& specifier, ULONG channels, ULONG minBits,
                                     ULONG maxBits, ULONG minRate, ULONG maxRate);

    static constexpr ULONG kMaxRanges = 4;
    static constexpr ULONG kMaxInterfaces = 2;

    AvsDevice* mDevice;
    AvsFilterFactory* mFactory;
    KSPIN_DESCRIPTOR_EX mDescriptor;
    KSPIN_DISPATCH mDispatch;
    KSAUTOMATION_TABLE mAutomationTable;
    KSPROPERTY_SET mPropertySets[2];
    KSPROPERTY_ITEM mPositionItem;
    KSPROPERTY_ITEM mContentIdItem;
    KSPIN_INTERFACE mInterfaces[kMaxInterfaces];
    KSDATARANGE mBridgeRange;
    KSDATARANGE_AUDIO mAudioRanges[kMaxRanges];
    KSDATARANGE_MUSIC mMusicRange;
    PKSDATARANGE mRanges[kMaxRanges];
    KSALLOCATOR_FRAMING_EX mFraming;
};

}  // namespace quel_avs
