/*
 * Opens one device interface picked from a setup list, sends it control codes one at a time, and
 * can reopen the same path after the device has left and returned. Open stores path, event and
 * class before it publishes the handle, and the descriptor, control and port calls all pass
 * through SendIoctl under the lock. Once tracking is started on an open device, OnPnPNotify
 * compares broadcast names with the stored path and sets the removed and arrived events, on which
 * CloseAndReopen waits in that order. Close ends tracking before it releases what the callback
 * uses.
 */
#include "ZeluDevice.h"

#include <cctype>
#include <cstddef>
#include <cstring>

#include "CriticalSectionGuard.h"
#include "Logger.h"
#include "Module.h"
#include "SetupApiFunctions.h"
#include "dbt.h"
#include "zelusb/ControlCodes.h"
#include "zelusb/Records.h"
#include "zelusb/Status.h"

namespace quel_fwdl {

namespace {

// Descriptor type numbers of the USB standard, as a descriptor request names them.
constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint8_t kConfigurationDescriptorType = 2;
constexpr uint8_t kStringDescriptorType = 3;

// Takes a length for `a`, so a broadcast name without a terminator can be compared.
bool SameIgnoringCase(const char* a, size_t aLength, const CowString& b)
{
    if (aLength != b.Length())
        return false;
    // The casts matter: tolower is undefined for a negative char other than EOF.
    for (size_t i = 0; i < aLength; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b.CStr()[i])))
            return false;
    return true;
}

// Milliseconds since `start` on the 32-bit tick count, across its wrap.
DWORD ElapsedSince(DWORD start) { return GetTickCount() - start; }

}  // namespace

// The module handle is copied here, so gModuleInstance must be set before a device object is made.
ZeluDevice::ZeluDevice() : module_(gModuleInstance) { InitializeCriticalSection(&lock_); }

ZeluDevice::~ZeluDevice()
{
    ZeluDevice::Close();
    // Last, because Close still enters the lock.
    DeleteCriticalSection(&lock_);
}

// Returns 0, one of the ZEL_USB_STATUS codes or a Win32 error. The list stays the caller's: it is
// neither kept nor destroyed here.
uint32_t ZeluDevice::Open(uint32_t index, HDEVINFO list, const GUID* interfaceClass)
{
    if (IsOpen())
        return ZEL_USB_STATUS_INVALID_STATE;
    if (!interfaceClass)
        return ZEL_USB_STATUS_INVALID_PARAMETER;
    if (!gSetupApi.Load())
        return ZEL_USB_STATUS_FAILURE;

    SP_DEVICE_INTERFACE_DATA deviceInterface{};
    deviceInterface.cbSize = sizeof(deviceInterface);
    if (!gSetupApi.EnumDeviceInterfaces(list, nullptr, interfaceClass, index, &deviceInterface)) {
        const uint32_t error = GetLastError();
        // The end of the list has its own code, so a caller can count the index up from 0 until it
        // appears.
        return error == ERROR_NO_MORE_ITEMS ? ZEL_USB_STATUS_NO_MORE_ITEMS : error;
    }
    // The detail record varies in length: the first call asks only for its size, the second fills
    // a buffer of that size.
    DWORD required = 0;
    if (gSetupApi.GetDeviceInterfaceDetail(list, &deviceInterface, nullptr, 0, &required, nullptr))
        return ZEL_USB_STATUS_FAILURE;  // the size query has nothing to return: it cannot succeed
    if (const uint32_t error = GetLastError(); error != ERROR_INSUFFICIENT_BUFFER)
        return error;
    // A record that ends where the path would begin holds none. With the path at offset 4, a
    // 104-byte record leaves 100 bytes for it.
    if (required <= offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath))
        return ZEL_USB_STATUS_FAILURE;
    std::string detailBuffer(required, '\0');
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detailBuffer.data());
    // This is the size of the fixed structure, not of the buffer; the system refuses other values.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!gSetupApi.GetDeviceInterfaceDetail(list, &deviceInterface, detail, required, nullptr, nullptr))
        return GetLastError();
    // The path ends within the record the system filled, whatever it wrote.
    const size_t pathRoom = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    if (!path_.Assign(detail->DevicePath, strnlen(detail->DevicePath, pathRoom)))
        return ERROR_NOT_ENOUGH_MEMORY;

    HANDLE handle = OpenPath();
    if (handle == INVALID_HANDLE_VALUE) {
        // Read before the clean-up, which may change the last error.
        const uint32_t error = GetLastError();
        path_.Clear();
        return error == ERROR_FILE_NOT_FOUND ? ZEL_USB_STATUS_NOT_FOUND : error;
    }
    overlapped_ = OVERLAPPED{};
    // One event is enough for all requests, because SendIoctl lets only one run at a time.
    overlapped_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!overlapped_.hEvent) {
        const uint32_t error = GetLastError();
        // The handle is not yet in handle_, so Close would not find it.
        CloseHandle(handle);
        path_.Clear();
        Close();
        return error;
    }
    interfaceClass_ = *interfaceClass;
    // Published last, so a thread that finds the device open also finds its path, event and class
    // in place.
    CriticalSectionGuard guard(&lock_);
    handle_ = handle;
    index_ = index;
    return 0;
}

