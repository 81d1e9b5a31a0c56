// What the playback path holds between a capture packet and the device playing the samples that
// the period built from it: the playback transfers queued ahead of the period (those the stream
// sent empty at its start; with latency control, the lead it steers to), the OUT packet's own
// microframe on the bus and the microframe the device waits before it plays a stream's first
// block. In microframes from the configuration, and in samples as the device's clock counted
// them: the capture samples of as many microframes from the first one that brought samples after
// the start, which is the packet whose samples the device played first. At 44.1 kHz a microframe
// brings 5 or 6 samples, so only the count says where the stream started.
#pragma once

#include "wdm.h"

namespace quel_usb {

class IsoOutStream;

class PlaybackHold {
public:
    static constexpr ULONG kBusAndDeviceMicroframes = 2;

    // The microframes held, for the reference playback stream.
    static ULONG Microframes(const IsoOutStream& reference, bool latencyControl);

    // A start of the streams (spin lock held): counts the samples of the next `microframes`
    // microframes from the first with samples; 0 counts nothing.
    void Start(ULONG microframes)
    {
        mCountdown = microframes;
        mSamples = 0;
        mCounted = false;
    }
    // One microframe of the period processor that brought `blocks` samples (spin lock held).
    void Count(ULONG blocks)
    {
        if (mCountdown == 0 || (blocks == 0 && mSamples == 0))
            return;
        mSamples += blocks;
        if (--mCountdown == 0)
            mCounted = true;
    }
    // The samples held, once counted since the last start.
    bool Counted(ULONG* samples) const
    {
        *samples = mSamples;
        return mCounted;
    }

private:
    ULONG mCountdown = 0;
    ULONG mSamples = 0;
    bool mCounted = false;
};

}  // namespace quel_usb
