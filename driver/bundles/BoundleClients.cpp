// Which clients may open a bundle's channels, and how their buffers attach to the bundle and, with
// the first of them, the bundle to its stream's packet codec.
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AvsStreamHandle.h"
#include "core/UsbAudioDriver.h"
#include "streams/IsoStream.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

// The codecs walk the client lists at DISPATCH_LEVEL under the spin lock: they change only with it.
void AssertStreamingLock()
{
    AssertSpinLockHeld(gUsbAudioDriver->SpinLock());
}

// The count is driver-wide, summed over the bundles. It stops at 0 because an unsigned decrement
// there would wrap to a huge value.
void CountDriverAsioBuffers(bool attached)
{
    ULONG& count = gUsbAudioDriver->MutableAsioStatistics().AttachedAsioChannelBuffers;
    if (attached)
        ++count;
    else if (count > 0)
        --count;
}

}  // namespace

// ---- opens and closes ----

NTSTATUS Boundle::OpenForAsio(BoundleChannel* channel)
{
    if (!channel->IsAsioEnabled())
        return ZEL_USB_STATUS_INVALID_STATE;
    // A channel that does not share refuses ASIO while AVStream has it open, even below the ASIO
    // limit. The caller gets busy, which may pass, whereas a disabled channel gives invalid state.
    if (channel->AsioOpenCount() < channel->AsioOpenLimit() &&
        (channel->AsioSharesWithAvStream() || channel->AvStreamOpenCount() == 0)) {
        channel->SetAsioOpenCount(channel->AsioOpenCount() + 1);
        return STATUS_SUCCESS;
    }
    return ZEL_USB_STATUS_BUSY;
}

void Boundle::CloseForAsio(BoundleChannel* channel)
{
    // An unmatched close must not wrap the count: a wrapped value would exceed the limit and keep
    // later ASIO opens busy.
    if (channel->AsioOpenCount() > 0)
        channel->SetAsioOpenCount(channel->AsioOpenCount() - 1);
}

NTSTATUS Boundle::OpenForAvStream()
{
    // Every channel must pass before any is counted.
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel)) {
        // A refused open gets no matching close, so a channel counted before a later one failed
        // would stay counted. A bundle without channels passes both loops and succeeds.
        if (!channel->IsAvStreamEnabled())
            return ZEL_USB_STATUS_INVALID_STATE;
        // With a limit of 1, the first open sees 0 and passes; a second sees 1 and is busy.
        if (channel->AvStreamOpenCount() >= channel->AvStreamOpenLimit())
            return ZEL_USB_STATUS_BUSY;
        // The mirror of the sharing test in OpenForAsio: whichever side opens first keeps the
        // other out.
        if (!channel->AsioSharesWithAvStream() && channel->AsioOpenCount() != 0)
            return ZEL_USB_STATUS_BUSY;
    }
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        channel->SetAvStreamOpenCount(channel->AvStreamOpenCount() + 1);
    return STATUS_SUCCESS;
}

void Boundle::CloseForAvStream()
{
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        if (channel->AvStreamOpenCount() > 0)
            channel->SetAvStreamOpenCount(channel->AvStreamOpenCount() - 1);
}

NTSTATUS Boundle::OpenMidiForAvStream(AvsStreamHandle* handle)
{
    // Only the first channel is used, as the creator gives a MIDI bundle a single one. The handle
    // just remembers the channel here; ActivateClient links it into the channel's list.
    BoundleChannel* channel = mChannels.First();
    if (!channel)
        return ZEL_USB_STATUS_NOT_FOUND;
    if (!channel->IsAvStreamEnabled())
        return ZEL_USB_STATUS_INVALID_STATE;
    if (channel->AvStreamOpenCount() >= channel->AvStreamOpenLimit())
        return ZEL_USB_STATUS_BUSY;
    handle->SetMidiChannel(channel);
    channel->SetAvStreamOpenCount(channel->AvStreamOpenCount() + 1);
    return STATUS_SUCCESS;
}

void Boundle::CloseMidiForAvStream(AvsStreamHandle* handle)
{
    BoundleChannel* channel = handle->MidiChannel();
    if (!channel || channel->GetBoundle() != this)
        return;
    // DetachClient finds the MIDI list through this pointer, so a started handle has to be
    // detached before it is closed.
    handle->SetMidiChannel(nullptr);
    if (channel->AvStreamOpenCount() > 0)
        channel->SetAvStreamOpenCount(channel->AvStreamOpenCount() - 1);
}

// ---- attachment ----

