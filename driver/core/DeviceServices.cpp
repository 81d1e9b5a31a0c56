// Driver-wide services of the control device over the listed devices and their channel bundles:
// the rank order, the device, channel and bundle lists and records, names and S/PDIF status.
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "bundles/OutBoundle.h"
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "util/Strings.h"
#include "zelusb/Status.h"

namespace quel_usb {

// Answers requests that name a device, channel or bundle by its id, and builds the lists those ids
// come from. Devices are found by walking mDevices, channels and bundles through mBoundleRegistry,
// and an unknown id gives ZEL_USB_STATUS_NOT_FOUND. The list calls sort by rank first, so a rank
// changed through SetDeviceProperties shows in the next list. Bundle records and S/PDIF status are
// read or written under mSpinLock, taken once the bundle has been found.
UsbAudioDevice* UsbAudioDriver::FindDevice(ULONG deviceId)
{
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device))
        if (device->DeviceId() == deviceId)
            return device;
    return nullptr;
}

// Reorders mDevices itself, so later walks follow the new order too, and the first device is the
// one whose clock source GetAsioDriverInfo names. Devices of equal rank keep their relative order.
void UsbAudioDriver::SortDevices()
{
    mDevices.SortStable([](const UsbAudioDevice* device) { return device->Rank(); });
}

void UsbAudioDriver::GetDeviceList(ZEL_USB_DEVICE_LIST* record)
{
    SortDevices();
    // The loop below uses NumberOfDevices both as its limit and as the next index, so it must
    // start at 0. Devices beyond ZEL_USB_MAX_DEVICES are left out.
    RtlZeroMemory(record, sizeof(*record));
    for (UsbAudioDevice* device = mDevices.First(); device && record->NumberOfDevices < ZEL_USB_MAX_DEVICES;
         device = mDevices.Next(device))
        record->DeviceIds[record->NumberOfDevices++] = device->DeviceId();
}

void UsbAudioDriver::GetChannelList(ZEL_USB_CHANNEL_LISTS* record)
{
    // Devices and registry are both brought into rank order before the registry fills the record;
    // the two calls below do the same.
    SortDevices();
    mBoundleRegistry.SortByRank();
    mBoundleRegistry.GetChannelLists(record);
}

void UsbAudioDriver::GetAsioChannelList(ZEL_USB_CHANNEL_LISTS* record)
{
    SortDevices();
    mBoundleRegistry.SortByRank();
    mBoundleRegistry.GetAsioChannelLists(record);
}

void UsbAudioDriver::GetConfiguration(ZEL_USB_CONFIGURATION* record)
{
    SortDevices();
    mBoundleRegistry.SortByRank();
    mBoundleRegistry.GetConfigurationLists(record);
}