bool ZeluDevice::IsOpen() const
{
    CriticalSectionGuard guard(&lock_);
    return handle_ != INVALID_HANDLE_VALUE;
}

// Index and state are read under one lock, so they belong together. The index is written even when
// the result is false: 0 after Close, the old index while a reopen is under way.
bool ZeluDevice::OpenIndex(uint32_t* index) const
{
    CriticalSectionGuard guard(&lock_);
    *index = index_;
    return handle_ != INVALID_HANDLE_VALUE;
}

HANDLE ZeluDevice::OpenPath() const
{
    // The overlapped flag goes with the OVERLAPPED that SendIoctl passes. Open and CloseAndReopen
    // share this call, so both get the same access.
    return CreateFileA(path_.CStr(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

uint32_t ZeluDevice::Close()
{
    // Comes first and outside the lock: the callback compares against path_, which is cleared
    // below.
    StopPnPTracking();
    {
        // Waits for a request in progress, since SendIoctl keeps the lock until its request has
        // finished.
        CriticalSectionGuard guard(&lock_);
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        index_ = 0;
    }
    if (overlapped_.hEvent)
        CloseHandle(overlapped_.hEvent);
    overlapped_ = OVERLAPPED{};
    path_.Clear();
    interfaceClass_ = GUID{};
    return 0;
}

uint32_t ZeluDevice::SendIoctl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                               uint32_t* bytes)
{
    // Cleared before the first possible return, so a failed call leaves no old count.
    if (bytes)
        *bytes = 0;
    if (output && outputSize)
        std::memset(output, 0, outputSize);  // a failed status request reads as state 0
    // Held until the request completes: requests share overlapped_, and the handle must not be
    // closed under one. IsOpen, OpenIndex and Close wait as long.
    CriticalSectionGuard guard(&lock_);
    if (handle_ == INVALID_HANDLE_VALUE)
        return ZEL_USB_STATUS_NOT_OPEN;
    DWORD transferred = 0;
    uint32_t result = 0;
    if (!DeviceIoControl(handle_, code, const_cast<void*>(input), inputSize, output, outputSize, &transferred,
                         &overlapped_)) {
        result = GetLastError();
        // Pending is the usual answer on an overlapped handle, not a failure. The wait then gives
        // the final result and byte count.
        if (result == ERROR_IO_PENDING)
            result = GetOverlappedResult(handle_, &overlapped_, &transferred, TRUE) ? 0 : GetLastError();
    }
    if (bytes)
        *bytes = transferred;
    return result;
}

uint32_t ZeluDevice::GetDescriptor(void* buffer, uint32_t size, uint32_t* bytes, uint32_t recipient, uint8_t type,
                                   uint8_t index, uint16_t language)
{
    const ZEL_USB_DESCRIPTOR_REQUEST request{recipient, type, index, language};
    return SendIoctl(IOCTL_ZEL_USB_GET_DESCRIPTOR, &request, sizeof(request), buffer, size, bytes);
}

uint32_t ZeluDevice::GetDeviceDescriptor(void* buffer)
{
    uint32_t bytes = 0;
    const uint32_t result =
        GetDescriptor(buffer, kDeviceDescriptorLength, &bytes, ZEL_USB_RECIPIENT_DEVICE, kDeviceDescriptorType, 0, 0);
    // This descriptor has a fixed length, so a short answer is an error. String and configuration
    // descriptors vary, and their callers get the byte count instead.
    if (result == 0 && bytes != kDeviceDescriptorLength)
        return ZEL_USB_STATUS_WRONG_BUFFER_SIZE;
    return result;
}

uint32_t ZeluDevice::GetStringDescriptor(void* buffer, uint32_t size, uint32_t* bytes, uint8_t index, uint16_t language)
{
    return GetDescriptor(buffer, size, bytes, ZEL_USB_RECIPIENT_DEVICE, kStringDescriptorType, index, language);
}

uint32_t ZeluDevice::GetConfigurationDescriptor(void* buffer, uint32_t size, uint32_t* bytes, uint8_t index)
{
    // The language applies only to strings and is 0 here.
    return GetDescriptor(buffer, size, bytes, ZEL_USB_RECIPIENT_DEVICE, kConfigurationDescriptorType, index, 0);
}

uint32_t ZeluDevice::SendControlRequest(const void* request, uint32_t requestSize, void* output, uint32_t outputSize,
                                        uint32_t* bytes)
{
    return SendIoctl(IOCTL_ZEL_USB_CONTROL_REQUEST, request, requestSize, output, outputSize, bytes);
}

uint32_t ZeluDevice::CyclePort() { return SendIoctl(IOCTL_ZEL_USB_CYCLE_PORT, nullptr, 0, nullptr, 0, nullptr); }

// The time-out covers removal, arrival and all open attempts together, counted from the close. Any
// failure after the handle was closed ends in a full Close, so the caller must open the device
// anew.
uint32_t ZeluDevice::CloseAndReopen(bool wait, uint32_t timeoutMs)
{
    DWORD start;
    {
        CriticalSectionGuard guard(&lock_);
        if (handle_ == INVALID_HANDLE_VALUE)
            return ZEL_USB_STATUS_NOT_OPEN;
        start = GetTickCount();
        CloseHandle(handle_);
        // Only the handle goes; path, index, event and tracking stay for the reopen.
        handle_ = INVALID_HANDLE_VALUE;
    }
    const HANDLE abort = AbortEvent();
    if (wait) {
        HANDLE removed = removed_;
        HANDLE arrived = arrived_;
        // Waiting needs StartPnPTracking to have run, as nothing else makes these events.
        if (!removed || !arrived) {
            Close();
            return ZEL_USB_STATUS_NOT_TRACKING;
        }
        // Removal must come first, since an arrival means a return only after it.
        for (HANDLE event : {removed, arrived}) {
            const DWORD elapsed = ElapsedSince(start);
            // With 60000 ms and a removal after 2000, the arrival gets 58000. An overrun gives 0
            // where the unsigned subtraction would wrap.
            const DWORD left = event == removed ? timeoutMs : (elapsed < timeoutMs ? timeoutMs - elapsed : 0);
            const HANDLE events[] = {event, abort};
            const DWORD waited = WaitForMultipleObjects(abort ? 2 : 1, events, FALSE, left);
            // Only the awaited event gives WAIT_OBJECT_0. The abort event is second in the array,
            // so it ends as a failure, and the awaited event wins if both are set.
            if (waited != WAIT_OBJECT_0) {
                Close();
                return waited == WAIT_TIMEOUT ? ZEL_USB_STATUS_TIMEOUT : ZEL_USB_STATUS_FAILURE;
            }
        }
    }
    // The path may not open at once after an arrival, so attempts repeat. The deadline is checked
    // after each failure, which allows one attempt even with no time left.
    for (;;) {
        HANDLE handle = OpenPath();
        if (handle != INVALID_HANDLE_VALUE) {
            CriticalSectionGuard guard(&lock_);
            handle_ = handle;
            return 0;
        }
        if (ElapsedSince(start) >= timeoutMs) {
            Close();
            return ZEL_USB_STATUS_TIMEOUT;
        }
        // The pause between attempts doubles as the wait for an abort when there is such an event.
        if (!abort) {
            Sleep(kReopenRetryMs);
        } else if (WaitForSingleObject(abort, kReopenRetryMs) == WAIT_OBJECT_0) {
            Close();
            return ZEL_USB_STATUS_FAILURE;
        }
    }
}

uint32_t ZeluDevice::StartPnPTracking()
{
    if (!IsOpen())
        return ZEL_USB_STATUS_NOT_OPEN;
    // Either event being set up counts as tracking.
    if (removed_ || arrived_)
        return ZEL_USB_STATUS_ALREADY_SET;
    // Auto-reset: a wait that succeeds uses up the signal, so the next removal is waited for
    // afresh.
    HANDLE removed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!removed) {
        // Saved before the log call, which may change the last error.
        const uint32_t error = GetLastError();
        gLogger.Log(LOG_ERROR, "StartPnPTracking: create 'device removed' event failed with 0x%08X.\n", error);
        return error;
    }
    HANDLE arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!arrived) {
        const uint32_t error = GetLastError();
        gLogger.Log(LOG_ERROR, "StartPnPTracking: create 'device arrived' event failed with 0x%08X.\n", error);
        CloseHandle(removed);
        return error;
    }
    // Both are in place before the notification thread can read them.
    removed_ = removed;
    arrived_ = arrived;
    if (!notificator_.Initialize(module_, this)) {
        gLogger.Log(LOG_ERROR, "StartPnPTracking: Initialize failed.\n");
        CloseTrackingEvents(true);  // without a registration no device change reaches them
        return ZEL_USB_STATUS_FAILURE;
    }
    if (!notificator_.EnableDeviceNotifications(interfaceClass_)) {
        gLogger.Log(LOG_ERROR, "StartPnPTracking: EnableDeviceNotifications failed.\n");
        notificator_.Shutdown();
        CloseTrackingEvents(true);
        return ZEL_USB_STATUS_FAILURE;
    }
    return 0;
}

