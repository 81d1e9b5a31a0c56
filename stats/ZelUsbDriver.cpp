/*
 * Turns driver requests into DeviceIoControl calls on a single handle. OpenControlDevice has to
 * succeed first; without a handle the requests answer ZEL_USB_STATUS_NOT_OPEN. The lock guards the
 * handle, so a close from another thread waits for a running request. Methods that fill a caller's
 * record pass RefusedOutput first and then DeviceControl, which checks the handle again under the
 * lock because it may have been closed in between. A status of 0 is success; other values are the
 * system's error code or a ZEL_USB_STATUS_ value.
 */
#include "ZelUsbDriver.h"

#include <cstdio>

#include "ScopedLock.h"

// The frame sets this once it has opened the driver and clears it in its destructor, so users have
// to test for null.
CZelUsbDriver* g_pZelUsbDriver = nullptr;

// {49F4A1FF-55DD-4d45-9743-7B623EFF0361}: the class the driver's control device is registered under.
const GUID CZelUsbDriver::kInterfaceClass = {
    0x49f4a1ff, 0x55dd, 0x4d45, {0x97, 0x43, 0x7b, 0x62, 0x3e, 0xff, 0x03, 0x61}};

namespace {

// "\\.\" and the class id in its string form, with room to spare.
constexpr size_t kPathChars = 300;

// A request that fills a caller's record refuses a missing record before it is sent, and reports a
// closed driver first as the other requests do.
uint32_t RefusedOutput(bool open, const void* output)
{
    if (!open)
        return ZEL_USB_STATUS_NOT_OPEN;
    return output ? 0 : ZEL_USB_STATUS_INVALID_PARAMETER;
}

}  // namespace

CZelUsbDriver::CZelUsbDriver() { InitializeCriticalSection(&m_lock); }

CZelUsbDriver::~CZelUsbDriver()
{
    // Closing takes the lock, so it must come before the lock is deleted.
    CloseControlDevice();
    DeleteCriticalSection(&m_lock);
}

uint32_t CZelUsbDriver::OpenControlDevice(const GUID& interfaceClass)
{
    // The lock stays held through the version query and the possible close below. Both take it
    // again, which works because a critical section can be re-entered by the thread that owns it.
    stats::ScopedLock lock(m_lock);
    if (m_handle)
        return 0;
    char path[kPathChars];
    // For kInterfaceClass this gives \\.\{49F4A1FF-55DD-4D45-9743-7B623EFF0361}, 42 characters.
    // The zero-padded widths matter: a field printed shorter would name a different device.
    std::snprintf(path, sizeof(path), "\\\\.\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(interfaceClass.Data1), interfaceClass.Data2, interfaceClass.Data3,
                  interfaceClass.Data4[0], interfaceClass.Data4[1], interfaceClass.Data4[2], interfaceClass.Data4[3],
                  interfaceClass.Data4[4], interfaceClass.Data4[5], interfaceClass.Data4[6], interfaceClass.Data4[7]);
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE || !handle) {
        const uint32_t error = GetLastError();
        m_handle = nullptr;
        return error;
    }
    m_handle = handle;
    ZEL_USB_DRIVER_INFO info{};
    // m_handle is already set at this point because GetDriverInfo works through it. A driver that
    // fails the query or has another major version is closed again, so a handle left open here has
    // passed the check.
    uint32_t status = GetDriverInfo(&info);
    if (status == 0 && info.InterfaceMajorVersion != ZEL_USB_INTERFACE_MAJOR_VERSION)
        status = ZEL_USB_STATUS_VERSION_MISMATCH;
    if (status != 0)
        CloseControlDevice();
    return status;
}

void CZelUsbDriver::CloseControlDevice()
{
    stats::ScopedLock lock(m_lock);
    if (m_handle) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

bool CZelUsbDriver::IsOpen()
{
    stats::ScopedLock lock(m_lock);
    return m_handle != nullptr;
}

uint32_t CZelUsbDriver::DeviceControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                                      uint32_t outputSize, uint32_t* bytesReturned)
{
    // Held for the whole synchronous call, so requests run one at a time and the handle cannot be
    // closed under one of them.
    stats::ScopedLock lock(m_lock);
    if (!m_handle)
        return ZEL_USB_STATUS_NOT_OPEN;
    DWORD bytes = 0;
    const BOOL ok = DeviceIoControl(m_handle, code, const_cast<void*>(input), inputSize, output, outputSize, &bytes,
                                    nullptr);
    // The error code is read before another call can replace it. The byte count is handed out
    // after a failed request too, but a closed driver leaves the caller's value untouched.
    const uint32_t status = ok ? 0 : GetLastError();
    if (bytesReturned)
        *bytesReturned = bytes;
    return status;
}

