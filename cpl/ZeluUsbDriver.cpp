/*
 * Talks to the driver through one control device handle. OpenControlDevice opens it and checks the
 * interface version; after that the typed methods each pass a control code and fixed-size records
 * to DeviceControl, which returns 0 or an error status. The lock is held for the whole of a
 * request, so the handle cannot be closed while one is running. SetSampleRate is the exception to
 * one request per call: it checks for open streams, then stops, sets and restarts.
 */
#include "ZeluUsbDriver.h"

#include <cstdio>
#include <cstring>

namespace {

// "\\.\" and the interface string; longer strings are not supported.
constexpr size_t kPathChars = 300;

// Holds a critical section for a scope.
class Locked {
public:
    // A critical section can be entered again by the thread that holds it. OpenControlDevice needs
    // this, as it calls GetDriverInfo and CloseControlDevice under the lock.
    explicit Locked(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
    ~Locked() { LeaveCriticalSection(&lock_); }
    // A copy would leave the critical section a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION& lock_;
};

// Takes the record itself, so the size follows its type; a pointer would give the pointer's size.
template <class Record>
uint32_t In(const Record&)
{
    return static_cast<uint32_t>(sizeof(Record));
}

}  // namespace

CZeluUsbDriver::CZeluUsbDriver() { InitializeCriticalSection(&m_lock); }

CZeluUsbDriver::~CZeluUsbDriver()
{
    // Closing takes the lock, so it must come before the lock is deleted.
    CloseControlDevice();
    DeleteCriticalSection(&m_lock);
}

uint32_t CZeluUsbDriver::OpenControlDevice(const char* interfaceString)
{
    Locked lock(m_lock);
    // An open handle is kept and reported as success, whatever string is passed.
    if (m_handle)
        return 0;
    char path[kPathChars];
    std::snprintf(path, sizeof(path), "\\\\.\\%s", interfaceString);
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || !handle) {
        // Read at once, before another system call can replace the error.
        const uint32_t error = GetLastError();
        m_handle = nullptr;
        return error;
    }
    // Stored before the version check because GetDriverInfo goes through DeviceControl, which
    // refuses to run without a handle. The lock keeps other threads from using the handle until
    // the check is done.
    m_handle = handle;
    ZEL_USB_DRIVER_INFO info{};
    uint32_t status = GetDriverInfo(&info);
    if (status == 0 && info.InterfaceMajorVersion != ZEL_USB_INTERFACE_MAJOR_VERSION)
        status = ZEL_USB_STATUS_VERSION_MISMATCH;
    // A driver that fails the query or has another major version is closed again, so no later
    // request reaches it.
    if (status != 0)
        CloseControlDevice();
    return status;
}

void CZeluUsbDriver::CloseControlDevice()
{
    Locked lock(m_lock);
    // Calling this twice is harmless: CDrv's destructor closes first, and the base destructor then
    // finds a null handle.
    if (m_handle) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

bool CZeluUsbDriver::IsOpen()
{
    Locked lock(m_lock);
    return m_handle != nullptr;
}

uint32_t CZeluUsbDriver::DeviceControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                                       uint32_t outputSize, uint32_t* bytesReturned)
{
    // The request below is synchronous, so other threads wait here until it finishes.
    Locked lock(m_lock);
    if (!m_handle)
        return ZEL_USB_STATUS_NOT_OPEN;
    DWORD bytes = 0;
    // DeviceIoControl declares its input pointer without const, hence the cast. The null last
    // argument fits a handle opened without overlapped mode.
    const BOOL ok = DeviceIoControl(m_handle, code, const_cast<void*>(input), inputSize, output, outputSize, &bytes,
                                    nullptr);
    const uint32_t status = ok ? 0 : GetLastError();
    // Callers that do not need the count leave the pointer null. The count is also stored when the
    // request fails.
    if (bytesReturned)
        *bytesReturned = bytes;
    return status;
}

