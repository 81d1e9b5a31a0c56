// A USB hub port with a device plugged in: the physical device object that the USB hub driver
// ("usbhub") creates for it. It answers the Plug and Play queries of a bus driver from its
// configuration (ids, texts, capabilities with the per-system-state device power states),
// completes every other request passed down to it with success, and can hold requests until
// they are cancelled. The USB bus takes over its URBs and its bus-interface query through the
// two replaceable handlers.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/Clock.h"
#include "wdm.h"

namespace platform {

class PortDevice {
public:
    static constexpr const char* kHubService = "usbhub";

    struct Config {
        std::u16string deviceId = u"USB\\VID_1234&PID_5678";
        std::vector<std::u16string> hardwareIds;    // empty: deviceId + "&REV_0100", then deviceId
        std::vector<std::u16string> compatibleIds;  // empty: the query is not answered
        std::u16string instanceId = u"5&2c8d7f1&0&1";
        std::u16string description = u"USB Device";
        ULONG portNumber = 1;
        // Device state for each system state (index PowerSystemUnspecified to PowerSystemShutdown).
        DEVICE_POWER_STATE deviceStates[PowerSystemMaximum] = {
            PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD3, PowerDeviceD3,
            PowerDeviceD3,          PowerDeviceD3, PowerDeviceD3};
        bool uniqueId = true;
        bool surpriseRemovalOk = false;
    };

    // Takes the IRP over: completes it or marks it pending and completes it later.
    using Handler = std::function<NTSTATUS(PDEVICE_OBJECT pdo, PIRP irp)>;
    // Which requests to hold.
    using HoldFilter = std::function<bool(const IO_STACK_LOCATION& stack)>;

    PortDevice();
    explicit PortDevice(Config config);
    // Unplugs a device still plugged in.
    ~PortDevice();
    PortDevice(const PortDevice&) = delete;
    PortDevice& operator=(const PortDevice&) = delete;

    Config& GetConfig() { return config_; }
    PDEVICE_OBJECT Pdo() const { return pdo_; }
    bool IsPlugged() const { return plugged_; }

    // IRP_MJ_INTERNAL_DEVICE_CONTROL (URBs) and IRP_MN_QUERY_INTERFACE; null restores the default
    // (success for internal device control, the sender's status for query-interface).
    void SetInternalDeviceControlHandler(Handler handler) { internalDeviceControl_ = std::move(handler); }
    void SetQueryInterfaceHandler(Handler handler) { queryInterface_ = std::move(handler); }

    // Matching requests are held (pending, cancelable) until cancelled or released. A cancelled
    // request is completed with STATUS_CANCELLED after `cancelDelay` of machine time (0: at once,
    // in the cancel routine; else from a DPC).
    void HoldRequests(HoldFilter filter) { hold_ = std::move(filter); }
    void SetCancelDelay(Time delay) { cancelDelay_ = delay; }
    size_t HeldCount() const { return held_.size(); }
    void CompleteHeld(NTSTATUS status);
    // Machine times at which cancelled requests were completed, in order.
    const std::vector<Time>& CancelCompletions() const { return cancelCompletions_; }

    // Every request that reached the device: major and minor function.
    std::vector<std::pair<UCHAR, UCHAR>> Received() const
    {
        std::lock_guard lock(receivedMutex_);
        return received_;
    }
    DEVICE_POWER_STATE PowerState() const { return powerState_; }

    // The hub driver's dispatch routine for every major function.
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);

private:
    friend class PnpManager;

    NTSTATUS CreatePdo();      // by the Plug and Play manager when plugged
    void MarkUnplugged() { plugged_ = false; }
    void DeletePdo();
    // The device left the port while Plug and Play holds its removal back (a program still has
    // it open): the port lets go of its device object, which the removal deletes later, and may
    // plug a new one meanwhile.
    void DepartPdo();

    static VOID CancelHeld(PDEVICE_OBJECT device, PIRP irp);
    static VOID CompleteCancelled(PKDPC dpc, PVOID context, PVOID, PVOID);
    NTSTATUS DispatchPnp(PIRP irp);
    NTSTATUS DispatchPower(PIRP irp);
    NTSTATUS AnswerId(PIRP irp);
    NTSTATUS AnswerCapabilities(PIRP irp);
    NTSTATUS AnswerText(PIRP irp);
    NTSTATUS AnswerTargetRelation(PIRP irp);
    NTSTATUS Hold(PIRP irp);
    static NTSTATUS Complete(PIRP irp, NTSTATUS status);

    Config config_;
    PDEVICE_OBJECT pdo_ = nullptr;
    bool plugged_ = false;
    Handler internalDeviceControl_;
    Handler queryInterface_;
    HoldFilter hold_;
    Time cancelDelay_ = 0;
    std::deque<PIRP> held_;
    std::vector<Time> cancelCompletions_;
    mutable std::mutex receivedMutex_;  // requests arrive on several processors at once
    std::vector<std::pair<UCHAR, UCHAR>> received_;
    DEVICE_POWER_STATE powerState_ = PowerDeviceD0;

    // Cancelled requests waiting for their delayed completion, with their due times.
    std::deque<std::pair<PIRP, Time>> cancelled_;
    KTIMER cancelTimer_{};
    KDPC cancelDpc_{};
};

}  // namespace platform
