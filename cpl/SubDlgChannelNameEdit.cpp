/*
 * Shows the nickname of the caller's channel record and overwrites it in place on OK; sending the
 * record to the driver is left to the caller.
 */
#include "SubDlgChannelNameEdit.h"

#include "RecordBounds.h"
#include "resource.h"

CSubDlgChannelNameEdit::CSubDlgChannelNameEdit(ZEL_USB_CHANNEL_PROPERTIES* channel, CWnd* parent)
    : CDialog(IDD_CHANNEL_NAME_EDIT, parent), m_channel(channel)
{
}

BOOL CSubDlgChannelNameEdit::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_CHANNEL_NAME_EDIT, cpl::NameText(m_channel->Nickname));
    return TRUE;
}

void CSubDlgChannelNameEdit::OnOK()
{
    CString text;
    GetDlgItem(IDC_CHANNEL_NAME_EDIT)->GetWindowText(text);
    cpl::StoreName(m_channel->Nickname, text);
    EndDialog(IDOK);
}
