// Power changes of the device reach its streaming pins: a pin that was last asked to run stops
// its stream (keeping the handle) while the device is powered down and starts again in D0. Each
// pin is taken under its state lock, as its own state walk takes it.
#include "AvsDevice.h"
#include "AvsFilterControls.h"
#include "AvsList.h"
#include "AvsPin.h"

namespace quel_avs {

VOID AvsDevice::DispatchSetPower(PKSDEVICE ksDevice, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE)
{
    Of(ksDevice)->SetPower(to);
}

VOID AvsDevice::SetPower(DEVICE_POWER_STATE to)
{
    LockObjectLists();
    for (PLIST_ENTRY f = mFilters.Flink; f != &mFilters; f = f->Flink) {
        PLIST_ENTRY pins = AVS_CONTAINING_RECORD(f, AvsFilterControls, mLink)->Pins();
        for (PLIST_ENTRY p = pins->Flink; p != pins; p = p->Flink) {
            AvsPin* pin = AVS_CONTAINING_RECORD(p, AvsPin, mLink);
            // Not in the middle of the pin's own state walk: a stream started twice, or one the
            // walk just closed, is never touched.
            pin->LockState();
            if (pin->RequestedState() == KSSTATE_RUN) {
                if (to == PowerDeviceD0)
                    pin->StartStreaming();  // a pin still running is left alone
                else
                    pin->Pause();
            }
            pin->UnlockState();
        }
    }
    UnlockObjectLists();
}

}  // namespace quel_avs
