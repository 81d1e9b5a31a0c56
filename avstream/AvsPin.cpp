/*
 * Runs a streaming pin: it opens and starts a stream in the USB driver and lends it the KS frames
 * at the leading edge, one at a time. GetBuffer locks and lends a frame; ReleaseBuffer completes
 * it, or CancelBuffer leaves it queued. When requests stop coming during a run, the watchdog
 * starts a free run that consumes frames at the device's rate until the next GetBuffer. The pin
 * lock guards the loan, the flags and the counters across these paths. The state lock serializes
 * state changes; a run needs an earlier acquire, which opens the stream.
 */
#include "AvsPin.h"

#include "AvsDevice.h"
#include "AvsDriver.h"
#include "AvsFilterControls.h"
#include "AvsPinFormatList.h"

namespace quel_avs {

namespace {

// The clock counts in 100-ns units from a rate in units of 100 Hz (every supported rate is a
// multiple of 100 Hz), so that the product stays far from overflow.
constexpr ULONGLONG kClockScale = 100'000;
// Multiplied by kClockScale this must give 10,000,000, the 100-ns units of a second.
constexpr ULONG kClockRateUnit = 100;

// Bytes per client frame of a stream format; false for a code the pin does not know.
bool FrameBytesOf(const ZEL_USB_STREAM_FORMAT& format, ULONG* bytes)
{
    // An unknown code leaves *bytes untouched. Two channels of INT24 give 6 bytes; the non-audio
    // and raw byte formats count 4 whatever the channels.
    switch (format.SampleFormat) {
    case ZEL_USB_SAMPLE_FORMAT_INT32: *bytes = format.ClientChannels * 4; return true;
    case ZEL_USB_SAMPLE_FORMAT_INT16: *bytes = format.ClientChannels * 2; return true;
    case ZEL_USB_SAMPLE_FORMAT_INT24: *bytes = format.ClientChannels * 3; return true;
    case ZEL_USB_SAMPLE_FORMAT_NON_AUDIO:
    case ZEL_USB_SAMPLE_FORMAT_BYTES: *bytes = 4; return true;
    default: return false;
    }
}

// The performance counter in 100-ns units.
LONGLONG Now()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    if (frequency.QuadPart <= 0)
        return 0;
    return static_cast<LONGLONG>(static_cast<ULONGLONG>(counter.QuadPart) * AvsPin::kUnitsPerSecond /
                                 static_cast<ULONGLONG>(frequency.QuadPart));
}

}  // namespace

const KSCLOCK_DISPATCH AvsPin::kClockDispatch = {
    nullptr,                       // SetTimer
    nullptr,                       // CancelTimer
    &AvsPin::ClockCorrelatedTime,  // CorrelatedTime
    &AvsPin::ClockResolution,      // Resolution
};

AvsPin::AvsPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter)
    : mDevice(device), mFilter(filter), mKsPin(pin)
{
    KeInitializeTimer(&mWatchdog);
    KeInitializeDpc(&mWatchdogDpc, &WatchdogDpc, this);
    KeInitializeTimer(&mFreeRunTimer);
    KeInitializeDpc(&mFreeRunDpc, &FreeRunDpc, this);
    mPinLock.Initialize();
    KeInitializeMutex(&mStateLock, 0);
    // ParentsOf has to succeed before construction: the factory and its context are used here
    // without a test.
    PKSFILTERFACTORY factory = KsFilterGetParentFilterFactory(KsPinGetParentFilter(pin));
    mSoundDevice = static_cast<const ZEL_USB_SOUND_DEVICE*>(factory->Context);
    mCapture = pin->DataFlow == KSPIN_DATAFLOW_OUT ? 1 : 0;
    mDevice->LockObjectLists();
    InsertTailList(mFilter->Pins(), &mLink);
    mDevice->UnlockObjectLists();
}

