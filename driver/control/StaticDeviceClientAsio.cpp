// A control-device handle's ASIO channels (opened in the bundle registry, each with its mapped
// double buffer) and its session: the buffers attached to their streams and the handle's record
// joined to the period notifier.
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "clients/AsioChannelBuffer.h"
#include "control/StaticDeviceClient.h"
#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "zelusb/Status.h"

namespace quel_usb {

AsioChannelBuffer* StaticDeviceClient::FindOpenChannel(ULONG channelId) const
{
    // Searches this handle's own opens only; a channel known to the registry but not opened here
    // gives null.
    for (AsioChannelBuffer* entry = mOpenChannels.First(); entry; entry = mOpenChannels.Next(entry))
        if (entry->Channel()->ChannelId() == channelId)
            return entry;
    return nullptr;
}

NTSTATUS StaticDeviceClient::OpenAsioChannel(ULONG channelId)
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    BoundleChannel* channel = driver->Boundles().FindChannel(channelId);
    if (!channel)
        return ZEL_USB_STATUS_NOT_FOUND;
    if (FindOpenChannel(channelId))
        return ZEL_USB_STATUS_ALREADY_SET;
    // Allocated before the channel is opened, so running out of memory leaves nothing to undo in
    // the bundle.
    auto* entry = new AsioChannelBuffer(channel);
    if (!entry)
        return ZEL_USB_STATUS_NO_MEMORY;
    Boundle* boundle = channel->GetBoundle();
    NTSTATUS status = boundle->OpenForAsio(channel);
    if (!NT_SUCCESS(status)) {
        delete entry;
        return status;
    }
    mOpenChannels.Append(entry);
    // The registry keeps the bundle while this open holds it, even after its device is gone.
    boundle->AddReference();
    SpinLockGuard guard(driver->SpinLock());
    ++driver->MutableAsioStatistics().AsioChannelOpens;
    return STATUS_SUCCESS;
}

void StaticDeviceClient::CloseEntry(AsioChannelBuffer* entry)
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    // Callers stop the session first. The entry is then in no stream when its mapping goes, and
    // StopSession could no longer detach it once it has left this list.
    mOpenChannels.Remove(entry);
    BoundleChannel* channel = entry->Channel();
    Boundle* boundle = channel->GetBoundle();
    boundle->CloseForAsio(channel);
    boundle->ReleaseReference();
    {
        SpinLockGuard guard(driver->SpinLock());
        ULONG& opens = driver->MutableAsioStatistics().AsioChannelOpens;
        // The count is unsigned; a decrement at 0 would wrap to 4294967295.
        if (opens > 0)
            --opens;
    }
    entry->Unmap();
    delete entry;
}

NTSTATUS StaticDeviceClient::CloseAsioChannel(ULONG channelId)
{
    AsioChannelBuffer* entry = FindOpenChannel(channelId);
    if (!entry)
        return ZEL_USB_STATUS_NOT_FOUND;
    UsbAudioDriver* driver = gUsbAudioDriver;
    {
        SpinLockGuard guard(driver->SpinLock());
        // Closing one channel ends the session for all of the handle's channels. The others stay
        // open, but the client must start streaming again.
        StopSession();
    }
    CloseEntry(entry);
    driver->Boundles().PurgeOrphans();
    return STATUS_SUCCESS;
}

NTSTATUS StaticDeviceClient::MapAsioChannelBuffer(const ZEL_USB_CHANNEL_BUFFER& record)
{
    AsioChannelBuffer* entry = FindOpenChannel(record.ChannelId);
    if (!entry)
        return ZEL_USB_STATUS_NOT_FOUND;
    return entry->Map(record);
}

NTSTATUS StaticDeviceClient::UnmapAsioChannelBuffer(ULONG channelId)
{
    AsioChannelBuffer* entry = FindOpenChannel(channelId);
    if (!entry)
        return ZEL_USB_STATUS_NOT_FOUND;
    {
        SpinLockGuard guard(gUsbAudioDriver->SpinLock());
        // The stream must let go of the buffer before its memory is unmapped. The entry itself
        // stays open and can be mapped again.
        StopSession();
    }
    entry->Unmap();
    return STATUS_SUCCESS;
}

NTSTATUS StaticDeviceClient::StartAsioStreaming()
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    // No locked counters means no registered buffer switch, so the notifier record has no period
    // or event to work with.
    if (!mCounterLock.IsLocked())
        return ZEL_USB_STATUS_NOT_SUPPORTED;
    // The rate or the stream depth may have changed since the buffer was registered.
    if (mNotifierRecord.period < driver->MinimumAsioBufferSamples())
        return ZEL_USB_STATUS_BAD_BUFFER_SIZE;
    SpinLockGuard guard(driver->SpinLock());
    if (mSessionRunning)
        return ZEL_USB_STATUS_ALREADY_SET;
    // Attaches everything before joining the notifier, so a session starts complete or not at all.
    // With no open channels the loop does nothing and the session still starts.
    for (AsioChannelBuffer* entry = mOpenChannels.First(); entry; entry = mOpenChannels.Next(entry)) {
        BoundleChannel* channel = entry->Channel();
        Boundle* boundle = channel->GetBoundle();
        if (!boundle->AttachAsioBuffer(entry, channel)) {
            // A refused attach can leave that buffer listed too: every buffer of the handle leaves.
            DetachAllBuffers();
            return ZEL_USB_STATUS_NOT_SUPPORTED;
        }
    }
    // The join is the last step that can fail; mSessionRunning is set only after it, so
    // StopSession never leaves a notifier that was not joined.
    if (!NT_SUCCESS(driver->Notifier().Join(&mNotifierRecord))) {
        DetachAllBuffers();
        return ZEL_USB_STATUS_NOT_SUPPORTED;
    }
    mSessionRunning = 1;
    driver->ResetSessionFigures(true);
    // Records the priority of the thread that made the start request.
    driver->MutableAsioStatistics().SessionThreadPriority = KeQueryPriorityThread(KeGetCurrentThread());
    return STATUS_SUCCESS;
}

NTSTATUS StaticDeviceClient::StopAsioStreaming()
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    SpinLockGuard guard(driver->SpinLock());
    StopSession();
    driver->MutableAsioStatistics().SessionThreadPriority = UsbAudioDriver::kNoSessionPriority;
    return STATUS_SUCCESS;
}

void StaticDeviceClient::StopSession()
{
    // Makes the call harmless without a session, which unregister, unmap, channel close and the
    // repeated Cleanup rely on.
    if (!mSessionRunning)
        return;
    // Reverses the start order: no more period switches are counted for this client once its
    // buffers begin to detach.
    gUsbAudioDriver->Notifier().Leave(&mNotifierRecord);
    DetachAllBuffers();
    mSessionRunning = 0;
}

void StaticDeviceClient::DetachAllBuffers()
{
    // Also runs after a partial start: if the second of three attaches is refused, all three
    // entries are passed here, including the third, which was never attached.
    for (AsioChannelBuffer* entry = mOpenChannels.First(); entry; entry = mOpenChannels.Next(entry))
        entry->Channel()->GetBoundle()->DetachAsioBuffer(entry, entry->Channel());
}

}  // namespace quel_usb
