// The panel's fixed-size frame: the view, a status bar with the page name and the device count,
// and the tray icon. Closing it only hides it; Quit ends the program.
#pragma once

#include "TrayIcon.h"
#include "afxext.h"

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    // Pane 0 stretches and shows the current page's name; pane 1 shows the device count.
    static constexpr int kPageNamePaneMinWidth = 200;
    static constexpr int kDeviceCountPaneWidth = 150;

protected:
    BOOL PreCreateWindow(CREATESTRUCTA& cs) override;
    int OnCreate(CREATESTRUCTA* cs);
    void OnDestroy();
    void OnHide();
    void OnOpen();
    void OnQuit();
    void OnAppAbout();
    void OnSysCommand(UINT id, LPARAM lParam);
    LRESULT OnShowAsioSettings(WPARAM, LPARAM);
    LRESULT OnTrayCallback(WPARAM id, LPARAM mouseMessage);
    DECLARE_MESSAGE_MAP()

private:
    CStatusBar m_statusBarCtrl;
    CTrayIcon m_trayIcon;
};
