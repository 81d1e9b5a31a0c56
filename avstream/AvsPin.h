// A streaming pin: one per open KS pin of a PCM, S/PDIF or MIDI filter. It opens a stream handle of
// the USB audio driver through the direct-call interface and lends the driver its KS frames one at
// a time (GetBuffer, ReleaseBuffer, CancelBuffer arrive at DISPATCH_LEVEL with the USB driver's spin
// lock held). When the driver stops asking for 0.5 s, the pin consumes its frames itself at the
// device rate (free run) until the next request. It answers the audio position, the DRM content id
// and its clock.
//
// KS reaches the pin through its dispatch (Create per kind, SetDeviceState, Process), the property
// handlers and the clock dispatch below; the pin is the KS pin's context and sits in its object bag.
// MIDI pins derive from it and replace GetAudioPosition, SetState, Process and the buffer slots.
#pragma once

#include "AvsSpinLock.h"
#include "AvsStreamClient.h"
#include "ks.h"
#include "ksmedia.h"
#include "zelusb/DirectCall.h"

namespace quel_avs {

class AvsDevice;
class AvsFilterControls;

class AvsPin : public AvsStreamClient {
public:
    enum Kind : ULONG { kPcm = 1, kSpdifNonPcm = 2, kMidi = 3 };

    // The watchdog: no request for this long (relative, 100-ns units) starts free run.
    static constexpr LONGLONG kWatchdogPeriod = -5'000'000;
    // Free run consumes frames in steps of this period.
    static constexpr LONGLONG kFreeRunPeriod = -100'000;
    // Time units of the performance counter conversion and the clock (100 ns).
    static constexpr ULONGLONG kUnitsPerSecond = 10'000'000;

    // The pin dispatch's entries that land on the pin's slots, and the pin's property handlers.
    static NTSTATUS DispatchSetState(PKSPIN pin, KSSTATE to, KSSTATE from);
    static NTSTATUS DispatchProcess(PKSPIN pin);
    static NTSTATUS GetPositionProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS SetContentIdProperty(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static const KSCLOCK_DISPATCH kClockDispatch;

    // Cancels both timers, forgets the pin's stream format, closes an open stream, leaves the
    // filter's pin list.
    ~AvsPin() override;

    // ---- slots ----
    PZEL_USB_CLIENT_BUFFER GetBuffer() override;
    VOID ReleaseBuffer(PZEL_USB_CLIENT_BUFFER buffer) override;
    VOID CancelBuffer(PZEL_USB_CLIENT_BUFFER buffer) override;
    virtual NTSTATUS GetAudioPosition(PKSAUDIO_POSITION position);
    virtual NTSTATUS Process();
    virtual NTSTATUS Initialize();
    virtual NTSTATUS SetState(KSSTATE state);

    // The pin's state walk and the device's power changes reach the stream one at a time: both
    // hold this lock (PASSIVE_LEVEL) around what they do to it.
    VOID LockState();
    VOID UnlockState();

    // Starts the stream with the pin's format (also on the return to D0); nothing when running.
    VOID StartStreaming();
    // Stops a running stream (position read, stream stopped, timers cancelled); its handle stays.
    VOID Pause();

    // The pin that a KS pin's context holds, or null.
    static AvsPin* Of(PKSPIN pin) { return pin ? static_cast<AvsPin*>(pin->Context) : nullptr; }

    PKSPIN KsPin() const { return mKsPin; }
    KSSTATE RequestedState() const { return mRequestedState; }
    bool IsRunning() const { return mRunning != 0; }
    ULONGLONG ByteTotal() const { return mByteTotal; }
    // Samples consumed by free run since the last run.
    ULONGLONG PositionOffset() const { return mPositionOffset; }
    bool IsFreeRunning() const { return mFreeRunActive != 0; }
    bool HasStream() const { return mStream != nullptr; }

    LIST_ENTRY mLink;  // in the filter's pin list

protected:
    AvsPin(PKSPIN pin, AvsDevice* device, AvsFilterControls* filter);

    // The device and the filter object of a KS pin's parents; false when one is missing.
    static bool ParentsOf(PKSPIN pin, AvsDevice** device, AvsFilterControls** filter);
    // The last step of every kind's creation: Initialize, then into the KS pin's object bag and
    // its context; on a failure the object is destroyed and the failure returned.
    static NTSTATUS Install(AvsPin* pin);

    // GetBuffer step 5: the leading-edge frame lent (pin lock held); null without a frame.
    PZEL_USB_CLIENT_BUFFER LendLeadingEdge();
    // Hands a lent frame back to KS as used (pin lock held).
    VOID ReleaseLocked(PZEL_USB_CLIENT_BUFFER buffer);
    VOID LockPin() { mPinLock.Acquire(); }
    VOID UnlockPin() { mPinLock.Release(); }
    IZelUsbAvsDevice* Usb();
    // The stream handle from the USB driver, opened at the device's stream-open rate unless one is
    // open already; false when the USB driver gives none.
    bool OpenStream();
    VOID CloseStream();

    AvsDevice* mDevice;
    const ZEL_USB_SOUND_DEVICE* mSoundDevice;
    ULONG mKind;
    AvsFilterControls* mFilter;
    PKSPIN mKsPin;
    KSSTATE mRequestedState;
    ULONGLONG mLastPosition;
    UCHAR mSilence;
    ZEL_USB_STREAM_SELECTOR mSelector;
    ZEL_USB_CLIENT_BUFFER mLoan;
    PKSSTREAM_POINTER mLoanPointer;
    PZEL_USB_AVS_STREAM mStream;
    UCHAR mRunning;
    ULONG mCapture;
    ULONGLONG mByteTotal;
    ULONG mFrameBytes;
    ULONGLONG mStartPosition;
    KTIMER mWatchdog;
    KDPC mWatchdogDpc;
    KTIMER mFreeRunTimer;
    KDPC mFreeRunDpc;
    LONGLONG mFreeRunBase;
    UCHAR mFreeRunActive;
    ULONGLONG mPositionOffset;
    AvsSpinLock mPinLock;
    KMUTEX mStateLock;

private:
    static VOID WatchdogDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    static VOID FreeRunDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    VOID FreeRunStep();
    VOID ArmWatchdog();
    VOID ArmFreeRun();
    static LONGLONG ClockCorrelatedTime(PKSPIN pin, PLONGLONG systemTime);
    static VOID ClockResolution(PKSPIN pin, PKSRESOLUTION resolution);
};

}  // namespace quel_avs
