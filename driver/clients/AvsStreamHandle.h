// A stream opened through the direct-call interface: the bundle (or MIDI cable) it serves, the
// AVStream client that lends it buffers, the stream format, and at most one lent buffer, walked
// frame by frame for PCM and byte by byte for MIDI and S/PDIF data.
//
// Every buffer access runs with the driver's spin lock held (at DISPATCH_LEVEL from the streaming
// path); the client's callbacks are made from there and must not block.
#pragma once

#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "zelusb/DirectCall.h"

namespace quel_usb {

class Boundle;
class BoundleChannel;

class AvsStreamHandle : public PoolObject {
public:
    AvsStreamHandle(Boundle* boundle, IZelUsbAvsClient* client, PVOID context);
    // A handle still attached leaves its bundle and MIDI channel, and a buffer it holds goes back
    // to its client. PASSIVE_LEVEL; takes the spin lock only then.
    ~AvsStreamHandle() override;

    // Stores the format and the client frame size. Refused, with nothing changed: an unknown
    // format code, 0 or more than 16 device channels, a mapped client channel outside the client
    // frame, a PCM frame without channels or larger than a 32-bit length.
    NTSTATUS SetFormat(const ZEL_USB_STREAM_FORMAT& format);
    const ZEL_USB_STREAM_FORMAT& Format() const { return mFormat; }
    ULONG FrameSize() const { return mFrameSize; }

    // ---- frame-wise access (PCM) ----
    // The sample of the current frame for the next device channel; 0 without a buffer (a miss
    // counted on `channel`).
    LONG ReadSample(BoundleChannel* channel);
    // Stores the sample for the next device channel; dropped without a buffer (a miss).
    void WriteSample(LONG sample, BoundleChannel* channel);

    // ---- byte-wise access (MIDI, S/PDIF data) ----
    // The current byte of the held buffer, fetching one when none is held; null without one.
    PUCHAR CurrentBytePointer();
    ULONG BytesRemaining() const;
    // Moves on by n bytes (at most the bytes remaining); a used-up buffer goes back.
    void Advance(ULONG n);

    // A capture buffer with something written goes back with its length set to the bytes written.
    void ReleasePartial();
    // A held buffer goes back without data.
    void CancelHeldBuffer();
    bool HoldsBuffer() const { return mBuffer != nullptr; }

    Boundle* GetBoundle() const { return mBoundle; }
    BoundleChannel* MidiChannel() const { return mMidiChannel; }
    void SetMidiChannel(BoundleChannel* channel) { mMidiChannel = channel; }
    // Listed in its bundle's stream-handle list (started).
    bool IsAttached() const { return mBoundleLink.IsLinked(); }
    bool IsOnMidiChannel() const { return mMidiLink.IsLinked(); }

    static size_t BoundleLinkOffset();
    static size_t ChildLinkOffset();
    static size_t MidiLinkOffset();

private:
    // Asks the client for a buffer when none is held; false when it has none.
    bool Fetch();
    // True when the current frame lies wholly inside the held buffer; a buffer whose rest is
    // shorter than a frame goes back holding only the whole frames walked.
    bool FrameFits();
    // After the frame's last device channel: on to the next frame.
    void NextChannel();
    // Hands the held buffer back with `length` bytes used and forgets it.
    void Release(ULONG length);

    ListLink mBoundleLink;  // in its bundle's stream-handle list
    ListLink mChildLink;    // in its child device's list of open handles
    ListLink mMidiLink;     // in its MIDI channel's handle list
    Boundle* mBoundle;
    BoundleChannel* mMidiChannel;
    IZelUsbAvsClient* mClient;
    PVOID mContext;
    ZEL_USB_STREAM_FORMAT mFormat;
    ULONG mFrameSize;
    PZEL_USB_CLIENT_BUFFER mBuffer;  // the buffer on loan, or null
    PUCHAR mStart;
    PUCHAR mEnd;
    PUCHAR mCurrent;  // start of the current frame, or the current byte
    ULONG mChannelIndex;  // the next device channel within the current frame
};

}  // namespace quel_usb
