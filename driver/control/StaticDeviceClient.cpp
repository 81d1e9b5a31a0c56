// A control-device handle's notification queue and event, its ASIO-client mark, its
// buffer-switch registration and the end of the handle.
#include "control/StaticDeviceClient.h"

#include <new>

#include "clients/AsioChannelBuffer.h"
#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "framework/PoolTags.h"
#include "util/PoolAllocation.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
constexpr ULONGLONG kAsioMicrosecondsPerSecond = 1000000;
}  // namespace

size_t StaticDeviceClient::ListLinkOffset() { return QUEL_LINK_OFFSET(StaticDeviceClient, mLink); }

StaticDeviceClient::StaticDeviceClient()
    : mNotifierRecord{},
      mOpenChannels(AsioChannelBuffer::ClientLinkOffset()),
      mEventQueue(offsetof(QueuedEvent, link)),
      mQueuedCount(0),
      mQueueLimit(kQueueLimit),
      mAsioClient(0),
      mSessionRunning(0),
      mQueueingEnabled(0)
{
    mClassTag = kTagStaticDeviceClient;
}

StaticDeviceClient::~StaticDeviceClient()
{
    // Finds nothing after a normal close, since Close has already emptied the queue and the
    // channel list.
    FreeQueuedEvents();
    // Entries left at unload: their channels went with their devices, only the mappings remain.
    mOpenChannels.DeleteAll();
}

// ---- notification ----

NTSTATUS StaticDeviceClient::QueueEvent(ULONG code, ULONG value1, ULONG value2)
{
    // A handle that never asks for notifications thus costs no pool memory, and its skipped events
    // are not an error for NotifyClients.
    if (!mQueueingEnabled)
        return STATUS_SUCCESS;
    void* block = AllocateNonPaged(sizeof(QueuedEvent), kBufferPoolTag, true);
    if (!block)
        return ZEL_USB_STATUS_NO_MEMORY;
    auto* entry = new (block) QueuedEvent{};
    entry->code = code;
    entry->value1 = value1;
    entry->value2 = value2;
    mEventQueue.Append(entry);
    ++mQueuedCount;
    // Trimming follows the append, so the newest event always survives: with 32 queued, the next
    // makes 33 and the oldest is freed.
    while (mQueuedCount > mQueueLimit) {
        ExFreePoolWithTag(mEventQueue.RemoveFirst(), kBufferPoolTag);
        --mQueuedCount;
    }
    // Signalled once the entry is readable. Signals do not add up, so a woken client should read
    // until ZEL_USB_STATUS_NO_MORE_ITEMS instead of once per wake.
    if (PKEVENT event = mNotificationEvent.Event())
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

NTSTATUS StaticDeviceClient::GetNotification(ZEL_USB_EVENT* record)
{
    // Set before the queue is looked at, so a client can poll without an event: its first read
    // finds nothing but starts the collecting.
    mQueueingEnabled = 1;
    QueuedEvent* entry = mEventQueue.RemoveFirst();
    if (!entry)
        return ZEL_USB_STATUS_NO_MORE_ITEMS;
    record->Code = entry->code;
    record->Value1 = entry->value1;
    record->Value2 = entry->value2;
    ExFreePoolWithTag(entry, kBufferPoolTag);
    --mQueuedCount;
    return STATUS_SUCCESS;
}

NTSTATUS StaticDeviceClient::RegisterNotificationEvent(HANDLE userEvent)
{
    // A second event is refused, not swapped in; the client must unregister the first.
    if (mNotificationEvent.Event())
        return ZEL_USB_STATUS_ALREADY_SET;
    NTSTATUS status = mNotificationEvent.Reference(userEvent);
    if (!NT_SUCCESS(status))
        return status;
    mQueueingEnabled = 1;
    return STATUS_SUCCESS;
}

NTSTATUS StaticDeviceClient::UnregisterNotificationEvent()
{
    // Queueing stays on: later events still collect and can be read.
    mNotificationEvent.Release();
    return STATUS_SUCCESS;
}

void StaticDeviceClient::FreeQueuedEvents()
{
    while (QueuedEvent* entry = mEventQueue.RemoveFirst())
        ExFreePoolWithTag(entry, kBufferPoolTag);
    mQueuedCount = 0;
}

// ---- ASIO client and buffer switch ----

NTSTATUS StaticDeviceClient::RegisterAsioClient()
{
    // Counts a handle once however often it registers, which matches the single decrement in
    // Close.
    if (!mAsioClient) {
        gUsbAudioDriver->CountAsioClientHandle(true);
        mAsioClient = 1;
    }
    return STATUS_SUCCESS;
}

NTSTATUS StaticDeviceClient::RegisterBufferSwitch(const ZEL_USB_BUFFER_SWITCH& record)
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    // The locked counter pair doubles as the mark of an existing registration, so a new period
    // requires UnregisterBufferSwitch first.
    if (mCounterLock.IsLocked())
        return ZEL_USB_STATUS_ALREADY_SET;
    // A period of no samples would switch on every advance of the notifier.
    const ULONG period = record.BufferSamples;
    if (period == 0)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    // A buffer shorter than the streams serve would be read faster than its host fills it.
    if (period < driver->MinimumAsioBufferSamples())
        return ZEL_USB_STATUS_BAD_BUFFER_SIZE;

    // Locking and referencing come before the spin lock is taken, since both work on user-supplied
    // memory and handles and need PASSIVE_LEVEL.
    NTSTATUS status = mCounterLock.Lock(record.Counters, sizeof(ZEL_USB_BUFFER_SWITCH_COUNTERS), IoModifyAccess);
    if (NT_SUCCESS(status) && !NT_SUCCESS(mBufferEvent.Reference(record.BufferEvent)))
        status = STATUS_INVALID_HANDLE;
    if (!NT_SUCCESS(status)) {
        // Undoes a half-made registration. Without it, counters locked before a bad event handle
        // would make every later attempt return ZEL_USB_STATUS_ALREADY_SET.
        SpinLockGuard guard(driver->SpinLock());
        ReleaseBufferSwitch();
        return status;
    }

    SpinLockGuard guard(driver->SpinLock());
    mNotifierRecord.accumulated = 0;
    mNotifierRecord.period = period;
    mNotifierRecord.bufferEvent = mBufferEvent.Event();
    mNotifierRecord.counters = static_cast<PZEL_USB_BUFFER_SWITCH_COUNTERS>(mCounterLock.SystemAddress());
    // 64-bit product: 32768 samples are 3.3e10 before the division. No rate, no duration.
    const ULONG rate = driver->Geometry().currentSampleRate;
    ZEL_USB_ASIO_STATISTICS& figures = driver->MutableAsioStatistics();
    figures.AsioPeriodSamples = period;
    // Rounds down: 512 samples at 48000 Hz give 512000000 / 48000 = 10666 microseconds.
    figures.AsioPeriodMicroseconds = rate ? static_cast<ULONG>(period * kAsioMicrosecondsPerSecond / rate) : 0;
    return STATUS_SUCCESS;
}

