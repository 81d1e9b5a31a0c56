// The statistics panel's access to the USB audio driver's control device: one handle for the
// whole program, opened with the interface-version check, and one locked synchronous request per
// control code. Reads into a caller's record refuse a null record before anything is sent.
#pragma once

#include <cstdint>

#include "windows.h"
#include "zelusb/ZelUsb.h"

class CZelUsbDriver {
public:
    CZelUsbDriver();
    virtual ~CZelUsbDriver();
    CZelUsbDriver(const CZelUsbDriver&) = delete;
    CZelUsbDriver& operator=(const CZelUsbDriver&) = delete;

    // Opens "\\.\{class GUID}" and refuses a driver of another interface major version. A no-op
    // when a handle is open already.
    uint32_t OpenControlDevice(const GUID& interfaceClass);
    void CloseControlDevice();
    bool IsOpen();

    // One synchronous request; ZEL_USB_STATUS_NOT_OPEN without a handle (the byte count untouched).
    uint32_t DeviceControl(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
                           uint32_t* bytesReturned = nullptr);

    uint32_t GetDriverInfo(ZEL_USB_DRIVER_INFO* info);
    // True only when open, the read succeeds and the driver says it is a debug build.
    bool IsDebugDriver();
    uint32_t GetIsoStatistics(ZEL_USB_ISO_STATISTICS* statistics);
    uint32_t ClearIsoStatistics();
    // The stream counts as the driver reports them, untouched on failure.
    uint32_t GetIsoStreamCounts(uint32_t* inStreams, uint32_t* outStreams);
    uint32_t GetConfiguration(ZEL_USB_CONFIGURATION* configuration);
    uint32_t GetChannelBundle(uint32_t bundleId, ZEL_USB_CHANNEL_BUNDLE* bundle);
    uint32_t GetChannelProperties(uint32_t channelId, ZEL_USB_CHANNEL_PROPERTIES* properties);
    uint32_t RegisterNotificationEvent(HANDLE event);
    uint32_t GetNotification(ZEL_USB_EVENT* event);
    uint32_t UnregisterNotificationEvent();
    uint32_t GetTraceMask(uint32_t* mask);
    uint32_t SetTraceMask(uint32_t mask);
    uint32_t SetDefaultTraceMask(uint32_t mask);

    // The device-interface class of the driver's control device.
    static const GUID kInterfaceClass;

protected:
    CRITICAL_SECTION m_lock;
    HANDLE m_handle = nullptr;
};

// The frame's driver once its open succeeded, else null; never changed afterwards.
extern CZelUsbDriver* g_pZelUsbDriver;
