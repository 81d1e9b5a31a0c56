// The PCM streaming pins (capture, render, and the PCM pin of an S/PDIF filter) and the S/PDIF
// non-PCM pin: AvsPin objects with nothing of their own but their creation.
#pragma once

#include "AvsPin.h"

namespace quel_avs {

class AvsPcmPin : public AvsPin {
public:
    // The pin dispatch's Create of each kind.
    static NTSTATUS DispatchCreateCapture(PKSPIN pin, PIRP irp);
    static NTSTATUS DispatchCreateRender(PKSPIN pin, PIRP irp);
    static NTSTATUS DispatchCreateSpdif(PKSPIN pin, PIRP irp);

    ~AvsPcmPin() override;

private:
    AvsPcmPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter) : AvsPin(pin, device, filter) {}
    static NTSTATUS Create(PKSPIN pin, Kind kind, bool spdifSelector);
};

}  // namespace quel_avs
