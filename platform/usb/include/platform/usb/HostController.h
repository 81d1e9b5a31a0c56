// The USB host controller and root hub of the machine: a device on the wire (WireDevice) is
// plugged into a port; the port's physical device object takes the client driver's URBs, turns
// them into what travels on the wire, and completes them asynchronously at DISPATCH_LEVEL on the
// DPC thread, in step with the bus's microframe clock (125 us).
//
// Isochronous packets travel in their own microframes, in time order across the port's pipes
// (the device sees one timeline); a transfer completes after its last microframe. A packet whose
// microframe is too close or past when its transfer arrives is not sent (late), and packets the
// controller skips are not accessed; both complete with their error status and no data.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/PortDevice.h"
#include "platform/machine/Clock.h"
#include "platform/usb/Wire.h"
#include "usb.h"
#include "usbbusif.h"

namespace platform {
class Machine;
}

namespace platform::usb {

class HostController;
class UsbPort;

constexpr Time kMicroframe = 1250;  // 125 us in machine time
// The controller must have an isochronous transfer this many microframes before the first
// microframe it is to use; packets of earlier microframes are late.
constexpr uint64_t kIsochronousSchedulingThreshold = 2;
// An explicit start frame may lie at most this many frames ahead.
constexpr uint64_t kIsochronousScheduleFrames = 1024;

// A fault the host controller injects into the transfers of one endpoint.
struct TransferFault {
    enum class Kind {
        Status,    // the transfer completes with `status` (URB) and STATUS_UNSUCCESSFUL
        // The completion is held until ReleaseWithheld or a pipe abort; a cancel does not reach it.
        Withhold,
    };
    Kind kind = Kind::Status;
    USBD_STATUS status = USBD_STATUS_ISOCH_REQUEST_FAILED;
    int count = 1;  // transfers affected, -1 for all from now on
};

class UsbPort : public WireHost {
public:
    UsbPort(HostController& controller, WireDevice& device, PortDevice::Config config);
    ~UsbPort() override;
    UsbPort(const UsbPort&) = delete;
    UsbPort& operator=(const UsbPort&) = delete;

    WireDevice& Device() { return device_; }
    // The hub's physical device object of this port.
    PortDevice& Hub() { return hub_; }
    PDEVICE_OBJECT Pdo() const { return hub_.Pdo(); }
    bool Present() const { return present_.load(); }

    // Client-driver requests arriving at the port's physical device object.
    NTSTATUS InternalDeviceControl(PIRP irp);
    // IRP_MN_QUERY_INTERFACE: true when it was the USB bus interface (the IRP is then completed).
    bool QueryInterface(PIRP irp);

    // Faults and observation for tests.
    void InjectTransferFault(uint8_t endpointAddress, TransferFault fault);
    void ReleaseWithheld(uint8_t endpointAddress);
    // The controller skips the endpoint's packets in these microframes: the device is not
    // polled, and they complete with USBD_STATUS_ISO_NOT_ACCESSED_BY_HW.
    void SkipMicroframes(uint8_t endpointAddress, uint64_t firstMicroframe, uint64_t count);
    // The host is busy for `duration` from now (an interrupt or DPC held up): the bus runs on,
    // but isochronous completions that fall due meanwhile arrive, in order, only at its end, so
    // a client that resubmits from its completions leaves the device unpolled for a while.
    void HoldCompletions(Time duration);
    size_t PendingTransfers(uint8_t endpointAddress) const;
    size_t WithheldTransfers(uint8_t endpointAddress) const;
    // The device leaves the bus: pending and later requests fail with USBD_STATUS_DEVICE_GONE.
    void Vanish();
    // Pipe aborts the client requested on an endpoint.
    int AbortCount(uint8_t endpointAddress) const;
    // Port cycles requested by the client.
    int CycleCount() const { return cycles_; }
    // What the bus does when the client cycles the port and when the device leaves: by default,
    // on a system worker thread, Plug and Play sees the device leave (and, for a cycle, return).
    std::function<void()> onCycle;
    std::function<void()> onGone;

    // The bus interface's context: references taken and not yet dropped.
    int InterfaceReferences() const { return interfaceReferences_; }

    // WireHost
    void EndpointReady(uint8_t endpointAddress) override;
    void DeviceDetached() override;
    void DeviceReattaching(uint64_t awayMicroframes) override;

private:
    struct Pipe;
    struct Transfer;
    // Work the port does on the DPC thread at a machine time: a timer that queues a DPC.
    struct Notice {
        PLATFORM_TIMER_NODE timer;
        KDPC dpc;
    };
    void ArmNotice(Notice& notice, PKDEFERRED_ROUTINE routine, Time due);
    void DisarmNotice(Notice& notice);
    static void ExpireNotice(PLATFORM_TIMER_NODE* node);
    friend class HostController;

