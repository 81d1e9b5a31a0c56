// The device's channel bundles from its audio-function model: member kinds to bundle types, the
// channel settings of each type, indices that run on across the members of an interface.
#include "bundles/BoundleCreator.h"

#include "audio/AsInterface.h"
#include "audio/AudioFunction.h"
#include "audio/ClusterMember.h"
#include "audio/MidiEndpoint.h"
#include "bundles/BoundleChannel.h"
#include "bundles/InBoundle.h"
#include "bundles/OutBoundle.h"
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

constexpr ULONG kUnlimited = 0x7FFFFFFF;

// What every channel of a bundle type may do.
struct ChannelSettings {
    ULONG type;
    ULONG kind;
    bool asioEnabled;
    ULONG asioOpenLimit;
    bool asioSharesWithAvStream;
    ULONG avStreamOpenLimit;
};

constexpr ChannelSettings kChannelSettings[] = {
    {ZEL_USB_BUNDLE_TYPE_PCM_MONO, ZEL_USB_CHANNEL_KIND_PCM, true, kUnlimited, true, kUnlimited},
    {ZEL_USB_BUNDLE_TYPE_PCM_STEREO, ZEL_USB_CHANNEL_KIND_PCM, true, kUnlimited, true, kUnlimited},
    {ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, ZEL_USB_CHANNEL_KIND_PCM, true, kUnlimited, true, kUnlimited},
    // Non-audio data: one writer at a time, never mixed with an ASIO client.
    {ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, ZEL_USB_CHANNEL_KIND_SPDIF, true, kUnlimited, false, 1},
    {ZEL_USB_BUNDLE_TYPE_SPDIF_PCM, ZEL_USB_CHANNEL_KIND_SPDIF, true, kUnlimited, true, kUnlimited},
    // A cable is one AVStream port; ASIO carries no MIDI.
    {ZEL_USB_BUNDLE_TYPE_MIDI, ZEL_USB_CHANNEL_KIND_MIDI, false, 0, false, 1},
};

constexpr const CHAR* kNoName = "";

}  // namespace

void UsbAudioDevice::CreateBoundles()
{
    BoundleCreator(this).CreateBoundles();
}

bool BoundleCreator::BoundleTypeOf(UCHAR kind, ULONG channelCount, ULONG* type)
{
    switch (kind) {
    case ClusterMember::kKindPcm:
        *type = channelCount == 1   ? ZEL_USB_BUNDLE_TYPE_PCM_MONO
                : channelCount == 2 ? ZEL_USB_BUNDLE_TYPE_PCM_STEREO
                                    : ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL;
        return true;
    case ClusterMember::kKindSpdifTransparent:
        *type = ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT;
        return true;
    case ClusterMember::kKindSpdifPcm:
        *type = ZEL_USB_BUNDLE_TYPE_SPDIF_PCM;
        return true;
    case ClusterMember::kKindMidi:
        *type = ZEL_USB_BUNDLE_TYPE_MIDI;
        return true;
    default:
        return false;
    }
}

bool BoundleCreator::ApplyChannelSettings(BoundleChannel* channel, ULONG type)
{
    for (const ChannelSettings& s : kChannelSettings) {
        if (s.type != type)
            continue;
        channel->SetKind(s.kind);
        channel->SetPermissions(s.asioEnabled, s.asioOpenLimit, s.asioSharesWithAvStream, s.avStreamOpenLimit);
        return true;
    }
    return false;
}

void BoundleCreator::MarkIncomplete()
{
    mDevice->SetBoundlesCreated(false);
}

ULONG BoundleCreator::StreamDataBlockSize(bool capture) const
{
    // The stream configuration changes under the spin lock.
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    return capture ? mDevice->CaptureStream().Codec().ExpectedDbs() : mDevice->PlaybackStream().Codec().Channels();
}

void BoundleCreator::CreateBoundles()
{
    const AudioFunction& function = mDevice->Function();
    if (AsInterface* capture = function.CaptureInterface())
        CreateStreamBundles(capture);
    if (AsInterface* playback = function.PlaybackInterface())
        CreateStreamBundles(playback);
    if (MidiEndpoint* in = function.MidiIn())
        CreateMidiBundles(in);
    if (MidiEndpoint* out = function.MidiOut())
        CreateMidiBundles(out);
}

