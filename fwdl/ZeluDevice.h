// One USB audio device opened through its device interface: the device-handle control codes of
// the driver (descriptors, class and vendor control requests, port cycling), one request at a
// time under the device lock, each with the object's overlapped record; the close and re-open
// around the device leaving the bus and coming back, which device-change tracking reports.
#pragma once

#include <cstdint>
#include <string>

#include "CPnPNotificator.h"
#include "CPnPNotifyHandler.h"
#include "CowString.h"
#include "setupapi.h"
#include "windows.h"

namespace quel_fwdl {

class ZeluDevice : public CPnPNotifyHandler {
public:
    static constexpr uint32_t kDeviceDescriptorLength = 18;
    // The re-open is tried this often while the device path does not open yet.
    static constexpr DWORD kReopenRetryMs = 100;

    ZeluDevice();
    virtual ~ZeluDevice();
    ZeluDevice(const ZeluDevice&) = delete;
    ZeluDevice& operator=(const ZeluDevice&) = delete;

    // Device-change tracking: sets 'device removed' and 'device arrived' for this device's path.
    void OnPnPNotify(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Results: 0, a Win32 error, or a driver status code 0xE00000NN.
    // Opens the interface with member index `index` of the class in `list`.
    virtual uint32_t Open(uint32_t index, HDEVINFO list, const GUID* interfaceClass);
    virtual uint32_t Close();
    // Closes the handle and opens the same path again; with `wait`, first waits for the device
    // to be removed and to arrive again. One time-out covers it all, counted from the call. A
    // set abort event ends the waits at once: the device is closed, 0xE0000001.
    virtual uint32_t CloseAndReopen(bool wait, uint32_t timeoutMs);
    virtual uint32_t GetDeviceDescriptor(void* buffer);
    virtual uint32_t GetStringDescriptor(void* buffer, uint32_t size, uint32_t* bytes, uint8_t index, uint16_t language);
    virtual uint32_t GetConfigurationDescriptor(void* buffer, uint32_t size, uint32_t* bytes, uint8_t index);
    // `request` is the 16-byte ZEL_USB_CONTROL_REQUEST followed by the data to the device.
    virtual uint32_t SendControlRequest(const void* request, uint32_t requestSize, void* output, uint32_t outputSize,
                                        uint32_t* bytes);
    virtual uint32_t CyclePort();
    // Zeroes the output, then sends the code and waits for it; `bytes` may be null.
    virtual uint32_t SendIoctl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                               uint32_t* bytes);
    virtual uint32_t GetDescriptor(void* buffer, uint32_t size, uint32_t* bytes, uint32_t recipient, uint8_t type,
                                   uint8_t index, uint16_t language);

    uint32_t StartPnPTracking();
    void StopPnPTracking();

    // The handle and the index are read under the device lock: the download thread closes the
    // device when a re-open fails.
    bool IsOpen() const;
    // Whether a device is open, and the interface index it was opened with.
    bool OpenIndex(uint32_t* index) const;
    std::string DevicePath() const { return path_.CStr(); }
    bool IsTracking() const { return removed_ && arrived_; }
    // The library's module handle, which tracking needs for its window class.
    void SetModule(HMODULE module) { module_ = module; }

protected:
    // An event that cuts the re-open's waits short (a worker's stop), or null.
    virtual HANDLE AbortEvent() const { return nullptr; }

private:
    HANDLE OpenPath() const;
    void CloseTrackingEvents(bool threadEnded);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint32_t index_ = 0;
    OVERLAPPED overlapped_{};
    mutable CRITICAL_SECTION lock_{};
    GUID interfaceClass_{};
    CowString path_;
    // Tracking: both set while it is on; the notification thread reads them.
    HANDLE volatile removed_ = nullptr;
    HANDLE volatile arrived_ = nullptr;
    CPnPNotificator notificator_;
    HMODULE module_ = nullptr;
};

}  // namespace quel_fwdl
