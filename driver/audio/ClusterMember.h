// One member of a cluster in the device's own cluster descriptor: a group of channels of one
// kind (PCM, S/PDIF transparent, S/PDIF PCM, MIDI) with its feature unit and its name.
#pragma once

#include "audio/AudioNames.h"
#include "audio/ClusterChannel.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"

namespace quel_usb {

class ClusterMember : public PoolObject {
public:
    // Member kinds as the device states them; other values are kept and refused later.
    static constexpr UCHAR kKindPcm = 0;
    static constexpr UCHAR kKindSpdifTransparent = 1;
    static constexpr UCHAR kKindSpdifPcm = 2;
    static constexpr UCHAR kKindMidi = 192;
    static constexpr UCHAR kNoUnit = 0xFF;

    ClusterMember(PUCHAR entity, PUCHAR record);
    ~ClusterMember() override;

    void AddChannel(ClusterChannel* channel) { mChannels.Append(channel); }

    UCHAR ChannelCount() const { return mChannelCount; }
    UCHAR Kind() const { return mKind; }
    UCHAR VolumeUnitId() const { return mVolumeUnitId; }
    UCHAR MuteUnitId() const { return mMuteUnitId; }
    const CHAR* Name() const { return mName; }
    CHAR* MutableName() { return mName; }
    ClusterChannel* FirstChannel() const { return mChannels.First(); }
    ClusterChannel* NextChannel(ClusterChannel* channel) const { return mChannels.Next(channel); }
    PUCHAR Entity() const { return mEntity; }
    PUCHAR Record() const { return mRecord; }

    void SetFormat(UCHAR channelCount, UCHAR kind, UCHAR featureUnit)
    {
        mChannelCount = channelCount;
        mKind = kind;
        mVolumeUnitId = featureUnit;
        mMuteUnitId = featureUnit;
    }

    static size_t ListLinkOffset();

private:
    ListLink mLink;
    UCHAR mChannelCount;
    UCHAR mKind;
    UCHAR mVolumeUnitId;
    UCHAR mMuteUnitId;
    CHAR mName[kAudioNameChars];
    IntrusiveList<ClusterChannel> mChannels;
    PUCHAR mEntity;  // the audio-control entity the cluster names
    PUCHAR mRecord;  // the member's record in the cluster descriptor
};

}  // namespace quel_usb
