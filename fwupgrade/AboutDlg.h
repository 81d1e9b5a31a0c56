// The About box: the program's title, its version and the notice.
#pragma once

#include "afxwin.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    BOOL OnInitDialog() override;
    const CString& Text() const { return m_text; }

private:
    CString m_text;
};
