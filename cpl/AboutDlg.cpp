/*
 * Builds the About box text in the constructor, while no window exists yet, and puts it and the
 * program icon into the controls once OnInitDialog has them.
 */
#include "AboutDlg.h"

#include "CplResources.h"
#include "Drv.h"
#include "resource.h"

namespace {
const char kNotice[] = "Copyright (C) Quellmar. All rights reserved.";
}

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX)
{
    ZEL_USB_DRIVER_INFO info{};
    // Any status but 0 means the versions could not be read; the else branch then leaves both
    // version lines out rather than print zeros from the cleared record.
    if (TheDrv().GetDriverInfo(&info) == 0) {
        m_text.Format("%s: %s\n\n - Driver Interface Version %d.%d\n\n - Driver Version %d.%d.%d\n\n%s", cpl::kWindowTitle,
                      cpl::kProgramVersion, info.InterfaceMajorVersion, info.InterfaceMinorVersion,
                      info.DriverMajorVersion, info.DriverMinorVersion, static_cast<int>(info.DriverBuildNumber), kNotice);
    } else {
        m_text.Format("%s: %s\n\n\n%s", cpl::kWindowTitle, cpl::kProgramVersion, kNotice);
    }
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SendDlgItemMessageA(m_hWnd, IDC_ABOUT_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME))), 0);
    SetDlgItemText(IDC_ABOUT_TEXT, m_text);
    return TRUE;
}
