// The bundle: construction, channels, lookups and the records it fills.
#include "bundles/Boundle.h"

#include "bundles/BoundleChannel.h"
#include "bundles/BoundleTypes.h"
#include "clients/AvsStreamHandle.h"
#include "core/UsbAudioDriver.h"

namespace quel_usb {

size_t Boundle::RegistryLinkOffset()
{
    return QUEL_LINK_OFFSET(Boundle, mRegistryLink);
}

// The bundle id stays 0 until AssignId runs, and channels are added separately.
Boundle::Boundle(ULONG type, UsbAudioDevice* device, bool capture, const BoundleFeatureUnits& units)
    : mType(type),
      mBoundleId(0),
      mDevice(device),
      mReferenceCount(0),
      mChannels(BoundleChannel::ListLinkOffset()),
      mChannelCount(0),
      mStreamHandles(AvsStreamHandle::BoundleLinkOffset()),
      mStreamHandleCount(0),
      mAsioBufferCount(0),
      mFeatureUnits(units),
      mCapture(capture ? 1 : 0),
      mActive(0),
      mStale(0),
      mListed(0),
      mCreateSoundDevice(1),
      mCodecClient{}
{
    // The client starts unlinked, and its owner pointer leads from the codec's client back to this
    // bundle.
    mCodecClient.link.Reset();
    mCodecClient.owner = this;
}

Boundle::~Boundle()
{
    DeleteChannels();
}

void Boundle::AssignId()
{
    mBoundleId = gUsbAudioDriver->NewUniqueId();
}

// The channel receives its owner and id before it becomes reachable through the list. From then on
// the bundle owns it, and DeleteChannels frees it.
void Boundle::AddChannel(BoundleChannel* channel)
{
    channel->JoinBoundle(this, gUsbAudioDriver->NewUniqueId());
    mChannels.Append(channel);
    ++mChannelCount;
}

void Boundle::DeleteChannels()
{
    mChannels.DeleteAll();
    mChannelCount = 0;
}

// The bundle and its channels outlive the device, so each channel has to drop its own reference
// too.
void Boundle::ForgetDevice()
{
    mDevice = nullptr;
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        channel->ForgetDevice();
}

BoundleChannel* Boundle::ChannelById(ULONG channelId) const
{
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        if (channel->ChannelId() == channelId)
            return channel;
    return nullptr;
}

// The cable number is compared with the channel's slot index. A closed port is passed over, and
// the search goes on behind it.
BoundleChannel* Boundle::MidiInChannelByCable(ULONG cable) const
{
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        if (channel->Kind() == ZEL_USB_CHANNEL_KIND_MIDI && channel->IsCapture() && channel->SlotIndex() == cable &&
            !channel->IsMidiPortClosed())
            return channel;
    return nullptr;
}

// Writing starts at the caller's count, so several bundles can fill one list in turn. With one
// place left, a stereo bundle adds only its first channel and reports nothing.
void Boundle::AppendChannelIds(uint32_t* count, uint32_t* ids) const
{
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        if (*count < ZEL_USB_MAX_CHANNELS_PER_DIRECTION)
            ids[(*count)++] = channel->ChannelId();
}

void Boundle::AppendAsioChannelIds(uint32_t* count, uint32_t* ids) const
{
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        if (channel->IsAsioEnabled() && *count < ZEL_USB_MAX_CHANNELS_PER_DIRECTION)
            ids[(*count)++] = channel->ChannelId();
}

void Boundle::FillBundleRecord(ZEL_USB_CHANNEL_BUNDLE* record) const
{
    // Zeroed first: the record goes to user mode whole, unused entries included.
    *record = ZEL_USB_CHANNEL_BUNDLE{};
    record->BundleId = mBoundleId;
    record->BundleType = mType;
    // Serves as both the next free entry and the final count, so NumberOfChannels can be lower
    // than mChannelCount when the record is full.
    ULONG n = 0;
    for (BoundleChannel* channel = mChannels.First(); channel && n < ZEL_USB_MAX_BUNDLE_CHANNELS;
         channel = mChannels.Next(channel))
        channel->FillRecordEntry(&record->Channels[n++], mActive != 0);
    record->NumberOfChannels = n;
}

const CHAR* Boundle::GetTypeName() const
{
    return BoundleTypeName(mType);
}

// Unit numbers only decide whether a control exists. For bundle 7 with volume unit 10 and mute
// unit 0, VolumeStreamId becomes 7 and MuteStreamId 0.
void Boundle::GetFeatureUnits(ZEL_USB_SOUND_DEVICE* entry) const
{
    entry->VolumeStreamId = mFeatureUnits.volume ? mBoundleId : 0;
    entry->MuteStreamId = mFeatureUnits.mute ? mBoundleId : 0;
    entry->VolumeStreamId2 = mFeatureUnits.volume2 ? mBoundleId : 0;
    entry->MuteStreamId2 = mFeatureUnits.mute2 ? mBoundleId : 0;
}

NTSTATUS Boundle::LoadNicknames()
{
    NTSTATUS result = STATUS_SUCCESS;
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel)) {
        NTSTATUS status = channel->LoadNickname();
        // Only the first failure is stored, and the loop continues so that one bad nickname does
        // not keep later channels from loading theirs.
        if (!NT_SUCCESS(status) && NT_SUCCESS(result))
            result = status;
    }
    return result;
}

}  // namespace quel_usb
