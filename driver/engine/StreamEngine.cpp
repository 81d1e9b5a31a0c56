#include "engine/StreamEngine.h"

#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "engine/EngineLock.h"
#include "engine/PeriodNotifier.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "streams/IsoInStream.h"
#include "streams/IsoOutStream.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

StreamEngine::StreamEngine(GlobalSpinLock& lock, PeriodNotifier& notifier, const DriverSettings& settings,
                           const BufferGeometry& geometry)
    : mInStreams(IsoInStream::EngineLinkOffset()),
      mOutStreams(IsoOutStream::EngineLinkOffset()),
      mMidiInPorts(BulkPipe::EngineLinkOffset()),
      mMidiOutPorts(BulkPipe::EngineLinkOffset()),
      mReference(nullptr),
      mInStreamCount(0),
      mOutStreamCount(0),
      mMidiInPortCount(0),
      mMidiOutPortCount(0),
      mMidiOutChannels{},
      mCaptureCountdown(0),
      mStopPass(0),
      mLock(lock),
      mNotifier(notifier),
      mSettings(settings),
      mGeometry(geometry)
{
}

void StreamEngine::AddInStream(IsoInStream* stream)
{
    SpinLockGuard guard(mLock);
    if (stream->IsEngineListed())
        return;  // listed twice it would break the list
    mInStreams.Append(stream);
    ++mInStreamCount;
}

void StreamEngine::AddOutStream(IsoOutStream* stream)
{
    SpinLockGuard guard(mLock);
    if (stream->IsEngineListed())
        return;
    mOutStreams.Append(stream);
    ++mOutStreamCount;
}

void StreamEngine::RemoveInStream(IsoInStream* stream)
{
    SpinLockGuard guard(mLock);
    if (!stream->IsEngineListed())
        return;
    mInStreams.Remove(stream);
    --mInStreamCount;
}

void StreamEngine::RemoveOutStream(IsoOutStream* stream)
{
    SpinLockGuard guard(mLock);
    if (!stream->IsEngineListed())
        return;
    mOutStreams.Remove(stream);
    --mOutStreamCount;
    // The period processor must not reach a stream that has left (its device may go next).
    if (mReference == stream)
        mReference = nullptr;
}

void StreamEngine::AddMidiInPort(MidiInPort* port)
{
    SpinLockGuard guard(mLock);
    if (port->IsEngineListed())
        return;
    mMidiInPorts.Append(port);
    ++mMidiInPortCount;
}

void StreamEngine::AddMidiOutPort(MidiOutPort* port)
{
    SpinLockGuard guard(mLock);
    if (port->IsEngineListed())
        return;
    mMidiOutPorts.Append(port);
    ++mMidiOutPortCount;
}

void StreamEngine::RemoveMidiInPort(MidiInPort* port)
{
    SpinLockGuard guard(mLock);
    if (!port->IsEngineListed())
        return;
    mMidiInPorts.Remove(port);
    --mMidiInPortCount;
}

void StreamEngine::RemoveMidiOutPort(MidiOutPort* port)
{
    SpinLockGuard guard(mLock);
    if (!port->IsEngineListed())
        return;
    mMidiOutPorts.Remove(port);
    --mMidiOutPortCount;
}

void StreamEngine::SetMidiOutChannels(const BoundleRegistry& registry, UsbAudioDevice* device)
{
    SpinLockGuard guard(mLock);
    registry.GetMidiOutChannels(device, &mMidiOutChannels);
}

void StreamEngine::SetSampleClockMaster(IsoStream* stream)
{
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        in->SetSampleClockMaster(in == stream);
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        out->SetSampleClockMaster(out == stream);
}

void StreamEngine::SetCallbackMaster(IsoOutStream* stream)
{
    mReference = stream;
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        out->SetCallbackMaster(out == stream);
}

NTSTATUS StreamEngine::StartAllStreams()
{
    TransferQueue submissions;
    AcquireEngineLock(mLock);
    mCaptureCountdown = mInStreamCount;
    if (!FindRate(mGeometry.currentSampleRate)) {
        ReleaseEngineLock(mLock);
        return STATUS_UNSUCCESSFUL;
    }
    // Every stream's bus is asked; the callback master's frame is the common base.
    ULONG base = 0;
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out)) {
        ULONG frame = out->Device()->QueryBusTime();
        if (out->IsCallbackMaster())
            base = frame;
    }
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in)) {
        ULONG frame = in->Device()->QueryBusTime();
        if (in->IsCallbackMaster())
            base = frame;
    }
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        out->SetMicroframeBase(0);
    const ULONG startFrame = base + kStartDelayFrames;
    // All streams start under one hold of the lock; their transfers go out together afterwards,
    // playback first. A stream that cannot start does not keep the others from it.
    NTSTATUS result = STATUS_SUCCESS;
    auto note = [&result](NTSTATUS status) {
        if (!NT_SUCCESS(status) && NT_SUCCESS(result))
            result = status;
    };
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        if (!out->IsRunning())
            note(out->Start(startFrame, submissions));
    // Latency control moves the playback packets against the capture ones: only the configured
    // figure holds then.
    mHold.Start(mReference && !mSettings.enableLatencyControl
                    ? PlaybackHold::Microframes(*mReference, mSettings.enableLatencyControl)
                    : 0);
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        if (!in->IsRunning())
            note(in->Start(startFrame, submissions));
    ReleaseEngineLock(mLock);
    IsoStream::SendTransfers(submissions);
    // The port lists change only under the mutex, which the caller holds.
    for (MidiInPort* port = mMidiInPorts.First(); port; port = mMidiInPorts.Next(port))
        if (!port->IsRunning())
            note(port->Start());
    for (MidiOutPort* port = mMidiOutPorts.First(); port; port = mMidiOutPorts.Next(port))
        if (!port->IsRunning())
            note(port->Start());
    return result;
}

