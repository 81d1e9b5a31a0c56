// The MIDI streaming pins' common base: an AvsPin of kind 3 on the MIDI stream of the USB audio
// driver (the sound device's stream id and MIDI port). Its buffers are not KS frames, so its
// position has no device part, and its state walk opens the stream at acquire and fails as busy
// when the cable is taken. The creation of both kinds and their format handling live here.
#pragma once

#include "AvsPin.h"

namespace quel_avs {

class AvsMidiPin : public AvsPin {
public:
    // The pin dispatch's Create: the output pin for a pin whose data flows in, the input pin for
    // one whose data flows out.
    static NTSTATUS DispatchCreate(PKSPIN pin, PIRP irp);

    // Format handling of the MIDI streaming pin (music data ranges). The intersect handler's
    // context is the KS filter.
    static NTSTATUS Intersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE caller, PKSDATARANGE descriptor,
                              ULONG bufferSize, PVOID data, PULONG dataSize);
    static NTSTATUS SetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                  const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);

    // The proposed format: a bare KSDATAFORMAT.
    static constexpr ULONG kFormatBytes = sizeof(KSDATAFORMAT);

    ~AvsMidiPin() override;

    // PlayOffset: the bytes that went through the pin; WriteOffset adds what is queued.
    NTSTATUS GetAudioPosition(PKSAUDIO_POSITION position) override;
    // The output pin's walk (the input pin has its own): as a PCM pin's, but busy when the stream
    // cannot be opened, and the byte total survives stop.
    NTSTATUS SetState(KSSTATE state) override;

protected:
    AvsMidiPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter);

    // Opens the MIDI stream when none is open; STATUS_DEVICE_BUSY when it stays closed.
    NTSTATUS Acquire();
    // The byte total grows at DISPATCH_LEVEL; the position reads it whole under the pin lock.
    VOID AddBytes(ULONG bytes);
};

}  // namespace quel_avs
