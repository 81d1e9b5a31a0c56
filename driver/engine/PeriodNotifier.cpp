#include "engine/PeriodNotifier.h"

#include "zelusb/Status.h"

namespace quel_usb {

namespace {
// The priority boost the switch event gives the client's time-critical thread.
constexpr KPRIORITY kBufferSwitchIncrement = 8;

LONG volatile* Word(uint32_t* word) { return reinterpret_cast<LONG volatile*>(word); }
}  // namespace

PeriodNotifier::PeriodNotifier(GlobalSpinLock& lock, ZEL_USB_ASIO_STATISTICS& statistics)
    : mPosition(0), mClients(offsetof(PeriodClient, link)), mLock(lock), mStatistics(statistics)
{
}

void PeriodNotifier::Advance(ULONG samples)
{
    mPosition += samples;
    for (PeriodClient* client = mClients.First(); client; client = mClients.Next(client)) {
        client->accumulated += samples;
        if (client->accumulated < client->period)
            continue;
        // One switch per advance; the rest carries over.
        client->accumulated -= client->period;
        PZEL_USB_BUFFER_SWITCH_COUNTERS counters = client->counters;
        uint32_t issued = counters->BuffersIssued;
        uint32_t acknowledged = counters->BuffersAcknowledged;
        // Issued ahead: switches the client has not served, counted once. Acknowledged ahead: the
        // client's late acknowledgement of a buffer already counted here (its add comes after this
        // exchange), which is no new miss and must not take one back.
        const LONG behind = static_cast<LONG>(issued - acknowledged);
        if (behind > 0) {
            mStatistics.MissedBuffers += static_cast<uint32_t>(behind);
            mStatistics.MissedBufferSwitches += 1;
        }
        if (behind != 0)
            InterlockedExchange(Word(&counters->BuffersAcknowledged), static_cast<LONG>(issued));
        InterlockedIncrement(Word(&counters->BuffersIssued));
        KeSetEvent(client->bufferEvent, kBufferSwitchIncrement, FALSE);
    }
}

NTSTATUS PeriodNotifier::Join(PeriodClient* client)
{
    if (client->period == 0)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    // Appended twice its link would close the list into a loop that Advance never leaves.
    if (client->link.IsLinked())
        return ZEL_USB_STATUS_ALREADY_SET;
    client->accumulated = 0;
    client->counters->BuffersIssued = 1;
    client->counters->BuffersAcknowledged = 1;
    mClients.Append(client);
    return STATUS_SUCCESS;
}

void PeriodNotifier::Leave(PeriodClient* client)
{
    if (client->link.IsLinked())
        mClients.Remove(client);
}

ULONGLONG PeriodNotifier::GetPosition()
{
    SpinLockGuard guard(mLock);
    return mPosition;
}

}  // namespace quel_usb
