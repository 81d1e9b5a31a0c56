// The statistics panel's main window: a command bar, a status bar and a fixed splitter with the
// tree of pages on the left and the selected page on the right. It opens the driver, builds the
// tree from what the driver reports, keeps the pages current through a one-second timer and the
// driver's events, follows device arrivals and removals, and keeps its place on the screen in the
// user's registry.
#pragma once

#include <memory>
#include <vector>

#include "CounterPages.h"
#include "DrvEventNotificator.h"
#include "FormBase.h"
#include "FormDrvInfo.h"
#include "FormNoDriver.h"
#include "FormSelection.h"
#include "FormStatisticsMain.h"
#include "FormTraceMask.h"
#include "StatsResources.h"
#include "ZelUsbDriver.h"
#include "atlctrls.h"
#include "atlctrlx.h"
#include "atlsplit.h"
#include "dbt.h"
#include "resource.h"

// In the panel's namespace: the control panel has a frame of the same name, and a program may
// link both panels (the main job does).
namespace stats {

class CMainFrame : public CFrameWindowImpl<CMainFrame>,
                   public CUpdateUI<CMainFrame>,
                   public CMessageFilter,
                   public CIdleHandler {
public:
    DECLARE_FRAME_WND_CLASS(nullptr, IDR_MAINFRAME)

    static constexpr UINT_PTR kTimerId = 1111;
    static constexpr UINT kTimerPeriodMs = 1000;
    static constexpr int kSplitterPosition = 230;
    static constexpr int kStatusPaneWidth = 140;
    static constexpr int kMinimumWidth = 550;
    static constexpr int kMinimumHeight = 550;
    static constexpr char kRegistryKey[] = "Software\\Zelmarco\\Sonavex\\zelstats";

    CMainFrame();
    ~CMainFrame() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnIdle() override;

    void SelectForm(CFormBase* page);
    void CheckConfiguration();
    void RebuildTree();
    void ClearStatisticsPages();
    void RestoreWindowPosition();
    void SaveWindowPosition();
    void DrainNotifications();

    CFormBase* CurrentPage() const { return m_currentPage; }

    BEGIN_MSG_MAP(CMainFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_DEVICECHANGE, OnDeviceChange)
    MESSAGE_HANDLER(stats::WM_DRIVER_EVENTS, OnDriverEvents)
    NOTIFY_HANDLER(IDC_TREE, TVN_SELCHANGEDA, OnTreeSelChanged)
    COMMAND_ID_HANDLER(ID_OPTIONS_CLEAR_STATISTICS, OnClearStatistics)
    COMMAND_ID_HANDLER(ID_APP_ABOUT, OnAppAbout)
    COMMAND_ID_HANDLER(ID_APP_EXIT, OnFileExit)
    CHAIN_MSG_MAP(CFrameWindowImpl<CMainFrame>)
    END_MSG_MAP()

private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&);
    LRESULT OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled);
    LRESULT OnDeviceChange(UINT, WPARAM event, LPARAM record, BOOL&);
    LRESULT OnDriverEvents(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTreeSelChanged(int, LPNMHDR header, BOOL&);
    LRESULT OnClearStatistics(WORD, WORD, HWND, BOOL&);
    LRESULT OnAppAbout(WORD, WORD, HWND, BOOL&);
    LRESULT OnFileExit(WORD, WORD, HWND, BOOL&);

    HTREEITEM InsertPageItem(const char* text, int image, HTREEITEM parent, CFormBase* page);
    // The page of the tree's selected item, or none.
    CFormBase* SelectedPage();
    void RebuildStatisticsPages();
    void AddCounterPages(CounterPageKind kind, uint32_t count, const char* format, int image);

    CZelUsbDriver m_driver;
    CDrvEventNotificator m_notificator;
    CMultiPaneStatusBarCtrl m_statusBar;
    CCommandBarCtrl m_commandBar;
    CSplitterWindow m_splitter;
    CImageList m_images;

    CFormNoDriver m_formNoDriver;
    CFormSelection m_formSelection;
    CFormDrvInfo m_formDrvInfo;
    CFormTraceMask m_formTraceMask;
    CFormStatisticsMain m_formStatisticsMain;

    std::vector<std::unique_ptr<CFormBase>> m_statisticsPages;
    std::vector<HTREEITEM> m_statisticsItems;
    CFormBase* m_currentPage = nullptr;
    ZEL_USB_CONFIGURATION m_configuration{};
    HTREEITEM m_statisticsItem = nullptr;
    UINT_PTR m_timer = 0;
    HDEVNOTIFY m_deviceNotification = nullptr;
    bool m_rebuilding = false;
    // Set once the frame is being destroyed: the tree's teardown selects no page and reads nothing.
    bool m_closing = false;
};

}  // namespace stats
