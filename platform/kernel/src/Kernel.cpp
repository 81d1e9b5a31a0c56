/*
 * Runs the kernel's shared services: loading and unloading drivers, resolving device names,
 * running deferred work and keeping count of what drivers hold. DPCs wait in one queue per
 * processor under the scheduler's mutex, while work items share one list under workMutex_. Driver
 * code called from here runs inside a ModuleScope, so CurrentModule can name the owner of an
 * allocation or reference. CheckUnload later uses those names to report what a driver leaves
 * behind. Shutdown must run before destruction: it wakes the DPC and worker threads, lets them
 * drain their queues and waits for them to end.
 */
#include "platform/kernel/Kernel.h"

#include <cstdio>

#include "platform/kernel/PnpManager.h"
#include "platform/kernel/Records.h"
#include "platform/machine/Machine.h"

namespace platform {

namespace {
// When this many workers exist, further items wait in work_ until one is free.
constexpr size_t kMaxWorkerThreads = 16;
// Leaves room for one count per queued item plus one per worker at shutdown.
constexpr LONG kWorkSemaphoreLimit = 1 << 30;

// The dispatch entry for every major function that a driver leaves unset. It returns the constant
// rather than reading the status back, because the IRP may be freed once IoCompleteRequest has
// run.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP Irp)
{
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}
}  // namespace

// Names the module that the current thread is working for until the scope ends. Scopes nest as a
// stack, so a driver that calls another is current again when the inner call returns. It needs a
// running machine thread, and the module may be null, as IoCancelIrp shows.
ModuleScope::ModuleScope(void* module) : thread_(Scheduler::Current())
{
    thread_->modules.push_back(module);
}

ModuleScope::~ModuleScope() { thread_->modules.pop_back(); }

// Returns null when called outside a machine thread, so callers must allow for there being no
// owner.
void* CurrentModule()
{
    MachineThread* t = Scheduler::Current();
    return t ? t->CurrentModule() : nullptr;
}

Kernel::Kernel(Machine& machine)
    : machine_(machine),
      pool_(machine.GetVerifier(),
            [this](const void* address, size_t size, std::source_location where) {
                // Lets the pool hand over a freed block, so that timers and DPCs still inside it
                // are taken off their queues.
                CheckFreedBlock(address, size, where);
            })
{
    KeInitializeSemaphore(&workSemaphore_, 0, kWorkSemaphoreLimit);
    KeInitializeEvent(&workEnded_, NotificationEvent, FALSE);
    registry_.CreateKeyPath(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services");
    registry_.CreateKeyPath(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum");
    registry_.CreateKeyPath(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class");
    registry_.CreateKeyPath(u"\\Registry\\Machine\\Software");
    registry_.CreateKeyPath(u"\\Registry\\User");
    unsigned processors = machine_.GetScheduler().ProcessorCount();
    // All the queues are built before the first DPC thread starts, so the vector no longer grows
    // while threads use it.
    for (unsigned cpu = 0; cpu < processors; ++cpu) {
        auto queue = std::make_unique<DpcQueue>();
        InitializeListHead(&queue->entries);
        // A synchronization event resets when one wait is satisfied. Several DPCs may be queued on
        // a single wake-up, which is why DpcThread empties the queue before it waits again.
        KeInitializeEvent(&queue->event, SynchronizationEvent, FALSE);
        dpcQueues_.push_back(std::move(queue));
    }
    for (unsigned cpu = 0; cpu < processors; ++cpu) {
        std::string name = cpu == 0 ? "DPC" : "DPC " + std::to_string(cpu);
        DpcQueue* queue = dpcQueues_[cpu].get();
        daemons_.push_back(machine_.GetScheduler().CreateThread(name, &machine_.SystemProcess(), true,
                                                                [this, queue] { DpcThread(*queue); }, true));
    }
    pnp_ = std::make_unique<PnpManager>(*this);
}

Kernel::~Kernel()
{
    // Drops the reference kept since LoadDriver for drivers that are still loaded; their unload
    // routines are not called here.
    for (auto& [name, record] : drivers_)
        machine_.Objects().Dereference(record);
    drivers_.clear();
}

void Kernel::Shutdown()
{
    Scheduler& scheduler = machine_.GetScheduler();
    pnp_->Shutdown();
    // Set before the threads are woken. One that woke first would find no reason to end and would
    // go back to waiting.
    stopping_ = true;
    for (auto& queue : dpcQueues_)
        scheduler.SetEvent(&queue->event.Header);
    std::vector<MachineThread*> daemons;
    size_t workers;
    {
        // Copied under the lock and used after it is released, because the workers need workMutex_
        // to drain the list and end.
        std::lock_guard lock(workMutex_);
        daemons = daemons_;
        workers = workers_;
    }
    // Queued items already have a count each, so the extra counts are for ending: with 2 items
    // left and 3 workers, 5 counts let the items run and each worker then wake once to an empty
    // list.
    if (workers)
        scheduler.ReleaseSemaphore(&workSemaphore_, static_cast<LONG>(workers), nullptr);
    for (MachineThread* t : daemons) {
        DISPATCHER_HEADER* object = t->Object();
        scheduler.Wait(&object, 1, WaitAny, kNever, "kernel shutdown");
    }
}

Kernel& Kernel::Current() { return Machine::Current().GetKernel(); }

ObjectManager& Kernel::Objects() { return machine_.Objects(); }

// Each char of the name becomes one UTF-16 unit; no UTF-8 decoding takes place.
std::u16string Kernel::ServiceKeyPath(const std::string& serviceName)
{
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" +
           std::u16string(serviceName.begin(), serviceName.end());
}

// Builds the driver object around a registered image, runs its entry point and lists the driver
// only if that succeeds. While the entry point runs, FindDriver does not yet know the driver.
NTSTATUS Kernel::LoadDriver(const std::string& serviceName)
{
    const ModuleImage* image = ModuleRegistry::Find(ImageName(serviceName));
    if (!image || image->kind != ModuleKind::KernelDriver || !image->driverEntry)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (drivers_.count(serviceName))
        return static_cast<NTSTATUS>(0xC000010EL);  // STATUS_IMAGE_ALREADY_LOADED

    auto* record = new DriverRecord();
    // The object manager finds a record by its body address; RecordOf uses this to get from a
    // PDRIVER_OBJECT back to the record.
    record->body = &record->driver;
    record->module.name = image->name;
    record->module.image = image;
    record->serviceName = serviceName;
    std::u16string wide(serviceName.begin(), serviceName.end());
    record->driverName = u"\\Driver\\" + wide;
    record->serviceKeyName = wide;
    record->registryPath = ServiceKeyPath(serviceName);

    DRIVER_OBJECT& d = record->driver;
    d.Type = 4;
    d.Size = sizeof(DRIVER_OBJECT);
    d.DriverExtension = &record->extension;
    record->extension.DriverObject = &d;
    // RtlInitUnicodeString stores a pointer to the characters and copies nothing, so the strings
    // live in the record and must not change while the driver object exists.
    RtlInitUnicodeString(&record->extension.ServiceKeyName, record->serviceKeyName.c_str());
    RtlInitUnicodeString(&d.DriverName, record->driverName.c_str());
    // Filled before the entry point runs, which then overwrites the functions that the driver
    // handles. IoCallDriver can thus call any valid slot without a null test.
    for (auto& f : d.MajorFunction)
        f = &InvalidDeviceRequest;
    d.PlatformModule = &record->module;
    machine_.Objects().Register(record);
    machine_.Objects().InsertName(record, record->driverName);

    // The installer has created the service key.
    registry_.CreateKeyPath(record->registryPath);

    UNICODE_STRING path;
    RtlInitUnicodeString(&path, record->registryPath.c_str());
    NTSTATUS status;
    {
        ModuleScope scope(&record->module);
        status = image->driverEntry(&d, &path);
    }
    if (!NT_SUCCESS(status)) {
        // A failed entry unloads the image without calling its unload routine.
        CheckUnload(record);
        // Comes after CheckUnload, which still reads the module's name and device list from the
        // record.
        machine_.Objects().Dereference(record);
        return status;
    }
    drivers_[serviceName] = record;
    return status;
}

// An unknown name is ignored. The driver is unlisted first, then its running work items are waited
// for, then its unload routine runs, and only then are leftovers reported, since that routine is
// the driver's chance to release them.
void Kernel::UnloadDriver(const std::string& serviceName)
{
    auto it = drivers_.find(serviceName);
    if (it == drivers_.end())
        return;
    DriverRecord* record = it->second;
    drivers_.erase(it);
    WaitForRunningWork(&record->module);
    if (record->driver.DriverUnload) {
        ModuleScope scope(&record->module);
        record->driver.DriverUnload(&record->driver);
    }
    CheckUnload(record);
    machine_.Objects().Dereference(record);
}

// Reports what is still attributed to the module but releases none of it. LoadDriver also calls it
// after a failed entry, where the unload routine does not run.
void Kernel::CheckUnload(DriverRecord* record)
{
    Verifier& verifier = machine_.GetVerifier();
    const Module* module = &record->module;
    for (const Pool::Block& block : pool_.BlocksOf(module))
        verifier.Report(Check::PoolLeak, "pool block of tag '" + TagText(block.tag) + "', " +
                                             std::to_string(block.size) + " bytes, allocated at " + PlaceText(block.where) +
                                             ", still allocated when " + module->name + " unloads");
    for (PDEVICE_OBJECT dev = record->driver.DeviceObject; dev; dev = dev->NextDevice)
        verifier.Report(Check::DeviceObjectLeak, "device object '" + std::string(RecordOf(dev)->name.begin(),
                                                                                   RecordOf(dev)->name.end()) +
                                                      "' left when " + module->name + " unloads");
    {
        std::lock_guard lock(trackMutex_);
        for (auto& [object, t] : tracked_)
            if (t.module == module)
                verifier.Report(Check::PoolLeak, std::string(t.kind) + " allocated at " + PlaceText(t.where) +
                                                     " still allocated when " + module->name + " unloads");
    }
    // Counted under the scheduler's mutex and reported after it is released, so the verifier is
    // not called with that lock held.
    size_t queuedDpcs = 0;
    {
        std::lock_guard lock(machine_.GetScheduler().Mutex());
        for (auto& queue : dpcQueues_)
            for (PLIST_ENTRY e = queue->entries.Flink; e != &queue->entries; e = e->Flink)
                queuedDpcs += CONTAINING_RECORD(e, KDPC, DpcListEntry)->Module == module;
    }
    for (size_t i = 0; i < queuedDpcs; ++i)
        verifier.Report(Check::TimerLeak, "DPC of " + module->name + " still queued at unload");
    // Copied out so that the object lookup and the reports below run without trackMutex_.
    std::vector<std::pair<const void*, int>> held;
    {
        std::lock_guard lock(trackMutex_);
        for (auto& [key, count] : references_)
            if (key.first == module && count > 0)
                held.emplace_back(key.second, count);
    }
    for (auto& [body, count] : held) {
        ObjectHeader* header = machine_.Objects().FromBody(body);
        std::string kind = header ? ObjectKindName(header->kind) : "object";
        verifier.Report(Check::ObjectReferenceLeak, std::to_string(count) + " reference(s) to a " + kind +
                                                        " object still held when " + module->name + " unloads");
    }
    for (ObjectKind kind : machine_.SystemProcess().Handles().KindsOpenedBy(module))
        verifier.Report(Check::HandleLeak, std::string("kernel handle to a ") + ObjectKindName(kind) +
                                               " object still open when " + module->name + " unloads");
    {
        // Finds only items that no worker has started, since a worker removes an item from the
        // list before running it.
        std::lock_guard lock(workMutex_);
        for (auto& [m, fn] : work_)
            if (m == module)
                verifier.Report(Check::TimerLeak, "work item of " + module->name + " still queued at unload");
    }
}

PDRIVER_OBJECT Kernel::FindDriver(const std::string& serviceName)
{
    auto it = drivers_.find(serviceName);
    return it == drivers_.end() ? nullptr : &it->second->driver;
}

std::u16string Kernel::NormalizeName(const std::u16string& name)
{
    static const std::u16string dosDevices = u"\\DosDevices\\";
    static const std::u16string questionMarks = u"\\??\\";
    auto startsWith = [&](const std::u16string& prefix) {
        return name.size() >= prefix.size() && FoldCase(name.substr(0, prefix.size())) == FoldCase(prefix);
    };
    if (startsWith(dosDevices))
        return u"\\GLOBAL??\\" + name.substr(dosDevices.size());
    if (startsWith(questionMarks))
        return u"\\GLOBAL??\\" + name.substr(questionMarks.size());
    return name;
}

// Gives no value both when the name is missing and when it names something other than a link. The
// target is copied before the reference is dropped and is returned as stored, without following it
// further.
std::optional<std::u16string> Kernel::SymbolicLinkTarget(const std::u16string& link)
{
    ObjectHeader* object = machine_.Objects().Lookup(NormalizeName(link));
    if (!object)
        return std::nullopt;
    std::optional<std::u16string> target;
    if (object->kind == ObjectKind::SymbolicLink)
        target = static_cast<LinkRecord*>(object)->target;
    machine_.Objects().Dereference(object);
    return target;
}

// The whole name must lead to the device: a path with anything after the device name yields null.
PDEVICE_OBJECT Kernel::FindDevice(const std::u16string& name)
{
    std::u16string rest;
    PDEVICE_OBJECT device = ResolveDevicePath(name, &rest);
    return rest.empty() ? device : nullptr;
}

PDEVICE_OBJECT Kernel::ResolveDevicePath(const std::u16string& path, std::u16string* rest)
{
    constexpr int kMaxLinks = 8;  // links that lead to further links are followed this far
    std::u16string name = NormalizeName(path);
    // Nine passes allow eight links and then the device; a longer chain, or links that form a
    // loop, ends in null.
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        std::u16string target;
        // The longest prefix that ends at a component boundary and names an object.
        size_t end = name.size();
        ObjectHeader* object = nullptr;
        // Each failed lookup cuts the name at its last backslash: \A\B\C is tried first, then
        // \A\B, then \A. Reaching the start, or finding no backslash, ends the search with no
        // object.
        while (end > 0 && end != std::u16string::npos && !(object = machine_.Objects().Lookup(name.substr(0, end))))
            end = name.rfind(u'\\', end - 1);
        if (!object)
            return nullptr;
        const ObjectKind kind = object->kind;
        PDEVICE_OBJECT device = kind == ObjectKind::Device ? &static_cast<DeviceRecord*>(object)->device : nullptr;
        if (kind == ObjectKind::SymbolicLink)
            target = static_cast<LinkRecord*>(object)->target;
        machine_.Objects().Dereference(object);
        if (device) {
            *rest = name.substr(end);
            return device;
        }
        // The prefix named neither a device nor a link with a target, so there is nothing to
        // follow.
        if (target.empty())
            return nullptr;
        name = NormalizeName(target + name.substr(end));
    }
    return nullptr;
}

DeviceRecord* Kernel::RecordOf(PDEVICE_OBJECT device) { return static_cast<DeviceRecord*>(device->PlatformData); }

DriverRecord* Kernel::RecordOf(PDRIVER_OBJECT driver)
{
    return static_cast<DriverRecord*>(Kernel::Current().Objects().FromBody(driver));
}

// The caller must hold the scheduler's mutex, which guards the queues and Inserted. A DPC that is
// already queued is left alone, arguments included, and false is returned.
bool Kernel::QueueDpcLocked(PKDPC dpc, PVOID argument1, PVOID argument2)
{
    if (dpc->Inserted)
        return false;
    Scheduler& scheduler = machine_.GetScheduler();
    MachineThread* self = Scheduler::Current();
    // A target processor wins, wrapped to the queues that exist: target 5 with 4 queues gives
    // queue 1. Otherwise the calling thread's processor is used, and with no current thread the
    // scheduler picks one.
    int cpu = dpc->TargetProcessor >= 0 ? dpc->TargetProcessor % static_cast<int>(dpcQueues_.size())
              : self                    ? self->Processor()
                                        : -1;
    DpcQueue& queue = *dpcQueues_[cpu >= 0 ? static_cast<unsigned>(cpu) : scheduler.NextExpiryProcessorLocked()];
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    dpc->Inserted = TRUE;
    InsertTailList(&queue.entries, &dpc->DpcListEntry);
    scheduler.SetEventLocked(&queue.event.Header);
    return true;
}

// False means that the DPC was not queued, which includes one that DpcThread has already taken
// off. This does not wait for a routine that is running; FlushDpcs does.
bool Kernel::RemoveDpc(PKDPC dpc)
{
    std::lock_guard lock(machine_.GetScheduler().Mutex());
    if (!dpc->Inserted)
        return false;
    RemoveEntryList(&dpc->DpcListEntry);
    dpc->Inserted = FALSE;
    return true;
}

// Returns once every queue is empty and idle in the same locked look. Calling it from a DPC would
// never return, because that DPC's own queue counts as running.
void Kernel::FlushDpcs()
{
    Scheduler& scheduler = machine_.GetScheduler();
    for (;;) {
        {
            std::lock_guard lock(scheduler.Mutex());
            bool idle = true;
            for (auto& queue : dpcQueues_)
                idle = idle && IsListEmpty(&queue->entries) && !queue->running;
            if (idle)
                return;
        }
        scheduler.Yield();
    }
}

// Serves one queue for the life of the kernel, draining it on each wake-up.
void Kernel::DpcThread(DpcQueue& queue)
{
    Scheduler& scheduler = machine_.GetScheduler();
    MachineThread* self = Scheduler::Current();
    for (;;) {
        DISPATCHER_HEADER* event = &queue.event.Header;
        scheduler.Wait(&event, 1, WaitAny, kNever, "DPC queue");
        for (;;) {
            PKDPC dpc;
            PKDEFERRED_ROUTINE routine;
            PVOID context, argument1, argument2, module;
            {
                std::lock_guard lock(scheduler.Mutex());
                if (IsListEmpty(&queue.entries)) {
                    // Cleared under the lock that found the queue empty, so FlushDpcs cannot
                    // mistake a DPC in progress for an idle queue.
                    queue.running = false;
                    break;
                }
                dpc = CONTAINING_RECORD(RemoveHeadList(&queue.entries), KDPC, DpcListEntry);
                // Cleared before the call so that the routine can queue its own DPC again. The
                // fields are copied out under the lock because the KDPC may be changed or freed
                // once it is off the queue.
                dpc->Inserted = FALSE;
                routine = dpc->DeferredRoutine;
                context = dpc->DeferredContext;
                argument1 = dpc->SystemArgument1;
                argument2 = dpc->SystemArgument2;
                module = dpc->Module;
                queue.running = true;
            }
            self->irql = DISPATCH_LEVEL;
            size_t mutexes = self->OwnedMutexCount();
            {
                ModuleScope scope(module);
                routine(dpc, context, argument1, argument2);
            }
            CheckDeferredReturn(self, DISPATCH_LEVEL, mutexes, "a DPC");
            // Resets the thread whatever the routine did, so a bad return is reported once and
            // does not carry over to the next DPC.
            self->irql = PASSIVE_LEVEL;
            self->spinLocksHeld = 0;
            self->extendedSaves.clear();
        }
        // Tested only after the queue is drained, so DPCs queued before shutdown still run.
        if (stopping_)
            return;
    }
}

// Reports the first mismatch only, starting with the IRQL. Spin locks and saves must be at zero
// because the calling thread clears them between items, while mutexes are compared with the count
// taken before the call.
void Kernel::CheckDeferredReturn(MachineThread* self, KIRQL calledAt, size_t mutexes, const char* what)
{
    std::string wrong;
    if (self->irql != calledAt)
        wrong = "at IRQL " + std::to_string(self->irql) + " (called at " + std::to_string(calledAt) + ")";
    else if (self->spinLocksHeld != 0)
        wrong = "holding " + std::to_string(self->spinLocksHeld) + " spin lock(s)";
    else if (self->OwnedMutexCount() != mutexes)
        wrong = "holding a mutex";
    else if (!self->extendedSaves.empty())
        wrong = "with a floating-point state save outstanding";
    if (!wrong.empty())
        machine_.GetVerifier().Report(Check::DeferredReturnState, std::string(what) + " returned " + wrong);
}

void Kernel::QueueWork(void* module, std::function<void()> work)
{
    bool spawn;
    size_t number = 0;
    {
        std::lock_guard lock(workMutex_);
        work_.emplace_back(module, std::move(work));
        // A worker is added when queued items outnumber idle workers. With none idle, the first
        // item starts worker 1, which counts as idle at once; a second item queued before it wakes
        // makes 2 items against 1 and starts worker 2.
        spawn = idleWorkers_ < work_.size() && workers_ < kMaxWorkerThreads;
        if (spawn) {
            ++idleWorkers_;
            number = ++workers_;
        }
    }
    if (spawn) {
        // Workers are numbered after the DPC threads, as they were when there was one of those.
        std::string name = "worker " + std::to_string(number);
        MachineThread* t = machine_.GetScheduler().CreateThread(name, &machine_.SystemProcess(), true,
                                                                [this] { WorkerThread(); });
        std::lock_guard lock(workMutex_);
        daemons_.push_back(t);
    }
    // Released after the item is in the list, so the worker that this count wakes has something to
    // find.
    machine_.GetScheduler().ReleaseSemaphore(&workSemaphore_, 1, nullptr);
}

size_t Kernel::PendingWork()
{
    std::lock_guard lock(workMutex_);
    // Includes items being run, so zero means that the work has finished and not merely been
    // picked up.
    return work_.size() + workBusy_;
}

void Kernel::WorkerThread()
{
    Scheduler& scheduler = machine_.GetScheduler();
    MachineThread* self = Scheduler::Current();
    for (;;) {
        DISPATCHER_HEADER* semaphore = &workSemaphore_.Header;
        scheduler.Wait(&semaphore, 1, WaitAny, kNever, "work queue");
        std::pair<void*, std::function<void()>> item;
        {
            std::lock_guard lock(workMutex_);
            // A wake-up with no item left is how a worker learns of shutdown; until stopping_ is
            // set it just waits again.
            if (work_.empty()) {
                if (stopping_)
                    return;
                continue;
            }
            item = std::move(work_.front());
            work_.pop_front();
            --idleWorkers_;
            ++workBusy_;
            // Tells WaitForRunningWork which module this thread is busy for. It is set in the same
            // locked step that takes the item off the list, so an item is always seen as either
            // queued or running.
            workRunning_[self] = item.first;
        }
        size_t mutexes = self->OwnedMutexCount();
        {
            ModuleScope scope(item.first);
            // Runs without workMutex_, so a work item may itself call QueueWork.
            item.second();
        }
        CheckDeferredReturn(self, PASSIVE_LEVEL, mutexes, "a work item");
        self->irql = PASSIVE_LEVEL;
        self->spinLocksHeld = 0;
        self->extendedSaves.clear();
        {
            std::lock_guard lock(workMutex_);
            --workBusy_;
            ++idleWorkers_;
            workRunning_.erase(self);
        }
        // Set after the entry is erased, so a waiter that wakes and looks again no longer sees
        // this item.
        KeSetEvent(&workEnded_, IO_NO_INCREMENT, FALSE);
    }
}

void Kernel::WaitForRunningWork(const void* module)
{
    MachineThread* self = Scheduler::Current();
    for (;;) {
        {
            std::lock_guard lock(workMutex_);
            // Cleared before looking, under the lock that workers need to erase their entries. An
            // item that ends after the look sets the event again, so the wait below returns;
            // clearing it after the look could lose that signal.
            KeClearEvent(&workEnded_);
            bool running = false;
            // The calling thread is left out, since a work item that unloads its own driver would
            // otherwise wait for itself.
            for (auto& [thread, image] : workRunning_)
                running = running || (thread != self && image == module);
            if (!running)
                return;
        }
        DISPATCHER_HEADER* ended = &workEnded_.Header;
        machine_.GetScheduler().Wait(&ended, 1, WaitAny, kNever, "a running work item of an unloading driver");
    }
}

HANDLE Kernel::CreateEventHandle(Process& process, EVENT_TYPE type, bool signalled, ACCESS_MASK access)
{
    auto* record = new EventRecord();
    KeInitializeEvent(&record->event, type, signalled ? TRUE : FALSE);
    machine_.Objects().Register(record);
    return process.Handles().Insert(record, access);
}

void Kernel::TrackAllocation(const void* object, const char* kind, std::source_location where)
{
    std::lock_guard lock(trackMutex_);
    tracked_[object] = Tracked{CurrentModule(), kind, where};
}

void Kernel::UntrackAllocation(const void* object)
{
    std::lock_guard lock(trackMutex_);
    tracked_.erase(object);
}

// References taken outside any module are not counted, so CheckUnload sees only those made on
// behalf of a driver.
void Kernel::NoteReference(const void* body)
{
    const void* module = CurrentModule();
    if (!module)
        return;
    std::lock_guard lock(trackMutex_);
    ++references_[{module, body}];
}

// Charges the current module first. If it holds no reference to the body, the first module found
// with one is charged instead: when A took two and B drops one, A goes from 2 to 1. If nobody
// holds one, nothing changes.
void Kernel::NoteDereference(const void* body)
{
    std::lock_guard lock(trackMutex_);
    auto own = references_.find({CurrentModule(), body});
    if (own == references_.end() || own->second == 0) {
        own = references_.end();
        for (auto it = references_.begin(); it != references_.end(); ++it)
            if (it->first.second == body && it->second > 0) {
                own = it;
                break;
            }
    }
    if (own != references_.end() && --own->second == 0)
        references_.erase(own);
}

// Handles a block about to be freed, as the half-open range from address to address + size.
// However many timers or DPCs it holds, at most one report of each sort is made, after the
// scheduler's mutex is released.
void Kernel::CheckFreedBlock(const void* address, size_t size, std::source_location where)
{
    const auto* begin = static_cast<const uint8_t*>(address);
    const auto* end = begin + size;
    auto inside = [&](const void* p) { return p >= begin && p < end; };
    bool timer = false, dpc = false;
    {
        // What the block holds is taken off the queues, so that a machine that goes on (the
        // verifier recording) never runs freed memory.
        Scheduler& scheduler = machine_.GetScheduler();
        std::lock_guard lock(scheduler.Mutex());
        while (scheduler.TimerQueuedInLocked(begin, end)) {
            timer = true;
            scheduler.RemoveFirstTimerInLocked(begin, end);
        }
        for (auto& queue : dpcQueues_)
            for (PLIST_ENTRY e = queue->entries.Flink; e != &queue->entries;) {
                PKDPC item = CONTAINING_RECORD(e, KDPC, DpcListEntry);
                // Moves on before the entry is unlinked, so the walk does not depend on a removed
                // entry.
                e = e->Flink;
                if (inside(item)) {
                    dpc = true;
                    RemoveEntryList(&item->DpcListEntry);
                    item->Inserted = FALSE;
                }
            }
    }
    if (timer)
        machine_.GetVerifier().Report(Check::ActiveTimerFreed, "pool block freed while it holds an armed timer", where);
    if (dpc)
        machine_.GetVerifier().Report(Check::ActiveTimerFreed, "pool block freed while it holds a queued DPC", where);
}

// Arms failures for one kind of resource and replaces any earlier setting for it. With skip 2 and
// count 1, the next two requests succeed, the third fails and the fourth succeeds again.
void Kernel::FailNext(Resource resource, int count, int skip)
{
    std::lock_guard lock(trackMutex_);
    failures_[resource] = Failures{skip, count};
}

// Each call counts as one request and uses up a skip or a failure, so allocators should ask once
// per attempt.
bool Kernel::TakeFailure(Resource resource)
{
    std::lock_guard lock(trackMutex_);
    Failures& f = failures_[resource];
    if (f.count <= 0)
        return false;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    --f.count;
    return true;
}

}  // namespace platform
