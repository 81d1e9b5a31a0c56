#include "clients/AsioChannelBuffer.h"

#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "clients/AsioRingList.h"
#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
// Both halves are locked as one range whose length is a 32-bit count.
constexpr ULONGLONG kMaxRingBytes = 0xFFFFFFFFull;
constexpr ULONG kHalves = 2;
}  // namespace

size_t AsioChannelBuffer::ChannelLinkOffset()
{
    return QUEL_LINK_OFFSET(AsioChannelBuffer, mChannelLink);
}

size_t AsioChannelBuffer::ClientLinkOffset()
{
    return QUEL_LINK_OFFSET(AsioChannelBuffer, mClientLink);
}

AsioChannelBuffer::AsioChannelBuffer(BoundleChannel* channel)
    : mChannel(channel), mStart(nullptr), mEnd(nullptr), mCurrent(nullptr)
{
}

AsioChannelBuffer::~AsioChannelBuffer()
{
    // The codec walks the channel's rings at DISPATCH_LEVEL: never leave it a freed one.
    if (IsAttached() || IsMapped())
        Unmap();
    mBuffer.Unlock();
}

NTSTATUS AsioChannelBuffer::Map(const ZEL_USB_CHANNEL_BUFFER& record)
{
    // Each field is read once: the checks and the lock see the same values.
    PVOID address = record.Buffer;
    const ULONG bytesPerHalf = record.BytesPerHalfBuffer;
    const ULONG bytesPerSample = record.BytesPerSample;

    if (mBuffer.IsLocked())
        return ZEL_USB_STATUS_ALREADY_SET;
    if (!address || bytesPerHalf == 0)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    if (bytesPerHalf % ZEL_USB_ASIO_BYTES_PER_SAMPLE != 0)
        return ZEL_USB_STATUS_BAD_BUFFER_SIZE;
    if (bytesPerSample != ZEL_USB_ASIO_BYTES_PER_SAMPLE)
        return ZEL_USB_STATUS_BAD_SAMPLE_SIZE;
    // Two halves must fit the 32-bit length of the lock without wrapping.
    const ULONGLONG ringBytes = static_cast<ULONGLONG>(bytesPerHalf) * kHalves;
    if (ringBytes > kMaxRingBytes)
        return ZEL_USB_STATUS_BAD_BUFFER_SIZE;

    const ULONG lockedBytes = static_cast<ULONG>(ringBytes);
    NTSTATUS status = mBuffer.Lock(address, lockedBytes, IoModifyAccess);
    if (!NT_SUCCESS(status))
        return status;

    // The ring ends where the locked range ends.
    LONG* start = static_cast<LONG*>(mBuffer.SystemAddress());
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    mStart = start;
    mCurrent = start;
    mEnd = start + lockedBytes / ZEL_USB_ASIO_BYTES_PER_SAMPLE;
    AsioRingsChanged();
    return STATUS_SUCCESS;
}

void AsioChannelBuffer::Unmap()
{
    {
        SpinLockGuard guard(gUsbAudioDriver->SpinLock());
        DetachFromChannel();
        mStart = mEnd = mCurrent = nullptr;
        AsioRingsChanged();
    }
    mBuffer.Unlock();
}

void AsioChannelBuffer::DetachFromChannel()
{
    if (!IsAttached())
        return;
    // Through the bundle, so its counts and its attachment to the codec follow.
    if (Boundle* boundle = mChannel->GetBoundle())
        boundle->DetachAsioBuffer(this, mChannel);
    else
        mChannel->AsioBuffers().Remove(this);
}

void AsioChannelBuffer::SetPosition(ULONG samples)
{
    if (!mStart)
        return;
    // Compared as a count, so a huge position cannot step past the end of the address space.
    mCurrent = samples < RingSamples() ? mStart + samples : mStart;
}

}  // namespace quel_usb