    NTSTATUS SubmitUrb(PIRP irp, PURB urb);
    NTSTATUS ControlTransfer(PIRP irp, PURB urb, const SetupPacket& setup, PVOID buffer, ULONG* length,
                             bool shortOk);
    NTSTATUS SelectConfiguration(PIRP irp, PURB urb);
    NTSTATUS SelectInterface(PIRP irp, PURB urb);
    NTSTATUS FillInterface(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSBD_INTERFACE_INFORMATION info,
                           ULONG room);
    NTSTATUS AbortPipe(PIRP irp, PURB urb);
    NTSTATUS ResetPipe(PIRP irp, PURB urb);
    NTSTATUS IsochTransfer(PIRP irp, PURB urb);
    NTSTATUS BulkTransfer(PIRP irp, PURB urb);
    NTSTATUS CompleteNow(PIRP irp, PURB urb, USBD_STATUS usbd, NTSTATUS status);
    NTSTATUS QueueCompletion(PIRP irp, std::unique_ptr<Transfer> transfer, Time due);
    // Moves every isochronous packet of the port's pipes whose microframe is before `until`, in
    // microframe order.
    void RunBus(uint64_t until);
    void RunPacket(Transfer* transfer);
    bool Skipped(uint8_t endpointAddress, uint64_t microframe) const;
    void CompleteCancelled(Transfer* transfer, USBD_STATUS usbd, NTSTATUS status);
    void ForgetHeld(Transfer* transfer);
    // What a settled transfer leaves to complete once the wire lock is released.
    struct Settled {
        PIRP irp = nullptr;               // the transfer's own request, with its status set
        std::vector<Transfer*> cancelled;  // completed with their own statuses, before it
    };
    // Wire lock held: the transfer is done (its DPC ran, or it was released). Takes its request
    // back from its cancel routine first; nothing to complete when the cancel has it.
    Settled SettleLocked(Transfer* transfer);
    void Complete(const Settled& settled);
    // Wire lock held: takes the request back from its cancel routine, if it has one; false when
    // the routine is already running (the routine then completes it).
    bool Claim(Transfer* transfer);
    // Wire lock held, at submission: sets the cancel routine; true when the request was cancelled
    // already and the caller ends it.
    bool ArmCancel(Transfer* transfer);
    // Wire lock held: off its pipe and the bus; true when the caller completes it with that
    // status, false when its DPC is under way and does.
    bool TakeOffLocked(Transfer* transfer, USBD_STATUS usbd, NTSTATUS status);
    // Wire lock held: its completion timer and DPC are stopped; false when the DPC already runs.
    bool StopCompletion(Transfer* transfer);
    static void HoldDpc(PKDPC dpc, PVOID context, PVOID, PVOID);

    Pipe* FindPipe(USBD_PIPE_HANDLE handle);
    void DropPipes(int interfaceNumber);  // -1: all
    void CancelTransfers(Pipe* pipe, USBD_STATUS usbd, NTSTATUS status);
    void TryBulkIn(Pipe* pipe);
    bool TakeFault(uint8_t endpointAddress, TransferFault* fault);

    void ReportGone();
    static void GoneDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    static void LeaveDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    static void AttachDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    static void ExpireTransfer(PLATFORM_TIMER_NODE* node);
    static void TransferDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    // The cancel routine of isochronous and bulk transfers.
    static void CancelTransfer(PDEVICE_OBJECT device, PIRP irp);
    static VOID BusReference(PVOID context);
    static VOID BusDereference(PVOID context);
    static VOID BusGetUsbdiVersion(PVOID context, PUSBD_VERSION_INFORMATION version, PULONG capabilities);
    static NTSTATUS BusQueryBusTime(PVOID context, PULONG frame);
    static NTSTATUS BusSubmitIsoOutUrb(PVOID context, union _URB* urb);
    static NTSTATUS BusQueryBusInformation(PVOID context, ULONG level, PVOID buffer, PULONG length, PULONG actual);
    static BOOLEAN BusIsDeviceHighSpeed(PVOID context);

    HostController& controller_;
    WireDevice& device_;
    PortDevice hub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The port's pipes, transfers, faults, skipped microframes and held completions, and the wire
    // to its device: callers on several processors (submissions, completions, cancels) meet here. Held for bookkeeping and wire calls
    // only, never while a client's routine runs (a completion routine may submit again).
    mutable std::recursive_mutex wire_;
    // The processor whose DPC thread completes this port's transfers, in the order the bus runs them.
    LONG processor_ = 0;
    std::atomic<bool> present_{true};
    bool goneReported_ = false;
    // A device that left during a wire call is reported right after it.
    Notice gone_{};
    // A device that drops off by itself: its disconnect right after the wire call, its connect
    // when its time away is over.
    Notice leave_{};
    Notice attach_{};
    int cycles_ = 0;
    int interfaceReferences_ = 0;
    std::vector<uint8_t> configuration_;  // the descriptor set of the selected configuration
    bool configured_ = false;
    std::vector<std::unique_ptr<Pipe>> pipes_;
    std::map<uint8_t, std::deque<TransferFault>> faults_;
    std::map<uint8_t, std::vector<std::pair<uint64_t, uint64_t>>> skipped_;  // [first, end) microframes
    // Completions held up by HoldCompletions, in the order they fell due.
    Time holdUntil_ = 0;
    std::deque<Transfer*> held_;
    Notice hold_{};
    std::map<uint8_t, int> aborts_;
};

class HostController {
public:
    explicit HostController(Machine& machine);
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    static HostController& Current();

    Machine& GetMachine() { return machine_; }

    // The bus clock: the microframe and the (1 ms) frame now.
    uint64_t CurrentMicroframe() const;
    ULONG CurrentFrame() const;

    // A port with the device plugged in, not yet known to Plug and Play (requests go straight to
    // the port).
    UsbPort& AddPort(WireDevice& device, PortDevice::Config config = {});
    // A port whose device Plug and Play enumerates and starts (with the driver bound to its ids).
    UsbPort& Plug(WireDevice& device, PortDevice::Config config = {});
    // Plug and Play sees the device leave; the port goes.
    void Unplug(UsbPort& port);
    void RemovePort(UsbPort& port);

    // Transfers queued by ports, for the completion timers.
    static constexpr int kMaxHighSpeedPackets = 1024;

private:
    Machine& machine_;
    std::vector<std::unique_ptr<UsbPort>> ports_;
};

}  // namespace platform::usb
