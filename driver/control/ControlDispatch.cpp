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

// Driver-wide services that always succeed.
template <class Record, void (UsbAudioDriver::*Get)(Record*)>
NTSTATUS Fill(const ControlRequest& r)
{
    (r.driver->*Get)(Out<Record>(r));
    return STATUS_SUCCESS;
}

// Getters that take an id (device, channel or bundle) and fill a record.
template <class Record, NTSTATUS (UsbAudioDriver::*Get)(ULONG, Record*)>
NTSTATUS FillById(const ControlRequest& r)
{
    return (r.driver->*Get)(In<ZEL_USB_CHANNEL_ID>(r).ChannelId, Out<Record>(r));
}

// Setters that take their record whole.
template <class Record, NTSTATUS (UsbAudioDriver::*Set)(const Record&)>
NTSTATUS Take(const ControlRequest& r)
{
    return (r.driver->*Set)(In<Record>(r));
}

// The one-word settings: the configured or the effective value.
template <NTSTATUS (UsbAudioDriver::*Get)(bool, ULONG*), bool kConfigured>
NTSTATUS GetWord(const ControlRequest& r)
{
    return (r.driver->*Get)(kConfigured, Out<ULONG>(r));
}

ULONG Word(const ControlRequest& r) { return In<ULONG>(r); }

