// The deferred starts: the start after the device is back in D0 and the restart after repeated
// isochronous transfer errors, each a work item on the control device that takes the mutex
// itself; and the stop when the device powers down.
#include "core/UsbAudioDriver.h"
#include "util/EventLogWriter.h"

namespace quel_usb {

void UsbAudioDriver::QueueRestart(ULONG mode)
{
    if (mRestartPending)
        return;
    mRestartPending = 1;
    mRestartMode = mode;
    // Without the control device nothing can run the restart: it stays pending until a stop.
    PDEVICE_OBJECT control = mStaticDevice.GetDeviceObject();
    if (!control)
        return;
    if (!mRestartWorkItem.Queue(control, &RestartWork, reinterpret_cast<ULONG_PTR>(this), 0, DelayedWorkQueue)) {
        // Forgotten, not pending: the next failing transfer asks again, and a stop and start
        // (restart code, power cycle) still recovers the streams meanwhile.
        mRestartPending = 0;
        LogError("QueueRestart failed.");
    }
}

bool UsbAudioDriver::QueueStartAll()
{
    PDEVICE_OBJECT control = mStaticDevice.GetDeviceObject();
    if (!control)
        return false;
    if (!mStartWorkItem.Queue(control, &StartAllWork, reinterpret_cast<ULONG_PTR>(this), 0, DelayedWorkQueue)) {
        // The devices stay stopped until a restart code or the next power cycle starts them.
        LogError("QueueStartAll failed.");
        return false;
    }
    return true;
}

void UsbAudioDriver::StartAllWork(PDEVICE_OBJECT, ULONG_PTR driver, ULONG_PTR)
{
    auto* self = reinterpret_cast<UsbAudioDriver*>(driver);
    MutexGuard guard(self->Mutex());
    self->StartAllDevices(self->RecordedRestartMode());
}

void UsbAudioDriver::RestartWork(PDEVICE_OBJECT, ULONG_PTR driver, ULONG_PTR)
{
    auto* self = reinterpret_cast<UsbAudioDriver*>(driver);
    MutexGuard guard(self->Mutex());
    if (!self->mDevices.IsEmpty()) {
        const ULONG mode = self->RecordedRestartMode();
        self->StopAllDevices(mode);
        self->StartAllDevices(mode);
    }
    SpinLockGuard lock(self->mSpinLock);
    self->mRestartPending = 0;
}

void UsbAudioDriver::StopAllDevicesLocked()
{
    MutexGuard guard(Mutex());
    StopAllDevices(RecordedRestartMode());
}

ULONG UsbAudioDriver::RecordedRestartMode()
{
    // Recorded by the transfer completions, under the spin lock.
    SpinLockGuard guard(mSpinLock);
    return mRestartMode;
}

}  // namespace quel_usb
