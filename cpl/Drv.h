// The panel's one driver object: the driver access on the GUI thread, and the records the pages
// show, as last read from the driver.
#pragma once

#include "ZeluUsbDriver.h"
#include "afxtempl.h"

class CDrv : public CZeluUsbDriver {
public:
    CDrv();
    ~CDrv() override;

    // Each returns the first failing status, or 0; a record that cannot be read is left out.
    uint32_t ReloadDevices();
    uint32_t SaveDevices();
    uint32_t ReloadSynchModes();
    uint32_t SaveSynchModes();
    // Direction 0 fills `array` with the input channels, 1 with the outputs.
    uint32_t ReloadChannels(CTypedPtrArray<CPtrArray, ZEL_USB_CHANNEL_PROPERTIES*>& array, int direction);

    uint32_t m_prependDeviceName = 0;
    ZEL_USB_CLOCK_MASTER m_clockMaster{};
    CTypedPtrArray<CPtrArray, ZEL_USB_DEVICE_PROPERTIES*> m_devices;
    CTypedPtrArray<CPtrArray, ZEL_USB_DEVICE_SYNCH_MODE_INFO*> m_clockSources;
    CTypedPtrArray<CPtrArray, ZEL_USB_CHANNEL_PROPERTIES*> m_inputChannels;
    CTypedPtrArray<CPtrArray, ZEL_USB_CHANNEL_PROPERTIES*> m_outputChannels;
    uint32_t m_sampleRateMode = 0;
    ZEL_USB_SAMPLE_RATES m_sampleRates{};
};

// The running program's driver object (each program instance has its own).
CDrv& TheDrv();
