// The Plug and Play manager: the device tree, driver binding, and the actions that start, stop
// and remove device stacks.
#include "platform/kernel/PnpManager.h"

#include <algorithm>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/PortDevice.h"
#include "platform/machine/Machine.h"

namespace platform {

const char* DeviceNodeStateName(DeviceNodeState state)
{
    switch (state) {
    case DeviceNodeState::Enumerated: return "Enumerated";
    case DeviceNodeState::Started: return "Started";
    case DeviceNodeState::StartFailed: return "StartFailed";
    case DeviceNodeState::Stopped: return "Stopped";
    case DeviceNodeState::SurpriseRemoved: return "SurpriseRemoved";
    case DeviceNodeState::Removed: return "Removed";
    case DeviceNodeState::Deleted: return "Deleted";
    }
    return "?";
}

PnpManager::PnpManager(Kernel& kernel) : kernel_(kernel)
{
    KeInitializeMutex(&mutex_, 0);
    root_.state = DeviceNodeState::Started;
    root_.deviceId = u"HTREE\\ROOT";
    root_.instanceId = u"0";
}

PnpManager::~PnpManager()
{
    // The machine goes down: the tree lets go of its device objects without sending requests.
    for (auto& node : nodes_) {
        if (node->state == DeviceNodeState::Deleted || !node->pdo)
            continue;
        DeviceRecord* record = Kernel::RecordOf(node->pdo);
        record->devnode = nullptr;
        kernel_.Objects().Dereference(record);
        node->pdo = nullptr;
    }
}

void PnpManager::Shutdown() { stopping_ = true; }

bool PnpManager::RequirePassive(const char* action)
{
    return platform::RequirePassive(std::string("Plug and Play action ") + action);
}

void PnpManager::BindDriver(const std::u16string& id, const std::string& serviceName)
{
    bindings_[FoldCase(id)] = serviceName;
}

void PnpManager::UnbindDriver(const std::u16string& id) { bindings_.erase(FoldCase(id)); }

std::string PnpManager::MatchService(const DeviceNode& node) const
{
    for (const auto* ids : {&node.hardwareIds, &node.compatibleIds})
        for (const std::u16string& id : *ids) {
            auto it = bindings_.find(FoldCase(id));
            if (it != bindings_.end())
                return it->second;
        }
    return {};
}

DeviceNode* PnpManager::NodeOf(PDEVICE_OBJECT device)
{
    if (!device)
        return nullptr;
    return static_cast<DeviceNode*>(Kernel::RecordOf(BottomOfStack(device))->devnode);
}

DeviceNode* PnpManager::FindNode(const std::u16string& instancePath)
{
    std::u16string folded = FoldCase(instancePath);
    for (auto& node : nodes_)
        if (node->state != DeviceNodeState::Deleted && !Departing(*node) && FoldCase(node->InstancePath()) == folded)
            return node.get();
    return nullptr;
}

bool PnpManager::Departing(const DeviceNode& node)
{
    // Gone from its port, its removal held for an open file: the device may be back meanwhile
    // under the same instance path, as a new node.
    for (const DeviceNode* n = &node; n; n = n->parent)
        if (n->removeHeld && n->deleteWhenRemoved)
            return true;
    return false;
}

std::vector<DeviceNode*> PnpManager::Nodes(bool includeDeleted)
{
    std::vector<DeviceNode*> out;
    for (auto& node : nodes_)
        if (includeDeleted || node->state != DeviceNodeState::Deleted)
            out.push_back(node.get());
    return out;
}

DeviceNode* PnpManager::NewNode(PDEVICE_OBJECT pdo, DeviceNode* parent)
{
    nodes_.push_back(std::make_unique<DeviceNode>());
    DeviceNode* node = nodes_.back().get();
    node->pdo = pdo;
    node->parent = parent;
    parent->children.push_back(node);
    Kernel::RecordOf(pdo)->devnode = node;
    return node;
}

NTSTATUS PnpManager::Plug(PortDevice& port)
{
    if (!RequirePassive("Plug"))
        return STATUS_INVALID_DEVICE_STATE;
    ActionLock lock(*this);
    if (port.IsPlugged())
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = port.CreatePdo();
    if (!NT_SUCCESS(status))
        return status;
    port.plugged_ = true;
    // The tree's own reference, released when the node is deleted.
    ObReferenceObject(port.Pdo());
    DeviceNode* node = NewNode(port.Pdo(), &root_);
    status = Enumerate(*node);
    if (!NT_SUCCESS(status)) {
        node->state = DeviceNodeState::StartFailed;
        node->problem = status;
        return status;
    }
    return StartNode(*node);
}

void PnpManager::Unplug(PortDevice& port)
{
    if (!RequirePassive("Unplug"))
        return;
    ActionLock lock(*this);
    if (!port.IsPlugged())
        return;
    port.MarkUnplugged();
    DeviceNode* node = NodeOf(port.Pdo());
    if (!node) {
        port.DeletePdo();
        return;
    }
    node->missing = true;
    SurpriseRemoveSubtree(*node);
    // A removal held for a program's open file keeps the device object; the port may plug a new
    // one for its device meanwhile.
    if (!RemoveOnceClosed(*node, true))
        port.DepartPdo();
}

NTSTATUS PnpManager::Start(PDEVICE_OBJECT pdo)
{
    if (!RequirePassive("Start"))
        return STATUS_INVALID_DEVICE_STATE;
    ActionLock lock(*this);
    DeviceNode* node = NodeOf(pdo);
    if (!node)
        return STATUS_NO_SUCH_DEVICE;
    switch (node->state) {
    case DeviceNodeState::Started: return STATUS_SUCCESS;
    case DeviceNodeState::SurpriseRemoved:
    case DeviceNodeState::Deleted: return STATUS_INVALID_DEVICE_STATE;
    default: break;
    }
    if (node->deviceId.empty()) {
        NTSTATUS status = Enumerate(*node);
        if (!NT_SUCCESS(status)) {
            node->state = DeviceNodeState::StartFailed;
            node->problem = status;
            return status;
        }
    }
    return StartNode(*node);
}

NTSTATUS PnpManager::BuildStack(DeviceNode& node)
{
    node.service = MatchService(node);
    if (node.service.empty())
        return STATUS_SUCCESS;  // raw: START goes to the physical device object itself
    PDRIVER_OBJECT driver = kernel_.FindDriver(node.service);
    if (!driver) {
        NTSTATUS status = kernel_.LoadDriver(node.service);
        if (!NT_SUCCESS(status))
            return status;
        loadedDrivers_.insert(node.service);
        driver = kernel_.FindDriver(node.service);
    }
    PDRIVER_ADD_DEVICE addDevice = driver->DriverExtension->AddDevice;
    if (!addDevice) {
        UnloadIfUnused(node.service);
        return STATUS_INVALID_DEVICE_REQUEST;  // not a Plug and Play function driver
    }
    NTSTATUS status;
    {
        ModuleScope scope(driver->PlatformModule);
        status = addDevice(driver, node.pdo);
    }
    if (!NT_SUCCESS(status)) {
        if (TopOfStack(node.pdo) != node.pdo)
            kernel_.GetMachine().GetVerifier().Report(Check::Misuse,
                                                      "AddDevice of " + node.service +
                                                          " failed and left a device attached");
        UnloadIfUnused(node.service);
        return status;
    }
    node.hasFunctionDriver = true;
    return STATUS_SUCCESS;
}

NTSTATUS PnpManager::StartNode(DeviceNode& node)
{
    if (node.state != DeviceNodeState::Stopped) {
        NTSTATUS status = BuildStack(node);
        if (!NT_SUCCESS(status)) {
            node.state = DeviceNodeState::StartFailed;
            node.problem = status;
            return status;
        }
    }
    Result result = SendPnp(TopOfStack(node.pdo), IRP_MN_START_DEVICE);
    if (!NT_SUCCESS(result.status)) {
        // A stack that failed to start is torn down again, after the children it enumerated
        // before (a stopped device keeps them until then): their bus driver is going.
        std::vector<DeviceNode*> children = node.children;
        for (DeviceNode* child : children)
            RemoveSubtree(*child, true);
        SendRemove(node);
        node.state = DeviceNodeState::StartFailed;
        node.problem = result.status;
        return result.status;
    }
    node.state = DeviceNodeState::Started;
    node.problem = STATUS_SUCCESS;
    QueryStackCapabilities(node);
    AfterStart(node);
    return STATUS_SUCCESS;
}

void PnpManager::QueryStackCapabilities(DeviceNode& node)
{
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof(capabilities);
    capabilities.Version = 1;
    capabilities.Address = MAXULONG;
    capabilities.UINumber = MAXULONG;
    Result result = SendPnp(TopOfStack(node.pdo), IRP_MN_QUERY_CAPABILITIES, [&](IO_STACK_LOCATION& stack) {
        stack.Parameters.DeviceCapabilities.Capabilities = &capabilities;
    });
    if (NT_SUCCESS(result.status))
        node.capabilities = capabilities;
}

NTSTATUS PnpManager::Stop(PDEVICE_OBJECT pdo)
{
    if (!RequirePassive("Stop"))
        return STATUS_INVALID_DEVICE_STATE;
    ActionLock lock(*this);
    DeviceNode* node = NodeOf(pdo);
    if (!node)
        return STATUS_NO_SUCH_DEVICE;
    if (node->state != DeviceNodeState::Started)
        return STATUS_INVALID_DEVICE_STATE;
    PDEVICE_OBJECT top = TopOfStack(node->pdo);
    Result query = SendPnp(top, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(query.status)) {
        SendPnp(top, IRP_MN_CANCEL_STOP_DEVICE);
        return query.status;
    }
    Result stop = SendPnp(top, IRP_MN_STOP_DEVICE);
    node->state = DeviceNodeState::Stopped;
    return stop.status;
}

NTSTATUS PnpManager::QueryRemoveSubtree(DeviceNode& node, std::vector<DeviceNode*>* queried)
{
    std::vector<DeviceNode*> children = node.children;
    for (DeviceNode* child : children) {
        NTSTATUS status = QueryRemoveSubtree(*child, queried);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (node.state != DeviceNodeState::Started && node.state != DeviceNodeState::Stopped)
        return STATUS_SUCCESS;
    queried->push_back(&node);
    return SendPnp(TopOfStack(node.pdo), IRP_MN_QUERY_REMOVE_DEVICE).status;
}

NTSTATUS PnpManager::Remove(PDEVICE_OBJECT pdo)
{
    if (!RequirePassive("Remove"))
        return STATUS_INVALID_DEVICE_STATE;
    ActionLock lock(*this);
    DeviceNode* node = NodeOf(pdo);
    if (!node || node->state == DeviceNodeState::Deleted)
        return STATUS_NO_SUCH_DEVICE;
    if (node->state == DeviceNodeState::Removed)
        return STATUS_SUCCESS;
    if (node->state != DeviceNodeState::SurpriseRemoved) {
        std::vector<DeviceNode*> queried;
        NTSTATUS status = QueryRemoveSubtree(*node, &queried);
        if (!NT_SUCCESS(status)) {
            for (DeviceNode* q : queried)
                SendPnp(TopOfStack(q->pdo), IRP_MN_CANCEL_REMOVE_DEVICE);
            return status;
        }
    }
    if (node->state == DeviceNodeState::SurpriseRemoved) {
        if (!node->removeHeld)
            RemoveOnceClosed(*node, node->missing);
        return STATUS_SUCCESS;
    }
    RemoveSubtree(*node, node->missing);
    return STATUS_SUCCESS;
}

void PnpManager::SurpriseRemove(PDEVICE_OBJECT pdo)
{
    if (!RequirePassive("SurpriseRemove"))
        return;
    ActionLock lock(*this);
    DeviceNode* node = NodeOf(pdo);
    if (node && node->state != DeviceNodeState::Deleted)
        SurpriseRemoveSubtree(*node);
}

void PnpManager::SurpriseRemoveSubtree(DeviceNode& node)
{
    std::vector<DeviceNode*> children = node.children;
    for (DeviceNode* child : children)
        SurpriseRemoveSubtree(*child);
    if (node.state == DeviceNodeState::Started || node.state == DeviceNodeState::Stopped)
        SendPnp(TopOfStack(node.pdo), IRP_MN_SURPRISE_REMOVAL);
    if (node.state != DeviceNodeState::Deleted)
        node.state = DeviceNodeState::SurpriseRemoved;
}

void PnpManager::RemoveSubtree(DeviceNode& node, bool deleteNode)
{
    if (node.removeHeld) {  // removed with its parent, or its files are closed now
        node.removeHeld = false;
        --heldRemovals_;
    }
    // The children of a removed device go with it: its bus driver deletes them.
    std::vector<DeviceNode*> children = node.children;
    for (DeviceNode* child : children)
        RemoveSubtree(*child, true);
    if (deleteNode || node.state != DeviceNodeState::Removed)
        SendRemove(node);
    if (deleteNode)
        DeleteNode(node);
    else
        node.state = DeviceNodeState::Removed;
}

LONG PnpManager::OpenFiles(const DeviceNode& node) const
{
    LONG open = 0;
    for (const DeviceNode* child : node.children)
        open += OpenFiles(*child);
    for (PDEVICE_OBJECT device = node.pdo; device; device = device->AttachedDevice)
        open += Kernel::RecordOf(device)->openFiles.load();
    return open;
}

bool PnpManager::RemoveOnceClosed(DeviceNode& node, bool deleteNode)
{
    // Counted as held before the files are counted: a last close meanwhile then finds it held and
    // queues the check, which waits for this action.
    ++heldRemovals_;
    if (OpenFiles(node) == 0) {
        --heldRemovals_;
        RemoveSubtree(node, deleteNode);
        return true;
    }
    node.removeHeld = true;
    node.deleteWhenRemoved = deleteNode;
    // No new open reaches the departing stacks meanwhile.
    DisableInterfaces(node);
    return false;
}

void PnpManager::DisableInterfaces(DeviceNode& node)
{
    for (DeviceNode* child : node.children)
        DisableInterfaces(*child);
    interfaces_.DisableAll(node.pdo);
}

void PnpManager::LastFileClosed()
{
    if (heldRemovals_.load() == 0 || stopping_)
        return;
    // The closing thread may be a driver's or hold locks: the removal runs as the system's
    // Plug and Play engine does, on a system worker thread at PASSIVE_LEVEL.
    kernel_.QueueWork(nullptr, [this] { RunHeldRemovals(); });
}

void PnpManager::DeletedDeviceReleased(const std::string& service)
{
    if (stopping_ || service.empty())
        return;
    // The closing thread may still be in the driver's code: the unload runs as the system's own,
    // on a system worker thread.
    kernel_.QueueWork(nullptr, [this, service] {
        if (stopping_)
            return;
        ActionLock lock(*this);
        UnloadIfUnused(service);
    });
}

void PnpManager::RunHeldRemovals()
{
    if (stopping_)
        return;
    ActionLock lock(*this);
    std::vector<DeviceNode*> ready;
    for (auto& node : nodes_)
        if (node->removeHeld && node->state != DeviceNodeState::Deleted && OpenFiles(*node) == 0)
            ready.push_back(node.get());
    for (DeviceNode* node : ready)
        if (node->removeHeld)  // not gone with an earlier one's subtree
            RemoveSubtree(*node, node->deleteWhenRemoved);
}

void PnpManager::SendRemove(DeviceNode& node)
{
    SendPnp(TopOfStack(node.pdo), IRP_MN_REMOVE_DEVICE);
    if (TopOfStack(node.pdo) != node.pdo)
        kernel_.GetMachine().GetVerifier().Report(Check::Misuse,
                                                  "a device stayed attached to " +
                                                      std::string(node.deviceId.begin(), node.deviceId.end()) +
                                                      " after IRP_MN_REMOVE_DEVICE");
    // The system disables the interfaces of a removed device.
    interfaces_.DisableAll(node.pdo);
    bool hadDriver = node.hasFunctionDriver;
    node.hasFunctionDriver = false;
    if (hadDriver)
        UnloadIfUnused(node.service);
}

void PnpManager::DetachFromParent(DeviceNode& node)
{
    if (!node.parent)
        return;
    auto& siblings = node.parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &node), siblings.end());
    node.parent = nullptr;
}

void PnpManager::DeleteNode(DeviceNode& node)
{
    DetachFromParent(node);
    node.state = DeviceNodeState::Deleted;
    interfaces_.Forget(node.pdo);
    DeviceRecord* record = Kernel::RecordOf(node.pdo);
    record->devnode = nullptr;
    node.pdo = nullptr;
    kernel_.Objects().Dereference(record);
}

void PnpManager::UnloadIfUnused(const std::string& service)
{
    if (!unloadUnused_ || service.empty() || !loadedDrivers_.count(service))
        return;
    for (auto& node : nodes_)
        if (node->state != DeviceNodeState::Deleted && node->hasFunctionDriver && node->service == service)
            return;
    // A driver that still has a device object of its own (a control device a program holds open)
    // stays loaded: unloading it would leave that object dispatching into freed code.
    if (PDRIVER_OBJECT driver = kernel_.FindDriver(service); driver && driver->DeviceObject)
        return;
    loadedDrivers_.erase(service);
    kernel_.UnloadDriver(service);
}

}  // namespace platform
