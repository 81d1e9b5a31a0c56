/*
 * Shows the nickname of the caller's device record and overwrites it in place on OK; cancelling
 * leaves it unchanged, and nothing here sends the record to the driver.
 */
#include "SubDlgDeviceNameEdit.h"

#include "RecordBounds.h"
#include "resource.h"

CSubDlgDeviceNameEdit::CSubDlgDeviceNameEdit(ZEL_USB_DEVICE_PROPERTIES* device, CWnd* parent)
    : CDialog(IDD_DEVICE_NAME_EDIT, parent), m_device(device)
{
}

BOOL CSubDlgDeviceNameEdit::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The record's name may fill its field without a terminator.
    SetDlgItemText(IDC_DEVICE_NAME_EDIT, cpl::NameText(m_device->Nickname));
    return TRUE;
}

void CSubDlgDeviceNameEdit::OnOK()
{
    CString text;
    GetDlgItem(IDC_DEVICE_NAME_EDIT)->GetWindowText(text);
    cpl::StoreName(m_device->Nickname, text);
    EndDialog(IDOK);
}
