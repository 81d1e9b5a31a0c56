// The modal "Edit Device Name" dialog: edits the nickname of the device record it is given.
#pragma once

#include "afxwin.h"
#include "zelusb/ZelUsb.h"

class CSubDlgDeviceNameEdit : public CDialog {
public:
    CSubDlgDeviceNameEdit(ZEL_USB_DEVICE_PROPERTIES* device, CWnd* parent);

    BOOL OnInitDialog() override;
    // Stores the field's text as the nickname, cut to fit with its terminator.
    void OnOK() override;

private:
    ZEL_USB_DEVICE_PROPERTIES* m_device;
};