bool Boundle::ActivateClient(AvsStreamHandle* handle, ULONG)
{
    AssertStreamingLock();
    // A handle serves the bundle it was opened on; linked here it would leave its own list.
    if (handle->GetBoundle() != this)
        return false;
    if (BoundleChannel* midi = handle->MidiChannel()) {
        if (!handle->IsOnMidiChannel())
            midi->MidiHandles().Append(handle);
        // Reopens the port that DetachAllClients may have marked closed.
        midi->SetMidiPortClosed(false);
    }
    // A second start without a stop leaves the handle linked once.
    if (!handle->IsAttached()) {
        mStreamHandles.Append(handle);
        ++mStreamHandleCount;
    }
    // If the codec cannot be attached, the handle stays linked and counted, and DetachClient is
    // what takes it out again.
    return Activate();
}

void Boundle::DetachClient(AvsStreamHandle* handle)
{
    AssertStreamingLock();
    if (!handle->IsAttached() || handle->GetBoundle() != this)
        return;
    // The list and its count change together, since DeactivateIfIdle looks at the count alone.
    mStreamHandles.Remove(handle);
    --mStreamHandleCount;
    if (BoundleChannel* midi = handle->MidiChannel())
        if (handle->IsOnMidiChannel())
            midi->MidiHandles().Remove(handle);
    DeactivateIfIdle();
}

bool Boundle::AttachAsioBuffer(AsioChannelBuffer* buffer, BoundleChannel* channel)
{
    AssertStreamingLock();
    IsoStream* stream = GetIsoStream();
    // Refusing a buffer that is already attached keeps it from being linked and counted twice.
    if (!stream || !buffer->IsMapped() || buffer->IsAttached() || channel->GetBoundle() != this ||
        buffer->Channel() != channel)
        return false;
    // Capture rings start where the stream's undelivered samples begin, playback rings at 0.
    buffer->SetPosition(stream->GetStartPosition());
    channel->AsioBuffers().Append(buffer);
    // Counts the rings of all the bundle's channels together: two on one channel and one on
    // another make 3.
    ++mAsioBufferCount;
    CountDriverAsioBuffers(true);
    return Activate();
}

void Boundle::DetachAsioBuffer(AsioChannelBuffer* buffer, BoundleChannel* channel)
{
    AssertStreamingLock();
    if (!buffer->IsAttached() || buffer->Channel() != channel)
        return;
    channel->AsioBuffers().Remove(buffer);
    if (mAsioBufferCount > 0)
        --mAsioBufferCount;
    CountDriverAsioBuffers(false);
    DeactivateIfIdle();
}

void Boundle::DetachAllClients()
{
    AssertStreamingLock();
    // Taking the head each time empties the list without following a link out of a removed handle.
    while (AvsStreamHandle* handle = mStreamHandles.RemoveFirst()) {
        --mStreamHandleCount;
        handle->CancelHeldBuffer();
        if (BoundleChannel* midi = handle->MidiChannel()) {
            if (handle->IsOnMidiChannel())
                midi->MidiHandles().Remove(handle);
            // Marks the port closed until a handle is activated on it again; a plain DetachClient
            // leaves the mark alone.
            midi->SetMidiPortClosed(true);
        }
    }
    mStreamHandleCount = 0;
    // Takes effect only when no ASIO buffers are attached; otherwise the call after the loop below
    // detaches the codec.
    DeactivateIfIdle();
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        while (channel->AsioBuffers().RemoveFirst()) {
            if (mAsioBufferCount > 0)
                --mAsioBufferCount;
            CountDriverAsioBuffers(false);
        }
    DeactivateIfIdle();
}

bool Boundle::HasAttachments() const
{
    // Looks at the links themselves and not at mActive or the counts, so a codec attachment made
    // without any client is found too.
    if (mCodecClient.link.IsLinked() || !mStreamHandles.IsEmpty())
        return true;
    for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
        if (!channel->AsioBuffers().IsEmpty() || !channel->MidiHandles().IsEmpty())
            return true;
    return false;
}

void Boundle::ReleaseAttachments()
{
    if (!HasAttachments())
        return;
    // DetachAllClients asserts this lock, and the guard holds it until the codec is detached and
    // the flag cleared.
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    DetachAllClients();
    // Attached without a client, as the codec may be told directly.
    DetachFromCodec();
    mActive = 0;
}

bool Boundle::Activate()
{
    if (mActive)
        return true;
    if (!AttachToCodec())
        return false;
    // Set only after the codec has accepted the bundle, so the next client to attach tries again
    // after a failure. Later clients find it set and do not attach the bundle twice.
    mActive = 1;
    return true;
}

void Boundle::Deactivate()
{
    if (!mActive)
        return;
    DetachFromCodec();
    mActive = 0;
}

void Boundle::DeactivateIfIdle()
{
    // Both kinds of client keep the bundle attached: with one stream handle and two rings,
    // removing the handle leaves 0 and 2, and only the last ring's removal detaches the codec.
    if (mStreamHandleCount == 0 && mAsioBufferCount == 0)
        Deactivate();
}

}  // namespace quel_usb
