/*
 * Keeps the two channel-status blocks packed 32 bits to a word and converts them to and from a
 * record of one byte per bit. SetNonAudio, ClearNonAudio and FromRecord leave the frame position
 * alone, so a change can take effect mid-block.
 */
#include "codec/SpdifChannelStatus.h"

namespace quel_usb {

namespace {
// IEC 60958-3 consumer bits: 1 non-audio, 2 copy permitted, 25 with 24 clear: 48 kHz.
constexpr ULONG kDefaultFirstWord = 0x02000006;
constexpr ULONG kNonAudioBit = 0x00000002;
constexpr ULONG kDefaultFlag = 1;
}  // namespace

void SpdifChannelStatus::Reset()
{
    mFrameIndex = 0;
    mFlag1 = kDefaultFlag;
    mFlag2 = kDefaultFlag;
    for (ULONG i = 0; i < kBlockWords; ++i)
        mBlockA[i] = mBlockB[i] = 0;
    mBlockA[0] = mBlockB[0] = kDefaultFirstWord;
}

void SpdifChannelStatus::SetNonAudio()
{
    // Reset already sets this bit, so the call matters only once something has cleared it.
    mBlockA[0] |= kNonAudioBit;
}

void SpdifChannelStatus::ClearNonAudio()
{
    mBlockA[0] &= ~kNonAudioBit;
}

void SpdifChannelStatus::ToRecord(ZEL_USB_SPDIF_CHANNEL_STATUS* record) const
{
    for (ULONG i = 0; i < kFramesPerBlock; ++i) {
        record->BlockABits[i] = BitA(i) ? 1 : 0;
        record->BlockBBits[i] = BitB(i) ? 1 : 0;
    }
    record->Flag1 = mFlag1 ? 1 : 0;
    record->Flag2 = mFlag2 ? 1 : 0;
}

void SpdifChannelStatus::FromRecord(const ZEL_USB_SPDIF_CHANNEL_STATUS& record)
{
    for (ULONG i = 0; i < kBlockWords; ++i)
        mBlockA[i] = mBlockB[i] = 0;
    for (ULONG i = 0; i < kFramesPerBlock; ++i) {
        // Bit 33, for example, lands in word 1 as 1u << 1.
        if (record.BlockABits[i])
            mBlockA[i / 32] |= 1u << (i % 32);
        if (record.BlockBBits[i])
            mBlockB[i / 32] |= 1u << (i % 32);
    }
    mFlag1 = record.Flag1 ? 1 : 0;
    mFlag2 = record.Flag2 ? 1 : 0;
}

}  // namespace quel_usb
