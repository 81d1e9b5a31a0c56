// The IEC 60958 channel-status state of one S/PDIF transparent playback bundle: the position in
// the 192-frame block and the two channel-status blocks (subframe A and B) whose bits the packet
// codec sends one per frame.
#pragma once

#include "wdm.h"
#include "zelusb/Records.h"

namespace quel_usb {

class SpdifChannelStatus {
public:
    static constexpr ULONG kFramesPerBlock = ZEL_USB_SPDIF_CHANNEL_STATUS_BITS;
    static constexpr ULONG kBlockWords = kFramesPerBlock / 32;

    SpdifChannelStatus() { Reset(); }

    // Consumer format, non-audio, copy permitted, 48 kHz, in both blocks; flags 1.
    void Reset();
    // Bit 1 of block A only: the data is not linear PCM.
    void SetNonAudio();
    void ClearNonAudio();
    void RestartBlock() { mFrameIndex = 0; }

    // One byte per bit (0 or 1), then the two flags. The record's bundle id is the caller's.
    void ToRecord(ZEL_USB_SPDIF_CHANNEL_STATUS* record) const;
    // Any non-zero byte sets its bit; both blocks are cleared first.
    void FromRecord(const ZEL_USB_SPDIF_CHANNEL_STATUS& record);

    // The frame the next subframe pair belongs to, the bits it carries, and the step to the next.
    ULONG FrameIndex() const { return mFrameIndex; }
    bool BitA(ULONG frame) const { return (mBlockA[frame / 32] >> (frame % 32)) & 1; }
    bool BitB(ULONG frame) const { return (mBlockB[frame / 32] >> (frame % 32)) & 1; }
    void NextFrame()
    {
        if (++mFrameIndex >= kFramesPerBlock)
            mFrameIndex = 0;
    }
    ULONG Flag1() const { return mFlag1; }
    ULONG Flag2() const { return mFlag2; }

private:
    ULONG mFrameIndex;
    ULONG mFlag1;  // stored and reported only
    ULONG mFlag2;
    ULONG mBlockA[kBlockWords];  // bit i = bit i % 32 of word i / 32
    ULONG mBlockB[kBlockWords];
};

}  // namespace quel_usb
