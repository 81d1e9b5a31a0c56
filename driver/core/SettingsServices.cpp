// Driver-wide services of the control device that change the settings: the display-name prefix,
// the rate-selection mode, the clock master and clock source, the stream buffer depth, the ASIO
// buffer size, the sample rate, and the stop and restart of all devices. Each takes its value,
// saves the settings where it changes one, and restarts the devices only where the value needs a
// new start.
#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "framework/DeviceBase.h"
#include "usb/Microframe.h"
#include "usb/UsbAudioDevice.h"
#include "zelusb/Events.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
constexpr ULONG kMicrosecondsPerMillisecond = 1000;
// SampleRateSelectionMode: 0 manual, 1 follow the first device's clock.
constexpr ULONG kHighestSelectionMode = ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC;
}  // namespace

NTSTATUS UsbAudioDriver::SaveSettingsStatus()
{
    return NT_SUCCESS(SaveSettings()) ? STATUS_SUCCESS : ZEL_USB_STATUS_REGISTRY_ERROR;
}

NTSTATUS UsbAudioDriver::RestartIfRunning(NTSTATUS stopped)
{
    if (!mRunning)
        return stopped;
    StopAllDevices(kFullStart);
    return StartAllDevices(kFullStart);
}

void UsbAudioDriver::GetPrependDeviceName(ZEL_USB_PREPEND_DEVICE_NAME* record)
{
    record->PrependDeviceNameToDisplayName = mSettings.prependDeviceNameToDisplayName;
}

NTSTATUS UsbAudioDriver::SetPrependDeviceName(const ZEL_USB_PREPEND_DEVICE_NAME& record)
{
    mSettings.prependDeviceNameToDisplayName = record.PrependDeviceNameToDisplayName;
    return SaveSettingsStatus();
}

void UsbAudioDriver::GetSampleRateMode(ZEL_USB_SAMPLE_RATE_MODE* record)
{
    record->Reserved = 0;
    record->SampleRateSelectionMode = mSettings.sampleRateSelectionMode;
}

NTSTATUS UsbAudioDriver::SetSampleRateMode(const ZEL_USB_SAMPLE_RATE_MODE& record)
{
    if (record.SampleRateSelectionMode > kHighestSelectionMode)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    mSettings.sampleRateSelectionMode = record.SampleRateSelectionMode;
    return SaveSettingsStatus();
}

void UsbAudioDriver::GetSampleRates(ZEL_USB_SAMPLE_RATES* record)
{
    record->Reserved = 0;
    record->CurrentSampleRate = mGeometry.currentSampleRate;
    record->NumberOfSampleRates = ListSupportedRates(record->SampleRates);
}

NTSTATUS UsbAudioDriver::GetClockMaster(ZEL_USB_CLOCK_MASTER* record)
{
    if (mDevices.IsEmpty())
        return ZEL_USB_STATUS_NO_DEVICE;
    record->Reserved = 0;
    record->DomainSynchMode = mSettings.domainSynchMode;
    record->MasterDeviceId =
        mSettings.domainSynchMode == ZEL_USB_DOMAIN_SYNCH_DEVICE_MASTER ? mClockMasterDeviceId : 0;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::SetClockMaster(const ZEL_USB_CLOCK_MASTER& record)
{
    if (record.DomainSynchMode != ZEL_USB_DOMAIN_SYNCH_DEVICE_MASTER)
        return ZEL_USB_STATUS_INVALID_STATE;
    return FindDevice(record.MasterDeviceId) ? ZEL_USB_STATUS_NOT_SUPPORTED : ZEL_USB_STATUS_NOT_FOUND;
}

NTSTATUS UsbAudioDriver::SetDeviceSynchMode(const ZEL_USB_DEVICE_SYNCH_MODE_INFO& record)
{
    UsbAudioDevice* device = FindDevice(record.DeviceId);
    if (!device)
        return ZEL_USB_STATUS_NOT_FOUND;
    NTSTATUS status = CheckNoKsStreams();
    if (!NT_SUCCESS(status))
        return status;
    // An unknown clock ends here: nothing changed. A selection the device refused was kept for the
    // start, which selects it again; its refusal is reported unless the start itself fails.
    const NTSTATUS selected = device->ChangeClockSource(record);
    if (selected == static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_PARAMETER))
        return selected;
    status = RestartIfRunning(STATUS_SUCCESS);
    return NT_SUCCESS(status) ? selected : status;
}

