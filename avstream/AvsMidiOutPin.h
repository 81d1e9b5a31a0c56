// The MIDI output pin of a MIDI-out filter. Processing copies the message bytes of the
// application's KSMUSICFORMAT frames into the pin's byte ring and kicks the USB audio driver's
// MIDI-out transmitter, which takes the bytes back through GetBuffer, at most 128 at a time, at
// the pace the MIDI port allows. A frame that does not fit while bytes wait is held until the
// transmitter has taken the ring below half full.
#pragma once

#include "AvsMidiPin.h"
#include "MidiOutRing.h"

namespace quel_avs {

class AvsMidiOutPin : public AvsMidiPin, public MidiRingStorage {
public:
    // Null when the pool has no room.
    static AvsMidiOutPin* Make(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter);

    ~AvsMidiOutPin() override;

    // The bytes leave the ring when they are lent: nothing comes back.
    PZEL_USB_CLIENT_BUFFER GetBuffer() override;
    VOID ReleaseBuffer(PZEL_USB_CLIENT_BUFFER buffer) override;
    VOID CancelBuffer(PZEL_USB_CLIENT_BUFFER buffer) override;
    NTSTATUS Process() override;
    // The first ring; STATUS_INSUFFICIENT_RESOURCES without one.
    NTSTATUS Initialize() override;

    UCHAR* AllocateRing(ULONG bytes) override;
    VOID FreeRing(UCHAR* storage) override;

private:
    AvsMidiOutPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter);
    // The application's frames into the ring (out lock held); false when a frame waits for room.
    bool DrainFrames();
    VOID LockRing() { mRingLock.Acquire(); }
    VOID UnlockRing() { mRingLock.Release(); }
    VOID LockOut() { mOutLock.Acquire(); }
    VOID UnlockOut() { mOutLock.Release(); }

    MidiOutRing mRing;
    AvsSpinLock mRingLock;
    UCHAR mStaging[MidiOutRing::kLendBytes];
    ZEL_USB_CLIENT_BUFFER mStagingLoan;
    AvsSpinLock mOutLock;
};

}  // namespace quel_avs
