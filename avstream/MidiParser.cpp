/*
 * Assembles a byte stream into MIDI messages with a small state machine that handles one byte at a
 * time. Parse sorts each byte by value, collects it in mMessage and counts down mExpected; at zero
 * the message goes to the sink. The state outlives a call, so a message may be split across
 * deliveries. Initialize must come first, with a sink that is not null.
 */
#include "MidiParser.h"

namespace quel_avs {

namespace {

constexpr UCHAR kFirstStatus = 0x80;
constexpr UCHAR kSysExStart = 0xF0;
constexpr UCHAR kSysExEnd = 0xF7;
constexpr UCHAR kFirstSystemCommon = 0xF0;
constexpr UCHAR kFirstRealTime = 0xF8;

}  // namespace

// Zero is also the answer for data bytes and for 0xF0, whose message has no fixed length.
LONG MidiParser::StatusDataLength(UCHAR status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xC0)
        return 2;  // note off and on, key pressure, control change
    if (status < 0xE0)
        return 1;  // program change, channel pressure
    if (status < 0xF0)
        return 2;  // pitch bend
    switch (status) {
    case 0xF1: return 1;  // time code quarter frame
    case 0xF2: return 2;  // song position
    case 0xF3: return 1;  // song select
    default: return 0;
    }
}

VOID MidiParser::Initialize(MidiMessageSink* sink)
{
    mSink = sink;
    Reset();
}

VOID MidiParser::Reset()
{
    mBytes = 0;
    mRunningLength = 0;
    mExpected = 0;
    mInSysEx = 0;
}

VOID MidiParser::ParseStaging(const UCHAR* staging, ULONG length)
{
    Parse(staging, length < kStagingBytes ? length : kStagingBytes);
}

VOID MidiParser::Append(UCHAR byte)
{
    if (mBytes < kMessageBytes)
        mMessage[mBytes++] = byte;
}

VOID MidiParser::Flush()
{
    // The sink is given a pointer to mMessage itself, which later bytes overwrite, so it must copy
    // whatever it keeps.
    if (mBytes)
        mSink->OnMidiMessage(mMessage, mBytes);
    mBytes = 0;
}

VOID MidiParser::FlushAtMaximum()
{
    if (mBytes < kMessageBytes)
        return;
    Flush();
    mExpected = mRunningLength;
}

VOID MidiParser::Parse(const UCHAR* bytes, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        UCHAR b = bytes[i];
        if (b >= kFirstRealTime) {
            mSink->OnMidiMessage(&b, 1);
            continue;
        }
        if (b < kFirstStatus) {
            if (mBytes == 0 && !mInSysEx) {
                if (mRunningLength < 1) {
                    mSink->OnMidiMessage(&b, 1);
                    continue;
                }
                // After 90 40 7F has gone out, 41 00 may follow without a status: counting
                // mMessage[0] as present makes the next message 90 41 00.
                mBytes = 1;  // the running status still at the front
            }
            Append(b);
            FlushAtMaximum();
            if (!mInSysEx)
                --mExpected;
        } else if (b == kSysExStart) {
            // A message cut short by system exclusive goes out as far as it came.
            Flush();
            mInSysEx = 1;
            Append(b);
            FlushAtMaximum();
        } else if (b == kSysExEnd) {
            mInSysEx = 0;
            Append(b);
            FlushAtMaximum();
            mExpected = 0;
            mRunningLength = 0;
        } else {
            // Must come before Append, or the new status would land behind the bytes of an
            // unfinished message.
            Flush();
            mInSysEx = 0;
            const LONG length = StatusDataLength(b);
            // System common messages end running status.
            mRunningLength = static_cast<CHAR>(b < kFirstSystemCommon ? length : 0);
            mExpected = static_cast<CHAR>(length);
            Append(b);
            FlushAtMaximum();
        }
        // While mInSysEx is set, mExpected says nothing about the end, so the message waits for
        // 0xF7, another status or a full buffer. If 0xF7 was the 64th byte, it has already gone
        // out and this Flush sends nothing.
        if (mExpected <= 0 && !mInSysEx) {
            Flush();
            mExpected = mRunningLength;
        }
    }
}

}  // namespace quel_avs