void BoundleCreator::CreateStreamBundles(AsInterface* iface)
{
    const bool capture = iface->IsCapture();
    const ULONG slots = StreamDataBlockSize(capture);
    ULONG index = 0;
    for (ClusterMember* member = iface->FirstMember(); member; member = iface->NextMember(member)) {
        const ULONG count = member->ChannelCount();
        const CHAR* names[kMaxNamedChannels];
        ULONG named = 0;
        for (ClusterChannel* channel = member->FirstChannel(); channel && named < kMaxNamedChannels;
             channel = member->NextChannel(channel))
            names[named++] = channel->Name();
        NTSTATUS status = ZEL_USB_STATUS_INVALID_REQUEST;
        // Channels past the stream's data block would name quadlets no packet carries.
        if (count <= slots && index <= slots - count)
            status = CreateBundle(member->Kind(), count, capture, index, names, named, member->VolumeUnitId(),
                                  member->MuteUnitId());
        if (!NT_SUCCESS(status))
            MarkIncomplete();
        // The next member's channels follow this one's in the data block, made or not.
        index += count;
    }
}

void BoundleCreator::CreateMidiBundles(MidiEndpoint* endpoint)
{
    ULONG cable = 0;
    for (MidiJack* jack = endpoint->FirstJack(); jack && cable < endpoint->JackCount();
         jack = endpoint->NextJack(jack), ++cable) {
        const CHAR* name = jack->Name();
        if (!NT_SUCCESS(CreateBundle(ClusterMember::kKindMidi, 1, endpoint->IsIn(), cable, &name, 1, 0, 0)))
            MarkIncomplete();
    }
}

NTSTATUS BoundleCreator::CreateBundle(UCHAR kind, ULONG channelCount, bool capture, ULONG firstIndex,
                                      const CHAR* const* names, ULONG nameCount, UCHAR volumeUnit, UCHAR muteUnit)
{
    ULONG type = 0;
    if (!BoundleTypeOf(kind, channelCount, &type))
        return ZEL_USB_STATUS_INVALID_REQUEST;
    // An index past its byte copy would be reported as another channel's.
    if (channelCount > 0 && (firstIndex > kMaxChannelIndex || channelCount - 1 > kMaxChannelIndex - firstIndex))
        return ZEL_USB_STATUS_INVALID_REQUEST;

    // Direction 2 has no feature units of its own.
    const BoundleFeatureUnits units{volumeUnit, muteUnit, 0, 0};
    Boundle* boundle = nullptr;
    if (capture)
        boundle = new InBoundle(type, mDevice, units);
    else
        boundle = new OutBoundle(type, mDevice, units);
    if (!boundle)
        return ZEL_USB_STATUS_NO_MEMORY;
    for (ULONG k = 0; k < channelCount; ++k) {
        const CHAR* name = k < nameCount && names[k] ? names[k] : kNoName;
        if (!CreateBundleChannel(boundle, firstIndex + k, name)) {
            delete boundle;  // with the channels made so far
            return ZEL_USB_STATUS_NO_MEMORY;
        }
    }
    boundle->AssignId();
    gUsbAudioDriver->Boundles().AddBoundle(boundle);
    // Registry failures leave the defaults: the bundle is usable either way.
    boundle->LoadNicknames();
    boundle->LoadCreateSoundDevice();
    return STATUS_SUCCESS;
}

BoundleChannel* BoundleCreator::CreateBundleChannel(Boundle* boundle, ULONG index, const CHAR* name)
{
    auto* channel = new BoundleChannel(mDevice, boundle->IsCapture());
    if (!channel)
        return nullptr;
    if (!ApplyChannelSettings(channel, boundle->Type())) {
        delete channel;
        return nullptr;
    }
    channel->SetSlotIndex(index);
    channel->SetHardwareName(name);
    boundle->AddChannel(channel);
    return channel;
}

}  // namespace quel_usb
