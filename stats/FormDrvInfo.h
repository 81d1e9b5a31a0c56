// The driver-information page: the driver's version, build and interface version as it reports
// them, or that no driver is loaded.
#pragma once

#include <string>

#include "FormBase.h"
#include "resource.h"
#include "zelusb/ZelUsb.h"

class CFormDrvInfo : public CFormBaseImpl<CFormDrvInfo> {
public:
    enum { IDD = IDD_FORM_DRV_INFO };

    void OnInitDialog() override;
    void Refresh() override;

    // The page's text for a driver that answered `info` (all zero when the read failed).
    static std::string DriverText(const ZEL_USB_DRIVER_INFO& info);

    BEGIN_DLGRESIZE_MAP(CFormDrvInfo)
    DLGRESIZE_CONTROL(IDC_DRIVER_INFO_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_DRIVER_INFO_TEXT, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    END_DLGRESIZE_MAP()

    static constexpr char kNoDriverText[] = "\n\n\n\tNo USB device driver loaded!!!\n\n\n";

private:
    CWindow m_text;
};
