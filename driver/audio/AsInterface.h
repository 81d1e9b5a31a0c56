// One audio-streaming alternate setting (other than 0): its descriptors, its channel cluster and
// the highest sample rate its endpoint can carry.
#pragma once

#include "audio/ClusterChannel.h"
#include "audio/ClusterMember.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "usbspec.h"

namespace quel_usb {

class AudioFunctionDevice;

class AsInterface : public PoolObject {
public:
    // Every packet starts with a 12-byte header; a sample takes 4 bytes; 8000 microframes a second.
    static constexpr ULONG kPacketHeaderBytes = 12;
    static constexpr ULONG kBytesPerSample = 4;
    static constexpr ULONG kMicroframesPerSecond = 8000;

    AsInterface(AudioFunctionDevice* device, PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, PUCHAR general,
                PUSB_ENDPOINT_DESCRIPTOR endpoint, PUCHAR cluster);
    ~AsInterface() override;

    // Members and channels from the cluster descriptor, then the highest rate. A descriptor whose
    // counts run past its own length, or a cluster naming an entity that the audio-control
    // interface lacks, gives ZEL_USB_STATUS_FAILURE; allocation failures ZEL_USB_STATUS_NO_MEMORY.
    NTSTATUS BuildClusters();

    // The highest rate an endpoint of this wMaxPacketSize carries for `channels` channels: 0 for
    // no channels or fewer bytes per microframe than the packet header.
    static ULONG MaximumRateFor(ULONG wMaxPacketSize, ULONG channels);

    bool IsCapture() const { return (mEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0; }
    ULONG ChannelCount() const { return mChannelCount; }
    ULONG MaximumSampleRate() const { return mMaximumSampleRate; }
    UCHAR EndpointAddress() const { return mEndpointAddress; }
    UCHAR InterfaceNumber() const { return mInterfaceDescriptor->bInterfaceNumber; }
    UCHAR AlternateSetting() const { return mInterfaceDescriptor->bAlternateSetting; }
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor() const { return mInterfaceDescriptor; }
    PUCHAR GeneralDescriptor() const { return mGeneral; }
    PUSB_ENDPOINT_DESCRIPTOR EndpointDescriptor() const { return mEndpoint; }
    PUCHAR ClusterDescriptor() const { return mCluster; }
    ClusterMember* FirstMember() const { return mMembers.First(); }
    ClusterMember* NextMember(ClusterMember* member) const { return mMembers.Next(member); }
    ClusterChannel* FirstChannel() const { return mChannels.First(); }
    ClusterChannel* NextChannel(ClusterChannel* channel) const { return mChannels.Next(channel); }
    AudioFunctionDevice* Device() const { return mDevice; }

    static size_t ListLinkOffset();

private:
    void DeleteClusters();

    ListLink mLink;
    ULONG mChannelCount;
    ULONG mMaximumSampleRate;
    PUSB_INTERFACE_DESCRIPTOR mInterfaceDescriptor;
    PUCHAR mGeneral;
    PUSB_ENDPOINT_DESCRIPTOR mEndpoint;
    PUCHAR mCluster;
    UCHAR mEndpointAddress;
    IntrusiveList<ClusterChannel> mChannels;
    IntrusiveList<ClusterMember> mMembers;
    AudioFunctionDevice* mDevice;
};

}  // namespace quel_usb