AvsPin::~AvsPin()
{
    // Off the filter's list first: a power change that walks the pins no longer finds this one
    // while its stream closes.
    mDevice->LockObjectLists();
    RemoveEntryList(&mLink);
    mDevice->UnlockObjectLists();
    LockPin();
    // The flags go down first, so a DPC that runs after this finds nothing to do and does not set
    // the timers again.
    mRunning = 0;
    mFreeRunActive = 0;
    UnlockPin();
    KeCancelTimer(&mWatchdog);
    KeCancelTimer(&mFreeRunTimer);
    // A DPC the timers queued before they were cancelled must not run on freed memory.
    KeRemoveQueueDpc(&mWatchdogDpc);
    KeRemoveQueueDpc(&mFreeRunDpc);
    // Removing a DPC takes it off the queue but does not stop one already running; this waits for
    // those.
    KeFlushQueuedDpcs();
    if (gAvsDriver.pinFormats)
        gAvsDriver.pinFormats->Remove(mKsPin);
    CloseStream();
}

bool AvsPin::ParentsOf(PKSPIN pin, AvsDevice** device, AvsFilterControls** filter)
{
    PKSFILTER ksFilter = KsPinGetParentFilter(pin);
    PKSFILTERFACTORY factory = ksFilter ? KsFilterGetParentFilterFactory(ksFilter) : nullptr;
    PKSDEVICE ksDevice = factory ? KsFilterFactoryGetParentDevice(factory) : nullptr;
    *device = ksDevice ? static_cast<AvsDevice*>(ksDevice->Context) : nullptr;
    *filter = ksFilter ? static_cast<AvsFilterControls*>(ksFilter->Context) : nullptr;
    // A non-null device implies a non-null factory, so factory->Context is read only when there is
    // one.
    return *device && *filter && factory->Context;
}

NTSTATUS AvsPin::Install(AvsPin* pin)
{
    NTSTATUS status = pin->Initialize();
    // The bag keeps a bare pointer and passes the same one to FreeObject, so the cast settles
    // which base's address that is. On success the bag owns the pin.
    if (NT_SUCCESS(status))
        status = KsAddItemToObjectBag(pin->mKsPin->Bag, static_cast<AvsPoolObject*>(pin), &FreeObject);
    if (!NT_SUCCESS(status)) {
        delete pin;
        return status;
    }
    pin->mKsPin->Context = pin;
    return STATUS_SUCCESS;
}

IZelUsbAvsDevice* AvsPin::Usb() { return mDevice->UsbInterface(); }

bool AvsPin::OpenStream()
{
    // An open stream is kept, so a second acquire, as on the way down from pause, does not open
    // another.
    if (!mStream)
        if (IZelUsbAvsDevice* usb = Usb())
            mStream = usb->OpenStream(&mSelector, static_cast<AvsStreamClient*>(this), mDevice->StreamOpenRate());
    return mStream != nullptr;
}

VOID AvsPin::CloseStream()
{
    if (!mStream)
        return;
    if (IZelUsbAvsDevice* usb = Usb())
        usb->CloseStream(mStream);
    mStream = nullptr;
}

// ---- state ----

