#include "AvsMidiInPin.h"

namespace quel_avs {

namespace {

// The performance counter in milliseconds, the clock of the events' times.
ULONG MidiInNowMs()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    if (frequency.QuadPart <= 0)
        return 0;
    const ULONGLONG units = static_cast<ULONGLONG>(counter.QuadPart) * AvsPin::kUnitsPerSecond /
                            static_cast<ULONGLONG>(frequency.QuadPart);
    return static_cast<ULONG>(units / 10'000);
}

}  // namespace

AvsMidiInPin::AvsMidiInPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter)
    : AvsMidiPin(pin, device, filter)
{
    mRingLock.Initialize();
    mEvents.Reset();
    mParser.Initialize(this);
}

AvsMidiInPin* AvsMidiInPin::Make(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter)
{
    return new AvsMidiInPin(pin, device, filter);
}

AvsMidiInPin::~AvsMidiInPin()
{
    // First the stream: no staging buffer can come back (and touch the ring or start processing)
    // while the frames complete or after.
    CloseStream();
    while (PKSSTREAM_POINTER pointer = KsPinGetLeadingEdgeStreamPointer(mKsPin, KSSTREAM_POINTER_STATE_LOCKED)) {
        pointer->StreamHeader->DataUsed = 0;
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, 0, TRUE);
    }
}

NTSTATUS AvsMidiInPin::SetState(KSSTATE state)
{
    mRequestedState = state;
    switch (state) {
    case KSSTATE_STOP:
    case KSSTATE_PAUSE:
        Pause();
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        return Acquire();
    case KSSTATE_RUN:
        LockRing();
        mParser.Reset();
        mEvents.Reset();
        mStartTimeMs = MidiInNowMs();
        UnlockRing();
        StartStreaming();
        return STATUS_SUCCESS;
    default:
        return STATUS_SUCCESS;
    }
}

// ---- the USB driver's side (DISPATCH_LEVEL, its spin lock held) ----

PZEL_USB_CLIENT_BUFFER AvsMidiInPin::GetBuffer()
{
    mStagingLoan.Data = mStaging;
    mStagingLoan.Length = sizeof(mStaging);
    return &mStagingLoan;
}

VOID AvsMidiInPin::ReleaseBuffer(PZEL_USB_CLIENT_BUFFER buffer)
{
    if (buffer != &mStagingLoan)
        return;  // not the buffer this pin lent
    mParser.ParseStaging(mStaging, buffer->Length);
}

VOID AvsMidiInPin::CancelBuffer(PZEL_USB_CLIENT_BUFFER) {}

VOID AvsMidiInPin::OnMidiMessage(const UCHAR* bytes, ULONG count)
{
    LockRing();
    const MidiEvent event = MakeMidiEvent(MidiInNowMs() - mStartTimeMs, bytes, count);
    // A full ring drops the message.
    if (mEvents.Push(event))
        AddBytes(event.ByteCount);
    UnlockRing();
    KsPinAttemptProcessing(mKsPin, TRUE);
}

// ---- processing (DISPATCH_LEVEL) ----

VOID AvsMidiInPin::DeliverEvents()
{
    while (PKSSTREAM_POINTER pointer = KsPinGetLeadingEdgeStreamPointer(mKsPin, KSSTREAM_POINTER_STATE_LOCKED)) {
        PKSSTREAM_HEADER header = pointer->StreamHeader;
        auto* frame = static_cast<UCHAR*>(header->Data);
        ULONG dataUsed = 0;
        if (!mEvents.FillFrame(&mPending, frame, frame ? header->FrameExtent : 0, &dataUsed)) {
            // Nothing waits: the frame stays at the leading edge.
            KsStreamPointerUnlock(pointer, FALSE);
            break;
        }
        header->PresentationTime.Time = 0;
        header->PresentationTime.Numerator = 1;
        header->PresentationTime.Denominator = 1;
        header->OptionsFlags = 0;
        header->DataUsed = dataUsed;
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, dataUsed, TRUE);
    }
}

NTSTATUS AvsMidiInPin::Process()
{
    LockRing();
    DeliverEvents();
    const bool waiting = !mEvents.IsEmpty() || mPending.ByteCount != 0;
    UnlockRing();
    // Events that found no frame must be tried again when the next frame comes, not only at the
    // next message (which may never come); with nothing waiting, the next message starts it.
    return waiting ? STATUS_SUCCESS : STATUS_PENDING;
}

}  // namespace quel_avs
