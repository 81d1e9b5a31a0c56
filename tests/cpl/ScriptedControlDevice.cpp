/*
 * Answers control-device requests from values that a test sets, so that programs opening the
 * device can be tried without the real driver. Create, cleanup, close and control requests enter
 * through one dispatch routine, which logs a control request, serves it from the shared scripted
 * state and completes it. Notification events and their queues are kept per file object, from
 * registration until cleanup of that file. The test's thread fills these queues while program
 * threads read them, so both sides take the same lock. Constructing the device resets the scripted
 * state, so a test has to script its values afterwards.
 */
#include "ScriptedControlDevice.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/kernel/Kernel.h"
#include "platform/machine/ModuleRegistry.h"

namespace cpltest {

namespace {

// One name serves for registering the image and for loading, finding and unloading the driver, so
// these must stay in step.
constexpr char kDriverName[] = "cpl_scripted_control";
// The driver keeps the newest events of a handle.
constexpr size_t kQueueDepth = 32;

// Notification state of one open file. It comes into being at the first registration and outlives
// an unregistration, so events queued earlier can still be read.
struct Handle {
    // Holds an object reference while not null, which keeps the event alive even if the program
    // closes its own handle. Whoever clears or erases it must release that reference.
    PKEVENT event = nullptr;
    std::deque<ZEL_USB_EVENT> queue;
};

// The programs' threads are served on any processor while the test queues events: the requests
// and the event queues take turns under this lock (nothing under it waits).
std::mutex& ServeLock()
{
    static std::mutex lock;
    return lock;
}

// Keyed by file object, so two opens of the device have separate events and queues. An entry is
// never left with a null pointer, because the queueing code dereferences the entries unchecked.
std::map<PFILE_OBJECT, std::unique_ptr<Handle>>& Handles()
{
    static std::map<PFILE_OBJECT, std::unique_ptr<Handle>> handles;
    return handles;
}

// The output length must match the record exactly; a larger buffer is refused too. The byte count
// goes into Information, which tells the I/O manager how much of the system buffer to copy back to
// the caller.
template <class Record>
NTSTATUS Answer(PIRP irp, const Record& record, ULONG outputLength)
{
    if (outputLength != sizeof(record))
        return static_cast<NTSTATUS>(ZEL_USB_STATUS_WRONG_BUFFER_SIZE);
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &record, sizeof(record));
    irp->IoStatus.Information = sizeof(record);
    return STATUS_SUCCESS;
}

// On a wrong length the target stays untouched, so a badly sized set request leaves the scripted
// value as it was.
template <class Record>
NTSTATUS Take(PIRP irp, ULONG inputLength, Record* record)
{
    if (inputLength != sizeof(*record))
        return static_cast<NTSTATUS>(ZEL_USB_STATUS_WRONG_BUFFER_SIZE);
    std::memcpy(record, irp->AssociatedIrp.SystemBuffer, sizeof(*record));
    return STATUS_SUCCESS;
}

// Reads the leading four bytes, which also works for longer inputs that begin with an id. A
// shorter input yields UINT32_MAX instead of an error, and the lookups then normally end in not
// found.
uint32_t InputId(PIRP irp, ULONG inputLength)
{
    uint32_t id = UINT32_MAX;
    if (inputLength >= sizeof(id))
        std::memcpy(&id, irp->AssociatedIrp.SystemBuffer, sizeof(id));
    return id;
}

// The first match wins if an id occurs twice. The result points into the scripted container, so it
// holds only until that container changes. The callback is a plain function pointer, so the
// lambdas passed here must not capture.
template <class Records>
const typename Records::value_type* FindById(const Records& records, uint32_t id, uint32_t (*idOf)(const typename Records::value_type&))
{
    for (const auto& r : records)
        if (idOf(r) == id)
            return &r;
    return nullptr;
}

// Runs under the serve lock. The order of checks matters: a scripted failure for the code comes
// first and suppresses all effects of the request, then a scripted failure for the id, then the
// normal answer.
NTSTATUS Serve(PIRP irp, PFILE_OBJECT file, ULONG code, ULONG in, ULONG out)
{
    ScriptedDriverState& s = Scripted();
    if (auto failed = s.failCode.find(code); failed != s.failCode.end())
        return static_cast<NTSTATUS>(failed->second);
    const uint32_t id = InputId(irp, in);
    // Failures by id apply to these four queries alone. For other codes the first four input bytes
    // may be something else than an id, and a chance match must not fail them.
    if (auto failed = s.failId.find(id); failed != s.failId.end() &&
        (code == IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES || code == IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES ||
         code == IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE || code == IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS))
        return static_cast<NTSTATUS>(failed->second);
    switch (code) {
    case IOCTL_ZEL_USB_GET_DRIVER_INFO:
        return Answer(irp, s.info, out);
    case IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT: {
        ZEL_USB_NOTIFICATION_EVENT record{};
        if (NTSTATUS status = Take(irp, in, &record); !NT_SUCCESS(status))
            return status;
        // The subscript inserts a null pointer for a new file, so the entry is filled at once,
        // before any path can return.
        std::unique_ptr<Handle>& handle = Handles()[file];
        if (!handle)
            handle = std::make_unique<Handle>();
        // A file has at most one event; a second registration is refused before a new reference is
        // taken, so the first one stays in force.
        if (handle->event)
            return static_cast<NTSTATUS>(ZEL_USB_STATUS_ALREADY_SET);
        PVOID object = nullptr;
        // The handle value has meaning only in the calling program's process, so it is resolved
        // here, during the request, to an object that the test's thread can signal later.
        NTSTATUS status = ObReferenceObjectByHandle(record.Event, EVENT_ALL_ACCESS, *ExEventObjectType, UserMode, &object, nullptr);
        if (!NT_SUCCESS(status))
            return status;
        handle->event = static_cast<PKEVENT>(object);
        return STATUS_SUCCESS;
    }
    case IOCTL_ZEL_USB_GET_NOTIFICATION: {
        auto found = Handles().find(file);
        if (found == Handles().end() || found->second->queue.empty())
            return static_cast<NTSTATUS>(ZEL_USB_STATUS_NO_MORE_ITEMS);
        const ZEL_USB_EVENT event = found->second->queue.front();
        found->second->queue.pop_front();
        return Answer(irp, event, out);
    }
    case IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT: {
        // As the driver: the handle keeps its queue, and unregistering nothing is no error.
        auto found = Handles().find(file);
        if (found != Handles().end() && found->second->event) {
            ObDereferenceObject(found->second->event);
            found->second->event = nullptr;
        }
        return STATUS_SUCCESS;
    }
    case IOCTL_ZEL_USB_GET_TRACE_MASK:
        return Answer(irp, s.traceMask, out);
    case IOCTL_ZEL_USB_SET_TRACE_MASK:
        return Take(irp, in, &s.traceMask);
    case IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK:
        return Take(irp, in, &s.defaultTraceMask);
    case IOCTL_ZEL_USB_GET_ISO_STATISTICS:
        return Answer(irp, s.isoStatistics, out);
    case IOCTL_ZEL_USB_CLEAR_ISO_STATISTICS:
        // Counts the request for the test to check; the scripted statistics keep their values.
        ++s.statisticsClears;
        return STATUS_SUCCESS;
    case IOCTL_ZEL_USB_GET_CONFIGURATION:
        return Answer(irp, s.configuration, out);
    case IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE: {
        auto found = s.bundles.find(id);
        return found != s.bundles.end() ? Answer(irp, found->second, out) : static_cast<NTSTATUS>(ZEL_USB_STATUS_NOT_FOUND);
    }
    case IOCTL_ZEL_USB_GET_DEVICE_LIST: {
        ZEL_USB_DEVICE_LIST list{};
        for (size_t i = 0; i < s.devices.size() && i < ZEL_USB_MAX_DEVICES; ++i)
            list.DeviceIds[i] = s.devices[i].DeviceId;
        // UINT32_MAX means the true number. Another value is reported as it stands, so a test can
        // make count and ids disagree: with two devices and a listed count of 5, two ids are
        // filled, the rest are zero, and the count says 5.
        list.NumberOfDevices = s.listedDeviceCount != UINT32_MAX ? s.listedDeviceCount : static_cast<uint32_t>(s.devices.size());
        return Answer(irp, list, out);
    }
    case IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES: {
        auto* found = FindById(s.devices, id, [](const ZEL_USB_DEVICE_PROPERTIES& d) { return d.DeviceId; });
        return found ? Answer(irp, *found, out) : static_cast<NTSTATUS>(ZEL_USB_STATUS_NOT_FOUND);
    }
    case IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES: {
        ZEL_USB_DEVICE_PROPERTIES record{};
        if (NTSTATUS status = Take(irp, in, &record); !NT_SUCCESS(status))
            return status;
        for (auto& d : s.devices)
            if (d.DeviceId == record.DeviceId) {
                // Rank and nickname are the only fields taken over; differences in the others are
                // ignored. Later property queries return the changed record.
                d.Rank = record.Rank;
                std::memcpy(d.Nickname, record.Nickname, sizeof(d.Nickname));
                return STATUS_SUCCESS;
            }
        return static_cast<NTSTATUS>(ZEL_USB_STATUS_NOT_FOUND);
    }
    case IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE: {
        auto found = s.synchModes.find(id);
        return found != s.synchModes.end() ? Answer(irp, found->second, out) : static_cast<NTSTATUS>(ZEL_USB_STATUS_NOT_FOUND);
    }
    case IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE:
        // Checks the length alone and stores nothing, so a later query still returns the scripted
        // mode. The bytes sent can be found in the log.
        return in == ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH ? STATUS_SUCCESS
                                                          : static_cast<NTSTATUS>(ZEL_USB_STATUS_WRONG_BUFFER_SIZE);
    case IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS: {
        auto found = s.streamStatus.find(id);
        return found != s.streamStatus.end() ? Answer(irp, found->second, out)
                                             : static_cast<NTSTATUS>(ZEL_USB_STATUS_NOT_FOUND);
    }
    case IOCTL_ZEL_USB_GET_CHANNEL_LIST: {
        ZEL_USB_CHANNEL_LISTS lists{};
        for (size_t i = 0; i < s.inputs.size() && i < ZEL_USB_MAX_CHANNELS_PER_DIRECTION; ++i)
            lists.InputChannelIds[i] = s.inputs[i].ChannelId;
        for (size_t i = 0; i < s.outputs.size() && i < ZEL_USB_MAX_CHANNELS_PER_DIRECTION; ++i)
            lists.OutputChannelIds[i] = s.outputs[i].ChannelId;
        // Inputs and outputs have separate overrides, with UINT32_MAX again standing for the true
        // number.
        lists.NumberOfInputChannels = s.listedInputCount != UINT32_MAX ? s.listedInputCount : static_cast<uint32_t>(s.inputs.size());
        lists.NumberOfOutputChannels =
            s.listedOutputCount != UINT32_MAX ? s.listedOutputCount : static_cast<uint32_t>(s.outputs.size());
        return Answer(irp, lists, out);
    }
    case IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES: {
        auto idOf = [](const ZEL_USB_CHANNEL_PROPERTIES& c) { return c.ChannelId; };
        // Inputs are searched before outputs, so an id present in both yields the input channel.
        const ZEL_USB_CHANNEL_PROPERTIES* found = FindById(s.inputs, id, idOf);
        if (!found)
            found = FindById(s.outputs, id, idOf);
        return found ? Answer(irp, *found, out) : static_cast<NTSTATUS>(ZEL_USB_STATUS_NOT_FOUND);
    }
    case IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH:
        return Answer(irp, s.isoBufferDepth, out);
    case IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES:
        return Answer(irp, s.asioBufferSamples, out);
    case IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME:
        return Answer(irp, s.prependDeviceName, out);
    case IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE:
        return Answer(irp, s.rateMode, out);
    case IOCTL_ZEL_USB_GET_SAMPLE_RATES:
        return Answer(irp, s.rates, out);
    case IOCTL_ZEL_USB_GET_CLOCK_MASTER:
        return Answer(irp, s.clockMaster, out);
    case IOCTL_ZEL_USB_GET_ASIO_STATISTICS:
        return Answer(irp, s.asioStatistics, out);
    case IOCTL_ZEL_USB_GET_CLIENT_COUNTS:
        return Answer(irp, s.clientCounts, out);
    // These requests succeed whatever their input and change no scripted value. After setting a
    // buffer depth, for example, the query still gives the scripted one; a test sees the request
    // in the log.
    case IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME:
    case IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES:
    case IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH:
    case IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES:
    case IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE:
    case IOCTL_ZEL_USB_SET_SAMPLE_RATE:
    case IOCTL_ZEL_USB_SET_CLOCK_MASTER:
    case IOCTL_ZEL_USB_RESTART_ALL_DEVICES:
    case IOCTL_ZEL_USB_STOP_ALL_DEVICES:
        return STATUS_SUCCESS;
    default:
        return static_cast<NTSTATUS>(ZEL_USB_STATUS_UNKNOWN_IOCTL);
    }
}

// Without this, a later file object at the same address would inherit the old queue and event. A
// file that never registered has no entry.
void ForgetHandle(PFILE_OBJECT file)
{
    auto found = Handles().find(file);
    if (found == Handles().end())
        return;
    if (found->second->event)
        ObDereferenceObject(found->second->event);
    Handles().erase(found);
}

// Requests that are neither create, cleanup nor device control, such as close, just succeed.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    std::unique_lock lock(ServeLock());
    if (stack->MajorFunction == IRP_MJ_CREATE) {
        ++Scripted().opens;
    } else if (stack->MajorFunction == IRP_MJ_CLEANUP) {
        ForgetHandle(stack->FileObject);
    } else if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
        const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
        const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
        const auto* bytes = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        // Logged before serving, because the answer is written over the input in the same system
        // buffer. Requests that fail are therefore logged as well.
        Scripted().log.push_back(LoggedRequest{code, in, out, bytes ? std::vector<uint8_t>(bytes, bytes + in) : std::vector<uint8_t>()});
        status = Serve(irp, stack->FileObject, code, in, out);
        if (!NT_SUCCESS(status))
            irp->IoStatus.Information = 0;
    }
    // The lock covers the scripted state and the queues, not the completion. The status is
    // returned from the local variable because the request must not be touched once it is
    // completed.
    lock.unlock();
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = &Dispatch;
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE(kDriverName, Entry);