void ZeluDevice::StopPnPTracking()
{
    // A failure is only logged, and the remaining steps still run.
    if (!notificator_.DisableDeviceNotifications(interfaceClass_))
        gLogger.Log(LOG_ERROR, "StopPnPTracking: DisableDeviceNotifications failed.\n");
    // This result decides whether the events may be closed.
    const bool ended = notificator_.Shutdown();
    if (!ended)
        gLogger.Log(LOG_ERROR, "StopPnPTracking: Shutdown failed.\n");
    CloseTrackingEvents(ended);
}

// The events are cleared, so tracking counts as off. They are closed only when the notification
// thread has ended (or never ran): one still running may set them, and a closed handle's value
// may already name another object. Otherwise they are given up open.
void ZeluDevice::CloseTrackingEvents(bool threadEnded)
{
    HANDLE arrived = arrived_;
    HANDLE removed = removed_;
    // Cleared before the handles are closed, so a later callback finds null and returns.
    arrived_ = nullptr;
    removed_ = nullptr;
    if (!threadEnded)
        return;
    if (arrived && !CloseHandle(arrived))
        gLogger.Log(LOG_ERROR, "StopPnPTracking: Closing 'device arrived' event failed with 0x%08X.\n", GetLastError());
    if (removed && !CloseHandle(removed))
        gLogger.Log(LOG_ERROR, "StopPnPTracking: Closing 'device removed' event failed with 0x%08X.\n", GetLastError());
}

