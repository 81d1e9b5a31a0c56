/*
 * Walks client-lent buffers on behalf of the packet codec, borrowing one on first need and
 * returning it as soon as it is used up. PCM goes through ReadSample and WriteSample, one call per
 * device channel, which share Fetch, FrameFits and NextChannel; byte data goes through
 * CurrentBytePointer and then Advance. Both walks move the same mCurrent, and a buffer ends in
 * either Release, with its used length, or CancelHeldBuffer. SetFormat has to succeed before PCM
 * moves, since the frame size starts at 0.
 */
#include "clients/AvsStreamHandle.h"

#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "clients/SampleConversion.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

constexpr ULONGLONG kMaxFrameBytes = 0xFFFFFFFFull;
constexpr ULONG kNonAudioWordBytes = 2;

// Bytes per client channel of a format, or false for an unknown code.
bool ChannelBytes(ULONG format, ULONG* bytes)
{
    switch (format) {
    case ZEL_USB_SAMPLE_FORMAT_INT32:
    case ZEL_USB_SAMPLE_FORMAT_INT16:
    case ZEL_USB_SAMPLE_FORMAT_INT24:
        *bytes = ClientSampleBytes(format);
        return true;
    // ClientSampleBytes gives 0 for this format, so its frames have a size and are walked, yet
    // their samples read as silence and writes store nothing.
    case ZEL_USB_SAMPLE_FORMAT_NON_AUDIO:
        *bytes = kNonAudioWordBytes;
        return true;
    case ZEL_USB_SAMPLE_FORMAT_BYTES:
        *bytes = 0;  // a byte stream has no frames
        return true;
    default:
        return false;
    }
}

}  // namespace

size_t AvsStreamHandle::BoundleLinkOffset()
{
    return QUEL_LINK_OFFSET(AvsStreamHandle, mBoundleLink);
}

size_t AvsStreamHandle::ChildLinkOffset()
{
    return QUEL_LINK_OFFSET(AvsStreamHandle, mChildLink);
}

size_t AvsStreamHandle::MidiLinkOffset()
{
    return QUEL_LINK_OFFSET(AvsStreamHandle, mMidiLink);
}

AvsStreamHandle::AvsStreamHandle(Boundle* boundle, IZelUsbAvsClient* client, PVOID context)
    : mBoundle(boundle),
      mMidiChannel(nullptr),
      mClient(client),
      mContext(context),
      mFormat{},
      mFrameSize(0),
      mBuffer(nullptr),
      mStart(nullptr),
      mEnd(nullptr),
      mCurrent(nullptr),
      mChannelIndex(0)
{
    mFormat.SampleFormat = ZEL_USB_SAMPLE_FORMAT_BYTES;
    for (int8_t& entry : mFormat.ChannelMap)
        entry = ZEL_USB_CHANNEL_NOT_MAPPED;
}

AvsStreamHandle::~AvsStreamHandle()
{
    // Without a link or a buffer there is nothing the codec could reach, so the lock is not taken.
    if (!IsAttached() && !IsOnMidiChannel() && !mBuffer)
        return;
    // The codec walks the bundle's handles and the MIDI channel's at DISPATCH_LEVEL.
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    if (IsAttached())
        mBoundle->DetachClient(this);
    if (IsOnMidiChannel())
        mMidiChannel->MidiHandles().Remove(this);
    CancelHeldBuffer();
}

NTSTATUS AvsStreamHandle::SetFormat(const ZEL_USB_STREAM_FORMAT& format)
{
    ULONG bytes = 0;
    if (!ChannelBytes(format.SampleFormat, &bytes))
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    if (format.DeviceChannels == 0 || format.DeviceChannels > ZEL_USB_STREAM_MAP_ENTRIES)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    // With 2 client channels an entry may be 0, 1 or the not-mapped value; a 2 would address bytes
    // beyond the frame. Entries past DeviceChannels are not checked, as the walk never gets to
    // them.
    for (ULONG i = 0; i < format.DeviceChannels; ++i) {
        const int8_t k = format.ChannelMap[i];
        if (k < ZEL_USB_CHANNEL_NOT_MAPPED || (k >= 0 && static_cast<ULONG>(k) >= format.ClientChannels))
            return ZEL_USB_STATUS_INVALID_PARAMETER;
    }
    // Widened before multiplying, so an oversized product is caught below instead of wrapping to a
    // small frame size.
    const ULONGLONG frame = static_cast<ULONGLONG>(format.ClientChannels) * bytes;
    if (frame > kMaxFrameBytes)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    // A PCM frame without bytes could never be walked past.
    if (ClientSampleBytes(format.SampleFormat) != 0 && frame == 0)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    mFormat = format;
    mFrameSize = static_cast<ULONG>(frame);
    return STATUS_SUCCESS;
}

