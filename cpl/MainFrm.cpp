/*
 * Sets up the frame's status bar and tray icon and routes window, menu and tray messages. Closing
 * or hiding leaves the program running behind the icon, and opening from the tray shows the frame
 * again. The icon lives from OnCreate to OnDestroy, and its mouse events come back as a private
 * window message.
 */
#include "MainFrm.h"

#include "AboutDlg.h"
#include "CplApp.h"
#include "CplResources.h"
#include "CplView.h"
#include "resource.h"

namespace {
// A close request is SC_CLOSE with any of the low four bits the system may set.
constexpr UINT kSystemCommandMask = 0xFFF0;
}

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_SYSCOMMAND()
ON_COMMAND(ID_HIDE_APPLICATION, OnHide)
ON_COMMAND(ID_TRAY_OPEN, OnOpen)
ON_COMMAND(ID_TRAY_QUIT, OnQuit)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
ON_MESSAGE(cpl::WM_SHOW_ASIO_SETTINGS, OnShowAsioSettings)
ON_MESSAGE(cpl::WM_TRAY_CALLBACK, OnTrayCallback)
END_MESSAGE_MAP()

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTA& cs)
{
    if (!CFrameWnd::PreCreateWindow(cs))
        return FALSE;
    // A fixed size that the view sets, and always the program's own title.
    cs.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX | FWS_ADDTOTITLE);
    cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
    return TRUE;
}

int CMainFrame::OnCreate(CREATESTRUCTA*)
{
    static const UINT indicators[] = {ID_SEPARATOR, ID_SEPARATOR};
    // Returning -1 from OnCreate makes the creation of the window fail.
    if (!m_statusBarCtrl.Create(this, WS_CHILD | WS_VISIBLE, AFX_IDW_STATUS_BAR) ||
        !m_statusBarCtrl.SetIndicators(indicators, 2))
        return -1;
    m_statusBarCtrl.SetPaneInfo(0, ID_SEPARATOR, SBPS_STRETCH | SBPS_NOBORDERS, kPageNamePaneMinWidth);
    m_statusBarCtrl.SetPaneInfo(1, ID_SEPARATOR, SBPS_NORMAL, kDeviceCountPaneWidth);
    SetWindowText(cpl::kWindowTitle);
    // Init has to precede AddIcon, which does nothing without an owner window.
    m_trayIcon.Init(m_hWnd, cpl::kTrayIconId);
    auto* app = static_cast<CZEL_USB_CPLApp*>(AfxGetApp());
    m_trayIcon.AddIcon(app ? app->TrayIcon() : nullptr, cpl::kWindowTitle, cpl::WM_TRAY_CALLBACK);
    // The document template shows the frame as the command line says.
    ShowWindow(SW_HIDE);
    return 0;
}

void CMainFrame::OnDestroy() { m_trayIcon.DeleteIcon(); }

void CMainFrame::OnHide() { ShowWindow(SW_HIDE); }

void CMainFrame::OnOpen()
{
    ShowWindow(SW_SHOWNORMAL);
    SetForegroundWindow();
}

// Posted, not sent, so this handler returns before the exit begins.
void CMainFrame::OnQuit() { PostMessage(WM_COMMAND, ID_APP_EXIT); }

void CMainFrame::OnAppAbout()
{
    CAboutDlg about;
    about.DoModal();
}

void CMainFrame::OnSysCommand(UINT id, LPARAM lParam)
{
    // For example, 0xF063 & 0xFFF0 is 0xF060, which is SC_CLOSE; an unmasked comparison would miss
    // it.
    if ((id & kSystemCommandMask) == SC_CLOSE)
        OnHide();
    else
        DefWindowProc(WM_SYSCOMMAND, id, lParam);
}

LRESULT CMainFrame::OnShowAsioSettings(WPARAM, LPARAM)
{
    // With no active view, or one of another class, the cast gives null and the message is
    // ignored.
    if (auto* view = dynamic_cast<CZEL_USB_CPLView*>(GetActiveView()))
        view->SelectSettingsPage();
    return 0;
}

LRESULT CMainFrame::OnTrayCallback(WPARAM id, LPARAM mouseMessage)
{
    if (id != cpl::kTrayIconId)
        return 0;
    if (mouseMessage == WM_LBUTTONDOWN || mouseMessage == WM_LBUTTONDBLCLK) {
        OnOpen();
    } else if (mouseMessage == WM_RBUTTONDOWN || mouseMessage == WM_RBUTTONDBLCLK) {
        POINT at{};
        GetCursorPos(&at);
        CMenu menu;
        if (!menu.LoadMenu(IDR_TRAYMENU))
            return 0;
        // Without the foreground, the popup menu would stay open when the user clicks elsewhere.
        SetForegroundWindow();
        // The chosen item arrives at this frame as a command, handled through the message map.
        menu.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
        menu.DestroyMenu();
    }
    return 0;
}
