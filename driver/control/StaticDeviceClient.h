// The driver side of one handle on the control device: its notification queue and event, its
// ASIO-client mark, and its ASIO session (the buffer-switch registration with the client's
// counter pair and event, the channels it opened with their mapped double buffers, and the
// session that attaches them and joins the period notifier).
//
// Every operation runs at PASSIVE_LEVEL under the driver's mutex, in the process of the handle's
// caller. What the period notifier and the packet codec touch at DISPATCH_LEVEL (the notifier
// record, the session flag, the attachments) changes only under the driver's spin lock.
#pragma once

#include "engine/PeriodNotifier.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "util/LockedUserBuffer.h"
#include "util/UserEvent.h"
#include "zelusb/Records.h"

namespace quel_usb {

class AsioChannelBuffer;

class StaticDeviceClient : public PoolObject {
public:
    // Events kept per handle; older ones give way to newer ones.
    static constexpr ULONG kQueueLimit = 32;

    StaticDeviceClient();
    // Frees what a handle may still hold at unload: queued events, channel entries (their
    // mappings), both event references and the counter pair.
    ~StaticDeviceClient() override;

    // ---- notification ----
    NTSTATUS RegisterNotificationEvent(HANDLE userEvent);
    NTSTATUS UnregisterNotificationEvent();
    NTSTATUS GetNotification(ZEL_USB_EVENT* record);
    // Dropped (with success) until the handle registered an event or read its queue once.
    NTSTATUS QueueEvent(ULONG code, ULONG value1, ULONG value2);

    // ---- ASIO session ----
    NTSTATUS RegisterAsioClient();
    NTSTATUS RegisterBufferSwitch(const ZEL_USB_BUFFER_SWITCH& record);
    NTSTATUS UnregisterBufferSwitch();
    NTSTATUS OpenAsioChannel(ULONG channelId);
    NTSTATUS CloseAsioChannel(ULONG channelId);
    NTSTATUS MapAsioChannelBuffer(const ZEL_USB_CHANNEL_BUFFER& record);
    NTSTATUS UnmapAsioChannelBuffer(ULONG channelId);
    NTSTATUS StartAsioStreaming();
    NTSTATUS StopAsioStreaming();

    // ---- handle end ----
    // The handle's last user handle closed: session, registration, channels, event and queue go.
    void Cleanup();
    // The handle's last reference went: Cleanup again and the ASIO-client mark goes.
    void Close();

    bool IsAsioClient() const { return mAsioClient != 0; }
    bool IsSessionRunning() const { return mSessionRunning != 0; }
    ULONG QueuedCount() const { return mQueuedCount; }

    static size_t ListLinkOffset();

private:
    struct QueuedEvent {
        ListLink link;
        ULONG code;
        ULONG value1;
        ULONG value2;
    };

    AsioChannelBuffer* FindOpenChannel(ULONG channelId) const;
    // Unlinks the entry, returns its channel's ASIO open and bundle reference, releases its
    // mapping and destroys it. The caller purges orphaned bundles afterwards.
    void CloseEntry(AsioChannelBuffer* entry);
    // Spin lock held: leaves the notifier and detaches every open channel's buffer.
    void StopSession();
    // Spin lock held: the counter pair and the buffer event go.
    void ReleaseBufferSwitch();
    // Spin lock held: every open channel's buffer leaves its stream.
    void DetachAllBuffers();
    void FreeQueuedEvents();

    ListLink mLink;  // in the control device's client list
    PeriodClient mNotifierRecord;
    LockedUserBuffer mCounterLock;
    UserEvent mBufferEvent;
    IntrusiveList<AsioChannelBuffer> mOpenChannels;
    IntrusiveList<QueuedEvent> mEventQueue;
    ULONG mQueuedCount;
    ULONG mQueueLimit;
    UserEvent mNotificationEvent;
    UCHAR mAsioClient;
    UCHAR mSessionRunning;
    UCHAR mQueueingEnabled;
};

}  // namespace quel_usb