NTSTATUS StaticDeviceClient::UnregisterBufferSwitch()
{
    SpinLockGuard guard(gUsbAudioDriver->SpinLock());
    // The record must leave the notifier before its counters and event are released.
    StopSession();
    ReleaseBufferSwitch();
    return STATUS_SUCCESS;
}

void StaticDeviceClient::ReleaseBufferSwitch()
{
    // The record's pointers are cleared before the mapping and reference behind them go, so it
    // never points at released memory.
    mNotifierRecord.counters = nullptr;
    mNotifierRecord.bufferEvent = nullptr;
    mCounterLock.Unlock();
    mBufferEvent.Release();
}

// ---- handle end ----

void StaticDeviceClient::Cleanup()
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    {
        // The lock covers only this block: CloseEntry below takes the same spin lock, which cannot
        // be acquired twice by one holder.
        SpinLockGuard guard(driver->SpinLock());
        StopSession();
        ReleaseBufferSwitch();
    }
    // CloseEntry unlinks the entry it gets, so First moves on and the loop ends.
    while (AsioChannelBuffer* entry = mOpenChannels.First())
        CloseEntry(entry);
    driver->Boundles().PurgeOrphans();
    mNotificationEvent.Release();
    FreeQueuedEvents();
}

void StaticDeviceClient::Close()
{
    // The client stays listed between cleanup and close, so events may have been queued since;
    // this second pass frees them.
    Cleanup();
    if (mAsioClient) {
        gUsbAudioDriver->CountAsioClientHandle(false);
        mAsioClient = 0;
    }
}

}  // namespace quel_usb
