// User-mode device I/O through the I/O manager: file objects on devices, their create, cleanup
// and close requests, and buffered control requests, all sent in the calling thread and process.
#include "platform/kernel/UserIo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/IrpState.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"

namespace platform {

namespace {

// The system buffer comes from pool that nobody cleared: what a driver leaves unwritten reaches
// the caller as these bytes, so a test can see it.
constexpr uint8_t kStalePoolByte = 0xA5;

struct FileRecord : ObjectHeader {
    FileRecord() : ObjectHeader(ObjectKind::File) { body = &file; }
    FILE_OBJECT file{};
    std::u16string fileName;
    PDEVICE_OBJECT device = nullptr;  // referenced while the file exists
    bool synchronous = true;
    std::mutex mutex;
    LONG handles = 0;
    std::vector<PIRP> pending;
};

// One request on its way: where its results go once it completes.
struct Request {
    KEVENT done{};
    // Set by the completion, on any processor, after the result; read by the sender.
    std::atomic<bool> completed{false};
    IO_STATUS_BLOCK result{};
    PIO_STATUS_BLOCK userStatus = nullptr;
    PKEVENT userEvent = nullptr;  // referenced until completion
    void* output = nullptr;
    ULONG outputLength = 0;
    uint8_t* systemBuffer = nullptr;
    ULONG systemBufferLength = 0;
};

ObjectManager& Objects() { return Machine::Current().Objects(); }

PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device)
{
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

bool DeviceDeleted(PDEVICE_OBJECT device) { return Kernel::RecordOf(device)->deleted; }

// Completion of every request of this file: results out, waiters woken, the IRP freed.
void Finish(FileRecord* file, const std::shared_ptr<Request>& request, PIRP irp)
{
    Request& r = *request;
    r.result = irp->IoStatus;
    if (r.systemBuffer) {
        // Success and warnings (a partial answer) return their bytes; errors nothing.
        const bool error = (static_cast<uint32_t>(irp->IoStatus.Status) >> 30) == 3;
        if (!error && r.output) {
            // A driver that reports more than the buffers hold gets no further than their end.
            const ULONG_PTR bytes =
                std::min<ULONG_PTR>({irp->IoStatus.Information, r.outputLength, r.systemBufferLength});
            std::memcpy(r.output, r.systemBuffer, bytes);
        }
        delete[] r.systemBuffer;
        r.systemBuffer = nullptr;
    }
    {
        std::lock_guard lock(file->mutex);
        file->pending.erase(std::remove(file->pending.begin(), file->pending.end(), irp), file->pending.end());
    }
    IoFreeIrp(irp);
    if (r.userStatus)
        *r.userStatus = r.result;
    if (r.userEvent) {
        KeSetEvent(r.userEvent, IO_NO_INCREMENT, FALSE);
        ObDereferenceObject(r.userEvent);
        r.userEvent = nullptr;
    }
    r.completed = true;
    KeSetEvent(&r.done, IO_NO_INCREMENT, FALSE);
}

PIRP BuildIrp(FileRecord* file, UCHAR major, const std::shared_ptr<Request>& request)
{
    PDEVICE_OBJECT target = TopOfStack(file->device);
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    if (!irp)
        return nullptr;
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = &file->file;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = &file->file;
    KeInitializeEvent(&request->done, NotificationEvent, FALSE);
    IrpState::Of(irp)->finish = [file, request](PIRP done) { Finish(file, request, done); };
    return irp;
}

// Sends the IRP to the top of the file's stack. A request on a synchronous file, and every
// create, cleanup and close, is waited for; the result is then the final status.
NTSTATUS Send(FileRecord* file, PIRP irp, const std::shared_ptr<Request>& request, bool wait)
{
    {
        std::lock_guard lock(file->mutex);
        file->pending.push_back(irp);
    }
    NTSTATUS status = IoCallDriver(TopOfStack(file->device), irp);
    if (request->completed)
        return wait || status != STATUS_PENDING ? request->result.Status : STATUS_PENDING;
    if (!wait)
        return STATUS_PENDING;
    KeWaitForSingleObject(&request->done, UserRequest, UserMode, FALSE, nullptr);
    return request->result.Status;
}

// Cleanup and close: sent and waited for; a device object deleted meanwhile gets neither.
void SendFileRequest(FileRecord* file, UCHAR major)
{
    if (DeviceDeleted(file->device))
        return;
    auto request = std::make_shared<Request>();
    PIRP irp = BuildIrp(file, major, request);
    if (!irp) {
        Machine::Current().GetVerifier().Report(Check::Misuse, "no IRP for a file's cleanup or close");
        return;
    }
    Send(file, irp, request, true);
}

// The file of a handle of the current process, referenced for the caller.
FileRecord* ReferenceFile(HANDLE handle, NTSTATUS* status)
{
    HandleTable::Entry entry;
    if (!Machine::Current().CurrentProcess().Handles().Lookup(handle, &entry)) {
        *status = STATUS_INVALID_HANDLE;
        return nullptr;
    }
    if (entry.object->kind != ObjectKind::File) {
        Objects().Dereference(entry.object);
        *status = STATUS_OBJECT_TYPE_MISMATCH;
        return nullptr;
    }
    *status = STATUS_SUCCESS;
    return static_cast<FileRecord*>(entry.object);
}

}  // namespace

namespace {

// A new file on `device` named `rest` (relative to `related` when given, which the new file keeps
// referenced), opened with IRP_MJ_CREATE; on success a handle of the current process.
NTSTATUS OpenFile(PDEVICE_OBJECT device, const std::u16string& rest, FileRecord* related, ACCESS_MASK access,
                  bool synchronous, HANDLE* handle)
{
    auto* file = new FileRecord();
    file->fileName = rest;
    file->synchronous = synchronous;
    file->file.Type = 5;
    file->file.Size = sizeof(FILE_OBJECT);
    file->file.DeviceObject = device;
    file->file.FileName = Counted(file->fileName);
    file->file.PlatformData = file;
    if (related) {
        Objects().Reference(related);
        file->file.RelatedFileObject = &related->file;
    }
    ObReferenceObject(device);
    file->device = device;
    Objects().Register(file);

    auto request = std::make_shared<Request>();
    PIRP irp = BuildIrp(file, IRP_MJ_CREATE, request);
    NTSTATUS status = irp ? Send(file, irp, request, true) : STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status)) {
        // A failed open is never closed: the file goes without further requests.
        ObDereferenceObject(device);
        file->device = nullptr;
        if (related)
            Objects().Dereference(related);
        Objects().Dereference(file);
        return status;
    }
    ++Kernel::RecordOf(device)->openFiles;
    std::string service = Kernel::RecordOf(device->DriverObject)->serviceName;
    file->onLastReference = [file, related, service] {
        SendFileRequest(file, IRP_MJ_CLOSE);
        DeviceRecord* record = Kernel::RecordOf(file->device);
        if (--record->openFiles == 0)
            Kernel::Current().Pnp().LastFileClosed();
        // A device its driver deleted while this file was open goes with the file; a driver with
        // no device left may then be unloaded.
        const bool deleted = record->deleted;
        ObDereferenceObject(file->device);
        if (deleted)
            Kernel::Current().Pnp().DeletedDeviceReleased(service);
        // The file it was opened under closes only after it.
        if (related)
            Objects().Dereference(related);
    };
    {
        std::lock_guard lock(file->mutex);
        file->handles = 1;
    }
    *handle = Machine::Current().CurrentProcess().Handles().Insert(file, access);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoOpenDeviceFile(const std::u16string& path, ACCESS_MASK access, bool synchronous, HANDLE* handle)
{
    *handle = nullptr;
    if (!RequirePassive("IoOpenDeviceFile"))
        return STATUS_INVALID_DEVICE_STATE;
    std::u16string rest;
    PDEVICE_OBJECT device = Kernel::Current().ResolveDevicePath(path, &rest);
    if (!device)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (NTSTATUS refused = Kernel::Current().Pnp().Interfaces().TakeOpenRefusal(path); !NT_SUCCESS(refused))
        return refused;
    return OpenFile(device, rest, nullptr, access, synchronous, handle);
}

NTSTATUS IoOpenRelatedFile(HANDLE related, const std::u16string& name, ACCESS_MASK access, bool synchronous,
                           HANDLE* handle)
{
    *handle = nullptr;
    if (!RequirePassive("IoOpenRelatedFile"))
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status;
    FileRecord* parent = ReferenceFile(related, &status);
    if (!parent)
        return status;
    if (!parent->device || DeviceDeleted(parent->device)) {
        Objects().Dereference(parent);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    status = OpenFile(parent->device, name, parent, access, synchronous, handle);
    Objects().Dereference(parent);
    return status;
}

NTSTATUS IoDeviceControlFile(HANDLE fileHandle, HANDLE event, PIO_STATUS_BLOCK ioStatus, ULONG code, const void* input,
                             ULONG inputLength, void* output, ULONG outputLength)
{
    if (!RequirePassive("IoDeviceControlFile"))
        return STATUS_INVALID_DEVICE_STATE;
    const ULONG method = code & 3;
    if (method != METHOD_BUFFERED && method != METHOD_NEITHER)
        return STATUS_NOT_IMPLEMENTED;
    if ((!input && inputLength) || (!output && outputLength))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status;
    FileRecord* file = ReferenceFile(fileHandle, &status);
    if (!file)
        return status;
    // A handle that outlived its device object (its driver may be gone with it) reaches no driver.
    if (DeviceDeleted(file->device)) {
        Objects().Dereference(file);
        return STATUS_DEVICE_NOT_CONNECTED;
    }

    auto request = std::make_shared<Request>();
    if (event) {
        PVOID object = nullptr;
        status = ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
        if (!NT_SUCCESS(status)) {
            Objects().Dereference(file);
            return status;
        }
        request->userEvent = static_cast<PKEVENT>(object);
        KeClearEvent(request->userEvent);
    }
    if (ioStatus) {
        ioStatus->Status = STATUS_PENDING;
        ioStatus->Information = 0;
    }
    request->userStatus = ioStatus;
    request->output = output;
    request->outputLength = outputLength;

    PIRP irp = BuildIrp(file, IRP_MJ_DEVICE_CONTROL, request);
    if (!irp) {
        if (request->userEvent)
            ObDereferenceObject(request->userEvent);
        Objects().Dereference(file);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const ULONG length = method == METHOD_BUFFERED ? std::max(inputLength, outputLength) : 0;
    if (length) {
        request->systemBuffer = new uint8_t[length];
        request->systemBufferLength = length;
        std::memset(request->systemBuffer, kStalePoolByte, length);
        if (inputLength)
            std::memcpy(request->systemBuffer, input, inputLength);
    }
    irp->AssociatedIrp.SystemBuffer = request->systemBuffer;
    irp->UserBuffer = output;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    if (method == METHOD_NEITHER)
        stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);

    status = Send(file, irp, request, file->synchronous);
    Objects().Dereference(file);
    return status;
}

NTSTATUS IoCancelFileRequests(HANDLE fileHandle)
{
    NTSTATUS status;
    FileRecord* file = ReferenceFile(fileHandle, &status);
    if (!file)
        return status;
    const PETHREAD self = PsGetCurrentThread();
    std::vector<PIRP> mine;
    {
        std::lock_guard lock(file->mutex);
        for (PIRP irp : file->pending)
            if (irp->Tail.Overlay.Thread == self)
                mine.push_back(irp);
    }
    for (PIRP irp : mine) {
        // An earlier cancel may have completed (and freed) this one meanwhile.
        bool stillPending;
        {
            std::lock_guard lock(file->mutex);
            stillPending = std::find(file->pending.begin(), file->pending.end(), irp) != file->pending.end();
        }
        if (stillPending)
            IoCancelIrp(irp);
    }
    Objects().Dereference(file);
    return STATUS_SUCCESS;
}

NTSTATUS IoCloseUserHandle(HANDLE handle)
{
    HandleTable& table = Machine::Current().CurrentProcess().Handles();
    HandleTable::Entry entry;
    if (!table.Lookup(handle, &entry))
        return STATUS_INVALID_HANDLE;
    table.Close(handle);
    if (entry.object->kind == ObjectKind::File) {
        auto* file = static_cast<FileRecord*>(entry.object);
        bool last;
        {
            std::lock_guard lock(file->mutex);
            last = --file->handles == 0;
        }
        if (last)
            SendFileRequest(file, IRP_MJ_CLEANUP);
    }
    Objects().Dereference(entry.object);
    return STATUS_SUCCESS;
}

size_t IoPendingFileRequests(HANDLE fileHandle)
{
    NTSTATUS status;
    FileRecord* file = ReferenceFile(fileHandle, &status);
    if (!file)
        return 0;
    size_t n;
    {
        std::lock_guard lock(file->mutex);
        n = file->pending.size();
    }
    Objects().Dereference(file);
    return n;
}

NTSTATUS IoQueryFileMode(HANDLE fileHandle, bool* synchronous)
{
    NTSTATUS status;
    FileRecord* file = ReferenceFile(fileHandle, &status);
    if (!file)
        return status;
    *synchronous = file->synchronous;
    Objects().Dereference(file);
    return STATUS_SUCCESS;
}

}  // namespace platform
