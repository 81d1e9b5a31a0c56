// The statistics panel's page interface and the template every page is built on. The frame keeps
// its pages as CFormBase: it shows, hides, sizes, ticks and refreshes them without knowing which
// page it holds.
#pragma once

#include "atlddx.h"
#include "atlframe.h"

class CFormBase {
public:
    CFormBase() = default;
    CFormBase(const CFormBase&) = delete;
    CFormBase& operator=(const CFormBase&) = delete;

    virtual HWND GetFormWindow() = 0;
    // The page's own initialisation, after the template has set up resizing.
    virtual void OnInitDialog() = 0;
    // Show the page, then Refresh it.
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Relayout after the page's size changed.
    virtual void OnSize() = 0;
    // Once a second while the page's tree item is selected.
    virtual void OnTick() = 0;
    // The page's own WM_TIMER.
    virtual void OnTimer() = 0;
    // Re-read from the driver and redisplay.
    virtual void Refresh() = 0;

    // The frame deletes its counter pages through this interface.
    virtual ~CFormBase() = default;
};

// T provides IDD (its dialog template) and a resize map (BEGIN_DLGRESIZE_MAP); its message map
// chains to CFormBaseImpl<T>, or T has none and this one serves.
template <class T>
class CFormBaseImpl : public CFormBase,
                      public CDialogImpl<T>,
                      public CDialogResize<T>,
                      public CWinDataExchange<T> {
public:
    HWND GetFormWindow() override { return this->m_hWnd; }
    void OnInitDialog() override {}
    void Show() override
    {
        this->ShowWindow(SW_SHOW);
        Refresh();
    }
    void Hide() override { this->ShowWindow(SW_HIDE); }
    void OnSize() override {}
    void OnTick() override {}
    void OnTimer() override {}
    void Refresh() override {}

    BEGIN_MSG_MAP(CFormBaseImpl)
    MESSAGE_HANDLER(WM_INITDIALOG, OnFormInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnFormTimer)
    MESSAGE_HANDLER(WM_SIZE, OnFormSize)
    CHAIN_MSG_MAP(CDialogResize<T>)
    END_MSG_MAP()

    LRESULT OnFormInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // No size gripper; the dialog's size is the smallest the page is laid out for.
        this->DlgResize_Init(false, true, 0);
        this->ModifyStyleEx(0, WS_EX_CLIENTEDGE);
        OnInitDialog();
        return TRUE;
    }
    LRESULT OnFormTimer(UINT, WPARAM, LPARAM, BOOL&)
    {
        OnTimer();
        return 0;
    }
    // The page's own relayout first, then the resize map moves the controls.
    LRESULT OnFormSize(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        OnSize();
        handled = FALSE;
        return 0;
    }
};
