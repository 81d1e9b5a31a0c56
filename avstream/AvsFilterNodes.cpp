// The volume and mute nodes of a filter object: levels and mute of the sound device's feature
// unit through the USB audio driver, always for direction 1 and its master channel. A sound
// device without a mute unit is muted in software: its levels go to silence and come back from the
// saved levels on unmute, and a level set while muted is only kept.
#include "AvsDevice.h"
#include "AvsFilterControls.h"

namespace quel_avs {

namespace {

// The nodes serve the master channel only.
constexpr ULONG kNodeChannels = 1;
// What the USB driver sends as the device's silence.
constexpr LONG kSilence = ZEL_USB_AVS_VOLUME_SILENCE;

}  // namespace

NTSTATUS AvsFilterControls::GetVolumeTarget(ULONG nodeId, AvsNodeTarget* target)
{
    if (nodeId != kVolumeNode)
        return STATUS_UNSUCCESSFUL;
    *target = AvsNodeTarget{mSoundDevice->VolumeStreamId, ZEL_USB_AVS_CONTROL_DIRECTION_1, kNodeChannels,
                            HasHardwareMute()};
    return STATUS_SUCCESS;
}

NTSTATUS AvsFilterControls::GetMuteTarget(ULONG nodeId, AvsNodeTarget* target)
{
    if (nodeId != kMuteNode)
        return STATUS_UNSUCCESSFUL;
    *target = AvsNodeTarget{mSoundDevice->MuteStreamId, ZEL_USB_AVS_CONTROL_DIRECTION_1, kNodeChannels,
                            HasHardwareMute()};
    return STATUS_SUCCESS;
}

NTSTATUS AvsFilterControls::ServedTarget(NTSTATUS targetStatus, const AvsNodeTarget& target, LONG channel)
{
    if (!NT_SUCCESS(targetStatus))
        return targetStatus;
    const bool served = channel < 0 || static_cast<ULONG>(channel) < target.Channels;
    return served ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS AvsFilterControls::SetVolumeLevel(ULONG nodeId, LONG channel, LONG level)
{
    AvsNodeTarget target;
    NTSTATUS status = ServedTarget(GetVolumeTarget(nodeId, &target), target, channel);
    if (!NT_SUCCESS(status))
        return status;
    // Kept only once the request is known to be this node's: a refused one changes nothing.
    if (channel < 0) {
        for (LONG& saved : mSavedVolumes)
            saved = level;
    } else if (static_cast<ULONG>(channel) < kMaxChannels) {
        mSavedVolumes[channel] = level;
    }
    // Muted in software, the device stays silent; the level goes out on unmute.
    if (!target.HardwareMute && mMute)
        return STATUS_SUCCESS;
    IZelUsbAvsDevice* usb = mDevice->UsbInterface();
    if (!usb)
        return STATUS_DEVICE_NOT_CONNECTED;
    status = usb->SetVolume(target.StreamId, target.Direction, target.Channels, mSavedVolumes);
    return status;
}

NTSTATUS AvsFilterControls::GetVolumeLevel(ULONG nodeId, LONG channel, LONG* level)
{
    AvsNodeTarget target;
    NTSTATUS status = ServedTarget(GetVolumeTarget(nodeId, &target), target, channel);
    if (!NT_SUCCESS(status))
        return status;
    // Muted in software, the device holds silence of our making: the level is the one kept.
    if (target.HardwareMute || !mMute) {
        IZelUsbAvsDevice* usb = mDevice->UsbInterface();
        if (!usb)
            return STATUS_DEVICE_NOT_CONNECTED;
        status = usb->GetVolume(target.StreamId, target.Direction, target.Channels, mSavedVolumes);
        if (!NT_SUCCESS(status))
            return status;
    }
    *level = mSavedVolumes[channel < 0 ? 0 : channel];
    return STATUS_SUCCESS;
}

NTSTATUS AvsFilterControls::SetMute(ULONG nodeId, LONG channel, ULONG value)
{
    AvsNodeTarget target;
    NTSTATUS status = ServedTarget(GetMuteTarget(nodeId, &target), target, channel);
    if (!NT_SUCCESS(status))
        return status;
    // Only a request that is this node's changes the mute, and only once the device took it: a
    // mute the device refused is the request's failure and leaves the state as it was.
    const UCHAR mute = (value & 0xFF) != 0 ? 1 : 0;
    mMuteRead = 0;
    if (!target.HardwareMute && mute == mMute)
        return STATUS_SUCCESS;
    IZelUsbAvsDevice* usb = mDevice->UsbInterface();
    if (!usb)
        return STATUS_DEVICE_NOT_CONNECTED;
    if (target.HardwareMute) {
        status = usb->SetMute(target.StreamId, target.Direction, mute);
    } else if (mute) {
        LONG silence[kMaxChannels];
        for (LONG& level : silence)
            level = kSilence;
        status = usb->SetVolume(mSoundDevice->VolumeStreamId, ZEL_USB_AVS_CONTROL_DIRECTION_1, SentChannels(), silence);
    } else {
        status = usb->SetVolume(mSoundDevice->VolumeStreamId, ZEL_USB_AVS_CONTROL_DIRECTION_1, SentChannels(),
                                mSavedVolumes);
    }
    if (!NT_SUCCESS(status))
        return status;
    mMute = mute;
    return STATUS_SUCCESS;
}

NTSTATUS AvsFilterControls::GetMute(ULONG nodeId, LONG channel, ULONG* mute)
{
    AvsNodeTarget target;
    NTSTATUS status = ServedTarget(GetMuteTarget(nodeId, &target), target, channel);
    if (!NT_SUCCESS(status))
        return status;
    // The device's own mute is read once after each set; a failed read is the request's failure
    // and is tried again next time.
    if (target.HardwareMute && !mMuteRead) {
        IZelUsbAvsDevice* usb = mDevice->UsbInterface();
        if (!usb)
            return STATUS_DEVICE_NOT_CONNECTED;
        UCHAR device = 0;
        status = usb->GetMute(target.StreamId, target.Direction, &device);
        if (!NT_SUCCESS(status))
            return status;
        mMute = device != 0 ? 1 : 0;
    }
    *mute = mMute;
    mMuteRead = 1;
    return STATUS_SUCCESS;
}

}  // namespace quel_avs
