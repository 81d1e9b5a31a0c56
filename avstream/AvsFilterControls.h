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

// What a volume or mute node of the filter addresses in the USB audio driver.
struct AvsNodeTarget {
    ULONG StreamId;
    ULONG Direction;
    ULONG Channels;     // channels the node serves (the master channel only)
    bool HardwareMute;  // the sound device has a mute unit of its own
};

class AvsFilterControls : public AvsPoolObject {
public:
    // Channels whose volume a filter keeps.
    static constexpr ULONG kMaxChannels = 16;
    // The node ids of a filter with volume and mute.
    static constexpr ULONG kMuteNode = 0;
    static constexpr ULONG kVolumeNode = 1;

    // The filter dispatch's Create: the filter object of a newly opened filter.
    static NTSTATUS DispatchCreate(PKSFILTER filter, PIRP irp);

    ~AvsFilterControls() override;

    // The stream a node's request goes to; STATUS_UNSUCCESSFUL for a node that is not the volume
    // (or mute) node.
    virtual NTSTATUS GetVolumeTarget(ULONG nodeId, AvsNodeTarget* target);
    virtual NTSTATUS GetMuteTarget(ULONG nodeId, AvsNodeTarget* target);

    // ---- the volume and mute nodes (PASSIVE_LEVEL; KS serialises a filter's requests) ----
    // `channel` -1 (any negative) means every channel. A request is checked (node, channel)
    // before anything is stored or sent.
    NTSTATUS SetVolumeLevel(ULONG nodeId, LONG channel, LONG level);
    NTSTATUS GetVolumeLevel(ULONG nodeId, LONG channel, LONG* level);
    // The mute changes only when the device took it; a refusal is the request's failure.
    NTSTATUS SetMute(ULONG nodeId, LONG channel, ULONG value);
    NTSTATUS GetMute(ULONG nodeId, LONG channel, ULONG* mute);

    ULONG Channels() const { return mChannels; }
    const ZEL_USB_SOUND_DEVICE* SoundDevice() const { return mSoundDevice; }
    PKSFILTER KsFilter() const { return mKsFilter; }
    // The open pins of this filter (object-list lock held).
    PLIST_ENTRY Pins() { return &mPins; }

    LIST_ENTRY mLink;  // in the device's filter list

private:
    AvsFilterControls(PKSFILTER filter, AvsDevice* device, const ZEL_USB_SOUND_DEVICE* soundDevice);

    bool HasHardwareMute() const { return mSoundDevice->MuteStreamId != 0; }
    // Levels sent for the whole stream: the filter's channels, at most those it keeps.
    ULONG SentChannels() const { return mChannels < kMaxChannels ? mChannels : kMaxChannels; }
    // The node's target when it was found and serves the channel (-1: all); else the lookup's
    // failure or STATUS_INVALID_PARAMETER.
    static NTSTATUS ServedTarget(NTSTATUS targetStatus, const AvsNodeTarget& target, LONG channel);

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
