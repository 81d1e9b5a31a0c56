// The ASIO driver object: here its one connection to the control device of the USB audio device
// driver (opened, registered as an ASIO client, every request serialised) and what it reads there.
#pragma once

#include <cstdint>

#include "AsioChannelList.h"
#include "windows.h"
#include "zelusb/ZelUsb.h"

namespace quel_asio {

class AsioUsb {
public:
    // SendRequest's answer when no handle is open.
    static constexpr uint32_t kNoHandle = 0xFFFFFFFF;
    // The device path "\\.\<interface string>" is built in a buffer of this many characters.
    static constexpr size_t kDevicePathChars = 1023;

    AsioUsb();
    ~AsioUsb();
    AsioUsb(const AsioUsb&) = delete;
    AsioUsb& operator=(const AsioUsb&) = delete;

    // Opens the control device, registers as ASIO client and reads the driver information and
    // both channel lists; on failure no handle remains.
    bool OpenConnection();
    void CloseConnection();
    // One synchronous request under the I/O lock: 0, the Win32 error, or kNoHandle.
    uint32_t SendRequest(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize);
    uint32_t RefreshDriverInfo();
    bool ReadChannelLists();

    bool IsOpen() const { return handle_ != nullptr; }
    const ZEL_USB_ASIO_DRIVER_INFO& DriverInfo() const { return driverInfo_; }
    uint32_t DriverBufferSize() const { return driverBufferSize_; }
    double CurrentRate() const { return currentRate_; }
    AsioChannelList& Inputs() { return inputs_; }
    AsioChannelList& Outputs() { return outputs_; }
    uint32_t BufferSizeInUse() const { return bufferSizeInUse_; }
    void SetBufferSizeInUse(uint32_t samples) { bufferSizeInUse_ = samples; }
    uint64_t RunningSamples() const { return runningSamples_; }

private:
    void ReadChannels(AsioChannelList& list, const uint32_t* ids, bool input);

    HANDLE handle_ = nullptr;
    CRITICAL_SECTION ioLock_;
    ZEL_USB_ASIO_DRIVER_INFO driverInfo_ = {};
    uint32_t driverBufferSize_ = 0;
    double currentRate_ = 0;
    AsioChannelList inputs_;
    AsioChannelList outputs_;
    uint32_t bufferSizeInUse_ = 0;
    uint64_t runningSamples_ = 0;
};

}  // namespace quel_asio
