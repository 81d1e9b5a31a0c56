// The MIDI input pin's parser: turns the plain MIDI bytes the USB audio driver writes into
// complete messages, one call of its sink per message. Running status is kept for channel
// messages; real-time bytes (0xF8 and up) go out alone at once, also inside another message; a
// system exclusive message goes out in pieces of at most 64 bytes; a data byte without a status to
// belong to goes out alone.
#pragma once

#include "ntdef.h"

namespace quel_avs {

// Where the parser delivers each message (at DISPATCH_LEVEL, in the USB driver's ReleaseBuffer).
class MidiMessageSink {
public:
    virtual VOID OnMidiMessage(const UCHAR* bytes, ULONG count) = 0;

protected:
    ~MidiMessageSink() = default;
};

class MidiParser {
public:
    // The longest message (or system exclusive piece) delivered at once.
    static constexpr ULONG kMessageBytes = 64;
    // The staging buffer the input pin lends the USB driver: never more bytes than this in one
    // delivery, whatever length comes back with it.
    static constexpr ULONG kStagingBytes = 16;

    // Data bytes that follow a status byte.
    static LONG StatusDataLength(UCHAR status);

    VOID Initialize(MidiMessageSink* sink);
    // Empty: no bytes, no running status, nothing expected, not in system exclusive.
    VOID Reset();
    VOID Parse(const UCHAR* bytes, ULONG count);
    // The staging buffer as the USB driver hands it back: its length is clamped to the buffer's.
    VOID ParseStaging(const UCHAR* staging, ULONG length);

private:
    VOID Append(UCHAR byte);
    // A message at the maximum length goes out; what follows expects the running status's data.
    VOID FlushAtMaximum();
    VOID Flush();

    MidiMessageSink* mSink;
    UCHAR mMessage[kMessageBytes];  // the status byte stays at the front for running status
    ULONG mBytes;                   // in the message, also the write position
    CHAR mRunningLength;            // data bytes of the running status; below 1: none
    CHAR mExpected;                 // data bytes the message still expects
    UCHAR mInSysEx;
};

}  // namespace quel_avs
