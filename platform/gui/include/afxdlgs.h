// The MFC-style file dialog.
#pragma once

#include <vector>

#include "afxwin.h"
#include "commdlg.h"

class CFileDialog : public CDialog {
public:
    // The filter's texts are separated by '|' and end with "||".
    CFileDialog(BOOL openFileDialog, const char* defaultExtension = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY, const char* filter = nullptr, CWnd* parent = nullptr);
    INT_PTR DoModal() override;
    CString GetPathName() const { return CString(path_.data()); }

    OPENFILENAMEA m_ofn{};

private:
    std::vector<char> filter_;
    std::vector<char> path_;
    std::string defaultExtension_;
};