bool AvsStreamHandle::Fetch()
{
    if (mBuffer)
        return true;
    if (!mClient)
        return false;
    PZEL_USB_CLIENT_BUFFER buffer = mClient->GetBuffer(mContext);
    if (!buffer)
        return false;
    mBuffer = buffer;
    mStart = static_cast<PUCHAR>(buffer->Data);
    mCurrent = mStart;
    mEnd = mStart ? mStart + buffer->Length : nullptr;
    mChannelIndex = 0;
    // Nothing to read or write in it: back at once, nothing used.
    if (!mStart || buffer->Length == 0) {
        // Release needs mBuffer set, so this test comes after the fields are filled.
        Release(0);
        return false;
    }
    return true;
}

// Needs a held buffer, as the pointer is used unchecked. The fields are cleared before the
// callback, so the handle holds nothing by the time the client runs.
void AvsStreamHandle::Release(ULONG length)
{
    PZEL_USB_CLIENT_BUFFER buffer = mBuffer;
    mBuffer = nullptr;
    mStart = mEnd = mCurrent = nullptr;
    mChannelIndex = 0;
    buffer->Length = length;
    mClient->ReleaseBuffer(mContext, buffer);
}

// mCurrent stays at the frame's start until its last channel, so the test gives the same answer
// throughout a frame. A 6-byte buffer with 8-byte frames goes back with length 0 and the sample
// counts as a miss.
bool AvsStreamHandle::FrameFits()
{
    if (static_cast<ULONG>(mEnd - mCurrent) >= mFrameSize)
        return true;
    Release(static_cast<ULONG>(mCurrent - mStart));
    return false;
}

void AvsStreamHandle::NextChannel()
{
    if (++mChannelIndex < mFormat.DeviceChannels)
        return;
    mChannelIndex = 0;
    // With 8-byte frames in a 20-byte buffer, the second step leaves 4 bytes, so the buffer goes
    // back with length 16.
    mCurrent += mFrameSize;
    // Used up (nothing left is less than a frame too), or only part of a frame left: back with
    // the whole frames.
    if (static_cast<ULONG>(mEnd - mCurrent) < mFrameSize)
        Release(static_cast<ULONG>(mCurrent - mStart));
}

// `channel` serves only to count misses; the place in the frame comes from mChannelIndex, so calls
// must follow device channel order.
LONG AvsStreamHandle::ReadSample(BoundleChannel* channel)
{
    // A format without frames (MIDI bytes) takes no part in the frame walk.
    if (mFrameSize == 0)
        return 0;
    if (!Fetch() || !FrameFits()) {
        channel->CountBufferMiss();
        return 0;
    }
    LONG value = 0;
    if (mChannelIndex < ZEL_USB_STREAM_MAP_ENTRIES) {
        const int8_t k = mFormat.ChannelMap[mChannelIndex];
        if (k >= 0)
            value = ReadClientSample(mFormat.SampleFormat, mCurrent, static_cast<ULONG>(k));
    }
    // An unmapped channel still takes its turn, or later channels would use the wrong map entry.
    NextChannel();
    return value;
}

void AvsStreamHandle::WriteSample(LONG sample, BoundleChannel* channel)
{
    if (mFrameSize == 0)
        return;
    if (!Fetch() || !FrameFits()) {
        channel->CountBufferMiss();
        return;
    }
    if (mChannelIndex < ZEL_USB_STREAM_MAP_ENTRIES) {
        const int8_t k = mFormat.ChannelMap[mChannelIndex];
        // Client channels no device channel maps to keep their old bytes; where two map to the
        // same one, the later write stays.
        if (k >= 0)
            WriteClientSample(mFormat.SampleFormat, mCurrent, static_cast<ULONG>(k), sample);
    }
    NextChannel();
}

PUCHAR AvsStreamHandle::CurrentBytePointer()
{
    return Fetch() ? mCurrent : nullptr;
}

// Does not fetch, so it gives 0 until CurrentBytePointer has obtained a buffer.
ULONG AvsStreamHandle::BytesRemaining() const
{
    return mBuffer ? static_cast<ULONG>(mEnd - mCurrent) : 0;
}

void AvsStreamHandle::Advance(ULONG n)
{
    if (!mBuffer)
        return;
    const ULONG remaining = static_cast<ULONG>(mEnd - mCurrent);
    // With 3 bytes left, n = 5 moves by 3 and the buffer goes back full.
    mCurrent += n < remaining ? n : remaining;
    if (mCurrent >= mEnd)
        Release(static_cast<ULONG>(mCurrent - mStart));
}

void AvsStreamHandle::ReleasePartial()
{
    // A buffer with nothing written stays held for the next packet.
    if (mBuffer && mCurrent > mStart)
        Release(static_cast<ULONG>(mCurrent - mStart));
}

// Unlike Release, this leaves the buffer's Length as it is and uses the client's cancel callback.
void AvsStreamHandle::CancelHeldBuffer()
{
    if (!mBuffer)
        return;
    PZEL_USB_CLIENT_BUFFER buffer = mBuffer;
    mBuffer = nullptr;
    mStart = mEnd = mCurrent = nullptr;
    mChannelIndex = 0;
    mClient->CancelBuffer(mContext, buffer);
}

}  // namespace quel_usb
