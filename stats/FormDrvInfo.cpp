/*
 * Each refresh asks the driver again through the global driver pointer and replaces the control's
 * whole text, so no driver data is kept between refreshes.
 */
#include "FormDrvInfo.h"

#include <cstdio>

#include "ZelUsbDriver.h"

void CFormDrvInfo::OnInitDialog() { m_text = GetDlgItem(IDC_DRIVER_INFO_TEXT); }

std::string CFormDrvInfo::DriverText(const ZEL_USB_DRIVER_INFO& info)
{
    char text[256];
    // The minor numbers are padded to two digits: major 2, minor 5, build 7 reads 2.05.7.
    std::snprintf(text, sizeof text,
                  "\n\nQuellmar USB Audio Streaming Driver \n\nDriver version: \t  %u.%02u.%u (%s build)\n\n"
                  "Interface version: %u.%02u \n",
                  static_cast<unsigned>(info.DriverMajorVersion), static_cast<unsigned>(info.DriverMinorVersion),
                  static_cast<unsigned>(info.DriverBuildNumber),
                  (info.Flags & ZEL_USB_DRIVER_FLAG_DEBUG_BUILD) ? "debug" : "release",
                  static_cast<unsigned>(info.InterfaceMajorVersion), static_cast<unsigned>(info.InterfaceMinorVersion));
    return text;
}

void CFormDrvInfo::Refresh()
{
    if (!g_pZelUsbDriver)
        return;
    if (!g_pZelUsbDriver->IsOpen()) {
        m_text.SetWindowText(kNoDriverText);
        return;
    }
    ZEL_USB_DRIVER_INFO info{};
    // Clearing again drops whatever a failed call left in the record; the page then shows 0.00.0
    // (release build).
    if (g_pZelUsbDriver->GetDriverInfo(&info) != 0)
        info = ZEL_USB_DRIVER_INFO{};
    m_text.SetWindowText(DriverText(info).c_str());
}
