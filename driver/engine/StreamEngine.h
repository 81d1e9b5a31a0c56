// Runs the isochronous streams of all devices as one synchronous system: starts them at a common
// bus frame, runs the period processor after every N-th successful capture completion (N = the
// number of capture streams), stops them, and produces and clears the isochronous statistics.
//
// The device clock drives everything: the sample count of each received capture packet decides
// how many samples the playback packet of the same microframe carries and how far the period
// notifier advances. All engine state is guarded by the driver's spin lock; transfers are handed
// to the bus only after it has been released.
#pragma once

#include "bundles/BoundleRegistry.h"
#include "engine/PlaybackHold.h"
#include "framework/Guards.h"
#include "framework/IntrusiveList.h"
#include "zelusb/Records.h"

namespace quel_usb {

class IsoInStream;
class IsoOutStream;
class IsoStream;
class MidiInPort;
class MidiOutPort;
class UsbAudioDevice;
class PeriodNotifier;
class TransferQueue;
struct BufferGeometry;
struct DriverSettings;

class StreamEngine {
public:
    // A walk of the stream lists without the spin lock found a running stream: the status the
    // assertion raises.
    static constexpr NTSTATUS kAssertionFailure = static_cast<NTSTATUS>(0xC0000420);
    // The first stream start is this many frames after the callback master's bus time.
    static constexpr ULONG kStartDelayFrames = 16;
    // Latency control adds packets only once the playback stream has sent this many.
    static constexpr ULONG kLatencyControlMinPackets = 500;

    StreamEngine(GlobalSpinLock& lock, PeriodNotifier& notifier, const DriverSettings& settings,
                 const BufferGeometry& geometry);
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    // ---- the lists (take the spin lock) ----
    void AddInStream(IsoInStream* stream);
    void AddOutStream(IsoOutStream* stream);
    // Unlinks and uncounts a listed stream; the reference goes when its stream leaves.
    void RemoveInStream(IsoInStream* stream);
    void RemoveOutStream(IsoOutStream* stream);

    // The device's MIDI ports, started and stopped with the streams (take the spin lock).
    void AddMidiInPort(MidiInPort* port);
    void AddMidiOutPort(MidiOutPort* port);
    void RemoveMidiInPort(MidiInPort* port);
    void RemoveMidiOutPort(MidiOutPort* port);
    ULONG MidiInPortCount() const { return mMidiInPortCount; }
    ULONG MidiOutPortCount() const { return mMidiOutPortCount; }

    // ---- the MIDI output channel table ----
    // Mutex held: the table becomes the device's MIDI output channels (cleared first). It is
    // changed under the spin lock too, since the MIDI output port walks it with only that lock.
    void SetMidiOutChannels(const BoundleRegistry& registry, UsbAudioDevice* device);
    // Spin lock (or mutex) held.
    const MidiOutChannelList& MidiOutChannels() const { return mMidiOutChannels; }

    // ---- masters (spin lock held) ----
    // IsSampleClockMaster = (stream is this one) for every listed stream.
    void SetSampleClockMaster(IsoStream* stream);
    // The reference stream becomes this one; IsCallbackMaster = (stream is this one) for every
    // playback stream.
    void SetCallbackMaster(IsoOutStream* stream);

    // ---- start and stop ----
    // PASSIVE_LEVEL under the driver mutex, without the spin lock. Every playback stream, then
    // every capture stream that is not running, starts 16 frames after the callback master's bus
    // time; then every MIDI input and output port that is not running starts. 0xC0000001 without
    // a current rate in the table; else the first failing stream or port start (the others start
    // all the same), or 0.
    NTSTATUS StartAllStreams();
    // Spin lock held: clients are fed and served from now on; everything before is dropped.
    void EnableAllStreams();
    // PASSIVE_LEVEL under the driver mutex, without the spin lock: every stream stopped and its
    // transfers waited for, capture streams first, then every MIDI port stopped. The lists are
    // walked under the spin lock, one stream at a time. The first failure of a stream's stop, else 0.
    NTSTATUS StopAllStreams();
    // For walks of the stream lists without the spin lock (under the driver mutex, which guards
    // the lists' membership): they are safe only while no stream runs. Raises kAssertionFailure
    // when one does.
    void AssertStreamsStopped() const;

    // ---- the period (DISPATCH_LEVEL) ----
    // Called by every successful capture completion with the spin lock held; returns with it
    // released.
    void CountCaptureCompletion();
    // One period of `microframes` packets per stream. Spin lock held; returns with it released.
    void ProcessPeriod(ULONG microframes);

    // ---- statistics (spin lock held) ----
    // The whole record, zeroed first: the first 16 capture and playback streams in list order.
    void GetStatistics(ZEL_USB_ISO_STATISTICS* record) const;
    void ClearStatistics();

    // ---- state (spin lock held) ----
    ULONG InStreamCount() const { return mInStreamCount; }
    ULONG OutStreamCount() const { return mOutStreamCount; }
    IsoOutStream* ReferenceStream() const { return mReference; }
    IsoInStream* FirstInStream() const { return mInStreams.First(); }
    IsoInStream* NextInStream(IsoInStream* stream) const { return mInStreams.Next(stream); }
    IsoOutStream* FirstOutStream() const { return mOutStreams.First(); }
    IsoOutStream* NextOutStream(IsoOutStream* stream) const { return mOutStreams.Next(stream); }
    ULONG CaptureCountdown() const { return mCaptureCountdown; }
    // What the reference playback stream's path holds since the last start.
    const PlaybackHold& Hold() const { return mHold; }

private:
    // Every capture stream's free transfers and every playback stream's filled transfers.
    // Spin lock held.
    void QueueSubmissions(TransferQueue& submissions);
    // Takes the spin lock: the first listed stream (capture list first) not yet stopped in this
    // pass, marked as stopped in it; null when none is left.
    IsoStream* NextToStop(ULONG pass);

    IntrusiveList<IsoInStream> mInStreams;
    IntrusiveList<IsoOutStream> mOutStreams;
    IntrusiveList<MidiInPort> mMidiInPorts;
    IntrusiveList<MidiOutPort> mMidiOutPorts;
    // The callback master: its running state gates the period processor, its packets per transfer
    // are the microframes of a period, and its data flag gates the period notifier.
    IsoOutStream* mReference;
    ULONG mInStreamCount;
    ULONG mOutStreamCount;
    ULONG mMidiInPortCount;
    ULONG mMidiOutPortCount;
    MidiOutChannelList mMidiOutChannels;
    // Capture completions still missing in the current period.
    ULONG mCaptureCountdown;
    // Counts the runs of StopAllStreams; a stream carries the pass that stopped it.
    ULONG mStopPass;
    PlaybackHold mHold;

    GlobalSpinLock& mLock;
    PeriodNotifier& mNotifier;
    const DriverSettings& mSettings;
    const BufferGeometry& mGeometry;
};

}  // namespace quel_usb