void ZeluDevice::OnPnPNotify(UINT message, WPARAM wParam, LPARAM lParam)
{
    HANDLE removed = removed_;
    HANDLE arrived = arrived_;
    // Some device-change messages carry no data, so lParam may be 0.
    if (message != WM_DEVICECHANGE || !removed || !arrived || !lParam)
        return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // All broadcasts share this header. The type must be checked before the longer interface
    // record is read.
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
    // The name ends within the size the broadcast gives.
    constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    // Also keeps the subtraction below from wrapping.
    if (broadcast->dbcc_size <= kNameOffset)
        return;
    const size_t nameLength = strnlen(broadcast->dbcc_name, broadcast->dbcc_size - kNameOffset);
    // Other devices of the same interface class are announced too; only this path counts.
    if (!SameIgnoringCase(broadcast->dbcc_name, nameLength, path_))
        return;
    switch (wParam) {
    case DBT_DEVICEARRIVAL:
        SetEvent(arrived);
        break;
    case DBT_DEVICEREMOVECOMPLETE:
        // An arrival seen before the removal does not count.
        ResetEvent(arrived);
        // Set after the reset, so a waiter woken by the removal cannot take an old arrival for the
        // return.
        SetEvent(removed);
        break;
    default:
        break;
    }
}

}  // namespace quel_fwdl