// Creation and deletion of the link both build the name here, so they cannot drift apart.
std::u16string LinkName() { return u"\\DosDevices\\" + testsupport::U16(ZEL_USB_INTERFACE_STRING); }

// Writes no terminator: the callers pass fields of zero-filled records, whose remaining zeros end
// a shorter text. Longer text is cut at the field's size.
void CopyName(char (&field)[ZEL_USB_NAME_LENGTH], const char* text)
{
    std::memcpy(field, text, std::min(std::strlen(text), sizeof(field)));
}

}  // namespace

ScriptedDriverState& Scripted()
{
    static ScriptedDriverState state;
    return state;
}

// Clears what an earlier test left behind, then loads the driver, since the device is created on
// the driver object that loading makes available. The link comes last, when its target exists.
ScriptedControlDevice::ScriptedControlDevice(platform::Kernel& kernel) : kernel_(kernel)
{
    Scripted() = ScriptedDriverState{};
    Handles().clear();
    EXPECT_EQ(kernel_.LoadDriver(kDriverName), STATUS_SUCCESS);
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\CplScriptedControl");
    EXPECT_EQ(IoCreateDevice(kernel_.FindDriver(kDriverName), 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
              STATUS_SUCCESS);
    // The string structure only points at this text, so the text needs a variable that lives until
    // the link is made.
    const std::u16string linkText = LinkName();
    RtlInitUnicodeString(&link, linkText.c_str());
    EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);
}