NTSTATUS AvsPin::SetState(KSSTATE state)
{
    mRequestedState = state;
    switch (state) {
    case KSSTATE_STOP:
        Pause();
        CloseStream();
        LockPin();
        // The position starts again from 0 after a stop; a pause keeps the total.
        mByteTotal = 0;
        UnlockPin();
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        return OpenStream() ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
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

VOID AvsPin::Pause()
{
    if (!mRunning)
        return;
    if (IZelUsbAvsDevice* usb = Usb()) {
        mLastPosition = usb->GetPosition();
        // The USB driver hands a frame on loan back through CancelBuffer.
        usb->StopStream(mStream);
    }
    // The pin lock is taken after StopStream, not around it: CancelBuffer can be called back
    // during the stop and takes the same lock.
    LockPin();
    mRunning = 0;
    mFreeRunActive = 0;
    UnlockPin();
    // Cancelled after the stop, because each GetBuffer of a live stream arms the watchdog anew.
    KeCancelTimer(&mWatchdog);
    KeCancelTimer(&mFreeRunTimer);
}

VOID AvsPin::StartStreaming()
{
    const ULONG channels = mFilter->Channels();
    ZEL_USB_STREAM_FORMAT format{};
    format.SampleFormat = ZEL_USB_SAMPLE_FORMAT_BYTES;
    format.DeviceChannels = channels;
    format.ClientChannels = channels;
    // The fallback format maps the channels one to one: with 2 channels, entries 0 and 1 are 0 and
    // 1, and the rest are not mapped.
    for (ULONG i = 0; i < ZEL_USB_STREAM_MAP_ENTRIES; ++i)
        format.ChannelMap[i] = i < channels ? static_cast<int8_t>(i) : ZEL_USB_CHANNEL_NOT_MAPPED;
    if (mRunning)
        return;
    IZelUsbAvsDevice* usb = Usb();
    if (!usb || !mStream)
        return;  // not bound, or never acquired: nothing to start
    if (gAvsDriver.pinFormats)
        gAvsDriver.pinFormats->Read(mKsPin, &format);
    ULONG frameBytes;
    if (FrameBytesOf(format, &frameBytes))
        mFrameBytes = frameBytes;
    usb->StartStream(mStream, &format);
    mStartPosition = mLastPosition = usb->GetPosition();
    LockPin();
    mPositionOffset = 0;
    mRunning = 1;
    mSilence = 0;
    UnlockPin();
    if (mKind == kPcm || mKind == kSpdifNonPcm)
        ArmWatchdog();
}

// ---- lending (DISPATCH_LEVEL, the USB driver's spin lock held) ----

PZEL_USB_CLIENT_BUFFER AvsPin::LendLeadingEdge()
{
    // The caller holds the pin lock and has checked that no frame is on loan, as mLoan and
    // mLoanPointer have room for one.
    PKSSTREAM_POINTER pointer = KsPinGetLeadingEdgeStreamPointer(mKsPin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!pointer)
        return nullptr;
    PKSSTREAM_HEADER header = pointer->StreamHeader;
    mLoan.Data = header->Data;
    // A capture frame is lent whole, to be filled; a render frame only as far as it holds data.
    mLoan.Length = mCapture ? header->FrameExtent : header->DataUsed;
    mLoanPointer = pointer;
    // Zeroed in place, so a protected render frame keeps its length and its share of time.
    if (mSilence && mLoan.Data)
        RtlZeroMemory(mLoan.Data, mLoan.Length);
    return &mLoan;
}

PZEL_USB_CLIENT_BUFFER AvsPin::GetBuffer()
{
    LockPin();
    // Setting a pending timer restarts it, so the watchdog fires only after a full period without
    // a request.
    if (mKind == kPcm || mKind == kSpdifNonPcm)
        ArmWatchdog();
    if (mFreeRunActive) {
        mFreeRunActive = 0;
        KeCancelTimer(&mFreeRunTimer);
    }
    // One frame on loan at a time.
    PZEL_USB_CLIENT_BUFFER buffer = mLoanPointer ? nullptr : LendLeadingEdge();
    UnlockPin();
    return buffer;
}

VOID AvsPin::ReleaseBuffer(PZEL_USB_CLIENT_BUFFER buffer)
{
    // Under the pin lock, as the free run's own releases are: both must agree on the frame on loan.
    LockPin();
    ReleaseLocked(buffer);
    UnlockPin();
}

VOID AvsPin::ReleaseLocked(PZEL_USB_CLIENT_BUFFER buffer)
{
    PKSSTREAM_POINTER pointer = mLoanPointer;
    if (!pointer || buffer != &mLoan)
        return;  // not the frame this pin lent
    const ULONG length = buffer->Length;
    if (mCapture) {
        pointer->StreamHeader->DataUsed = length;
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, length, TRUE);
    } else {
        mByteTotal += length;
        KsStreamPointerAdvanceOffsetsAndUnlock(pointer, length, 0, TRUE);
    }
    // Cleared so that a second return of the same buffer finds no loan and is ignored.
    mLoan = ZEL_USB_CLIENT_BUFFER{};
    mLoanPointer = nullptr;
}

VOID AvsPin::CancelBuffer(PZEL_USB_CLIENT_BUFFER buffer)
{
    LockPin();
    if (mLoanPointer && buffer == &mLoan) {
        // The frame stays at the leading edge for the next request.
        KsStreamPointerUnlock(mLoanPointer, FALSE);
        mLoan = ZEL_USB_CLIENT_BUFFER{};
        mLoanPointer = nullptr;
    }
    UnlockPin();
}

// ---- watchdog and free run ----

VOID AvsPin::ArmWatchdog()
{
    LARGE_INTEGER due;
    due.QuadPart = kWatchdogPeriod;
    KeSetTimer(&mWatchdog, due, &mWatchdogDpc);
}

VOID AvsPin::ArmFreeRun()
{
    LARGE_INTEGER due;
    due.QuadPart = kFreeRunPeriod;
    KeSetTimer(&mFreeRunTimer, due, &mFreeRunDpc);
}

VOID AvsPin::WatchdogDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* pin = static_cast<AvsPin*>(context);
    pin->LockPin();
    if (pin->mRunning) {
        pin->mFreeRunActive = 1;
        // The free run counts from this moment, so the watchdog's waiting time is not made up.
        pin->mFreeRunBase = Now();
        pin->ArmFreeRun();
    }
    pin->UnlockPin();
}

