// Starting and stopping the listed devices together: one rate, one geometry and one stream
// engine for all of them. Every device start, removal, restart, rate or clock change, power
// transition and error recovery goes through these two sequences, with the mutex held.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "util/EventLogWriter.h"
#include "zelusb/Events.h"
#include "zelusb/Status.h"

namespace quel_usb {

void UsbAudioDriver::LogError(const CHAR* text) { WriteEventLog(DriverObject(), ZEL_USB_MSG_ERROR, text); }

NTSTATUS UsbAudioDriver::StartAllDevices(ULONG mode)
{
    // With no device left there is nothing to run; the caller decides whether that matters.
    if (mDevices.IsEmpty())
        return STATUS_UNSUCCESSFUL;
    // Before the discovery: the clients learn the rate and geometry of the previous start.
    ReportDeviceChangedToAll();

    // A failed step undoes nothing: the next stop releases whatever is set by then.
    NTSTATUS status = STATUS_SUCCESS;
    if (mode == kFullStart && !NT_SUCCESS(status = DiscoverAllDevices())) {
        LogError("DiscoverAllDevices failed.");
        return status;
    }
    // With the rate this start runs at (the discovery chose it; a restart keeps it).
    if (!NT_SUCCESS(status = RaiseAsioBufferToMinimum()))
        return status;
    if (!NT_SUCCESS(status = ConfigureAllDevices())) {
        LogError("ConfigureAllDevices failed.");
        return status;
    }
    if (!NT_SUCCESS(status = ConfigureAllStreams())) {
        LogError("ConfigureAllStreams failed.");
        return status;
    }
    if (mode == kFullStart && !NT_SUCCESS(status = CreateAllBoundles())) {
        LogError("CreateAllBoundles failed.");
        return status;
    }
    // In both modes: it acts only on devices without their child yet.
    if (!NT_SUCCESS(status = CreateAllKsChildDevices())) {
        LogError("CreateAllKsChildDevices failed.");
        return status;
    }
    StartStreamEngine();
    mStaticDevice.NotifyClients(ZEL_USB_EVENT_DEVICES_STARTED, 0, 0, StaticDevice::kNotifyAllClients);
    mRunning = true;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::StopAllDevices(ULONG mode)
{
    if (mDevices.IsEmpty())
        return STATUS_UNSUCCESSFUL;
    // A restart still queued would only stop and start again what this stop leaves.
    mRestartWorkItem.Cancel();
    {
        SpinLockGuard guard(mSpinLock);
        mRestartPending = 0;
    }
    MarkAllBoundlesStale();
    mStreamEngine.StopAllStreams();
    if (mode == kFullStart) {
        RemoveAllKsChildDevices();
        MarkAllBoundlesStale();
        DeleteAllBoundles();
    }
    UnconfigureAllStreams();
    UnconfigureAllDevices();
    mRunning = false;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::DiscoverAllDevices()
{
    if (mDevices.IsEmpty())
        return ZEL_USB_STATUS_FAILURE;
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device)) {
        AudioFunction& function = device->Function();
        function.ClearAudioFunction();
        NTSTATUS status = function.BuildAudioFunction();
        if (!NT_SUCCESS(status))
            return status;
        // The clock source the user chose last is selected again where the device runs another.
        PUCHAR current = function.CurrentClockSource();
        ClockSource* source = current ? function.FindClockSourceById(current[3]) : nullptr;
        const ULONG saved = device->ClockSourceIndex();
        if (source && source->Pin() != saved && saved >= 1 && saved <= function.ClockSelectorInputs())
            function.SelectClockSource(static_cast<UCHAR>(saved));
    }
    return ChooseSampleRate();
}

NTSTATUS UsbAudioDriver::ConfigureAllDevices()
{
    if (mDevices.IsEmpty())
        return ZEL_USB_STATUS_FAILURE;
    // One device's failure does not keep the others from their rate; the last attempt reports.
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    const ULONG rate = mGeometry.currentSampleRate;
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device)) {
        if (device->IsConfigured())
            continue;
        if (!device->IsPresent()) {
            result = ZEL_USB_STATUS_NO_DEVICE;
            continue;
        }
        result = device->ConfigureForSampleRate(rate);
        if (NT_SUCCESS(result))
            result = device->Function().SetCurrentSampleRate(rate);
        if (NT_SUCCESS(result))
            device->SetConfigured(true);
    }
    return result;
}

NTSTATUS UsbAudioDriver::UnconfigureAllDevices()
{
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    UsbAudioDevice* device = mDevices.First();
    while (device) {
        if (!device->IsConfigured()) {
            device = mDevices.Next(device);
            continue;
        }
        result = device->ResetStreamingInterfaces();
        device->SetConfigured(false);
        if (NT_SUCCESS(result) || !device->IsListed()) {
            device = mDevices.Next(device);
            continue;
        }
        // A device that cannot be unconfigured is dropped: only a new Plug and Play start brings
        // it back. The walk begins again at the head of the changed list.
        device->SetBoundChild(nullptr);
        device->SetChildState(UsbAudioDevice::kChildRemoved);
        mDevices.Remove(device);
        device = mDevices.First();
    }
    return result;
}

}  // namespace quel_usb