// Undoes the construction in reverse. Event references of files still registered are released
// before the table is cleared, as clearing it frees the entries but not the references.
ScriptedControlDevice::~ScriptedControlDevice()
{
    UNICODE_STRING link;
    const std::u16string linkText = LinkName();
    RtlInitUnicodeString(&link, linkText.c_str());
    IoDeleteSymbolicLink(&link);
    for (auto& [file, handle] : Handles())
        if (handle->event)
            ObDereferenceObject(handle->event);
    Handles().clear();
    IoDeleteDevice(device_);
    kernel_.UnloadDriver(kDriverName);
}

// Reaches the files with a registered event; the others neither store the event nor get it later.
void ScriptedControlDevice::QueueEvent(uint32_t code)
{
    std::lock_guard guard(ServeLock());
    for (auto& [file, handle] : Handles()) {
        if (!handle->event)
            continue;
        // Queued before the signal, so that a woken thread finds it. Beyond the depth the oldest
        // goes: after 33 unread events, the second to the thirty-third remain.
        handle->queue.push_back(ZEL_USB_EVENT{code, 0, 0});
        while (handle->queue.size() > kQueueDepth)
            handle->queue.pop_front();
        KeSetEvent(handle->event, IO_NO_INCREMENT, FALSE);
    }
}

