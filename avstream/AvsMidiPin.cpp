/*
 * Creates the MIDI pins, walks their stream state, reports their position and negotiates their
 * format. DispatchCreate resolves the parents, picks the class by data flow and hands the new pin
 * to Install, which deletes it on failure. The stream that Acquire opens is started on run and
 * closed on stop after a pause, and AddBytes feeds the total that GetAudioPosition reports.
 */
#include "AvsMidiPin.h"

#include "AvsDevice.h"
#include "AvsMidiInPin.h"
#include "AvsMidiOutPin.h"

namespace quel_avs {

AvsMidiPin::AvsMidiPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter) : AvsPin(pin, device, filter)
{
    mKind = kMidi;
    mSelector = ZEL_USB_STREAM_SELECTOR{mSoundDevice->StreamId, mSoundDevice->MidiPort};
}

AvsMidiPin::~AvsMidiPin() = default;

NTSTATUS AvsMidiPin::DispatchCreate(PKSPIN ksPin, PIRP)
{
    AvsDevice* device;
    AvsFilterControls* filter;
    if (!ParentsOf(ksPin, &device, &filter))
        return STATUS_INVALID_DEVICE_STATE;
    AvsPin* pin;
    if (ksPin->DataFlow == KSPIN_DATAFLOW_IN)
        pin = AvsMidiOutPin::Make(ksPin, device, filter);
    else
        pin = AvsMidiInPin::Make(ksPin, device, filter);
    if (!pin)
        return STATUS_INSUFFICIENT_RESOURCES;
    return Install(pin);
}

NTSTATUS AvsMidiPin::Acquire() { return OpenStream() ? STATUS_SUCCESS : STATUS_DEVICE_BUSY; }

VOID AvsMidiPin::AddBytes(ULONG bytes)
{
    LockPin();
    mByteTotal += bytes;
    UnlockPin();
}

NTSTATUS AvsMidiPin::SetState(KSSTATE state)
{
    mRequestedState = state;
    switch (state) {
    case KSSTATE_STOP:
        // The stream is stopped before it is closed; on a pin that is not running, Pause returns
        // at once.
        Pause();
        CloseStream();
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        return Acquire();
    case KSSTATE_PAUSE:
        Pause();
        return STATUS_SUCCESS;
    case KSSTATE_RUN:
        StartStreaming();
        return STATUS_SUCCESS;
    default:
        return STATUS_SUCCESS;
    }
}

NTSTATUS AvsMidiPin::GetAudioPosition(PKSAUDIO_POSITION position)
{
    // The total is copied and the pin lock dropped before the processing mutex is waited for,
    // since a thread may not block while it holds a spin lock.
    LockPin();
    const ULONGLONG byteTotal = mByteTotal;
    UnlockPin();
    LONG inputBytes = 0, outputBytes = 0;
    KsPinAcquireProcessingMutex(mKsPin);
    KsPinGetAvailableByteCount(mKsPin, &inputBytes, &outputBytes);
    KsPinReleaseProcessingMutex(mKsPin);
    position->PlayOffset = byteTotal;
    // With 300 bytes gone through and 60 queued, PlayOffset is 300 and WriteOffset 360.
    position->WriteOffset = byteTotal + static_cast<ULONG>(mKsPin->DataFlow == KSPIN_DATAFLOW_IN ? inputBytes
                                                                                                   : outputBytes);
    return STATUS_SUCCESS;
}

// ---- formats ----

namespace {

const KSDATARANGE_MUSIC* MusicRangeOf(const KSDATARANGE* range)
{
    // FormatSize must cover the music fields before the cast, or reading Technology would run past
    // the range.
    if (!range || range->FormatSize < sizeof(KSDATARANGE_MUSIC))
        return nullptr;
    return reinterpret_cast<const KSDATARANGE_MUSIC*>(range);
}

}  // namespace

NTSTATUS AvsMidiPin::Intersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE descriptor, ULONG bufferSize,
                               PVOID data, PULONG dataSize)
{
    const KSDATARANGE_MUSIC* ours = MusicRangeOf(descriptor);
    if (!caller || !ours || !dataSize)
        return STATUS_NO_MATCH;
    // A caller that names a form must give a whole music range of our technology.
    if (caller->Specifier != GUID{}) {
        const KSDATARANGE_MUSIC* theirs = MusicRangeOf(caller);
        if (!theirs || theirs->Technology != ours->Technology)
            return STATUS_NO_MATCH;
    }
    // A zero size is a query: the answer is the needed size (64 bytes) with
    // STATUS_BUFFER_OVERFLOW, while a size from 1 to 63 is refused as too small.
    if (bufferSize == 0) {
        *dataSize = kFormatBytes;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < kFormatBytes || !data)
        return STATUS_BUFFER_TOO_SMALL;
    // The flags, sample size and reserved field stay 0; the size and the three GUIDs are filled
    // in.
    KSDATAFORMAT format{};
    format.FormatSize = kFormatBytes;
    format.MajorFormat = ours->DataRange.MajorFormat;
    format.SubFormat = ours->DataRange.SubFormat;
    format.Specifier = ours->DataRange.Specifier;
    RtlCopyMemory(data, &format, sizeof(format));
    *dataSize = kFormatBytes;
    return STATUS_SUCCESS;
}

NTSTATUS AvsMidiPin::SetDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                                   const KSATTRIBUTE_LIST*)
{
    const KSDATAFORMAT* format = pin ? pin->ConnectionFormat : nullptr;
    if (!format || !range)
        return STATUS_NO_MATCH;
    // No stream format is kept: a MIDI stream always runs as bytes.
    const bool same = format->Specifier == range->Specifier && format->SubFormat == range->SubFormat &&
                      format->MajorFormat == range->MajorFormat;
    // All three GUIDs must be equal; a wildcard GUID in the range gets no special treatment.
    return same ? STATUS_SUCCESS : STATUS_NO_MATCH;
}

}  // namespace quel_avs
