// The USB audio device's Plug and Play start, stop and removal, and its KS child device.
#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "kschild/KsChildDevice.h"
#include "usb/UsbAudioDevice.h"
#include "util/RegistryKey.h"
#include "util/Strings.h"
#include "zelusb/Events.h"

namespace quel_usb {

namespace {

constexpr ULONG kChildDeviceIdChars = 128;
constexpr ULONG kChildEnumeratorChars = 80;
constexpr ULONG kChildDescriptionChars = 120;

}  // namespace

NTSTATUS UsbAudioDevice::StartDevice()
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    MutexGuard guard(driver->Mutex());

    // One device is served at a time. The device itself does not count: a stopped device that
    // starts again is still the one being served.
    IntrusiveList<UsbAudioDevice>& devices = driver->DeviceList();
    for (UsbAudioDevice* listed = devices.First(); listed; listed = devices.Next(listed)) {
        if (listed != this) {
            LogError("Only one instance supported.");
            return STATUS_UNSUCCESSFUL;
        }
    }

    driver->ReadSettings();
    driver->ReadRankCounters();
    ReadIdentity();
    ReadDescriptorStrings();
    ReadDeviceValues();
    AssignRank();
    ReadClockAndLatencies();

    NTSTATUS status = GetDirectCallInterfaces();
    if (!NT_SUCCESS(status)) {
        LogError("GetDirectCallInterfaces failed.");
        return status;
    }
    // The high-speed question exists only in version 1 of the bus interface.
    if (!mBusInterfaceV1 || !mBusInterfaceV1->IsDeviceHighSpeed) {
        LogError("USB bus interface version 1 not available.");
        ReleaseDirectCallInterfaces();
        return STATUS_NOT_SUPPORTED;
    }
    if (!mBusInterfaceV1->IsDeviceHighSpeed(mBusInterfaceV1->BusContext))
        return STATUS_UNSUCCESSFUL;

    bool firmwareMode = false;
    status = DetectFirmwareDownloadMode(&firmwareMode);
    if (!NT_SUCCESS(status)) {
        LogError("Get DFU Mode failed.");
        return status;
    }
    mFirmwareDownloadMode = firmwareMode ? 1 : 0;
    if (firmwareMode) {
        // The firmware library reaches the device through its device handle; nothing else runs.
        EnableInterfaces();
        return STATUS_SUCCESS;
    }

    if (!NT_SUCCESS(SetConfiguration(kConfigurationIndex))) {
        LogError("SetConfiguration failed.");
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(driver->ControlDevice().Enable())) {
        LogError("mStaticDevice.Enable failed.");
        return STATUS_SUCCESS;
    }
    if (!IsListed())
        devices.Append(this);
    if (!NT_SUCCESS(driver->StartAllDevices(UsbAudioDriver::kFullStart))) {
        LogError("StartAllDevices failed.");
        return STATUS_SUCCESS;
    }
    driver->ControlDevice().NotifyClients(ZEL_USB_EVENT_CONFIGURATION_CHANGED, 0, 0, StaticDevice::kNotifyAllClients);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDevice::DetectFirmwareDownloadMode(bool* firmwareMode)
{
    *firmwareMode = false;
    // The read keeps the copy when only the audio-control interface is missing; its walk stops at
    // a descriptor that is too short or runs past the end.
    NTSTATUS status = ReadConfigurationDescriptor(kConfigurationIndex);
    if (NT_SUCCESS(status))
        return status;
    if (!mConfiguration)
        return status;
    *firmwareMode = true;
    return STATUS_SUCCESS;
}

void UsbAudioDevice::StopDevice()
{
    MutexGuard guard(gUsbAudioDriver->Mutex());
    if (!IsListed())
        return;
    gUsbAudioDriver->StopAllDevices(UsbAudioDriver::kFullStart);
    gUsbAudioDriver->DeviceList().Remove(this);
}

void UsbAudioDevice::SurpriseRemoval()
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    MutexGuard guard(driver->Mutex());
    if (!IsFirmwareDownloadMode()) {
        driver->StopAllDevices(UsbAudioDriver::kFullStart);
        SetBoundChild(nullptr);
        mChildState = kChildRemoved;
        if (IsListed())
            driver->DeviceList().Remove(this);
        {
            SpinLockGuard lock(driver->SpinLock());
            driver->Boundles().DetachDeviceClients(this);
        }
        // With no device left this fails, as it should: there is nothing to run.
        driver->StartAllDevices(UsbAudioDriver::kFullStart);
        driver->ControlDevice().NotifyClients(ZEL_USB_EVENT_CONFIGURATION_CHANGED, 0, 0,
                                              StaticDevice::kNotifyAllClients);
    } else {
        DisableInterfaces();
    }
    ReleaseDirectCallInterfaces();
}

void UsbAudioDevice::RemoveDevice()
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    MutexGuard guard(driver->Mutex());
    if (!IsFirmwareDownloadMode()) {
        if (IsListed()) {
            driver->StopAllDevices(UsbAudioDriver::kFullStart);
            mChildState = kChildRemoved;
            SetBoundChild(nullptr);
            driver->DeviceList().Remove(this);
        }
        {
            SpinLockGuard lock(driver->SpinLock());
            driver->Boundles().DetachDeviceClients(this);
        }
        driver->Boundles().OrphanDeviceBoundles(this);
    } else {
        DisableInterfaces();
    }
    // The control device serves the devices: it goes with the last one, whatever its mode.
    if (gFunctionDeviceCount == 1)
        driver->ControlDevice().Disable();
    ReleaseDirectCallInterfaces();
}

NTSTATUS UsbAudioDevice::CreateKsChildDevice()
{
    RegistryKey key;
    NTSTATUS status = OpenHardwareKey(key);
    if (!NT_SUCCESS(status))
        return status;
    ULONG enable = 1;
    key.ReadOrCreateDword("ChildEnable", &enable, 1);
    if (enable == 0)
        return STATUS_SUCCESS;

    CHAR deviceId[kChildDeviceIdChars];
    if (!NT_SUCCESS(key.ReadString("ChildDeviceId", deviceId, sizeof(deviceId)))) {
        CopyString(deviceId, mDeviceIdText, sizeof(deviceId));
        ULONG used = static_cast<ULONG>(strlen(deviceId));
        CopyString(deviceId + used, KsChildDevice::kDeviceIdSuffix, sizeof(deviceId) - used);
    }
    if (deviceId[0] == 0)
        CopyString(deviceId, KsChildDevice::kFallbackDeviceId, sizeof(deviceId));
    CHAR enumerator[kChildEnumeratorChars];
    if (!NT_SUCCESS(key.ReadString("ChildDeviceEnumerator", enumerator, sizeof(enumerator))))
        CopyString(enumerator, KsChildDevice::kDefaultEnumerator, sizeof(enumerator));
    CHAR description[kChildDescriptionChars];
    if (!NT_SUCCESS(key.ReadString("ChildDeviceDescription", description, sizeof(description))))
        CopyString(description, KsChildDevice::kDefaultDescription, sizeof(description));
    return CreateChild<KsChildDevice>(enumerator, deviceId, description);
}

}  // namespace quel_usb
