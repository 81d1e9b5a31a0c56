// The direct-call interface table of a KS child device. Its functions run at PASSIVE_LEVEL under
// the driver's mutex, but for GetVersion (no lock), GetPosition (the spin lock only) and
// KickMidiOut, which the AVStream driver may call at DISPATCH_LEVEL.
#include "kschild/AvsDeviceInterface.h"

#include "clients/AvsStreamHandle.h"
#include "core/UsbAudioDriver.h"
#include "kschild/KsChildDevice.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

namespace {

AvsStreamHandle* HandleOf(PZEL_USB_AVS_STREAM stream)
{
    // The stream pointer given to the AVStream driver is the handle's own address, cast one way in
    // OpenStream and back here. Nothing is checked at this point, so a null or stale pointer
    // passes through as it is; the child's operations have to recognise their own handles before
    // using one.
    return reinterpret_cast<AvsStreamHandle*>(stream);
}

// The volume and mute calls test this before they touch the driver's mutex, because a thread may
// not block on a mutex at raised IRQL. A call from DISPATCH_LEVEL therefore returns an error
// status instead of waiting.
bool AtPassiveLevel() { return KeGetCurrentIrql() == PASSIVE_LEVEL; }

}  // namespace

uint32_t AvsDeviceInterface::GetVersion()
{
    return ZEL_USB_AVS_INTERFACE_VERSION;
}

void AvsDeviceInterface::Unregister()
{
    MutexGuard guard(gUsbAudioDriver->Mutex());
    // Taken after the mutex and, as the guards unwind in reverse, released before it. The spin
    // lock keeps code that runs under it alone from seeing the client and the parent's link half
    // cleared.
    SpinLockGuard lock(gUsbAudioDriver->SpinLock());
    mChild->Unregister();
}

void AvsDeviceInterface::GetDeviceInfo(PZEL_USB_AVS_DEVICE_INFO info)
{
    if (!info)
        return;
    MutexGuard guard(gUsbAudioDriver->Mutex());
    mChild->FillDeviceInfo(info);
}

void AvsDeviceInterface::GetSoundDeviceList(PZEL_USB_SOUND_DEVICE_LIST list)
{
    if (!list)
        return;
    MutexGuard guard(gUsbAudioDriver->Mutex());
    mChild->CopySoundDevices(list);
}

PZEL_USB_AVS_STREAM AvsDeviceInterface::OpenStream(PZEL_USB_STREAM_SELECTOR selector, void* streamContext,
                                                   uint32_t sampleRate)
{
    if (!selector)
        return nullptr;
    MutexGuard guard(gUsbAudioDriver->Mutex());
    // A null handle from the child stays null through the cast, so the caller sees a refused open
    // as a null stream.
    return reinterpret_cast<PZEL_USB_AVS_STREAM>(mChild->OpenStream(*selector, streamContext, sampleRate));
}

void AvsDeviceInterface::CloseStream(PZEL_USB_AVS_STREAM stream)
{
    MutexGuard guard(gUsbAudioDriver->Mutex());
    mChild->CloseStream(HandleOf(stream));
}

void AvsDeviceInterface::StartStream(PZEL_USB_AVS_STREAM stream, PZEL_USB_STREAM_FORMAT format)
{
    // Without a format the call returns before the child is reached, and the stream keeps the
    // state it had.
    if (!format)
        return;
    MutexGuard guard(gUsbAudioDriver->Mutex());
    mChild->StartStream(HandleOf(stream), *format);
}

void AvsDeviceInterface::StopStream(PZEL_USB_AVS_STREAM stream)
{
    MutexGuard guard(gUsbAudioDriver->Mutex());
    mChild->StopStream(HandleOf(stream));
}

uint64_t AvsDeviceInterface::GetPosition()
{
    return gUsbAudioDriver->Notifier().GetPosition();
}

int32_t AvsDeviceInterface::GetVolume(uint32_t streamId, uint32_t direction, uint32_t count, int32_t* values)
{
    // Whatever fails, the caller reads silence.
    for (uint32_t i = 0; values && i < count; ++i)
        values[i] = ZEL_USB_AVS_VOLUME_SILENCE;
    // The values are already filled with silence here, so a caller that ignores the status still
    // reads defined numbers.
    if (!AtPassiveLevel())
        return STATUS_INVALID_PARAMETER;
    MutexGuard guard(gUsbAudioDriver->Mutex());
    return mChild->GetVolume(streamId, direction, count, values);
}

int32_t AvsDeviceInterface::SetVolume(uint32_t streamId, uint32_t direction, uint32_t count, const int32_t* values)
{
    if (!AtPassiveLevel())
        return STATUS_INVALID_PARAMETER;
    MutexGuard guard(gUsbAudioDriver->Mutex());
    return mChild->SetVolume(streamId, direction, count, values);
}

int32_t AvsDeviceInterface::GetMute(uint32_t streamId, uint32_t direction, uint8_t* mute)
{
    if (!AtPassiveLevel())
        return STATUS_INVALID_PARAMETER;
    MutexGuard guard(gUsbAudioDriver->Mutex());
    return mChild->GetMute(streamId, direction, mute);
}

int32_t AvsDeviceInterface::SetMute(uint32_t streamId, uint32_t direction, uint32_t mute)
{
    if (!AtPassiveLevel())
        return STATUS_DEVICE_NOT_CONNECTED;
    MutexGuard guard(gUsbAudioDriver->Mutex());
    return mChild->SetMute(streamId, direction, mute);
}

void AvsDeviceInterface::KickMidiOut()
{
    // The kick goes to the first device in the driver's list, whichever child's table it was
    // called on; with an empty list nothing happens.
    if (UsbAudioDevice* device = gUsbAudioDriver->DeviceList().First())
        device->KickMidiOut();
}

}  // namespace quel_usb
