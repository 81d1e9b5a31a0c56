// The kernel of the machine: loader, object namespace, pool, registry, event log, DPCs and
// system worker threads. Product drivers reach it only through the WDM functions of wdm.h;
// tests and tools reach it here.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/EventLog.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Registry.h"
#include "platform/machine/ModuleRegistry.h"
#include "wdm.h"

namespace platform {

class Machine;
class MachineThread;
class PnpManager;
class Process;

// The record behind every DEVICE_OBJECT.
struct DeviceRecord : ObjectHeader {
    DeviceRecord() : ObjectHeader(ObjectKind::Device) {}
    DEVICE_OBJECT device{};
    std::vector<uint64_t> extension;  // the device extension, 8-byte aligned
    // Set by IoDeleteDevice; read by a file's last close on another processor (a device removed
    // while a program closes its handle gets no cleanup or close).
    std::atomic<bool> deleted{false};
    PDEVICE_OBJECT attachedTo = nullptr;  // the lower device this one is attached to
    std::u16string hardwareKeyPath;       // devices with a device node: the hardware key
    std::u16string driverKeyPath;         // and the driver (software) key
    void* devnode = nullptr;              // the Plug and Play manager's node
    // Files opened on this device and not closed yet (their IRP_MJ_CLOSE not returned): after a
    // surprise removal, Plug and Play removes the stack only once none is left.
    std::atomic<LONG> openFiles{0};
};

// The record behind every DRIVER_OBJECT.
struct DriverRecord : ObjectHeader {
    DriverRecord() : ObjectHeader(ObjectKind::Driver) {}
    DRIVER_OBJECT driver{};
    DRIVER_EXTENSION extension{};
    Module module;
    std::string serviceName;
    std::u16string driverName;
    std::u16string serviceKeyName;
    std::u16string registryPath;
};

// Marks the driver image whose code the current thread runs (pool and timer attribution).
class ModuleScope {
public:
    explicit ModuleScope(void* module);
    ~ModuleScope();
    ModuleScope(const ModuleScope&) = delete;
    ModuleScope& operator=(const ModuleScope&) = delete;

private:
    MachineThread* thread_;
};

void* CurrentModule();

class Kernel {
public:
    explicit Kernel(Machine& machine);
    ~Kernel();
    // Ends the DPC thread and the worker threads; the machine calls it before it goes.
    void Shutdown();

    static Kernel& Current();

    Machine& GetMachine() { return machine_; }
    Pool& GetPool() { return pool_; }
    Registry& GetRegistry() { return registry_; }
    EventLog& GetEventLog() { return eventLog_; }
    ObjectManager& Objects();
    PnpManager& Pnp() { return *pnp_; }

    // Driver loading by service name; the image is found by its file name.
    NTSTATUS LoadDriver(const std::string& serviceName);
    void UnloadDriver(const std::string& serviceName);
    PDRIVER_OBJECT FindDriver(const std::string& serviceName);
    static std::u16string ServiceKeyPath(const std::string& serviceName);

    // The object namespace.
    std::optional<std::u16string> SymbolicLinkTarget(const std::u16string& link);
    // A device by its name or by a symbolic link to it (not referenced), or null.
    PDEVICE_OBJECT FindDevice(const std::u16string& name);
    // The device that the longest leading part of `path` names, through symbolic links, and
    // what follows that part (empty, or starting with a backslash); null when none does.
    PDEVICE_OBJECT ResolveDevicePath(const std::u16string& path, std::u16string* rest);
    static DeviceRecord* RecordOf(PDEVICE_OBJECT device);
    static DriverRecord* RecordOf(PDRIVER_OBJECT driver);
    static std::u16string NormalizeName(const std::u16string& name);

    // DPCs run at DISPATCH_LEVEL on the DPC thread of the processor that queued them (a timer's,
    // on the processors in turn); work runs on system worker threads.
    bool QueueDpcLocked(PKDPC dpc, PVOID argument1, PVOID argument2);
    bool RemoveDpc(PKDPC dpc);
    void FlushDpcs();
    void QueueWork(void* module, std::function<void()> work);
    // Work queued but not yet finished.
    size_t PendingWork();

