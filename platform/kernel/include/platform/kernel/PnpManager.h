// The Plug and Play manager of the machine: the device tree, function drivers loaded by binding,
// the Plug and Play IRPs that start, stop and remove device stacks, bus relations, device
// interfaces and the power manager's bookkeeping.
//
// A test (or the USB bus) plugs a PortDevice; the manager queries its ids, texts and capabilities,
// loads the function driver bound to one of its hardware ids, calls its AddDevice routine and
// sends START down the new stack; then it queries the bus relations of the started device and
// starts every child reported there the same way (raw, without a function driver, when none is
// bound). Every action runs at PASSIVE_LEVEL on the calling machine thread; actions are
// serialised by one kernel mutex, as the system's Plug and Play engine is.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/DeviceInterfaces.h"
#include "wdm.h"

namespace platform {

class Kernel;
class PortDevice;

enum class DeviceNodeState {
    Enumerated,       // ids read, no stack started
    Started,
    StartFailed,      // enumeration, AddDevice or START failed: see `problem`
    Stopped,
    SurpriseRemoved,  // SURPRISE_REMOVAL sent; REMOVE follows
    Removed,          // REMOVE sent; the device is still present and may be started again
    Deleted,          // gone from the tree; the node stays only for a test to read
};

const char* DeviceNodeStateName(DeviceNodeState state);

struct DeviceNode {
    PDEVICE_OBJECT pdo = nullptr;  // referenced while the node is in the tree
    DeviceNode* parent = nullptr;
    std::vector<DeviceNode*> children;
    // Read by drivers outside the manager's actions (IoRegisterDeviceInterface).
    std::atomic<DeviceNodeState> state{DeviceNodeState::Enumerated};
    NTSTATUS problem = STATUS_SUCCESS;  // why the last start failed

    std::u16string deviceId;
    std::u16string instanceId;
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
    std::u16string description;
    std::u16string location;
    // The bus driver's answer at enumeration, then the whole stack's answer after each start.
    DEVICE_CAPABILITIES capabilities{};

    std::string service;          // the function driver bound to the device, empty when raw
    bool hasFunctionDriver = false;  // AddDevice succeeded and the stack was not removed since
    bool missing = false;            // the parent no longer reports it
    // Surprise-removed with files still open on the subtree's devices: REMOVE waits for the last
    // close (then the node is deleted when `deleteWhenRemoved`).
    bool removeHeld = false;
    bool deleteWhenRemoved = false;

    // As the drivers told the power manager (PoSetPowerState).
    DEVICE_POWER_STATE devicePowerState = PowerDeviceUnspecified;
    SYSTEM_POWER_STATE systemPowerState = PowerSystemWorking;

    std::u16string InstancePath() const { return deviceId + u"\\" + instanceId; }
};

class PnpManager {
public:
    static constexpr const char16_t* kEnumKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\";

    explicit PnpManager(Kernel& kernel);
    ~PnpManager();
    PnpManager(const PnpManager&) = delete;
    PnpManager& operator=(const PnpManager&) = delete;

    // Queued relation queries do nothing after this (the kernel is going down).
    void Shutdown();

    // Function drivers: a hardware or compatible id (case-insensitive) names the service to load.
    void BindDriver(const std::u16string& id, const std::string& serviceName);
    void UnbindDriver(const std::u16string& id);
    // Drivers that the manager loaded are unloaded when their last device is removed (default on).
    void SetUnloadUnusedDrivers(bool unload) { unloadUnused_ = unload; }

    // Root devices (the USB hub's ports): Plug enumerates and starts the port's device and its
    // children; Unplug surprise-removes and removes it, and the port deletes its device object.
    NTSTATUS Plug(PortDevice& port);
    void Unplug(PortDevice& port);

    // Actions on the device node of `pdo`, as the system runs them.
    NTSTATUS Start(PDEVICE_OBJECT pdo);           // AddDevice if needed, START, capabilities, relations
    NTSTATUS Stop(PDEVICE_OBJECT pdo);            // QUERY_STOP, then STOP or CANCEL_STOP
    NTSTATUS Remove(PDEVICE_OBJECT pdo);          // QUERY_REMOVE of the subtree, then REMOVE or CANCEL_REMOVE
    void SurpriseRemove(PDEVICE_OBJECT pdo);      // SURPRISE_REMOVAL to the subtree; Remove follows
    // After a surprise removal, REMOVE goes to the subtree only once no file is open on its
    // devices: the I/O manager calls this when a device's last open file is closed, and the held
    // removals whose files are all closed then run on a system worker thread.
    void LastFileClosed();
    // The last file of a device its driver had deleted is gone: a driver the manager loaded, with
    // no device node and no device object left, is unloaded (on a system worker thread).
    void DeletedDeviceReleased(const std::string& service);
    size_t HeldRemovals() const { return heldRemovals_.load(); }

