// The control device: the driver's one named device object that user-mode clients (the ASIO
// driver, the control panel, the statistics panel) open to reach the driver as a whole. It exists
// from the first started USB audio device on; each open handle gets a client object; control
// codes are checked against the code table and served by the handle's client or the driver.
#pragma once

#include "framework/IntrusiveList.h"
#include "framework/NamedDevice.h"

namespace quel_usb {

class StaticDeviceClient;

class StaticDevice : public NamedDevice {
public:
    // NotifyClients masks: handles registered as ASIO clients, and every other handle.
    static constexpr ULONG kNotifyAsioClients = 1;
    static constexpr ULONG kNotifyOtherClients = 2;
    static constexpr ULONG kNotifyAllClients = kNotifyAsioClients | kNotifyOtherClients;

    StaticDevice();
    // The clients of handles still open at unload go with it.
    ~StaticDevice() override;

    // Creates the device object and the missing links, then accepts opens. PASSIVE_LEVEL, mutex
    // held.
    NTSTATUS Enable();
    // Refuses further opens and removes the links; the device object goes now when no handle is
    // open, else with the last handle's close (open handles keep being served until then, and a
    // later Enable meanwhile reuses it).
    void Disable();
    bool IsEnabled() const { return mEnabled != 0; }

    // Each under the spin lock (the caller holds the mutex).
    void AddClient(StaticDeviceClient* client);
    void RemoveClient(StaticDeviceClient* client);
    ULONG ClientCount() const { return mClientCount; }

    // Offers the event to every handle whose kind the mask names; the first queueing failure is
    // returned, the walk goes on. Mutex held.
    NTSTATUS NotifyClients(ULONG code, ULONG value1, ULONG value2, ULONG mask);

    NTSTATUS DispatchCreate(PIRP irp) override;
    NTSTATUS DispatchCleanup(PIRP irp) override;
    NTSTATUS DispatchClose(PIRP irp) override;
    NTSTATUS DispatchDeviceControl(PIRP irp) override;
    NTSTATUS DispatchInternalDeviceControl(PIRP irp) override;

private:
    UCHAR mEnabled;
    IntrusiveList<StaticDeviceClient> mClients;  // open order
    ULONG mClientCount;
};

}  // namespace quel_usb
