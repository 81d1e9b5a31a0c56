// Turns the samples of each stream-engine period into the clocks clients see: a 64-bit sample
// position, and the ASIO buffer switches signalled to every started ASIO client.
#pragma once

#include "framework/Guards.h"
#include "framework/IntrusiveList.h"
#include "zelusb/Records.h"

namespace quel_usb {

// One started ASIO client, embedded in its control-device handle's client object.
struct PeriodClient {
    ListLink link;
    ULONG period;       // the registered buffer size in samples
    ULONG accumulated;  // samples since the last buffer switch
    PKEVENT bufferEvent;
    PZEL_USB_BUFFER_SWITCH_COUNTERS counters;  // system-space mapping of the client's counter pair
};

class PeriodNotifier {
public:
    PeriodNotifier(GlobalSpinLock& lock, ZEL_USB_ASIO_STATISTICS& statistics);
    PeriodNotifier(const PeriodNotifier&) = delete;
    PeriodNotifier& operator=(const PeriodNotifier&) = delete;

    // Called by the period processor with the spin lock held: m samples common to all captures.
    void Advance(ULONG samples);
    // Under the spin lock: issued = acknowledged = 1, nothing accumulated. A period of 0 samples
    // would switch on every advance and is refused; so is a client that has joined already
    // (ZEL_USB_STATUS_ALREADY_SET, its counters untouched).
    NTSTATUS Join(PeriodClient* client);
    void Leave(PeriodClient* client);
    // Takes the spin lock.
    ULONGLONG GetPosition();

private:
    ULONGLONG mPosition;  // never reset; wraps at 2^64
    IntrusiveList<PeriodClient> mClients;
    GlobalSpinLock& mLock;
    ZEL_USB_ASIO_STATISTICS& mStatistics;
};

}  // namespace quel_usb