uint32_t CZeluUsbDriver::GetDriverInfo(ZEL_USB_DRIVER_INFO* info)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, info, sizeof(*info));
}

uint32_t CZeluUsbDriver::GetPrependDeviceName(uint32_t* prepend)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME, nullptr, 0, prepend, sizeof(ZEL_USB_PREPEND_DEVICE_NAME));
}

uint32_t CZeluUsbDriver::SetPrependDeviceName(const uint32_t* prepend)
{
    return DeviceControl(IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME, prepend, sizeof(ZEL_USB_PREPEND_DEVICE_NAME), nullptr, 0);
}

uint32_t CZeluUsbDriver::RegisterNotificationEvent(HANDLE event)
{
    const ZEL_USB_NOTIFICATION_EVENT record{event};
    // The driver gets the event handle wrapped in a record, which needs to live only for this
    // synchronous call.
    return DeviceControl(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, &record, In(record), nullptr, 0);
}

uint32_t CZeluUsbDriver::GetNotification(ZEL_USB_EVENT* event)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_NOTIFICATION, nullptr, 0, event, sizeof(*event));
}

uint32_t CZeluUsbDriver::GetDeviceList(ZEL_USB_DEVICE_LIST* list)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_DEVICE_LIST, nullptr, 0, list, sizeof(*list));
}

uint32_t CZeluUsbDriver::GetDeviceStreamStatus(const uint32_t* deviceId, ZEL_USB_DEVICE_STREAM_STATUS* status)
{
    // The input is the id itself, read through the pointer, so callers can pass the address of an
    // entry in an id list.
    return DeviceControl(IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS, deviceId, sizeof(ZEL_USB_DEVICE_ID), status,
                         sizeof(*status));
}

uint32_t CZeluUsbDriver::GetDeviceProperties(const uint32_t* deviceId, ZEL_USB_DEVICE_PROPERTIES* properties)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES, deviceId, sizeof(ZEL_USB_DEVICE_ID), properties,
                         sizeof(*properties));
}

uint32_t CZeluUsbDriver::SetDeviceProperties(const ZEL_USB_DEVICE_PROPERTIES* properties)
{
    // The whole record is sent, not just a changed field, so it should start from one that was
    // read in full.
    return DeviceControl(IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES, properties, sizeof(*properties), nullptr, 0);
}

uint32_t CZeluUsbDriver::GetChannelList(ZEL_USB_CHANNEL_LISTS* lists)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_CHANNEL_LIST, nullptr, 0, lists, sizeof(*lists));
}

uint32_t CZeluUsbDriver::GetChannelProperties(const uint32_t* channelId, ZEL_USB_CHANNEL_PROPERTIES* properties)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES, channelId, sizeof(ZEL_USB_CHANNEL_ID), properties,
                         sizeof(*properties));
}

uint32_t CZeluUsbDriver::SetChannelProperties(const ZEL_USB_CHANNEL_PROPERTIES* properties)
{
    return DeviceControl(IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES, properties, sizeof(*properties), nullptr, 0);
}

uint32_t CZeluUsbDriver::GetIsoBufferDepth(uint32_t* milliseconds)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH, nullptr, 0, milliseconds, sizeof(*milliseconds));
}

uint32_t CZeluUsbDriver::SetIsoBufferDepth(const uint32_t* milliseconds)
{
    return DeviceControl(IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, milliseconds, sizeof(*milliseconds), nullptr, 0);
}

uint32_t CZeluUsbDriver::GetAsioBufferSamples(uint32_t* samples)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES, nullptr, 0, samples, sizeof(*samples));
}

uint32_t CZeluUsbDriver::SetAsioBufferSamples(const uint32_t* samples)
{
    return DeviceControl(IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, samples, sizeof(*samples), nullptr, 0);
}

uint32_t CZeluUsbDriver::GetAsioStatistics(ZEL_USB_ASIO_STATISTICS* statistics)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_ASIO_STATISTICS, nullptr, 0, statistics, sizeof(*statistics));
}

