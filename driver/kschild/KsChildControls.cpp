// Volume and mute of a stream through the KS child device: the stream's bundle names the feature
// unit, and a current-value request to the unit's master channel reads or sets it. A request the
// device refuses is not reported: reads then give what the device would have sent as 0.
#include "bundles/Boundle.h"
#include "bundles/BoundleRegistry.h"
#include "core/UsbAudioDriver.h"
#include "kschild/KsChildDevice.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

namespace {

// Every request goes to the unit's master channel.
constexpr UCHAR kMasterChannel = 0;
// The device's 16-bit silence value (1/256 dB).
constexpr USHORT kDeviceSilence = 0x8000;
// Its loudest value: a louder request is held here instead of wrapping into silence.
constexpr SHORT kDeviceLoudest = 0x7FFF;
// 1/65536 dB per 1/256 dB.
constexpr int kVolumeShift = 8;
// Direct-call volumes at or below this are silence (the device's 0x8000 in 1/65536 dB).
constexpr LONG kSilenceThreshold = -8388608;

// A direct-call volume (1/65536 dB) as the feature unit's 16-bit value (1/256 dB).
USHORT VolumeToDevice(LONG volume)
{
    if (volume <= kSilenceThreshold)
        return kDeviceSilence;
    LONG value = volume >> kVolumeShift;  // arithmetic: rounds towards minus infinity
    if (value > kDeviceLoudest)
        value = kDeviceLoudest;
    return static_cast<USHORT>(value & 0xFFFF);
}

// The feature unit's 16-bit value as a direct-call volume.
LONG VolumeFromDevice(USHORT value)
{
    if (value == kDeviceSilence)
        return ZEL_USB_AVS_VOLUME_SILENCE;
    return static_cast<LONG>(static_cast<SHORT>(value)) * (1 << kVolumeShift);
}

}  // namespace

NTSTATUS KsChildDevice::FindUnit(ULONG streamId, ULONG direction, bool mute, UsbAudioDevice** device,
                                 UCHAR* unit) const
{
    if (!UsbDevice())
        return STATUS_DEVICE_NOT_CONNECTED;
    Boundle* boundle = gUsbAudioDriver->Boundles().FindBoundle(streamId);
    // A bundle keeps its device until the device is removed.
    if (!boundle || !boundle->Device())
        return STATUS_DEVICE_NOT_CONNECTED;
    const BoundleFeatureUnits& units = boundle->FeatureUnits();
    switch (direction) {
    case ZEL_USB_AVS_CONTROL_DIRECTION_1: *unit = mute ? units.mute : units.volume; break;
    case ZEL_USB_AVS_CONTROL_DIRECTION_2: *unit = mute ? units.mute2 : units.volume2; break;
    default: return STATUS_INVALID_PARAMETER;
    }
    if (*unit == 0)
        return STATUS_INVALID_PARAMETER;
    *device = boundle->Device();
    return STATUS_SUCCESS;
}

NTSTATUS KsChildDevice::GetVolume(ULONG streamId, ULONG direction, ULONG count, LONG* values)
{
    if (!values || count == 0)
        return STATUS_INVALID_PARAMETER;
    UsbAudioDevice* device = nullptr;
    UCHAR unit = 0;
    NTSTATUS status = FindUnit(streamId, direction, false, &device, &unit);
    if (!NT_SUCCESS(status))
        return status;
    SHORT value = 0;  // kept when the device does not answer
    device->GetFeatureVolume(unit, kMasterChannel, &value);
    const LONG volume = VolumeFromDevice(static_cast<USHORT>(value));
    for (ULONG i = 0; i < count; ++i)
        values[i] = volume;
    return STATUS_SUCCESS;
}

NTSTATUS KsChildDevice::SetVolume(ULONG streamId, ULONG direction, ULONG count, const LONG* values)
{
    if (count == 0)
        return STATUS_DEVICE_NOT_CONNECTED;
    if (!values)
        return STATUS_INVALID_PARAMETER;
    UsbAudioDevice* device = nullptr;
    UCHAR unit = 0;
    NTSTATUS status = FindUnit(streamId, direction, false, &device, &unit);
    if (!NT_SUCCESS(status))
        return status;
    device->SetFeatureVolume(unit, kMasterChannel, static_cast<SHORT>(VolumeToDevice(values[0])));
    return STATUS_SUCCESS;
}

NTSTATUS KsChildDevice::GetMute(ULONG streamId, ULONG direction, UCHAR* mute)
{
    if (!mute)
        return STATUS_INVALID_PARAMETER;
    UsbAudioDevice* device = nullptr;
    UCHAR unit = 0;
    NTSTATUS status = FindUnit(streamId, direction, true, &device, &unit);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR value = 0;  // kept when the device does not answer
    device->GetFeatureMute(unit, kMasterChannel, &value);
    *mute = value != 0 ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS KsChildDevice::SetMute(ULONG streamId, ULONG direction, ULONG mute)
{
    UsbAudioDevice* device = nullptr;
    UCHAR unit = 0;
    NTSTATUS status = FindUnit(streamId, direction, true, &device, &unit);
    if (!NT_SUCCESS(status))
        return status;
    device->SetFeatureMute(unit, kMasterChannel, static_cast<UCHAR>(mute & 0xFF));
    return STATUS_SUCCESS;
}

}  // namespace quel_usb
