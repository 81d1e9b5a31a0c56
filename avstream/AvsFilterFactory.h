// The filter factory of one sound device: the filter descriptor of its kind (pins, nodes and their
// connections) and the KS filter factory made from it under the sound device's reference string.
// The factory lives in the KS filter factory's object bag; its destructor takes the KS filter
// factory (and its device interfaces' create item) away when it goes first.
//
// The kinds: PCM capture, PCM render, S/PDIF render (also a PCM render stream with its S/PDIF
// stream) and MIDI (input or output).
#pragma once

#include "AvsNodeTables.h"
#include "AvsPoolObject.h"
#include "ks.h"
#include "zelusb/DirectCall.h"

namespace quel_avs {

class AvsDevice;
class AvsPinFactory;

class AvsFilterFactory : public AvsPoolObject {
public:
    // The most pins and nodes a kind has (S/PDIF with controls), and connections.
    static constexpr ULONG kMaxPins = 4;
    static constexpr ULONG kMaxNodes = 4;

    ~AvsFilterFactory() override;

    // The sound device this factory serves: the KS filter factory's context. The factory keeps its
    // own copy, so that a later read of the sound-device list changes nothing it points to.
    const ZEL_USB_SOUND_DEVICE& SoundDevice() const { return mSoundDevice; }
    PKSFILTERFACTORY KsFactory() const { return mKsFactory; }
    AvsDevice* Device() const { return mDevice; }
    const KSFILTER_DESCRIPTOR& FilterDescriptor() const { return mFilterDescriptor; }

    // Links a new pin factory at the tail: its place is its pin id.
    VOID AppendPinFactory(AvsPinFactory* pin);

protected:
    AvsFilterFactory(AvsDevice* device, const ZEL_USB_SOUND_DEVICE& soundDevice);

    // The filter descriptor with this factory's pin descriptors and nothing else yet.
    NTSTATUS BuildDescriptor();
    // Creates the KS filter factory under the reference string and puts this object in its bag.
    NTSTATUS CreateKsFactory(PCWSTR referenceString);
    // The categories and the reference name of the kind's filters.
    VOID SetFilterNames(const GUID* categories, ULONG count, const GUID* referenceGuid);
    // The kind's nodes (type and name of each) and the connections between pins and nodes. The
    // VOLUME and MUTE nodes get their automation tables.
    struct NodeKind {
        const GUID* type;
        const GUID* name;
    };
    VOID SetTopology(const NodeKind* nodes, ULONG nodeCount, const KSTOPOLOGY_CONNECTION* connections,
                     ULONG connectionCount);
    // Whether the sound device has volume and mute controls.
    bool HasControls() const { return mSoundDevice.VolumeStreamId != 0; }

    AvsDevice* mDevice;
    KSFILTER_DESCRIPTOR mFilterDescriptor;
    PKSPIN_DESCRIPTOR_EX mPinDescriptors;
    LIST_ENTRY mPinFactories;  // AvsPinFactory objects in pin order
    PKSFILTERFACTORY mKsFactory;
    ULONG mPinFactoryCount;
    AvsPinFactory* mPins[kMaxPins];
    KSNODE_DESCRIPTOR mNodes[kMaxNodes];
    AvsVolumeNodeTable mVolumeTable;  // the VOLUME node's, when the kind has one
    AvsMuteNodeTable mMuteTable;      // the MUTE node's
    ZEL_USB_SOUND_DEVICE mSoundDevice;
};

class AvsPcmCaptureFilterFactory : public AvsFilterFactory {
public:
    AvsPcmCaptureFilterFactory(AvsDevice* device, const ZEL_USB_SOUND_DEVICE& soundDevice)
        : AvsFilterFactory(device, soundDevice)
    {
    }
    NTSTATUS BuildTopology(PCWSTR referenceString, ULONG channels);
};

class AvsPcmRenderFilterFactory : public AvsFilterFactory {
public:
    AvsPcmRenderFilterFactory(AvsDevice* device, const ZEL_USB_SOUND_DEVICE& soundDevice)
        : AvsFilterFactory(device, soundDevice)
    {
    }
    NTSTATUS BuildTopology(PCWSTR referenceString, ULONG channels);
};

class AvsSpdifRenderFilterFactory : public AvsFilterFactory {
public:
    AvsSpdifRenderFilterFactory(AvsDevice* device, const ZEL_USB_SOUND_DEVICE& soundDevice)
        : AvsFilterFactory(device, soundDevice)
    {
    }
    NTSTATUS BuildTopology(PCWSTR referenceString, ULONG channels);
};

class AvsMidiFilterFactory : public AvsFilterFactory {
public:
    AvsMidiFilterFactory(AvsDevice* device, const ZEL_USB_SOUND_DEVICE& soundDevice)
        : AvsFilterFactory(device, soundDevice)
    {
    }
    NTSTATUS BuildTopology(PCWSTR referenceString, bool input);
};

}  // namespace quel_avs
