// Bus relations: queued after IoInvalidateDeviceRelations, they tell the manager which children
// a started device has; new ones are enumerated and started, missing ones removed.
#include <algorithm>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"

namespace platform {

namespace {
// More children than any bus here can have: a larger count is a corrupt answer.
constexpr ULONG kMaxRelations = 1024;
}

void PnpManager::SetRelationsDeferred(bool deferred)
{
    bool queue;
    {
        std::lock_guard lock(pendingMutex_);
        deferred_ = deferred;
        queue = !deferred_ && !pending_.empty() && !workQueued_;
        workQueued_ = workQueued_ || queue;
    }
    if (queue)
        QueueRelationsWork();
}

void PnpManager::QueueRelationsWork()
{
    kernel_.QueueWork(nullptr, [this] {
        {
            std::lock_guard lock(pendingMutex_);
            workQueued_ = false;
        }
        RunPendingRelations();
    });
}

void PnpManager::InvalidateRelations(PDEVICE_OBJECT pdo)
{
    DeviceNode* node = static_cast<DeviceNode*>(Kernel::RecordOf(pdo)->devnode);
    if (!node) {
        kernel_.GetMachine().GetVerifier().Report(
            Check::Misuse, "IoInvalidateDeviceRelations on a device object that is not a physical device object");
        return;
    }
    {
        // Drivers invalidate on their own threads while the worker runs earlier queries.
        std::lock_guard lock(pendingMutex_);
        if (std::find(pending_.begin(), pending_.end(), node) == pending_.end())
            pending_.push_back(node);
        if (deferred_ || workQueued_ || stopping_)
            return;
        workQueued_ = true;
    }
    QueueRelationsWork();
}

void PnpManager::AfterStart(DeviceNode& node)
{
    // A started device is asked for its children at once, unless a test holds the queries back.
    {
        std::lock_guard lock(pendingMutex_);
        if (deferred_) {
            if (std::find(pending_.begin(), pending_.end(), &node) == pending_.end())
                pending_.push_back(&node);
            return;
        }
    }
    QueryRelations(node);
}

size_t PnpManager::RunPendingRelations()
{
    if (stopping_ || !RequirePassive("RunPendingRelations"))
        return 0;
    ActionLock lock(*this);
    size_t sent = 0;
    for (;;) {
        DeviceNode* node;
        {
            std::lock_guard pending(pendingMutex_);
            if (pending_.empty())
                break;
            node = pending_.front();
            pending_.pop_front();
        }
        if (node->state != DeviceNodeState::Started)
            continue;
        QueryRelations(*node);
        ++sent;
    }
    return sent;
}

void PnpManager::QueryRelations(DeviceNode& node)
{
    if (node.state != DeviceNodeState::Started)
        return;
    Result result = SendPnp(TopOfStack(node.pdo), IRP_MN_QUERY_DEVICE_RELATIONS,
                            [](IO_STACK_LOCATION& s) { s.Parameters.QueryDeviceRelations.Type = BusRelations; });
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(result.information);
    std::vector<PDEVICE_OBJECT> reported;
    if (relations) {
        if (relations->Count > kMaxRelations) {
            kernel_.GetMachine().GetVerifier().Report(Check::Misuse,
                                                      "bus relations with a count of " +
                                                          std::to_string(relations->Count));
            ExFreePool(relations);
            return;
        }
        reported.assign(relations->Objects, relations->Objects + relations->Count);
        ExFreePool(relations);
    }
    if (!NT_SUCCESS(result.status)) {
        // No answer: the children stay as they are, and the references that came along go back.
        for (PDEVICE_OBJECT pdo : reported)
            ObDereferenceObject(pdo);
        return;
    }

    std::vector<DeviceNode*> children = node.children;
    for (DeviceNode* child : children) {
        if (std::find(reported.begin(), reported.end(), child->pdo) != reported.end())
            continue;
        child->missing = true;
        SurpriseRemoveSubtree(*child);
        RemoveSubtree(*child, true);
    }

    std::vector<DeviceNode*> fresh;
    for (PDEVICE_OBJECT pdo : reported) {
        auto* known = static_cast<DeviceNode*>(Kernel::RecordOf(pdo)->devnode);
        if (known) {
            if (known->parent != &node)
                kernel_.GetMachine().GetVerifier().Report(Check::Misuse,
                                                          "bus relations report a device of another parent");
            ObDereferenceObject(pdo);  // the node holds its own reference
            continue;
        }
        kernel_.NoteDereference(pdo);           // the driver handed its reference over:
        fresh.push_back(NewNode(pdo, &node));  // the reference of the answer becomes the node's
    }
    for (DeviceNode* child : fresh) {
        NTSTATUS status = Enumerate(*child);
        if (!NT_SUCCESS(status)) {
            child->state = DeviceNodeState::StartFailed;
            child->problem = status;
            continue;
        }
        StartNode(*child);
    }
}

}  // namespace platform

VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type)
{
    // Only the bus relations drive the tree here.
    if (Type == BusRelations)
        platform::Kernel::Current().Pnp().InvalidateRelations(DeviceObject);
}
