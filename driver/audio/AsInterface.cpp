// A streaming alternate setting and its channel cluster, read from the device's own cluster
// descriptor: number of clusters at byte 3, then per cluster its entity id and member count, per
// member its name string, kind, feature unit and channel count, then 3 bytes per channel (name
// string and two further bytes).
#include "audio/AsInterface.h"

#include <cstdio>

#include "audio/AudioFunctionDevice.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

constexpr ULONG kClusterCountOffset = 3;
constexpr ULONG kClustersOffset = 4;
constexpr ULONG kClusterHeaderBytes = 2;  // entity id, member count
constexpr ULONG kMemberHeaderBytes = 4;   // name, kind, feature unit, channel count
constexpr ULONG kChannelBytes = 3;        // name, two further bytes

}  // namespace

size_t AsInterface::ListLinkOffset() { return QUEL_LINK_OFFSET(AsInterface, mLink); }

AsInterface::AsInterface(AudioFunctionDevice* device, PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, PUCHAR general,
                         PUSB_ENDPOINT_DESCRIPTOR endpoint, PUCHAR cluster)
    : mChannelCount(0),
      mMaximumSampleRate(0),
      mInterfaceDescriptor(interfaceDescriptor),
      mGeneral(general),
      mEndpoint(endpoint),
      mCluster(cluster),
      mEndpointAddress(endpoint->bEndpointAddress),
      mChannels(ClusterChannel::InterfaceLinkOffset()),
      mMembers(ClusterMember::ListLinkOffset()),
      mDevice(device)
{
}

AsInterface::~AsInterface() { DeleteClusters(); }

void AsInterface::DeleteClusters()
{
    // The channels belong to their members; this list only leaves them.
    while (mChannels.RemoveFirst()) {
    }
    mMembers.DeleteAll();
    mChannelCount = 0;
}

ULONG AsInterface::MaximumRateFor(ULONG wMaxPacketSize, ULONG channels)
{
    ULONG transactions = ((wMaxPacketSize >> 11) & 3) + 1;
    ULONG bytesPerMicroframe = transactions * (wMaxPacketSize & 0x7FF);
    // Without room for the header no sample fits (and the subtraction would wrap).
    if (channels == 0 || bytesPerMicroframe < kPacketHeaderBytes)
        return 0;
    return (bytesPerMicroframe - kPacketHeaderBytes) * kMicroframesPerSecond / (channels * kBytesPerSample);
}

NTSTATUS AsInterface::BuildClusters()
{
    DeleteClusters();
    const PUCHAR d = mCluster;
    const ULONG length = d[0];  // the lookup saw that the whole descriptor lies in the copy
    if (length < kClustersOffset)
        return ZEL_USB_STATUS_FAILURE;
    ULONG offset = kClustersOffset;
    const ULONG clusters = d[kClusterCountOffset];
    for (ULONG c = 0; c < clusters; ++c) {
        if (length - offset < kClusterHeaderBytes)
            return ZEL_USB_STATUS_FAILURE;
        const UCHAR entityId = d[offset];
        const ULONG members = d[offset + 1];
        offset += kClusterHeaderBytes;
        for (ULONG m = 0; m < members; ++m) {
            if (length - offset < kMemberHeaderBytes)
                return ZEL_USB_STATUS_FAILURE;
            const PUCHAR record = d + offset;
            const ULONG channels = record[3];
            if (length - offset - kMemberHeaderBytes < channels * kChannelBytes)
                return ZEL_USB_STATUS_FAILURE;
            offset += kMemberHeaderBytes + channels * kChannelBytes;

            PUCHAR entity = mDevice->Descriptors().FindEntity(nullptr, entityId);
            auto* member = new ClusterMember(entity, record);
            if (!member)
                return ZEL_USB_STATUS_NO_MEMORY;
            mMembers.Append(member);
            if (!entity)
                return ZEL_USB_STATUS_FAILURE;
            member->SetFormat(record[3], record[1], record[2]);
            std::snprintf(member->MutableName(), kAudioNameChars, "Cluster%u%u", static_cast<unsigned>(c + 1),
                          static_cast<unsigned>(m + 1));
            if (record[0] != 0)
                mDevice->GetStringDescriptor(record[0], member->MutableName(), kAudioNameChars);

            for (ULONG k = 0; k < channels; ++k) {
                const PUCHAR entry = record + kMemberHeaderBytes + k * kChannelBytes;
                auto* channel = new ClusterChannel(static_cast<UCHAR>(k + 1), entry[1], entry[2]);
                if (!channel)
                    return ZEL_USB_STATUS_NO_MEMORY;
                member->AddChannel(channel);
                mChannels.Append(channel);
                if (entry[0] != 0)
                    mDevice->GetStringDescriptor(entry[0], channel->MutableName(), kAudioNameChars);
                ++mChannelCount;
            }
        }
    }
    mMaximumSampleRate = MaximumRateFor(mEndpoint->wMaxPacketSize, mChannelCount);
    return STATUS_SUCCESS;
}

}  // namespace quel_usb
