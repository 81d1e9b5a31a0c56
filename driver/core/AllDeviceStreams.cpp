// The listed devices' isochronous streams and MIDI ports: configured for the current rate and
// registered with the stream engine, unregistered and released again, and the engine started.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

// Both streams for the rate with the channel counts of the interfaces the rate chose, their
// client data on and their transfers allocated. Spin lock held. On failure nothing stays
// allocated but what the caller must release outside the lock: `*releaseCapture` tells.
NTSTATUS PrepareDeviceStreams(UsbAudioDevice* device, ULONG rate, ULONG packets, bool* releaseCapture)
{
    *releaseCapture = false;
    const AudioFunction& function = device->Function();
    // A device whose rate configuration did not choose its interfaces has nothing to stream on.
    if (!function.CaptureInterface() || !function.PlaybackInterface())
        return ZEL_USB_STATUS_INVALID_STATE;
    IsoInStream& capture = device->CaptureStream();
    IsoOutStream& playback = device->PlaybackStream();
    NTSTATUS status = capture.Configure(rate, function.CaptureInterface()->ChannelCount(), packets);
    if (NT_SUCCESS(status))
        status = playback.Configure(rate, function.PlaybackInterface()->ChannelCount(), packets);
    if (!NT_SUCCESS(status))
        return status;
    capture.EnableData();
    playback.EnableData();
    if (!NT_SUCCESS(status = capture.AllocateTransfers()))
        return status;
    if (!NT_SUCCESS(status = playback.AllocateTransfers())) {
        // Releasing stops the stream, which takes the spin lock and may wait: the caller does it
        // once the lock is released.
        *releaseCapture = true;
        return status;
    }
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS UsbAudioDriver::ConfigureAllStreams()
{
    if (mDevices.IsEmpty())
        return ZEL_USB_STATUS_FAILURE;
    NTSTATUS result = STATUS_SUCCESS;
    const ULONG rate = mGeometry.currentSampleRate;
    const ULONG packets = mGeometry.microframesPerTransfer;
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device)) {
        if (device->AreStreamsConfigured() || !device->IsPresent())
            continue;
        NTSTATUS status;
        bool releaseCapture;
        {
            SpinLockGuard guard(mSpinLock);
            status = PrepareDeviceStreams(device, rate, packets, &releaseCapture);
        }
        if (!NT_SUCCESS(status)) {
            if (releaseCapture)
                device->CaptureStream().ReleaseTransfers();
            result = status;
            continue;
        }
        device->SetStreamsConfigured(true);
        mStreamEngine.AddInStream(&device->CaptureStream());
        mStreamEngine.AddOutStream(&device->PlaybackStream());
        {
            // The device's playback stream paces the periods and is the sample clock.
            SpinLockGuard guard(mSpinLock);
            mStreamEngine.SetCallbackMaster(&device->PlaybackStream());
            mStreamEngine.SetSampleClockMaster(&device->PlaybackStream());
        }
        // The rate configuration opened the ports of a device with MIDI; the engine starts and
        // stops them with the streams.
        if (device->MidiIn().IsOpen())
            mStreamEngine.AddMidiInPort(&device->MidiIn());
        if (device->MidiOut().IsOpen())
            mStreamEngine.AddMidiOutPort(&device->MidiOut());
    }
    return result;
}

void UsbAudioDriver::UnconfigureAllStreams()
{
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device)) {
        if (!device->AreStreamsConfigured())
            continue;
        mStreamEngine.RemoveInStream(&device->CaptureStream());
        mStreamEngine.RemoveOutStream(&device->PlaybackStream());
        mStreamEngine.RemoveMidiInPort(&device->MidiIn());
        mStreamEngine.RemoveMidiOutPort(&device->MidiOut());
        device->PlaybackStream().ReleaseTransfers();
        device->CaptureStream().ReleaseTransfers();
        device->SetStreamsConfigured(false);
    }
}

void UsbAudioDriver::StartStreamEngine()
{
    // A stream that cannot start leaves the others running; the start of all devices goes on.
    mStreamEngine.StartAllStreams();
    SpinLockGuard guard(mSpinLock);
    mStreamEngine.EnableAllStreams();
}

}  // namespace quel_usb
