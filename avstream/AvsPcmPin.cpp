/*
 * Creates the PCM and S/PDIF non-PCM pins through one shared path: the parents are resolved, the
 * pin is built, its kind and stream selector are set, and Install takes it over. The dispatch
 * entries choose the kind and the selector.
 */
#include "AvsPcmPin.h"

namespace quel_avs {

AvsPcmPin::~AvsPcmPin() = default;

NTSTATUS AvsPcmPin::Create(PKSPIN ksPin, Kind kind, bool spdifSelector)
{
    AvsDevice* device;
    AvsFilterControls* filter;
    if (!ParentsOf(ksPin, &device, &filter))
        return STATUS_INVALID_DEVICE_STATE;
    auto* pin = new AvsPcmPin(ksPin, device, filter);
    if (!pin)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Kind and selector are read when the stream opens and starts, so both are set before Install
    // publishes the pin.
    pin->mKind = kind;
    // The S/PDIF non-PCM pin streams on the sound device's S/PDIF stream.
    if (spdifSelector)
        pin->mSelector = ZEL_USB_STREAM_SELECTOR{pin->mSoundDevice->SpdifStreamId, pin->mSoundDevice->Reserved};
    else
        pin->mSelector = ZEL_USB_STREAM_SELECTOR{pin->mSoundDevice->StreamId, pin->mSoundDevice->MidiPort};
    return Install(pin);
}

NTSTATUS AvsPcmPin::DispatchCreateCapture(PKSPIN pin, PIRP) { return Create(pin, kPcm, false); }

NTSTATUS AvsPcmPin::DispatchCreateRender(PKSPIN pin, PIRP) { return Create(pin, kPcm, false); }

NTSTATUS AvsPcmPin::DispatchCreateSpdif(PKSPIN pin, PIRP) { return Create(pin, kSpdifNonPcm, true); }

}  // namespace quel_avs