NTSTATUS UsbAudioDriver::GetIsoBufferDepth(bool configured, ULONG* depthMs)
{
    if (mDevices.IsEmpty())
        return ZEL_USB_STATUS_NO_DEVICE;
    *depthMs = configured ? mSettings.isoStreamBufferDepthMs
                          : mGeometry.microframesPerTransfer * kMicroframeMicroseconds / kMicrosecondsPerMillisecond;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::SetIsoBufferDepth(ULONG depthMs)
{
    // Takes effect at the next start of all devices.
    if (depthMs < kMinIsoStreamBufferDepthMs)
        depthMs = kMinIsoStreamBufferDepthMs;
    if (depthMs > kMaxIsoStreamBufferDepthMs)
        depthMs = kMaxIsoStreamBufferDepthMs;
    mSettings.isoStreamBufferDepthMs = depthMs;
    return SaveSettingsStatus();
}

NTSTATUS UsbAudioDriver::GetAsioBufferSamples(bool configured, ULONG* samples)
{
    if (mDevices.IsEmpty())
        return ZEL_USB_STATUS_NO_DEVICE;
    *samples = configured ? mSettings.asioBufferSamples : mGeometry.effectiveAsioBufferSamples;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::SetAsioBufferSamples(ULONG samples, bool configuredOnly)
{
    // Kept as the user chose it; the smallest buffer the streams serve is applied where the size
    // is used (ApplyAsioBufferSize, and the start of all devices). A period of 0 samples would
    // never end.
    if (samples < kMinAsioBufferSamples)
        samples = kMinAsioBufferSamples;
    if (samples > kMaxAsioBufferSamples)
        samples = kMaxAsioBufferSamples;
    mSettings.asioBufferSamples = samples;
    const NTSTATUS saved = SaveSettingsStatus();
    if (configuredOnly)
        return saved;
    NTSTATUS applied;
    {
        // The period notifier and the statistics read the figures under the spin lock.
        SpinLockGuard guard(mSpinLock);
        applied = ApplyAsioBufferSize();
    }
    mStaticDevice.NotifyClients(ZEL_USB_EVENT_ASIO_BUFFER_SIZE_CHANGED, 0, 0, StaticDevice::kNotifyAsioClients);
    return NT_SUCCESS(applied) ? saved : applied;
}

NTSTATUS UsbAudioDriver::CheckRateSupported(ULONG rate)
{
    const RateRow* row = FindRate(rate);
    if (!row)
        return ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE;
    return (SupportedRateMask() & row->maskBit) ? STATUS_SUCCESS : ZEL_USB_STATUS_NOT_SUPPORTED;
}

NTSTATUS UsbAudioDriver::TakeSampleRate(ULONG rate)
{
    mSettings.sampleRateHz = rate;
    // A rate that cannot be saved stays in force until the settings are read again; the devices
    // are not restarted for it.
    NTSTATUS status = SaveSettingsStatus();
    return NT_SUCCESS(status) ? RestartIfRunning(STATUS_SUCCESS) : status;
}

NTSTATUS UsbAudioDriver::SetSampleRate(PIRP irp, const ZEL_USB_SAMPLE_RATE& record)
{
    const ULONG rate = record.SampleRate;
    NTSTATUS status = CheckNoKsStreams();
    if (NT_SUCCESS(status))
        status = CheckRateSupported(rate);
    if (!NT_SUCCESS(status))
        return DeviceBase::CompleteIrp(irp, status, 0);

    const ULONG savedBefore = mSettings.sampleRateHz;
    const ULONG currentBefore = mGeometry.currentSampleRate;
    status = TakeSampleRate(rate);
    // A failed restart leaves the devices stopped: its status tells the caller, and the clients
    // have no new configuration to read.
    const bool changed = savedBefore != rate || currentBefore != mGeometry.currentSampleRate;
    DeviceBase::CompleteIrp(irp, status, 0);
    if (NT_SUCCESS(status) && changed)
        mStaticDevice.NotifyClients(ZEL_USB_EVENT_CONFIGURATION_CHANGED, 0, 0, StaticDevice::kNotifyAllClients);
    return status;
}

NTSTATUS UsbAudioDriver::ChangeAsioSampleRate(ULONG rate)
{
    if (!FindRate(rate))
        return ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE;
    // The current rate is no change, so open AVStream streams do not stand in its way.
    if (rate == mGeometry.currentSampleRate)
        return STATUS_SUCCESS;
    NTSTATUS status = CheckNoKsStreams();
    if (NT_SUCCESS(status))
        status = CheckRateSupported(rate);
    if (!NT_SUCCESS(status))
        return status;
    // A rate that cannot be saved is still the host's rate: applied now, the failure reported
    // once the devices run at it.
    mSettings.sampleRateHz = rate;
    const NTSTATUS saved = SaveSettingsStatus();
    const NTSTATUS started = RestartIfRunning(STATUS_SUCCESS);
    return NT_SUCCESS(started) ? saved : started;
}

NTSTATUS UsbAudioDriver::SetAsioSampleRate(PIRP irp, ULONG rate)
{
    // No event: the ASIO driver reads the driver information again itself.
    return DeviceBase::CompleteIrp(irp, ChangeAsioSampleRate(rate), 0);
}

NTSTATUS UsbAudioDriver::RestartAllDevices(PIRP irp)
{
    StopAllDevices(kFullStart);
    return DeviceBase::CompleteIrp(irp, StartAllDevices(kFullStart), 0);
}

NTSTATUS UsbAudioDriver::StopAllDevicesCode() { return StopAllDevices(kFullStart); }

}  // namespace quel_usb