VOID AvsPin::FreeRunDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* pin = static_cast<AvsPin*>(context);
    pin->LockPin();
    // Pause or GetBuffer may have ended the free run while this DPC waited for the lock. The timer
    // is one-shot, so each step sets the next.
    if (pin->mRunning && pin->mFreeRunActive) {
        pin->FreeRunStep();
        pin->ArmFreeRun();
    }
    pin->UnlockPin();
}

VOID AvsPin::FreeRunStep()
{
    const LONGLONG now = Now();
    const LONGLONG elapsed = now - mFreeRunBase;
    if (elapsed < 1)
        return;
    const ULONGLONG rate = mDevice->DeviceInfo().SampleRate;
    // At 48,000 Hz, 100,000 units (10 ms) make 480 frames due.
    const ULONGLONG due = static_cast<ULONGLONG>(elapsed) * rate / kUnitsPerSecond;
    ULONGLONG consumed = 0;
    // A pin that never ran a known format has no frame size to count in.
    while (consumed < due && mFrameBytes) {
        if (mLoanPointer)
            break;
        PZEL_USB_CLIENT_BUFFER buffer = LendLeadingEdge();
        if (!buffer)
            break;
        consumed += buffer->Length / mFrameBytes;
        // A capture frame that no device filled is passed on as zeros, not with old memory
        // contents.
        if (mCapture && buffer->Data)
            RtlZeroMemory(buffer->Data, buffer->Length);
        ReleaseLocked(buffer);
    }
    // The base moves by what was consumed, not to now, so shortfall and excess carry over: 960
    // frames taken at 48,000 Hz move it 200,000 units, even if just 480 were due. A zero rate
    // makes nothing due and would divide by zero.
    if (rate == 0)
        mFreeRunBase = now;
    else
        mFreeRunBase += static_cast<LONGLONG>(consumed * kUnitsPerSecond / rate);
    mPositionOffset += consumed;
}

// ---- position, DRM, processing ----

NTSTATUS AvsPin::GetAudioPosition(PKSAUDIO_POSITION position)
{
    // Releases and the free run change these at DISPATCH_LEVEL; a 64-bit value is read whole.
    LockPin();
    const ULONGLONG byteTotal = mByteTotal;
    const ULONGLONG offset = mPositionOffset;
    UnlockPin();
    // Outside run the last saved position stands. The offset adds the frames the free run
    // consumed, which did not pass through the USB driver.
    if (mRequestedState == KSSTATE_RUN)
        if (IZelUsbAvsDevice* usb = Usb())
            mLastPosition = usb->GetPosition() + offset;
    position->PlayOffset = byteTotal;
    LONG inputBytes = 0, outputBytes = 0;
    // The mutex is waited for after the pin lock is dropped, and it holds the queue still while
    // its bytes are counted.
    KsPinAcquireProcessingMutex(mKsPin);
    KsPinGetAvailableByteCount(mKsPin, &inputBytes, &outputBytes);
    KsPinReleaseProcessingMutex(mKsPin);
    position->WriteOffset = byteTotal + static_cast<ULONG>(mKsPin->DataFlow == KSPIN_DATAFLOW_IN ? inputBytes
                                                                                                   : outputBytes);
    return STATUS_SUCCESS;
}