    // Bus relations. IoInvalidateDeviceRelations queues a query; it runs on a system worker thread,
    // or, while deferred, only when a test calls RunPendingRelations (so it can interleave).
    void SetRelationsDeferred(bool deferred);
    size_t PendingRelations() const
    {
        std::lock_guard lock(pendingMutex_);
        return pending_.size();
    }
    size_t RunPendingRelations();  // the number of queries sent
    void InvalidateRelations(PDEVICE_OBJECT pdo);

    // Single requests, sent to `device` itself (use TopOfStack for the whole stack).
    struct Result {
        NTSTATUS status;
        ULONG_PTR information;
    };
    Result SendPnp(PDEVICE_OBJECT device, UCHAR minor,
                   const std::function<void(IO_STACK_LOCATION&)>& setup = nullptr);
    NTSTATUS SendPower(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);
    // The machine goes to `state`: QUERY_POWER to every started stack (children first), then
    // SET_POWER; a refused query sends SET_POWER of the current state to those queried and is
    // returned. Back to S0: SET_POWER, parents first.
    NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state);
    SYSTEM_POWER_STATE CurrentSystemPowerState() const { return systemPowerState_; }

    // Lookups. Nodes are never freed while the machine runs: a deleted one reads Deleted.
    DeviceNode* NodeOf(PDEVICE_OBJECT device);  // any device of a stack, or null
    DeviceNode* FindNode(const std::u16string& instancePath);
    std::vector<DeviceNode*> Nodes(bool includeDeleted = false);
    static PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device);
    static PDEVICE_OBJECT BottomOfStack(PDEVICE_OBJECT device);

    DeviceInterfaceList& Interfaces() { return interfaces_; }

    // Behind the power manager calls.
    POWER_STATE RecordPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state);
    void CountStartNextPowerIrp() { ++startNextPowerIrps_; }
    uint64_t StartNextPowerIrpCalls() const { return startNextPowerIrps_; }

private:
    // Serialises the actions: only one runs at a time, as in the system's Plug and Play engine.
    // A kernel mutex, so an action may wait inside a driver and its owner may nest actions.
    class ActionLock {
    public:
        explicit ActionLock(PnpManager& manager) : manager_(manager)
        {
            KeWaitForSingleObject(&manager_.mutex_, Executive, KernelMode, FALSE, nullptr);
        }
        ~ActionLock() { KeReleaseMutex(&manager_.mutex_, FALSE); }
        ActionLock(const ActionLock&) = delete;
        ActionLock& operator=(const ActionLock&) = delete;

    private:
        PnpManager& manager_;
    };

    NTSTATUS StartNode(DeviceNode& node);
    NTSTATUS BuildStack(DeviceNode& node);
    void QueryStackCapabilities(DeviceNode& node);
    NTSTATUS Enumerate(DeviceNode& node);
    NTSTATUS QueryId(PDEVICE_OBJECT pdo, BUS_QUERY_ID_TYPE type, std::vector<std::u16string>* ids);
    std::u16string QueryText(PDEVICE_OBJECT pdo, DEVICE_TEXT_TYPE type);
    void NameDevice(PDEVICE_OBJECT pdo);

    void QueryRelations(DeviceNode& node);
    void AfterStart(DeviceNode& node);
    void QueueRelationsWork();
    NTSTATUS QueryRemoveSubtree(DeviceNode& node, std::vector<DeviceNode*>* queried);
    void SurpriseRemoveSubtree(DeviceNode& node);
    void RemoveSubtree(DeviceNode& node, bool deleteNode);
    void SendRemove(DeviceNode& node);
    bool RemoveOnceClosed(DeviceNode& node, bool deleteNode);  // false: held
    LONG OpenFiles(const DeviceNode& node) const;               // on the subtree's devices
    void RunHeldRemovals();
    void DisableInterfaces(DeviceNode& node);  // of the subtree
    static bool Departing(const DeviceNode& node);
    void DeleteNode(DeviceNode& node);
    void DetachFromParent(DeviceNode& node);
    void UnloadIfUnused(const std::string& service);
    std::string MatchService(const DeviceNode& node) const;
    DeviceNode* NewNode(PDEVICE_OBJECT pdo, DeviceNode* parent);
    void CollectStarted(DeviceNode& node, std::vector<DeviceNode*>* out);
    bool RequirePassive(const char* action);

    Kernel& kernel_;
    KMUTEX mutex_{};
    DeviceNode root_;
    std::vector<std::unique_ptr<DeviceNode>> nodes_;
    std::map<std::u16string, std::string> bindings_;  // by folded id
    std::set<std::string> loadedDrivers_;
    bool unloadUnused_ = true;

    mutable std::mutex pendingMutex_;  // guards the three below
    std::deque<DeviceNode*> pending_;
    bool deferred_ = false;
    bool workQueued_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> heldRemovals_{0};

    DeviceInterfaceList interfaces_;
    ULONG nextDeviceNumber_ = 1;
    SYSTEM_POWER_STATE systemPowerState_ = PowerSystemWorking;
    uint64_t startNextPowerIrps_ = 0;
};

}  // namespace platform
