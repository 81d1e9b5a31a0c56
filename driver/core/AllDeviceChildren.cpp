// What a full start creates for the listed devices beyond their streams, and a full stop
// removes: the channel bundles with their sound devices, and the KS child devices with the
// device interfaces that are enabled once the child exists.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "util/EventLogWriter.h"
#include "zelusb/Status.h"

namespace quel_usb {

NTSTATUS UsbAudioDriver::CreateAllBoundles()
{
    if (mDevices.IsEmpty())
        return ZEL_USB_STATUS_FAILURE;
    NTSTATUS result = STATUS_SUCCESS;
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device)) {
        if (!device->IsConfigured() || device->AreBoundlesCreated())
            continue;
        if (!device->IsPresent()) {
            LogError("CreateAllBoundles device removed.");
            result = ZEL_USB_STATUS_NO_DEVICE;
            continue;
        }
        // A bundle that cannot be made clears the mark, so the next full start tries again.
        device->SetBoundlesCreated(true);
        device->CreateBoundles();
        mBoundleRegistry.RebuildSoundDevices(device);
        mStreamEngine.SetMidiOutChannels(mBoundleRegistry, device);
        result = STATUS_SUCCESS;
    }
    return result;
}

void UsbAudioDriver::DeleteAllBoundles()
{
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device)) {
        {
            SpinLockGuard guard(mSpinLock);
            mBoundleRegistry.DetachDeviceClients(device);
        }
        // Bundles still held by a handle wait among the orphans for their last reference.
        mBoundleRegistry.OrphanDeviceBoundles(device);
        device->SetBoundlesCreated(false);
    }
}

void UsbAudioDriver::MarkAllBoundlesStale()
{
    SpinLockGuard guard(mSpinLock);
    mBoundleRegistry.MarkAllStale();
}

NTSTATUS UsbAudioDriver::CreateAllKsChildDevices()
{
    if (mDevices.IsEmpty())
        return ZEL_USB_STATUS_FAILURE;
    NTSTATUS result = STATUS_SUCCESS;
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device)) {
        if (device->IsKsChildCreated())
            continue;
        if (!device->IsPresent()) {
            result = ZEL_USB_STATUS_NO_DEVICE;
            continue;
        }
        result = device->CreateKsChildDevice();
        if (!NT_SUCCESS(result))
            continue;
        device->SetKsChildCreated(true);
        device->SetChildState(UsbAudioDevice::kChildCreated);
        // User mode finds the device only once its child exists (or is disabled).
        device->EnableInterfaces();
    }
    return result;
}

void UsbAudioDriver::RemoveAllKsChildDevices()
{
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device)) {
        if (!device->IsKsChildCreated() || !device->IsPresent())
            continue;
        device->DisableInterfaces();
        device->RemoveKsChildDevice();
        device->SetKsChildCreated(false);
        device->SetChildState(UsbAudioDevice::kChildRemoved);
    }
}

}  // namespace quel_usb
