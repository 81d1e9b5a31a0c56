// The device interfaces that drivers registered: class, symbolic link, device and state. Kept for
// the life of the machine (as the registry keeps them), so user mode can list and open the
// enabled ones.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/Clock.h"
#include "wdm.h"

namespace platform {

struct DeviceInterface {
    GUID classGuid{};
    std::u16string symbolicLink;     // kernel form: \??\<instance path with '#'>#{class}[\reference]
    std::u16string referenceString;
    std::u16string instancePath;     // the device it belongs to
    PDEVICE_OBJECT pdo = nullptr;    // null while the device is not present
    bool enabled = false;
};

class DeviceInterfaceList {
public:
    DeviceInterfaceList() = default;
    DeviceInterfaceList(const DeviceInterfaceList&) = delete;
    DeviceInterfaceList& operator=(const DeviceInterfaceList&) = delete;

    // Registers (or finds again) the interface of a present device; returns its link.
    std::u16string Register(PDEVICE_OBJECT pdo, const std::u16string& instancePath, const GUID& classGuid,
                            const std::u16string& referenceString);
    // Creates or deletes the symbolic link to the device. STATUS_OBJECT_NAME_NOT_FOUND for an unknown
    // link and for disabling an interface that is not enabled.
    NTSTATUS SetState(const std::u16string& symbolicLink, bool enable);
    // The device's interfaces are disabled (its stack was removed).
    void DisableAll(PDEVICE_OBJECT pdo);
    // The device is gone: its interfaces stay registered but belong to no device object.
    void Forget(PDEVICE_OBJECT pdo);

    // Every interface, or those of one class.
    std::vector<DeviceInterface> List(const GUID* classGuid = nullptr) const;

    // The registry key of a registered interface (IoOpenDeviceInterfaceRegistryKey), or nothing.
    std::optional<std::u16string> KeyPath(const std::u16string& symbolicLink) const;

    // Arrival (enabled) and removal (disabled) of interfaces, as system services watch them. The
    // watcher runs on the thread that changed the state, after the change; it may not change the
    // list of watchers.
    using Watcher = std::function<void(const DeviceInterface& changed, bool arrived)>;
    int Watch(Watcher watcher);
    void Unwatch(int id);

    // The user-mode path of a kernel link name (\??\x becomes \\?\x).
    static std::u16string UserModePath(const std::u16string& symbolicLink);

    // Failure injection: the next registration of an interface of this class fails with `status`.
    void FailNextRegistration(const GUID& classGuid, NTSTATUS status);
    // The injected failure for this class, taken (success when there is none).
    NTSTATUS TakeRegistrationFailure(const GUID& classGuid);
    // Failure injection: the next interface of this class to arrive (be enabled) exists, yet an
    // open through it fails with `status`, for its first `tries` opens and as long as `duration`
    // has not passed since the arrival, as a device that is back but not ready yet. The refusal
    // ends with the interface's removal.
    void RefuseOpensAfterNextArrival(const GUID& classGuid, NTSTATUS status, uint32_t tries, Time duration);
    // What an open of this name meets: the refusal (counting the try), or success.
    NTSTATUS TakeOpenRefusal(const std::u16string& name);

private:
    DeviceInterface* Find(const std::u16string& symbolicLink);
    const DeviceInterface* Find(const std::u16string& symbolicLink) const;
    void Notify(const DeviceInterface& changed, bool arrived);

    // Interfaces change on several processors at once (drivers' start and removal, system work).
    mutable std::mutex mutex_;  // guards the lists below
    std::vector<DeviceInterface> interfaces_;
    std::vector<std::pair<int, Watcher>> watchers_;
    int nextWatcher_ = 1;
    std::vector<std::pair<GUID, NTSTATUS>> failures_;  // injected registration failures, by class
    struct OpenRefusal {
        GUID classGuid{};
        NTSTATUS status = STATUS_SUCCESS;
        uint32_t tries = 0;
        Time duration = 0;
        std::u16string symbolicLink;  // empty until the interface arrives
        Time until = 0;
    };
    std::vector<OpenRefusal> refusals_;
};

}  // namespace platform