uint32_t CZeluUsbDriver::GetSampleRates(ZEL_USB_SAMPLE_RATES* rates)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_SAMPLE_RATES, nullptr, 0, rates, sizeof(*rates));
}

uint32_t CZeluUsbDriver::GetSampleRateMode(uint32_t* mode)
{
    // The mode is not the record's first field, so it is read into a local record and copied out.
    // On failure *mode keeps its old value.
    ZEL_USB_SAMPLE_RATE_MODE record{};
    const uint32_t status = DeviceControl(IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE, nullptr, 0, &record, sizeof(record));
    if (status == 0)
        *mode = record.SampleRateSelectionMode;
    return status;
}

uint32_t CZeluUsbDriver::SetSampleRateMode(uint32_t mode)
{
    // The leading field is sent as 0 and the mode follows it.
    const ZEL_USB_SAMPLE_RATE_MODE record{0, mode};
    return DeviceControl(IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE, &record, sizeof(record), nullptr, 0);
}

uint32_t CZeluUsbDriver::GetDeviceSynchMode(const uint32_t* deviceId, ZEL_USB_DEVICE_SYNCH_MODE_INFO* info)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE, deviceId, sizeof(ZEL_USB_DEVICE_ID), info, sizeof(*info));
}

uint32_t CZeluUsbDriver::SetDeviceSynchMode(const ZEL_USB_DEVICE_SYNCH_MODE_INFO* info)
{
    // Sends only the leading ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH bytes of the record, unlike the
    // read, which uses its full size.
    return DeviceControl(IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE, info, ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH, nullptr, 0);
}

uint32_t CZeluUsbDriver::GetClockMaster(ZEL_USB_CLOCK_MASTER* master)
{
    return DeviceControl(IOCTL_ZEL_USB_GET_CLOCK_MASTER, nullptr, 0, master, sizeof(*master));
}

uint32_t CZeluUsbDriver::SetClockMaster(const ZEL_USB_CLOCK_MASTER* master)
{
    return DeviceControl(IOCTL_ZEL_USB_SET_CLOCK_MASTER, master, sizeof(*master), nullptr, 0);
}

uint32_t CZeluUsbDriver::RestartDevices() { return DeviceControl(IOCTL_ZEL_USB_RESTART_ALL_DEVICES, nullptr, 0, nullptr, 0); }

uint32_t CZeluUsbDriver::StopDevices() { return DeviceControl(IOCTL_ZEL_USB_STOP_ALL_DEVICES, nullptr, 0, nullptr, 0); }

uint32_t CZeluUsbDriver::SetSampleRate(uint32_t rate)
{
    // The stop removes the devices' KS children and with them the streams of Windows-audio
    // clients, after which the driver would take the rate: its refusal while such a stream is
    // open has to come first. A driver that cannot say how many are open is asked as before.
    ZEL_USB_CLIENT_COUNTS counts{};
    // Any open stream counted here ends the call before the devices are touched. A failed query
    // falls through, leaving the decision to the set request.
    if (DeviceControl(IOCTL_ZEL_USB_GET_CLIENT_COUNTS, nullptr, 0, &counts, sizeof(counts)) == 0 && counts.AvsStreams != 0)
        return ZEL_USB_STATUS_STREAMING_IN_PROGRESS;
    StopDevices();
    // Blocks the calling thread while the stop takes effect, so the rate is not sent too early.
    Sleep(kStopSettleMilliseconds);
    const ZEL_USB_SAMPLE_RATE record{0, rate};
    const uint32_t status = DeviceControl(IOCTL_ZEL_USB_SET_SAMPLE_RATE, &record, sizeof(record), nullptr, 0);
    // Runs even when the rate was refused, since the devices would otherwise stay stopped. The
    // status returned is that of the set request, not of the stop or restart.
    RestartDevices();
    return status;
}
