// The base of the view's pages: a modeless child dialog that Enter and Esc never close, and that
// re-reads what it shows from the driver when the view asks.
#pragma once

#include "afxwin.h"

class CDialogPage : public CDialog {
public:
    explicit CDialogPage(UINT templateId) : CDialog(templateId), m_templateId(templateId) {}
    BOOL CreatePage(CWnd* view) { return Create(m_templateId, view); }
    virtual void Refresh() = 0;
    // A page shows what the driver holds from the moment it is made.
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        Refresh();
        return TRUE;
    }
    void OnOK() override {}
    void OnCancel() override {}
    UINT TemplateId() const { return m_templateId; }

private:
    UINT m_templateId;
};