// In order of arrival, with failed requests and repeats included.
std::vector<uint32_t> ScriptedControlDevice::Codes() const
{
    std::vector<uint32_t> codes;
    for (const LoggedRequest& r : Scripted().log)
        codes.push_back(r.code);
    return codes;
}

// Records differ just in id, rank and nickname; the rest is fixed, so tests tell devices apart by
// these three.
ZEL_USB_DEVICE_PROPERTIES DeviceRecord(uint32_t id, uint32_t rank, const char* nickname)
{
    ZEL_USB_DEVICE_PROPERTIES d{};
    d.DeviceId = id;
    d.Rank = rank;
    d.VendorId = 0x1234;
    d.ProductId = 0x5678;
    CopyName(d.Manufacturer, "Quellmar");
    CopyName(d.Product, "USB Audio");
    CopyName(d.Nickname, nickname);
    CopyName(d.SerialNumber, "000001");
    return d;
}

// Both names start out equal. The id is not checked against channels already scripted, so the
// caller keeps ids distinct.
ZEL_USB_CHANNEL_PROPERTIES ChannelRecord(uint32_t id, uint32_t deviceId, ZEL_USB_DIRECTION direction, const char* name)
{
    ZEL_USB_CHANNEL_PROPERTIES c{};
    c.ChannelId = id;
    c.DeviceId = deviceId;
    c.Direction = direction;
    CopyName(c.HardwareName, name);
    CopyName(c.Nickname, name);
    return c;
}

}  // namespace cpltest