NTSTATUS UsbAudioDriver::GetDeviceProperties(ULONG deviceId, ZEL_USB_DEVICE_PROPERTIES* record)
{
    // Cleared before the lookup, so an unknown id hands back an empty record rather than old
    // contents.
    RtlZeroMemory(record, sizeof(*record));
    UsbAudioDevice* device = FindDevice(deviceId);
    if (!device)
        return ZEL_USB_STATUS_NOT_FOUND;
    device->FillDeviceProperties(record);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::SetDeviceProperties(const ZEL_USB_DEVICE_PROPERTIES& record)
{
    UsbAudioDevice* device = FindDevice(record.DeviceId);
    if (!device)
        return ZEL_USB_STATUS_NOT_FOUND;
    // The new rank and nickname take effect in memory first. A registry failure below is reported
    // but does not take them back.
    const bool rankChanged = device->SetRankAndNickname(record);
    NTSTATUS status = NT_SUCCESS(device->SaveNickname()) ? STATUS_SUCCESS : ZEL_USB_STATUS_REGISTRY_ERROR;
    // The nickname is saved in any case; the ranks of the other devices are rewritten only when
    // this one's rank changed.
    if (!rankChanged)
        return status;
    // A new generation: every listed device stores its rank in it, so a device that is not listed
    // now is given the next free rank at its next start.
    ++mRankGenerationCount;
    // Recomputed from the listed devices alone as one more than the highest rank: ranks 0, 1 and 4
    // give 5.
    mRankNextValue = 0;
    for (UsbAudioDevice* listed = mDevices.First(); listed; listed = mDevices.Next(listed)) {
        if (!NT_SUCCESS(listed->SaveRank()))
            status = ZEL_USB_STATUS_REGISTRY_ERROR;
        // An unassigned rank wraps the next value to 0, as the stored counters always have.
        if (listed->Rank() >= mRankNextValue)
            mRankNextValue = listed->Rank() + 1;
    }
    // Saved after the loop, when the next value is final. An error from any earlier save stays in
    // the status even if this one succeeds.
    if (!NT_SUCCESS(SaveRankCounters()))
        status = ZEL_USB_STATUS_REGISTRY_ERROR;
    return status;
}

NTSTATUS UsbAudioDriver::GetDeviceStreamStatus(ULONG deviceId, ZEL_USB_DEVICE_STREAM_STATUS* record)
{
    UsbAudioDevice* device = FindDevice(deviceId);
    // Unlike GetDeviceProperties, this leaves the record untouched when the device is not found.
    if (!device)
        return ZEL_USB_STATUS_NOT_FOUND;
    device->GetStreamStatus(record);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::GetDeviceSynchMode(ULONG deviceId, ZEL_USB_DEVICE_SYNCH_MODE_INFO* record)
{
    UsbAudioDevice* device = FindDevice(deviceId);
    if (!device)
        return ZEL_USB_STATUS_NOT_FOUND;
    device->GetSynchModeInfo(record);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::GetChannelProperties(ULONG channelId, ZEL_USB_CHANNEL_PROPERTIES* record)
{
    RtlZeroMemory(record, sizeof(*record));
    BoundleChannel* channel = mBoundleRegistry.FindChannel(channelId);
    if (!channel)
        return ZEL_USB_STATUS_NOT_FOUND;
    record->ChannelId = channel->ChannelId();
    // A channel may have no device; it is then reported with device id 0.
    record->DeviceId = channel->Device() ? channel->Device()->DeviceId() : 0;
    record->Direction = channel->IsCapture() ? ZEL_USB_DIRECTION_INPUT : ZEL_USB_DIRECTION_OUTPUT;
    CopyString(record->HardwareName, channel->HardwareName(), sizeof(record->HardwareName));
    CopyString(record->Nickname, channel->Nickname(), sizeof(record->Nickname));
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::SetChannelProperties(const ZEL_USB_CHANNEL_PROPERTIES& record)
{
    BoundleChannel* channel = mBoundleRegistry.FindChannel(record.ChannelId);
    if (!channel)
        return ZEL_USB_STATUS_NOT_FOUND;
    // The record comes from user mode: its nickname need not be terminated.
    channel->SetNickname(record.Nickname);
    // The nickname is already set on the channel here, so ZEL_USB_STATUS_REGISTRY_ERROR means only
    // that it was not stored.
    return NT_SUCCESS(channel->SaveNickname()) ? STATUS_SUCCESS : ZEL_USB_STATUS_REGISTRY_ERROR;
}

NTSTATUS UsbAudioDriver::GetChannelBundle(ULONG boundleId, ZEL_USB_CHANNEL_BUNDLE* record)
{
    Boundle* boundle = mBoundleRegistry.FindBoundle(boundleId);
    if (!boundle)
        return ZEL_USB_STATUS_NOT_FOUND;
    // Bundles are also detached and marked stale under this lock, so the record is not filled
    // halfway through such a change.
    SpinLockGuard guard(mSpinLock);
    boundle->FillBundleRecord(record);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::GetSpdifChannelStatus(ULONG boundleId, ZEL_USB_SPDIF_CHANNEL_STATUS* record)
{
    Boundle* boundle = mBoundleRegistry.FindBoundle(boundleId);
    if (!boundle)
        return ZEL_USB_STATUS_NOT_FOUND;
    // Must come before the cast below: static_cast checks nothing at run time, and only a bundle
    // that is not a capture one is treated as an OutBoundle.
    if (boundle->IsCapture())
        return ZEL_USB_STATUS_WRONG_DIRECTION;
    SpinLockGuard guard(mSpinLock);
    static_cast<OutBoundle*>(boundle)->ChannelStatus().ToRecord(record);
    // Set after ToRecord, so the record carries the id the caller asked for whatever ToRecord
    // writes.
    record->BundleId = boundleId;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::SetSpdifChannelStatus(const ZEL_USB_SPDIF_CHANNEL_STATUS& record)
{
    Boundle* boundle = mBoundleRegistry.FindBoundle(record.BundleId);
    if (!boundle)
        return ZEL_USB_STATUS_NOT_FOUND;
    // The same direction check as in GetSpdifChannelStatus guards the cast; a capture bundle is
    // refused with its state unchanged.
    if (boundle->IsCapture())
        return ZEL_USB_STATUS_WRONG_DIRECTION;
    SpinLockGuard guard(mSpinLock);
    static_cast<OutBoundle*>(boundle)->ChannelStatus().FromRecord(record);
    return STATUS_SUCCESS;
}

}  // namespace quel_usb
