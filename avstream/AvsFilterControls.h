// The filter object: one per open KS filter of a sound device. It keeps the sound device's channel
// count and entry, the per-channel volumes and the mute that its volume and mute nodes serve, and
// the list of its open pins. It sits in its device's filter list from its creation until its
// destructor; that list and every filter's pin list change and are walked only under the device's
// object-list lock (AvsDevice::LockObjectLists).
#pragma once

#include "AvsPoolObject.h"
#include "ks.h"
#include "zelusb/DirectCall.h"

namespace quel_avs {

class AvsDevice;

class AvsFilterControls : public AvsPoolObject {
public:
    // Channels whose volume a filter keeps.
    static constexpr ULONG kMaxChannels = 16;

    // The filter dispatch's Create: the filter object of a newly opened filter.
    static NTSTATUS DispatchCreate(PKSFILTER filter, PIRP irp);

    ~AvsFilterControls() override;

    ULONG Channels() const { return mChannels; }
    const ZEL_USB_SOUND_DEVICE* SoundDevice() const { return mSoundDevice; }
    PKSFILTER KsFilter() const { return mKsFilter; }
    // The open pins of this filter (object-list lock held).
    PLIST_ENTRY Pins() { return &mPins; }

    LIST_ENTRY mLink;  // in the device's filter list

private:
    AvsFilterControls(PKSFILTER filter, AvsDevice* device, const ZEL_USB_SOUND_DEVICE* soundDevice);

    PKSFILTER mKsFilter;
    ULONG mChannels;
    LIST_ENTRY mPins;
    AvsDevice* mDevice;
    LONG mSavedVolumes[kMaxChannels];  // 1/65536 dB
    UCHAR mMute;
    UCHAR mMuteRead;  // the device's mute was read since the last set
    const ZEL_USB_SOUND_DEVICE* mSoundDevice;
};

}  // namespace quel_avs