// Frames leave through GetBuffer, not here, and STATUS_PENDING tells KS not to call again until
// the next trigger.
NTSTATUS AvsPin::Process() { return STATUS_PENDING; }

NTSTATUS AvsPin::Initialize() { return STATUS_SUCCESS; }

NTSTATUS AvsPin::DispatchSetState(PKSPIN pin, KSSTATE to, KSSTATE)
{
    AvsPin* p = Of(pin);
    if (!p)
        return STATUS_INVALID_DEVICE_STATE;
    // Held over the whole change, so two state changes of one pin cannot interleave.
    p->LockState();
    const NTSTATUS status = p->SetState(to);
    p->UnlockState();
    return status;
}

VOID AvsPin::LockState() { KeWaitForSingleObject(&mStateLock, Executive, KernelMode, FALSE, nullptr); }

VOID AvsPin::UnlockState() { KeReleaseMutex(&mStateLock, FALSE); }

NTSTATUS AvsPin::DispatchProcess(PKSPIN pin)
{
    AvsPin* p = Of(pin);
    return p ? p->Process() : STATUS_PENDING;
}

NTSTATUS AvsPin::GetPositionProperty(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    AvsPin* pin = Of(KsGetPinFromIrp(irp));
    if (!pin)
        return STATUS_NOT_SUPPORTED;
    NTSTATUS status = pin->GetAudioPosition(static_cast<PKSAUDIO_POSITION>(data));
    if (NT_SUCCESS(status))
        irp->IoStatus.Information = sizeof(KSAUDIO_POSITION);
    return status;
}

NTSTATUS AvsPin::SetContentIdProperty(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    // Only the system's DRM component, in kernel mode, sets the rights of a stream.
    if (irp->RequestorMode != KernelMode)
        return STATUS_INVALID_DEVICE_REQUEST;
    AvsPin* pin = Of(KsGetPinFromIrp(irp));
    if (!pin)
        return STATUS_NOT_SUPPORTED;
    const auto* content = static_cast<const KSDRMAUDIOSTREAM_CONTENTID*>(data);
    // Either right is enough. The flag acts from the next frame lent; one already on loan goes out
    // as it is.
    const bool protect = content->DrmRights.CopyProtect != 0 || content->DrmRights.DigitalOutputDisable != 0;
    pin->LockPin();
    pin->mSilence = protect ? 1 : 0;
    pin->UnlockPin();
    return STATUS_SUCCESS;
}

// ---- clock ----

LONGLONG AvsPin::ClockCorrelatedTime(PKSPIN pin, PLONGLONG systemTime)
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    if (systemTime)
        *systemTime = now.QuadPart;
    AvsPin* p = Of(pin);
    const ULONG rate = p ? p->mDevice->StreamOpenRate() : 0;
    // No PCM format yet (or a MIDI pin's clock): no rate to count in.
    if (rate < kClockRateUnit)
        return 0;
    // A null pin gave rate 0 and returned above, so p can be used here.
    IZelUsbAvsDevice* usb = p->Usb();
    const ULONGLONG position = usb ? usb->GetPosition() : 0;
    // At 48,000 Hz the divisor is 480, and position 96,000 gives 20,000,000 units, 2 seconds.
    return static_cast<LONGLONG>(position * kClockScale / (rate / kClockRateUnit));
}

VOID AvsPin::ClockResolution(PKSPIN, PKSRESOLUTION resolution)
{
    resolution->Granularity = 1;
    resolution->Error = 0;
}

}  // namespace quel_avs