uint32_t CZelUsbDriver::GetDriverInfo(ZEL_USB_DRIVER_INFO* info)
{
    if (const uint32_t refused = RefusedOutput(IsOpen(), info))
        return refused;
    return DeviceControl(IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, info, sizeof(*info));
}

bool CZelUsbDriver::IsDebugDriver()
{
    if (!IsOpen())
        return false;
    ZEL_USB_DRIVER_INFO info{};
    return GetDriverInfo(&info) == 0 && (info.Flags & ZEL_USB_DRIVER_FLAG_DEBUG_BUILD) != 0;
}

uint32_t CZelUsbDriver::GetIsoStatistics(ZEL_USB_ISO_STATISTICS* statistics)
{
    if (const uint32_t refused = RefusedOutput(IsOpen(), statistics))
        return refused;
    return DeviceControl(IOCTL_ZEL_USB_GET_ISO_STATISTICS, nullptr, 0, statistics, sizeof(*statistics));
}

uint32_t CZelUsbDriver::ClearIsoStatistics()
{
    // Requests that write nothing back need no RefusedOutput: DeviceControl itself reports a
    // closed driver.
    return DeviceControl(IOCTL_ZEL_USB_CLEAR_ISO_STATISTICS, nullptr, 0, nullptr, 0);
}

uint32_t CZelUsbDriver::GetIsoStreamCounts(uint32_t* inStreams, uint32_t* outStreams)
{
    // RefusedOutput takes one pointer, so the two are folded into one: if either is null, null
    // goes in and the call is refused.
    if (const uint32_t refused = RefusedOutput(IsOpen(), inStreams ? static_cast<void*>(outStreams) : nullptr))
        return refused;
    // The whole snapshot is read for its two counts: the driver has no request for them alone.
    ZEL_USB_ISO_STATISTICS record{};
    const uint32_t status = GetIsoStatistics(&record);
    // Both outputs are written together and only on success; otherwise they keep the caller's
    // values.
    if (status == 0) {
        *inStreams = record.NumberOfInStreams;
        *outStreams = record.NumberOfOutStreams;
    }
    return status;
}

uint32_t CZelUsbDriver::GetConfiguration(ZEL_USB_CONFIGURATION* configuration)
{
    if (const uint32_t refused = RefusedOutput(IsOpen(), configuration))
        return refused;
    return DeviceControl(IOCTL_ZEL_USB_GET_CONFIGURATION, nullptr, 0, configuration, sizeof(*configuration));
}

uint32_t CZelUsbDriver::GetChannelBundle(uint32_t bundleId, ZEL_USB_CHANNEL_BUNDLE* bundle)
{
    if (const uint32_t refused = RefusedOutput(IsOpen(), bundle))
        return refused;
    const ZEL_USB_BUNDLE_ID id{bundleId};
    return DeviceControl(IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE, &id, sizeof(id), bundle, sizeof(*bundle));
}

uint32_t CZelUsbDriver::GetChannelProperties(uint32_t channelId, ZEL_USB_CHANNEL_PROPERTIES* properties)
{
    if (const uint32_t refused = RefusedOutput(IsOpen(), properties))
        return refused;
    const ZEL_USB_CHANNEL_ID id{channelId};
    return DeviceControl(IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES, &id, sizeof(id), properties, sizeof(*properties));
}

uint32_t CZelUsbDriver::RegisterNotificationEvent(HANDLE event)
{
    // The record holds the handle value at the width of the calling program.
    const ZEL_USB_NOTIFICATION_EVENT record{event};
    return DeviceControl(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, &record, sizeof(record), nullptr, 0);
}

uint32_t CZelUsbDriver::GetNotification(ZEL_USB_EVENT* event)
{
    if (const uint32_t refused = RefusedOutput(IsOpen(), event))
        return refused;
    return DeviceControl(IOCTL_ZEL_USB_GET_NOTIFICATION, nullptr, 0, event, sizeof(*event));
}

uint32_t CZelUsbDriver::UnregisterNotificationEvent()
{
    return DeviceControl(IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT, nullptr, 0, nullptr, 0);
}

uint32_t CZelUsbDriver::GetTraceMask(uint32_t* mask)
{
    if (const uint32_t refused = RefusedOutput(IsOpen(), mask))
        return refused;
    return DeviceControl(IOCTL_ZEL_USB_GET_TRACE_MASK, nullptr, 0, mask, sizeof(*mask));
}

uint32_t CZelUsbDriver::SetTraceMask(uint32_t mask)
{
    return DeviceControl(IOCTL_ZEL_USB_SET_TRACE_MASK, &mask, sizeof(mask), nullptr, 0);
}

uint32_t CZelUsbDriver::SetDefaultTraceMask(uint32_t mask)
{
    return DeviceControl(IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK, &mask, sizeof(mask), nullptr, 0);
}
