// The About box: the program's title, its version and the notice.
#pragma once

#include "afxwin.h"

// In the program's namespace: the control panel, linked beside it into quelsim, has its own.
namespace fwupgrade {

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    BOOL OnInitDialog() override;
    const CString& Text() const { return m_text; }

private:
    CString m_text;
};

}  // namespace fwupgrade
