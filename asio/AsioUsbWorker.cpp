// The buffer-switch worker of the ASIO driver object: two switches that let the host fill both
// output halves before the device runs, then one switch per period event of the driver, and the
// driver's notifications turned into the host's reset and buffer-size messages.
#include <atomic>
#include <cstring>

#include "AsioUsb.h"
#include "CriticalSectionGuard.h"
#include "mmsystem.h"

namespace quel_asio {

namespace {

constexpr uint64_t kNanosecondsPerMillisecond = 1000000;

void StoreHalves(ASIOSamples* target, uint64_t value)
{
    target->hi = static_cast<uint32_t>(value >> 32);
    target->lo = static_cast<uint32_t>(value);
}

// The driver reads and writes the pair concurrently: both counters are touched atomically.
std::atomic_ref<uint32_t> Issued(ZEL_USB_BUFFER_SWITCH_COUNTERS* counters)
{
    return std::atomic_ref<uint32_t>(counters->BuffersIssued);
}
std::atomic_ref<uint32_t> Acknowledged(ZEL_USB_BUFFER_SWITCH_COUNTERS* counters)
{
    return std::atomic_ref<uint32_t>(counters->BuffersAcknowledged);
}

}  // namespace

void AsioUsb::WorkerMain()
{
    // The objects stay while the worker runs: only disposeBuffers releases them, after a stop.
    ZEL_USB_BUFFER_SWITCH_COUNTERS* const counters = counters_;
    const HANDLE waits[] = {bufferEvent_, notifyEvent_, StopEvent()};
    enum { kBufferEvent = WAIT_OBJECT_0, kNotifyEvent, kStopEvent };

    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    lastSwitchTime_ = 0;
    runningSamples_ = 0;

    const size_t doubleBufferBytes = 2 * static_cast<size_t>(bufferSizeInUse_) * ZEL_USB_ASIO_BYTES_PER_SAMPLE;
    for (uint32_t i = 0; i < inputs_.Count(); ++i)
        if (inputs_[i].doubleBuffer)
            std::memset(inputs_[i].doubleBuffer, 0, doubleBufferBytes);

    // The host fills both output halves, with silent input, before the device starts.
    Issued(counters).store(0);
    BufferSwitch();
    if (StopRequested())
        return;
    Issued(counters).store(1);
    BufferSwitch();
    if (StopRequested())
        return;
    Acknowledged(counters).store(1);
    ResetEvent(bufferEvent_);

    if (SendRequest(IOCTL_ZEL_USB_START_ASIO_STREAMING, nullptr, 0, nullptr, 0) != 0)
        return;
    ReportStarted();

    while (!StopRequested()) {
        const DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (StopRequested())
            break;
        if (woken == kBufferEvent) {
            if (!ServeBufferEvent())
                break;
        } else if (woken == kNotifyEvent) {
            DrainNotifications();
        } else if (woken == WAIT_FAILED) {
            break;  // its events are gone: nothing could wake it again
        }
    }
    SendRequest(IOCTL_ZEL_USB_STOP_ASIO_STREAMING, nullptr, 0, nullptr, 0);
}

bool AsioUsb::ServeBufferEvent()
{
    ZEL_USB_BUFFER_SWITCH_COUNTERS* const counters = counters_;
    BufferSwitch();
    // A host that stopped from inside its callback may have disposed the counter pair.
    if (StopRequested())
        return false;
    Acknowledged(counters).fetch_add(1);
    return true;
}

void AsioUsb::BufferSwitch()
{
    ASIOCallbacks* callbacks = callbacks_;
    if (!started_ || !callbacks)
        return;
    const uint64_t now = static_cast<uint64_t>(timeGetTime()) * kNanosecondsPerMillisecond;
    lastSwitchTime_ = now;
    const int32_t index = static_cast<int32_t>(Issued(counters_).load() & 1);
    {
        CriticalSectionGuard lock(&timeLock_);
        StoreHalves(&time_.timeInfo.samplePosition, runningSamples_);
        StoreHalves(&time_.timeInfo.systemTime, now);
    }
    if (timeInfoMode_ && callbacks->bufferSwitchTimeInfo)
        callbacks->bufferSwitchTimeInfo(&time_, index, ASIOTrue);
    else if (callbacks->bufferSwitch)
        callbacks->bufferSwitch(index, ASIOTrue);
    runningSamples_ += bufferSizeInUse_;
}

void AsioUsb::DrainNotifications()
{
    for (;;) {
        ZEL_USB_EVENT event = {};
        if (SendRequest(IOCTL_ZEL_USB_GET_NOTIFICATION, nullptr, 0, &event, sizeof(event)) != 0)
            return;
        ASIOCallbacks* callbacks = callbacks_;
        auto message = [callbacks](int32_t selector, int32_t value) {
            return callbacks && callbacks->asioMessage ? callbacks->asioMessage(selector, value, nullptr, nullptr) : 0;
        };
        switch (event.Code) {
        case ZEL_USB_EVENT_DEVICES_STARTED:
        case ZEL_USB_EVENT_CONFIGURATION_CHANGED:
            RefreshDriverInfo();
            if (hostTakesResetRequests_)
                message(kAsioResetRequest, 0);
            break;
        case ZEL_USB_EVENT_ASIO_BUFFER_SIZE_CHANGED: {
            // Hosts read the value as the new size: the driver's, read afresh.
            int32_t taken = 0;
            if (hostTakesBufferSizeChanges_) {
                RefreshDriverInfo();
                taken = message(kAsioBufferSizeChange, static_cast<int32_t>(DriverBufferSize()));
            }
            if (!taken && hostTakesResetRequests_)
                message(kAsioResetRequest, 0);
            break;
        }
        default: break;
        }
    }
}

}  // namespace quel_asio
