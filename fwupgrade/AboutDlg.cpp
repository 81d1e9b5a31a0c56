/*
 * Composes the About text once in the constructor and puts it, with the program icon, into the
 * dialog's controls after the window exists.
 */
#include "AboutDlg.h"

#include "UpgradeResourceIds.h"
#include "UpgradeResources.h"

namespace fwupgrade {

namespace {

constexpr unsigned kVersionMajor = 6;
constexpr unsigned kVersionMinor = 17;
constexpr unsigned kVersionBuild = 0;
const char kVersionSuffix[] = "";
const char kNotice[] = "Copyright (C) Quellmar. All rights reserved.";

}  // namespace

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX)
{
    // The suffix follows the build number without a space: 6, 17 and 0 give "Version 6.17.0", then
    // the suffix.
    m_text.Format("%s\n\nVersion %u.%u.%u%s\n\n%s", fwupgrade::kWindowTitle, kVersionMajor, kVersionMinor, kVersionBuild,
                  kVersionSuffix, kNotice);
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SendDlgItemMessageA(m_hWnd, IDC_ABOUT_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(AfxGetApp()->LoadIcon(IDR_MAINFRAME)), 0);
    SetDlgItemText(IDC_ABOUT_TEXT, m_text);
    return TRUE;
}

}  // namespace fwupgrade
