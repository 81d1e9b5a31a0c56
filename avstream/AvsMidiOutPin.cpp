/*
 * Carries MIDI bytes from the application's frames to the USB transmitter. Process fills the ring
 * through DrainFrames, then kicks the transmitter, whose GetBuffer calls move bytes from the ring
 * to the staging array and lend that. Both sides hold the out lock while they work, and the ring
 * lock nests inside it around each TakeFrame and RingRead.
 */
#include "AvsMidiOutPin.h"

#include "AvsPoolTags.h"

namespace quel_avs {

AvsMidiOutPin::AvsMidiOutPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter)
    : AvsMidiPin(pin, device, filter)
{
    mRingLock.Initialize();
    mOutLock.Initialize();
}

AvsMidiOutPin* AvsMidiOutPin::Make(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter)
{
    return new AvsMidiOutPin(pin, device, filter);
}

AvsMidiOutPin::~AvsMidiOutPin() { mRing.Release(); }

NTSTATUS AvsMidiOutPin::Initialize()
{
    return mRing.Initialize(this) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

UCHAR* AvsMidiOutPin::AllocateRing(ULONG bytes)
{
    return static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kObjectPoolTag));
}

VOID AvsMidiOutPin::FreeRing(UCHAR* storage) { ExFreePoolWithTag(storage, kObjectPoolTag); }

// ---- processing (DISPATCH_LEVEL) ----

bool AvsMidiOutPin::DrainFrames()
{
    while (PKSSTREAM_POINTER pointer = KsPinGetLeadingEdgeStreamPointer(mKsPin, KSSTREAM_POINTER_STATE_LOCKED)) {
        PKSSTREAM_HEADER header = pointer->StreamHeader;
        const auto* frame = static_cast<const UCHAR*>(header->Data);
        LockRing();
        // A frame without a data pointer is passed with extent 0, whatever its header says, so no
        // extent goes with a null address.
        const MidiFrameResult result = mRing.TakeFrame(frame, frame ? header->FrameExtent : 0, header->DataUsed);
        UnlockRing();
        if (result == MidiFrameResult::NoRoom) {
            // FALSE keeps the frame at the leading edge, so the next Process offers this same
            // frame again and the byte order holds.
            KsStreamPointerUnlock(pointer, FALSE);
            return false;
        }
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, pointer->OffsetIn.Remaining, 0, TRUE);
    }
    return true;
}

NTSTATUS AvsMidiOutPin::Process()
{
    LockOut();
    const bool allTaken = DrainFrames();
    if (!allTaken)
        mRing.WaitForSpace();
    UnlockOut();
    // The transmitter calls GetBuffer back, which takes the out lock.
    if (IZelUsbAvsDevice* usb = Usb())
        usb->KickMidiOut();
    // STATUS_PENDING keeps KS from calling straight back for the frame still queued; GetBuffer
    // restarts the processing.
    return allTaken ? STATUS_SUCCESS : STATUS_PENDING;
}

// ---- the USB driver's transmitter (DISPATCH_LEVEL, its spin lock held) ----

PZEL_USB_CLIENT_BUFFER AvsMidiOutPin::GetBuffer()
{
    PZEL_USB_CLIENT_BUFFER buffer = nullptr;
    LockOut();
    // TRUE queues the processing; run inline, Process would wait for the out lock that is held
    // here.
    if (mRing.TakeResume())
        KsPinAttemptProcessing(mKsPin, TRUE);
    if (!mRing.IsEmpty()) {
        LockRing();
        const ULONG n = mRing.RingRead(mStaging, sizeof(mStaging));
        UnlockRing();
        if (n) {
            mStagingLoan.Data = mStaging;
            mStagingLoan.Length = n;
            AddBytes(n);
            buffer = &mStagingLoan;
        }
    }
    UnlockOut();
    return buffer;
}

VOID AvsMidiOutPin::ReleaseBuffer(PZEL_USB_CLIENT_BUFFER) {}

VOID AvsMidiOutPin::CancelBuffer(PZEL_USB_CLIENT_BUFFER) {}

}  // namespace quel_avs
