// Streams opened through a KS child device: the open of a bundle (PCM and S/PDIF bundles claim all
// their channels and count as KS streams; MIDI bundles take their cable), start with a format,
// stop, and close.
#include "bundles/Boundle.h"
#include "bundles/BoundleRegistry.h"
#include "clients/AvsStreamHandle.h"
#include "core/UsbAudioDriver.h"
#include "kschild/KsChildDevice.h"

namespace quel_usb {

AvsStreamHandle* KsChildDevice::FindHandle(AvsStreamHandle* handle) const
{
    for (AvsStreamHandle* h = mStreamHandles.First(); h; h = mStreamHandles.Next(h))
        if (h == handle)
            return h;
    return nullptr;
}

bool KsChildDevice::HasHandleOn(ULONG streamId) const
{
    for (AvsStreamHandle* h = mStreamHandles.First(); h; h = mStreamHandles.Next(h))
        if (h->GetBoundle()->BoundleId() == streamId)
            return true;
    return false;
}

AvsStreamHandle* KsChildDevice::OpenStream(const ZEL_USB_STREAM_SELECTOR& selector, PVOID context, ULONG sampleRate)
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    Boundle* boundle = driver->Boundles().FindBoundle(selector.StreamId);
    if (!boundle)
        return nullptr;
    auto* handle = new AvsStreamHandle(boundle, mClient, context);
    if (!handle)
        return nullptr;
    if (boundle->Type() == ZEL_USB_BUNDLE_TYPE_MIDI) {
        if (!NT_SUCCESS(boundle->OpenMidiForAvStream(handle))) {
            delete handle;
            return nullptr;
        }
    } else {
        // The samples are carried at the driver's rate only; one handle per stream and child.
        if (sampleRate != driver->Geometry().currentSampleRate || HasHandleOn(selector.StreamId) ||
            !NT_SUCCESS(boundle->OpenForAvStream())) {
            delete handle;
            return nullptr;
        }
        driver->CountKsStreamOpened();
    }
    mStreamHandles.Append(handle);
    boundle->AddReference();
    return handle;
}

void KsChildDevice::StartStream(AvsStreamHandle* handle, const ZEL_USB_STREAM_FORMAT& format)
{
    if (!FindHandle(handle) || !NT_SUCCESS(handle->SetFormat(format)))
        return;
    SpinLockGuard lock(gUsbAudioDriver->SpinLock());
    // A bundle its codec refuses stays unattached to it; the handle gets no buffer requests.
    handle->GetBoundle()->ActivateClient(handle, format.SampleFormat);
}

void KsChildDevice::StopStream(AvsStreamHandle* handle)
{
    if (!FindHandle(handle))
        return;
    SpinLockGuard lock(gUsbAudioDriver->SpinLock());
    handle->GetBoundle()->DetachClient(handle);
    handle->CancelHeldBuffer();
}

void KsChildDevice::CloseStream(AvsStreamHandle* handle)
{
    if (FindHandle(handle))
        Close(handle);
}

void KsChildDevice::Close(AvsStreamHandle* handle)
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    Boundle* boundle = handle->GetBoundle();
    {
        SpinLockGuard lock(driver->SpinLock());
        boundle->DetachClient(handle);
        handle->CancelHeldBuffer();
    }
    if (boundle->Type() == ZEL_USB_BUNDLE_TYPE_MIDI) {
        boundle->CloseMidiForAvStream(handle);
    } else {
        // Every handle whose open counted a KS stream gives it back, S/PDIF streams included, so
        // rate and clock changes are allowed again once the last one is closed.
        boundle->CloseForAvStream();
        driver->CountKsStreamClosed();
    }
    mStreamHandles.Remove(handle);
    delete handle;
    boundle->ReleaseReference();
    driver->Boundles().PurgeOrphans();
}

}  // namespace quel_usb
