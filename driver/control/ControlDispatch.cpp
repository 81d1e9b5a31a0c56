// The control device's one control-code dispatcher: each code is checked against the code
// table's exact lengths for this width, served by the handle's client or by the driver, and
// completed by the table's rules (getters return their record on success and nothing on failure).
#include <array>
#include <cstring>

#include "control/StaticDevice.h"
#include "control/StaticDeviceClient.h"
#include "core/UsbAudioDriver.h"
#include "framework/Guards.h"
#include "zelusb/ControlCodeTable.h"
#include "zelusb/ControlCodes.h"
#include "zelusb/Events.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

// What a service sees of a request whose lengths the table has checked.
struct ControlRequest {
    UsbAudioDriver* driver;
    StaticDeviceClient* client;
    PIRP irp;
    const void* input;  // the input record, or null when the code takes none
    void* output;       // the output record, zeroed, or null when the code returns none
};

// Records are read out of the request before any service writes (a getter's output overwrites
// its input in the one system buffer), and pointer-sized fields are never read in place.
template <class Record>
Record In(const ControlRequest& r)
{
    Record record;
    std::memcpy(&record, r.input, sizeof(record));
    return record;
}

template <class Record>
Record* Out(const ControlRequest& r)
{
    return static_cast<Record*>(r.output);
}

using Service = NTSTATUS (*)(const ControlRequest&);

struct ControlService {
    ULONG code;
    Service serve;
    // Handle-bound: served by the handle's client.
    bool handleBound;
};

// Served now: the handle-bound codes and the driver's own figures. Every other code of the
// control device is answered through the code table and completed with STATUS_NOT_IMPLEMENTED
// until its service is there.
constexpr ControlService kServices[] = {
    {IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT, [](const ControlRequest& r) { return r.client->RegisterAsioClient(); },
     true},
    {IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL,
     [](const ControlRequest& r) { return r.client->OpenAsioChannel(In<ZEL_USB_CHANNEL_ID>(r).ChannelId); }, true},
    {IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL,
     [](const ControlRequest& r) { return r.client->CloseAsioChannel(In<ZEL_USB_CHANNEL_ID>(r).ChannelId); }, true},
    {IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH,
     [](const ControlRequest& r) { return r.client->RegisterBufferSwitch(In<ZEL_USB_BUFFER_SWITCH>(r)); }, true},
    {IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH, [](const ControlRequest& r) { return r.client->UnregisterBufferSwitch(); },
     true},
    {IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER,
     [](const ControlRequest& r) { return r.client->MapAsioChannelBuffer(In<ZEL_USB_CHANNEL_BUFFER>(r)); }, true},
    {IOCTL_ZEL_USB_UNMAP_ASIO_CHANNEL_BUFFER,
     [](const ControlRequest& r) { return r.client->UnmapAsioChannelBuffer(In<ZEL_USB_CHANNEL_ID>(r).ChannelId); },
     true},
    {IOCTL_ZEL_USB_START_ASIO_STREAMING, [](const ControlRequest& r) { return r.client->StartAsioStreaming(); }, true},
    {IOCTL_ZEL_USB_STOP_ASIO_STREAMING, [](const ControlRequest& r) { return r.client->StopAsioStreaming(); }, true},
    {IOCTL_ZEL_USB_GET_DRIVER_INFO,
     [](const ControlRequest& r) {
         r.driver->GetDriverInfo(Out<ZEL_USB_DRIVER_INFO>(r));
         return STATUS_SUCCESS;
     },
     false},
    {IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT,
     [](const ControlRequest& r) {
         return r.client->RegisterNotificationEvent(In<ZEL_USB_NOTIFICATION_EVENT>(r).Event);
     },
     true},
    {IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT,
     [](const ControlRequest& r) { return r.client->UnregisterNotificationEvent(); }, true},
    {IOCTL_ZEL_USB_GET_NOTIFICATION,
     [](const ControlRequest& r) { return r.client->GetNotification(Out<ZEL_USB_EVENT>(r)); }, true},
    {IOCTL_ZEL_USB_GET_ISO_STATISTICS,
     [](const ControlRequest& r) {
         r.driver->GetIsoStatistics(Out<ZEL_USB_ISO_STATISTICS>(r));
         return STATUS_SUCCESS;
     },
     false},
    {IOCTL_ZEL_USB_GET_ASIO_STATISTICS,
     [](const ControlRequest& r) {
         r.driver->GetAsioStatistics(Out<ZEL_USB_ASIO_STATISTICS>(r));
         return STATUS_SUCCESS;
     },
     false},
};

const ControlService* FindService(ULONG code)
{
    for (const ControlService& service : kServices)
        if (service.code == code)
            return &service;
    return nullptr;
}

// The three codes whose services complete the request themselves (under the mutex).
bool CompletesItself(ULONG code)
{
    return code == IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE || code == IOCTL_ZEL_USB_SET_SAMPLE_RATE ||
           code == IOCTL_ZEL_USB_RESTART_ALL_DEVICES;
}

// The largest input of a code that also returns a record (an id).
constexpr ULONG kMaxGetterInput = 16;

}  // namespace

NTSTATUS StaticDevice::DispatchDeviceControl(PIRP irp)
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    AcquireMutex(driver->Mutex());

    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    PFILE_OBJECT file = stack->FileObject;
    auto* client = file ? static_cast<StaticDeviceClient*>(file->FsContext) : nullptr;

    NTSTATUS status;
    ULONG_PTR information = 0;
    bool completed = false;
    const zelusb::ControlCodeInfo* info = zelusb::FindControlCode(code);
    if (!info || !info->controlDevice.answered) {
        status = ZEL_USB_STATUS_UNKNOWN_IOCTL;
    } else if (!info->controlDevice.LengthsMatch(inputLength, outputLength)) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        const bool takesInput = info->controlDevice.inputLength != zelusb::kLengthNotChecked;
        const bool returnsRecord = info->controlDevice.outputLength != zelusb::kLengthNotChecked;
        std::array<UCHAR, kMaxGetterInput> inputCopy{};
        ControlRequest request{driver, client, irp, takesInput ? buffer : nullptr, returnsRecord ? buffer : nullptr};
        const ControlService* service = FindService(code);
        if (takesInput && returnsRecord) {
            if (inputLength > inputCopy.size()) {
                service = nullptr;  // no such getter: the table and this copy disagree
            } else {
                std::memcpy(inputCopy.data(), buffer, inputLength);
                request.input = inputCopy.data();
            }
        }
        // Whatever a service leaves unwritten reaches user mode as zeros, never as pool bytes.
        if (returnsRecord)
            RtlZeroMemory(buffer, outputLength);

        if (!service) {
            status = STATUS_NOT_IMPLEMENTED;
        } else if (service->handleBound && !client) {
            status = STATUS_INVALID_DEVICE_STATE;
        } else {
            status = service->serve(request);
            completed = CompletesItself(code);
        }
        if (service && info->controlDevice.alwaysSucceeds)
            status = STATUS_SUCCESS;
        if (returnsRecord && NT_SUCCESS(status))
            information = outputLength;
        if (code == IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE && NT_SUCCESS(status))
            NotifyClients(ZEL_USB_EVENT_CONFIGURATION_CHANGED, 0, 0, kNotifyAllClients);
    }

    if (completed) {
        ReleaseMutex(driver->Mutex());
        return status;
    }
    ReleaseMutex(driver->Mutex());
    return CompleteIrp(irp, status, information);
}

}  // namespace quel_usb
