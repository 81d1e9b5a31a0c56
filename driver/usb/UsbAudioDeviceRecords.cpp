// The USB audio device's records for the control codes (properties, stream status, clock
// sources) and the choice of its clock source.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "util/Strings.h"
#include "zelusb/Status.h"

namespace quel_usb {

void UsbAudioDevice::FillDeviceProperties(ZEL_USB_DEVICE_PROPERTIES* record)
{
    RtlZeroMemory(record, sizeof(*record));
    record->DeviceId = mDeviceId;
    record->Rank = mRank;
    record->VendorId = mDeviceDescriptor.idVendor;
    record->ProductId = mDeviceDescriptor.idProduct;
    // Read again at each query; a string the device cannot give stays empty.
    if (mDeviceDescriptor.iManufacturer != 0)
        GetStringDescriptor(mDeviceDescriptor.iManufacturer, record->Manufacturer, sizeof(record->Manufacturer));
    if (mDeviceDescriptor.iProduct != 0)
        GetStringDescriptor(mDeviceDescriptor.iProduct, record->Product, sizeof(record->Product));
    CopyString(record->Nickname, mNickname, sizeof(record->Nickname));
    CopyString(record->SerialNumber, mSerialNumber, sizeof(record->SerialNumber));
    CopyString(record->DeviceIdText, mDeviceIdText, sizeof(record->DeviceIdText));
    NarrowString(record->InstanceId, mInstanceId, sizeof(record->InstanceId));
}

bool UsbAudioDevice::SetRankAndNickname(const ZEL_USB_DEVICE_PROPERTIES& record)
{
    const bool changed = record.Rank != mRank;
    mRank = record.Rank;
    // The record comes from user mode: its nickname need not be terminated.
    SetNickname(record.Nickname);
    return changed;
}

void UsbAudioDevice::GetStreamStatus(ZEL_USB_DEVICE_STREAM_STATUS* record) const
{
    record->DeviceState = mChildState;
    record->AudioOutPlug = mPlugStatus[kCapturePlug];
    record->AudioInPlug = mPlugStatus[kPlaybackPlug];
    record->SynchOutPlug = mPlugStatus[kSecondCapturePlug];
    record->SynchInPlug = mPlugStatus[kSynchInPlug];
}

void UsbAudioDevice::GetSynchModeInfo(ZEL_USB_DEVICE_SYNCH_MODE_INFO* record) const
{
    RtlZeroMemory(record, sizeof(*record));
    record->DeviceId = mDeviceId;
    const PUCHAR current = mAudioFunction.CurrentClockSource();
    for (ClockSource* source = mAudioFunction.FirstClockSource();
         source && record->NumberOfClockSources < ZEL_USB_MAX_CLOCK_SOURCES;
         source = mAudioFunction.NextClockSource(source)) {
        ZEL_USB_CLOCK_SOURCE& entry = record->ClockSources[record->NumberOfClockSources++];
        entry.Reserved = 0;
        entry.ClockId = source->Id();
        CopyString(entry.Name, source->Name(), sizeof(entry.Name));
        if (current && source->Id() == mAudioFunction.CurrentClockId())
            record->CurrentClockSource = entry;
    }
}

NTSTATUS UsbAudioDevice::ChangeClockSource(const ZEL_USB_DEVICE_SYNCH_MODE_INFO& record)
{
    // Clock entity ids are bytes; the record widens them.
    const UCHAR id = static_cast<UCHAR>(record.CurrentClockSource.ClockId & 0xFF);
    ClockSource* source = mAudioFunction.FindClockSourceById(id);
    if (!source)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    // A choice the device refused now is still the user's: kept and saved, the next start selects
    // it again; the caller learns of the refusal.
    const bool selected = mAudioFunction.SelectClockSource(source->Pin());
    mClockSourceIndex = source->Pin();
    // An unsaved choice only lasts until the next start.
    SaveClockSourceIndex();
    return selected ? STATUS_SUCCESS : ZEL_USB_STATUS_FAILURE;
}

}  // namespace quel_usb
