// User-mode access to the USB audio driver's control device: one handle, opened with the
// interface-version check, and one locked synchronous request per control code.
#pragma once

#include <cstdint>

#include "windows.h"
#include "zelusb/ZelUsb.h"

class CZeluUsbDriver {
public:
    CZeluUsbDriver();
    virtual ~CZeluUsbDriver();
    CZeluUsbDriver(const CZeluUsbDriver&) = delete;
    CZeluUsbDriver& operator=(const CZeluUsbDriver&) = delete;

    // Opens "\\.\<interfaceString>" and refuses a driver of another interface major version. A no-op
    // when a handle is open already.
    uint32_t OpenControlDevice(const char* interfaceString);
    void CloseControlDevice();
    bool IsOpen();

    // One synchronous request; ZEL_USB_STATUS_NOT_OPEN without a handle (the byte count untouched).
    uint32_t DeviceControl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                           uint32_t* bytesReturned = nullptr);

    uint32_t GetDriverInfo(ZEL_USB_DRIVER_INFO* info);
    uint32_t GetPrependDeviceName(uint32_t* prepend);
    uint32_t SetPrependDeviceName(const uint32_t* prepend);
    uint32_t RegisterNotificationEvent(HANDLE event);
    uint32_t GetNotification(ZEL_USB_EVENT* event);
    uint32_t GetDeviceList(ZEL_USB_DEVICE_LIST* list);
    uint32_t GetDeviceStreamStatus(const uint32_t* deviceId, ZEL_USB_DEVICE_STREAM_STATUS* status);
    uint32_t GetDeviceProperties(const uint32_t* deviceId, ZEL_USB_DEVICE_PROPERTIES* properties);
    uint32_t SetDeviceProperties(const ZEL_USB_DEVICE_PROPERTIES* properties);
    uint32_t GetChannelList(ZEL_USB_CHANNEL_LISTS* lists);
    uint32_t GetChannelProperties(const uint32_t* channelId, ZEL_USB_CHANNEL_PROPERTIES* properties);
    uint32_t SetChannelProperties(const ZEL_USB_CHANNEL_PROPERTIES* properties);
    uint32_t GetIsoBufferDepth(uint32_t* milliseconds);
    uint32_t SetIsoBufferDepth(const uint32_t* milliseconds);
    uint32_t GetAsioBufferSamples(uint32_t* samples);
    uint32_t SetAsioBufferSamples(const uint32_t* samples);
    uint32_t GetAsioStatistics(ZEL_USB_ASIO_STATISTICS* statistics);
    uint32_t GetSampleRates(ZEL_USB_SAMPLE_RATES* rates);
    // Stores the mode word only when the read succeeded.
    uint32_t GetSampleRateMode(uint32_t* mode);
    uint32_t SetSampleRateMode(uint32_t mode);
    uint32_t GetDeviceSynchMode(const uint32_t* deviceId, ZEL_USB_DEVICE_SYNCH_MODE_INFO* info);
    // Sends the head of the record that the set code reads.
    uint32_t SetDeviceSynchMode(const ZEL_USB_DEVICE_SYNCH_MODE_INFO* info);
    uint32_t GetClockMaster(ZEL_USB_CLOCK_MASTER* master);
    uint32_t SetClockMaster(const ZEL_USB_CLOCK_MASTER* master);
    uint32_t RestartDevices();
    uint32_t StopDevices();
    // Stops all devices, lets them settle, sets the rate and restarts them; the result is that of
    // the set request alone. Refused with ZEL_USB_STATUS_STREAMING_IN_PROGRESS, before anything
    // is stopped, while a stream is open through the AVStream driver.
    uint32_t SetSampleRate(uint32_t rate);

    // How long SetSampleRate lets the stopped devices settle before it sets the rate.
    static constexpr DWORD kStopSettleMilliseconds = 1000;

protected:
    CRITICAL_SECTION m_lock;
    HANDLE m_handle = nullptr;
};
