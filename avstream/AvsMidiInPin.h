// The MIDI input pin of a MIDI-in filter. It lends the USB audio driver a 16-byte staging buffer
// for the bytes the device receives, parses what comes back into whole messages, keeps each with
// its time since run in a ring of 512 events, and writes them into the application's KS frames
// one message per frame in the KSMUSICFORMAT layout (a message longer than a frame goes on in the
// next). The stream stays open from acquire until the pin goes; stop and pause only stop it.
#pragma once

#include "AvsMidiPin.h"
#include "MidiEventRing.h"
#include "MidiParser.h"

namespace quel_avs {

class AvsMidiInPin : public AvsMidiPin, public MidiMessageSink {
public:
    // Null when the pool has no room.
    static AvsMidiInPin* Make(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter);

    // The USB driver has closed its stream before the queued frames complete, empty.
    ~AvsMidiInPin() override;

    PZEL_USB_CLIENT_BUFFER GetBuffer() override;
    VOID ReleaseBuffer(PZEL_USB_CLIENT_BUFFER buffer) override;
    VOID CancelBuffer(PZEL_USB_CLIENT_BUFFER buffer) override;
    NTSTATUS Process() override;
    NTSTATUS SetState(KSSTATE state) override;
    VOID OnMidiMessage(const UCHAR* bytes, ULONG count) override;

private:
    AvsMidiInPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter);
    // Pending and ring events into the leading-edge frames (ring lock held).
    VOID DeliverEvents();
    VOID LockRing() { mRingLock.Acquire(); }
    VOID UnlockRing() { mRingLock.Release(); }

    UCHAR mStaging[MidiParser::kStagingBytes];
    ZEL_USB_CLIENT_BUFFER mStagingLoan;
    MidiParser mParser;
    ULONG mStartTimeMs;
    MidiEvent mPending;
    AvsSpinLock mRingLock;
    MidiEventRing mEvents;
};

}  // namespace quel_avs