constexpr ControlService kServices[] = {
    // Handle-bound: the ASIO client, its channels and buffers, and the notification queue.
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
    {IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT,
     [](const ControlRequest& r) {
         return r.client->RegisterNotificationEvent(In<ZEL_USB_NOTIFICATION_EVENT>(r).Event);
     },
     true},
    {IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT,
     [](const ControlRequest& r) { return r.client->UnregisterNotificationEvent(); }, true},
    {IOCTL_ZEL_USB_GET_NOTIFICATION,
     [](const ControlRequest& r) { return r.client->GetNotification(Out<ZEL_USB_EVENT>(r)); }, true},

    // Driver-wide: what the ASIO driver reads and sets.
    {IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO, Fill<ZEL_USB_ASIO_DRIVER_INFO, &UsbAudioDriver::GetAsioDriverInfo>, false},
    {IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST, Fill<ZEL_USB_CHANNEL_LISTS, &UsbAudioDriver::GetAsioChannelList>, false},
    {IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO,
     FillById<ZEL_USB_ASIO_CHANNEL_INFO, &UsbAudioDriver::GetAsioChannelInfo>, false},
    {IOCTL_ZEL_USB_GET_ASIO_LATENCIES, Fill<ZEL_USB_LATENCIES, &UsbAudioDriver::GetAsioLatencies>, false},
    {IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE,
     [](const ControlRequest& r) { return r.driver->SetAsioSampleRate(r.irp, Word(r)); }, false},

    // Driver-wide: information, names, devices, rates and clocks.
    {IOCTL_ZEL_USB_GET_DRIVER_INFO,
     [](const ControlRequest& r) {
         r.driver->GetDriverInfo(Out<ZEL_USB_DRIVER_INFO>(r));
         return STATUS_SUCCESS;
     },
     false},
    {IOCTL_ZEL_USB_GET_CLIENT_COUNTS, Fill<ZEL_USB_CLIENT_COUNTS, &UsbAudioDriver::GetClientCounts>, false},
    {IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME,
     Fill<ZEL_USB_PREPEND_DEVICE_NAME, &UsbAudioDriver::GetPrependDeviceName>, false},
    {IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME,
     Take<ZEL_USB_PREPEND_DEVICE_NAME, &UsbAudioDriver::SetPrependDeviceName>, false},
    {IOCTL_ZEL_USB_GET_DEVICE_LIST, Fill<ZEL_USB_DEVICE_LIST, &UsbAudioDriver::GetDeviceList>, false},
    {IOCTL_ZEL_USB_GET_CHANNEL_LIST, Fill<ZEL_USB_CHANNEL_LISTS, &UsbAudioDriver::GetChannelList>, false},
    {IOCTL_ZEL_USB_GET_CONFIGURATION, Fill<ZEL_USB_CONFIGURATION, &UsbAudioDriver::GetConfiguration>, false},
    {IOCTL_ZEL_USB_GET_CLOCK_MASTER,
     [](const ControlRequest& r) { return r.driver->GetClockMaster(Out<ZEL_USB_CLOCK_MASTER>(r)); }, false},
    {IOCTL_ZEL_USB_SET_CLOCK_MASTER, Take<ZEL_USB_CLOCK_MASTER, &UsbAudioDriver::SetClockMaster>, false},
    {IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE, Fill<ZEL_USB_SAMPLE_RATE_MODE, &UsbAudioDriver::GetSampleRateMode>, false},
    {IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE, Take<ZEL_USB_SAMPLE_RATE_MODE, &UsbAudioDriver::SetSampleRateMode>, false},
    {IOCTL_ZEL_USB_GET_SAMPLE_RATES, Fill<ZEL_USB_SAMPLE_RATES, &UsbAudioDriver::GetSampleRates>, false},
    {IOCTL_ZEL_USB_SET_SAMPLE_RATE,
     [](const ControlRequest& r) { return r.driver->SetSampleRate(r.irp, In<ZEL_USB_SAMPLE_RATE>(r)); }, false},
    {IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE,
     FillById<ZEL_USB_DEVICE_SYNCH_MODE_INFO, &UsbAudioDriver::GetDeviceSynchMode>, false},
    {IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE,
     [](const ControlRequest& r) {
         // Only the head of the record comes in; the rest reads as zeros.
         ZEL_USB_DEVICE_SYNCH_MODE_INFO record{};
         std::memcpy(&record, r.input, ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH);
         return r.driver->SetDeviceSynchMode(record);
     },
     false},
    {IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES,
     FillById<ZEL_USB_DEVICE_PROPERTIES, &UsbAudioDriver::GetDeviceProperties>, false},
    {IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES,
     Take<ZEL_USB_DEVICE_PROPERTIES, &UsbAudioDriver::SetDeviceProperties>, false},
    {IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS,
     FillById<ZEL_USB_DEVICE_STREAM_STATUS, &UsbAudioDriver::GetDeviceStreamStatus>, false},
    {IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES,
     FillById<ZEL_USB_CHANNEL_PROPERTIES, &UsbAudioDriver::GetChannelProperties>, false},
    {IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES,
     Take<ZEL_USB_CHANNEL_PROPERTIES, &UsbAudioDriver::SetChannelProperties>, false},
    {IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE, FillById<ZEL_USB_CHANNEL_BUNDLE, &UsbAudioDriver::GetChannelBundle>, false},
    {IOCTL_ZEL_USB_GET_SPDIF_CHANNEL_STATUS,
     FillById<ZEL_USB_SPDIF_CHANNEL_STATUS, &UsbAudioDriver::GetSpdifChannelStatus>, false},
    {IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS,
     Take<ZEL_USB_SPDIF_CHANNEL_STATUS, &UsbAudioDriver::SetSpdifChannelStatus>, false},

    // Driver-wide: stop and restart, buffer sizes, statistics.
    {IOCTL_ZEL_USB_RESTART_ALL_DEVICES, [](const ControlRequest& r) { return r.driver->RestartAllDevices(r.irp); },
     false},
    {IOCTL_ZEL_USB_STOP_ALL_DEVICES, [](const ControlRequest& r) { return r.driver->StopAllDevicesCode(); }, false},
    {IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH, GetWord<&UsbAudioDriver::GetIsoBufferDepth, false>, false},
    {IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, [](const ControlRequest& r) { return r.driver->SetIsoBufferDepth(Word(r)); },
     false},
    {IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES, GetWord<&UsbAudioDriver::GetAsioBufferSamples, false>, false},
    {IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES,
     [](const ControlRequest& r) { return r.driver->SetAsioBufferSamples(Word(r), false); }, false},
    {IOCTL_ZEL_USB_GET_CONFIGURED_ISO_BUFFER_DEPTH, GetWord<&UsbAudioDriver::GetIsoBufferDepth, true>, false},
    {IOCTL_ZEL_USB_SET_CONFIGURED_ISO_BUFFER_DEPTH,
     [](const ControlRequest& r) { return r.driver->SetIsoBufferDepth(Word(r)); }, false},
    {IOCTL_ZEL_USB_GET_CONFIGURED_ASIO_BUFFER_SAMPLES, GetWord<&UsbAudioDriver::GetAsioBufferSamples, true>, false},
    {IOCTL_ZEL_USB_SET_CONFIGURED_ASIO_BUFFER_SAMPLES,
     [](const ControlRequest& r) { return r.driver->SetAsioBufferSamples(Word(r), true); }, false},
    {IOCTL_ZEL_USB_GET_ISO_STATISTICS, Fill<ZEL_USB_ISO_STATISTICS, &UsbAudioDriver::GetIsoStatistics>, false},
    {IOCTL_ZEL_USB_GET_ASIO_STATISTICS, Fill<ZEL_USB_ASIO_STATISTICS, &UsbAudioDriver::GetAsioStatistics>, false},
    {IOCTL_ZEL_USB_CLEAR_ISO_STATISTICS,
     [](const ControlRequest& r) {
         r.driver->ClearIsoStatistics();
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
