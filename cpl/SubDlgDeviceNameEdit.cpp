#include "SubDlgDeviceNameEdit.h"

#include <cstring>
#include <string>

#include "resource.h"

CSubDlgDeviceNameEdit::CSubDlgDeviceNameEdit(ZEL_USB_DEVICE_PROPERTIES* device, CWnd* parent)
    : CDialog(IDD_DEVICE_NAME_EDIT, parent), m_device(device)
{
}

BOOL CSubDlgDeviceNameEdit::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The record's name may fill its field without a terminator.
    const std::string name(m_device->Nickname, strnlen(m_device->Nickname, sizeof(m_device->Nickname)));
    SetDlgItemText(IDC_DEVICE_NAME_EDIT, name.c_str());
    return TRUE;
}

void CSubDlgDeviceNameEdit::OnOK()
{
    CString text;
    GetDlgItem(IDC_DEVICE_NAME_EDIT)->GetWindowText(text);
    char* name = m_device->Nickname;
    std::strncpy(name, static_cast<const char*>(text), sizeof(m_device->Nickname) - 1);
    name[sizeof(m_device->Nickname) - 1] = '\0';
    EndDialog(IDOK);
}
