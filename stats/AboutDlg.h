// The About box: the program's icon and name, closed by OK or Cancel.
#pragma once

#include "atlwin.h"
#include "resource.h"

// In the panel's namespace: the control panel has an About box of the same name, and a program
// may link both panels (the main job does).
namespace stats {

class CAboutDlg : public CDialogImpl<CAboutDlg> {
public:
    enum { IDD = IDD_ABOUTBOX };

    BEGIN_MSG_MAP(CAboutDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        CenterWindow(GetParent());
        ::SendDlgItemMessageA(m_hWnd, IDC_ABOUT_ICON, STM_SETICON,
                              reinterpret_cast<WPARAM>(LoadIconA(AtlResourceInstance(), MAKEINTRESOURCEA(IDR_MAINFRAME))), 0);
        return TRUE;
    }
    LRESULT OnCloseCmd(WORD, WORD id, HWND, BOOL&)
    {
        EndDialog(id);
        return 0;
    }
};

}  // namespace stats
