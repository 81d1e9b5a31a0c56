// What the simulated system keeps for user mode across processes, one per machine: the tick count
// at boot, device-change registrations, device-information sets, loaded libraries.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/ObjectManager.h"
#include "wdm.h"
#include "windows.h"

namespace platform {
class MachineThread;
}

namespace platform::win32 {

struct DeviceNotification {
    HDEVNOTIFY handle;
    HWND window;
    GUID classGuid;
};

// A snapshot of the devices with interfaces of a class, as SetupDiGetClassDevs took it.
struct DeviceInfoSet {
    struct Interface {
        std::string path;  // user-mode path, as the system hands it out
        size_t device;     // index into devices
        GUID classGuid;
        bool active;
    };
    uint32_t processId = 0;
    std::vector<std::u16string> devices;  // instance paths
    std::vector<Interface> interfaces;
};

// A process's loader lock (LoaderLock.h).
struct LoaderLockState {
    KEVENT freed{};  // set once each time the lock is given up: a waiter looks again
    MachineThread* owner = nullptr;
    int depth = 0;
};

class Win32System : public ObjectHeader {
public:
    Win32System() : ObjectHeader(ObjectKind::Other) {}
    static Win32System& Current();

    std::mutex mutex;  // guards everything below: the Plug and Play manager's threads read it too
    uint32_t tickCountAtBoot = 0;
    std::vector<DeviceNotification> notifications;
    uintptr_t nextNotification = 0x1000;
    bool listening = false;  // the Plug and Play manager reports interface changes here
    std::map<const void*, std::unique_ptr<DeviceInfoSet>> infoSets;
    std::set<std::pair<std::string, std::string>> hiddenExports;  // (library, function)
    std::map<std::pair<uint32_t, const void*>, uint32_t> loadCounts;  // (process id, module)
    std::map<uint32_t, std::unique_ptr<LoaderLockState>> loaderLocks;  // by process id
};

}  // namespace platform::win32