void StreamEngine::EnableAllStreams()
{
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out)) {
        out->Reset();
        out->EnableData();
    }
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in)) {
        in->Reset();
        in->EnableData();
    }
}

void StreamEngine::AssertStreamsStopped() const
{
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        if (in->IsRunning())
            ExRaiseStatus(kAssertionFailure);
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        if (out->IsRunning())
            ExRaiseStatus(kAssertionFailure);
}

NTSTATUS StreamEngine::StopAllStreams()
{
    ULONG pass;
    {
        SpinLockGuard guard(mLock);
        pass = ++mStopPass;
        for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
            in->ClearRunning();
        for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
            out->ClearRunning();
    }
    // Each stop waits for its stream's transfers without the spin lock; the next stream is looked
    // up under it, so the walk never follows a link of a list that changed in between.
    NTSTATUS result = STATUS_SUCCESS;
    while (IsoStream* stream = NextToStop(pass)) {
        NTSTATUS status = stream->Stop();
        if (!NT_SUCCESS(status) && NT_SUCCESS(result))
            result = status;
    }
    for (MidiInPort* port = mMidiInPorts.First(); port; port = mMidiInPorts.Next(port))
        port->Stop();
    for (MidiOutPort* port = mMidiOutPorts.First(); port; port = mMidiOutPorts.Next(port))
        port->Stop();
    return result;
}

IsoStream* StreamEngine::NextToStop(ULONG pass)
{
    SpinLockGuard guard(mLock);
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        if (in->StopPass() != pass) {
            in->SetStopPass(pass);
            return in;
        }
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        if (out->StopPass() != pass) {
            out->SetStopPass(pass);
            return out;
        }
    return nullptr;
}

void StreamEngine::CountCaptureCompletion()
{
    if (mCaptureCountdown > 1) {
        --mCaptureCountdown;
        ReleaseEngineLock(mLock);
        return;
    }
    // Reset while the lock is still held: the period processor releases it.
    mCaptureCountdown = mInStreamCount;
    ProcessPeriod(mReference ? mReference->PacketsPerTransfer() : 0);
}

void StreamEngine::ProcessPeriod(ULONG microframes)
{
    IsoOutStream* reference = mReference;
    if (!reference || !reference->IsRunning() || mInStreamCount == 0 || mOutStreamCount == 0) {
        ReleaseEngineLock(mLock);
        return;
    }
    const bool latencyControl = mSettings.enableLatencyControl;
    IsoInStream* firstIn = mInStreams.First();
    IsoOutStream* firstOut = mOutStreams.First();
    // Microframes between the next playback packet and the end of the capture transfer just
    // completed; unsigned and wrapping, as the bus's counters.
    ULONG lead = firstOut->MicroframeBase() + firstOut->PacketCounter() -
                 (firstIn->StartMicroframe() + microframes) - firstIn->LeadCorrectionA() +
                 firstIn->LeadCorrectionB();
    if (latencyControl && firstOut->PacketCounter() > kLatencyControlMinPackets && lead < firstOut->LatencyTarget())
        firstOut->BuildPacket(0);

    // The clients take and fill the period's data blocks a transfer at a time, a channel at a time;
    // every header still goes microframe by microframe (each playback packet echoes the SYT of the
    // capture packet just read).
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        in->HoldData();
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        out->HoldData();
    for (ULONG k = 0; k < microframes; ++k) {
        // Every playback packet of this microframe carries what the last listed capture stream
        // delivered in it.
        ULONG blocks = 0;
        for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
            blocks = in->ReadPacket();
        mHold.Count(blocks);
        for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out)) {
            if (latencyControl && lead > out->LatencyTarget()) {
                out->BuildScratchPacket(blocks);
                lead = out->LatencyTarget();
            } else {
                out->BuildPacket(blocks);
            }
        }
    }
    // All in place before the notifier wakes a client and before any transfer goes out.
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        in->ReleaseData();
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        out->ReleaseData();

    ULONG common = MAXULONG;
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        if (in->StreamPosition() < common)
            common = in->StreamPosition();
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        in->ConsumePosition(common);
    if (reference->IsDataEnabled())
        mNotifier.Advance(common);

    TransferQueue submissions;
    QueueSubmissions(submissions);
    ReleaseEngineLock(mLock);
    IsoStream::SendTransfers(submissions);
}

void StreamEngine::QueueSubmissions(TransferQueue& submissions)
{
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        in->QueueFreeTransfers(submissions);
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        out->QueueFilledTransfers(submissions);
}

void StreamEngine::GetStatistics(ZEL_USB_ISO_STATISTICS* record) const
{
    RtlZeroMemory(record, sizeof(*record));
    ULONG count = 0;
    for (IsoInStream* in = mInStreams.First(); in && count < ZEL_USB_MAX_ISO_STREAMS; in = mInStreams.Next(in))
        in->CopyStatistics(&record->In[count++]);
    record->NumberOfInStreams = count;
    count = 0;
    for (IsoOutStream* out = mOutStreams.First(); out && count < ZEL_USB_MAX_ISO_STREAMS; out = mOutStreams.Next(out))
        out->CopyStatistics(&record->Out[count++]);
    record->NumberOfOutStreams = count;
}

void StreamEngine::ClearStatistics()
{
    for (IsoInStream* in = mInStreams.First(); in; in = mInStreams.Next(in))
        in->ClearStatistics();
    for (IsoOutStream* out = mOutStreams.First(); out; out = mOutStreams.Next(out))
        out->ClearStatistics();
}

}  // namespace quel_usb