    // User-mode event objects.
    HANDLE CreateEventHandle(Process& process, EVENT_TYPE type, bool signalled, ACCESS_MASK access);

    // Object references taken by driver code, attributed to the image that took them; a
    // dereference by other code settles a reference handed over to it.
    void NoteReference(const void* body);
    void NoteDereference(const void* body);

    // Reports a pool block about to be freed that holds an armed timer or a queued DPC.
    void CheckFreedBlock(const void* address, size_t size, std::source_location where);

    // Live IRPs and MDLs, attributed to the image that allocated them.
    void TrackAllocation(const void* object, const char* kind, std::source_location where);
    void UntrackAllocation(const void* object);

    // Failure injection for IoAllocateIrp, IoAllocateMdl, IoAllocateWorkItem, system mappings and
    // the Kernel Streaming class driver's object-bag items (KsAddItemToObjectBag), and floating-point
    // or extended state saves: the next `count` requests for the resource fail, after `skip` that
    // succeed.
    enum class Resource { Irp, Mdl, WorkItem, Mapping, ObjectBagItem, ExtendedState };
    void FailNext(Resource resource, int count = 1, int skip = 0);
    bool TakeFailure(Resource resource);

    // The WDM version the system offers (IoIsWdmVersionAvailable): Windows 6.0 unless a test
    // runs the machine as an earlier system.
    void SetWdmVersion(UCHAR major, UCHAR minor) { wdmVersion_ = static_cast<USHORT>(major << 8 | minor); }
    bool IsWdmVersionAvailable(UCHAR major, UCHAR minor) const { return wdmVersion_ >= (major << 8 | minor); }
    static constexpr UCHAR kDefaultWdmMajor = 6;
    static constexpr UCHAR kDefaultWdmMinor = 0;

    KSPIN_LOCK cancelSpinLock = 0;
    static constexpr LONGLONG kBootSystemTime = 134116992000000000LL;  // 2026-01-01 as a FILETIME

private:
    struct DpcQueue {
        LIST_ENTRY entries;
        KEVENT event{};
        bool running = false;
    };

    void DpcThread(DpcQueue& queue);
    // A DPC or work item must return as it was called: same IRQL, no spin lock, no new mutex, no
    // floating-point state save outstanding.
    void CheckDeferredReturn(MachineThread* self, KIRQL calledAt, size_t mutexes, const char* what);
    void WorkerThread();
    // Returns once no other thread runs a work item of the image: the system keeps a driver
    // loaded while a work item routine of it (with its device object reference) is under way.
    void WaitForRunningWork(const void* module);
    void CheckUnload(DriverRecord* record);

    struct Tracked {
        const void* module;
        const char* kind;
        std::source_location where;  // put into words only when reported
    };

    Machine& machine_;
    Pool pool_;
    Registry registry_;
    EventLog eventLog_;
    std::map<std::string, DriverRecord*> drivers_;

    // One per processor; guarded by the scheduler lock.
    std::vector<std::unique_ptr<DpcQueue>> dpcQueues_;

    std::mutex workMutex_;
    std::deque<std::pair<void*, std::function<void()>>> work_;
    size_t workBusy_ = 0;
    // The image whose work item each busy worker runs; the event is set as each item ends.
    std::map<MachineThread*, void*> workRunning_;
    KEVENT workEnded_{};
    size_t idleWorkers_ = 0;
    KSEMAPHORE workSemaphore_{};
    std::vector<MachineThread*> daemons_;  // the DPC threads, then the workers (under workMutex_)
    size_t workers_ = 0;
    std::atomic<bool> stopping_{false};

    std::mutex trackMutex_;
    std::map<const void*, Tracked> tracked_;
    struct Failures {
        int skip = 0;
        int count = 0;
    };
    std::map<Resource, Failures> failures_;
    std::map<std::pair<const void*, const void*>, int> references_;  // (module, object body)

    USHORT wdmVersion_ = kDefaultWdmMajor << 8 | kDefaultWdmMinor;

    std::unique_ptr<PnpManager> pnp_;  // last: goes first, while pool, registry and objects remain
};

}  // namespace platform
