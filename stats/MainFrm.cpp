/*
 * Connects a tree of pages to one driver handle. Each tree item carries its page's pointer, so a
 * selection change leads to SelectForm, which swaps the right pane. OnCreate must build the
 * splitter, the forms and the tree items in that order. After that the timer, configuration events
 * and page switches all reach CheckConfiguration, which refreshes the shown page or rebuilds the
 * items under Statistics. m_rebuilding and m_closing keep the tree's own selection messages from
 * re-entering that work, and m_currentPage must be cleared before its page is destroyed.
 */
#include "MainFrm.h"

#include <cstdio>
#include <cstring>

#include "AboutDlg.h"
#include "RecordBounds.h"
#include "StatsApp.h"
#include "winreg.h"

namespace {

// The tree's images, in the order the icons are loaded.
constexpr int kTreeIcons[] = {IDI_UNUSED,    IDI_IN_STREAM,      IDI_OUT_STREAM, IDI_DRIVER_INFO,
                              IDI_TRACE_MASK, IDI_CHANNEL_BUNDLE, IDI_STATISTICS};
// Each number is the place of its icon in kTreeIcons, counted from 0: IDI_IN_STREAM is second, so
// 1, and IDI_STATISTICS is seventh, so 6. Reordering the array alone gives the items wrong
// pictures.
constexpr int kImageInStream = 1;
constexpr int kImageOutStream = 2;
constexpr int kImageDriverInfo = 3;
constexpr int kImageTraceMask = 4;
constexpr int kImageBundle = 5;
constexpr int kImageStatistics = 6;
constexpr int kIconSize = 16;
constexpr int kImageListInitial = 3;
constexpr int kImageListGrowth = 2;

// Device-interface broadcasts with a shorter name carry no device path.
constexpr size_t kShortestDeviceName = 4;

// Reading and writing share this order: index 0 is the left edge, 1 the top, 2 the width and 3 the
// height.
constexpr const char* kPositionValues[] = {"PosX", "PosY", "Width", "Height"};

// Window coordinates and sizes are 16-bit values on the screen; a stored value outside them was
// not written by this program.
constexpr LONG kLargestCoordinate = 32767;

// Whether a saved place can be used: a size the window can have, and a title bar that lies on the
// work area, so that the user can reach it.
bool UsablePlace(LONG left, LONG top, LONG width, LONG height)
{
    // These limits also keep the sum below from overflowing: left + width is at most 32767 + 32767
    // = 65534. A width of 0 fails here, which is how zeroed registry values lead to a centred
    // window.
    if (width <= 0 || height <= 0 || width > kLargestCoordinate || height > kLargestCoordinate ||
        left < -kLargestCoordinate || left > kLargestCoordinate || top < -kLargestCoordinate || top > kLargestCoordinate)
        return false;
    RECT area{};
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0))
        return true;
    // With a work area from (0, 0) to (1920, 1040), left = -500 and width = 600 leave 100 pixels
    // in view and pass; left = -600 ends exactly at 0 and fails. The top edge itself must lie
    // inside, so top = -1 fails, while a window reaching below the bottom passes.
    return top >= area.top && top < area.bottom && left + width > area.left && left < area.right;
}

}  // namespace

namespace stats {

CMainFrame::CMainFrame() { m_driver.CloseControlDevice(); }

CMainFrame::~CMainFrame()
{
    // The pointer names this frame's driver: it must not outlive it.
    if (g_pZelUsbDriver == &m_driver)
        g_pZelUsbDriver = nullptr;
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) { return CFrameWindowImpl<CMainFrame>::PreTranslateMessage(msg); }

BOOL CMainFrame::OnIdle()
{
    UIUpdateStatusBar();
    return FALSE;
}

HTREEITEM CMainFrame::InsertPageItem(const char* text, int image, HTREEITEM parent, CFormBase* page)
{
    CTreeViewCtrl& tree = m_formSelection.Tree();
    HTREEITEM item = tree.InsertItem(text, image, image, parent, TVI_LAST);
    // The item only borrows the page. A page owned by m_statisticsPages must be forgotten here
    // before it is destroyed.
    tree.SetItemData(item, reinterpret_cast<DWORD_PTR>(page));
    if (parent != TVI_ROOT)
        tree.Expand(parent);
    return item;
}

CFormBase* CMainFrame::SelectedPage()
{
    CTreeViewCtrl& tree = m_formSelection.Tree();
    HTREEITEM selected = tree.GetSelectedItem();
    return selected ? reinterpret_cast<CFormBase*>(tree.GetItemData(selected)) : nullptr;
}

LRESULT CMainFrame::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    m_images.Create(kIconSize, kIconSize, ILC_COLOR32 | ILC_MASK, kImageListInitial, kImageListGrowth);
    for (int icon : kTreeIcons)
        m_images.AddIcon(LoadIconA(AtlResourceInstance(), MAKEINTRESOURCEA(icon)));

    ModifyStyle(WS_CLIPCHILDREN, 0);
    m_hWndClient = m_splitter.Create(m_hWnd, RECT{0, 0, 100, 100}, nullptr,
                                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    CreateSimpleReBar();
    m_commandBar.Create(m_hWndToolBar, RECT{0, 0, 100, kToolBarHeight});
    m_commandBar.AttachMenu(GetMenu());
    AddSimpleReBarBand(m_commandBar);
    SetMenu(nullptr);
    m_hWndStatusBar = m_statusBar.Create(m_hWnd, "Ready");
    const int panes[] = {ID_DEFAULT_PANE, ID_STATUS_PANE};
    m_statusBar.SetPanes(panes, 2, false);
    m_statusBar.SetPaneWidth(ID_STATUS_PANE, kStatusPaneWidth);

    UpdateLayout();
    m_splitter.SetSplitterExtendedStyle(SPLIT_NONINTERACTIVE);
    m_splitter.m_cxyMin = kSplitterPosition;
    m_splitter.SetSplitterPos(kSplitterPosition);

    m_formSelection.SetImageList(m_images);
    // The forms are children of the splitter and need its window; the items inserted below need
    // the tree that m_formSelection creates.
    m_formNoDriver.Create(m_splitter);
    m_formSelection.Create(m_splitter);
    m_formDrvInfo.Create(m_splitter);
    m_formTraceMask.Create(m_splitter);
    m_formStatisticsMain.Create(m_splitter);

    if (m_driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass) == 0) {
        g_pZelUsbDriver = &m_driver;
        InsertPageItem("Driver Info", kImageDriverInfo, TVI_ROOT, &m_formDrvInfo);
        if (m_driver.IsDebugDriver())
            InsertPageItem("Trace Mask", kImageTraceMask, TVI_ROOT, &m_formTraceMask);
        m_statisticsItem = InsertPageItem("Statistics", kImageStatistics, TVI_ROOT, &m_formStatisticsMain);
        m_notificator.SetTarget(m_hWnd, stats::WM_DRIVER_EVENTS, 0, 0);
        m_notificator.StartNotification();
    }

    CTreeViewCtrl& tree = m_formSelection.Tree();
    if (g_pZelUsbDriver)
        tree.SelectItem(tree.GetRootItem());
    else
        SelectForm(&m_formNoDriver);

    RestoreWindowPosition();

    m_formSelection.ShowWindow(SW_SHOW);
    m_splitter.SetSplitterPane(0, m_formSelection);
    tree.SelectItem(tree.GetRootItem());

    m_timer = SetTimer(kTimerId, kTimerPeriodMs);

    // The loop keeps plain pointers to the frame, so OnDestroy has to take both out again.
    if (CMessageLoop* loop = _Module.GetMessageLoop()) {
        loop->AddMessageFilter(this);
        loop->AddIdleHandler(this);
    }

    CheckConfiguration();

    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = CZelUsbDriver::kInterfaceClass;
    m_deviceNotification = RegisterDeviceNotificationA(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return 0;
}

LRESULT CMainFrame::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    // Deleting the statistics items moves the tree's selection: that must neither show a page
    // (reading the driver) nor rebuild the tree inside this teardown.
    m_closing = true;
    m_notificator.StopNotification();
    if (m_timer) {
        KillTimer(kTimerId);
        m_timer = 0;
    }
    if (m_deviceNotification) {
        UnregisterDeviceNotification(m_deviceNotification);
        m_deviceNotification = nullptr;
    }
    // WM_DESTROY reaches the frame before its child windows go, so the tree can still be emptied
    // and the frame's placement still read.
    ClearStatisticsPages();
    SaveWindowPosition();
    if (CMessageLoop* loop = _Module.GetMessageLoop()) {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
    }
    if (!(GetStyle() & WS_CHILD))
        PostQuitMessage(1);
    handled = FALSE;
    return 0;
}

LRESULT CMainFrame::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    info->ptMinTrackSize = POINT{kMinimumWidth, kMinimumHeight};
    return 0;
}

LRESULT CMainFrame::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id != kTimerId) {
        handled = FALSE;
        return 0;
    }
    // The tick comes before the check, because a rebuild in CheckConfiguration can destroy the
    // very page this pointer names.
    if (CFormBase* page = SelectedPage())
        page->OnTick();
    CheckConfiguration();
    return 0;
}

LRESULT CMainFrame::OnTreeSelChanged(int, LPNMHDR header, BOOL&)
{
    const auto* change = reinterpret_cast<const NMTREEVIEWA*>(header);
    SelectForm(reinterpret_cast<CFormBase*>(change->itemNew.lParam));
    return 0;
}

// The old page is hidden while m_currentPage still names it, and OnSize runs only after
// UpdateLayout has sized the pane that holds the new one. CheckConfiguration comes last: it works
// on m_currentPage and may rebuild the tree, after which page could be gone.
void CMainFrame::SelectForm(CFormBase* page)
{
    if (!page || m_closing)
        return;
    if (m_currentPage)
        m_currentPage->Hide();
    page->Show();
    m_currentPage = page;
    m_splitter.SetSplitterPane(1, page->GetFormWindow());
    UpdateLayout();
    page->OnSize();
    CheckConfiguration();
}

void CMainFrame::CheckConfiguration()
{
    // A rebuild that moves the tree's selection selects a page, which checks again: that check
    // waits for the next tick instead of rebuilding the tree inside the rebuild.
    if (m_rebuilding || m_closing || !m_currentPage || !g_pZelUsbDriver || !m_driver.IsOpen())
        return;
    ZEL_USB_CONFIGURATION configuration{};
    if (m_driver.GetConfiguration(&configuration) != 0)
        return;
    // m_configuration starts as zeros, so a first report of 2 input and 1 output bundles differs
    // and builds the pages; the same 2 and 1 at the next tick only refresh the shown page. Changes
    // elsewhere in the record never rebuild the tree.
    const bool sameCounts = configuration.NumberOfInputBundles == m_configuration.NumberOfInputBundles &&
                            configuration.NumberOfOutputBundles == m_configuration.NumberOfOutputBundles;
    // Stored before the rebuild, which takes its bundle counts from m_configuration.
    m_configuration = configuration;
    if (sameCounts)
        m_currentPage->Refresh();
    else
        RebuildTree();
}

// Adds one item and one page for each index below count, which the callers have clamped. Moving
// the unique_ptr into the vector does not move the page itself, so the pointer already held by the
// item stays valid.
void CMainFrame::AddCounterPages(CounterPageKind kind, uint32_t count, const char* format, int image)
{
    for (uint32_t index = 0; index < count; ++index) {
        std::unique_ptr<CFormBase> page = CreateCounterPage(kind, index, m_splitter);
        char text[64];
        std::snprintf(text, sizeof text, format, static_cast<unsigned>(index));
        m_statisticsItems.push_back(InsertPageItem(text, image, m_statisticsItem, page.get()));
        m_statisticsPages.push_back(std::move(page));
    }
}

void CMainFrame::RebuildTree()
{
    // Only the outermost call clears the flag, so a nested rebuild cannot reopen
    // CheckConfiguration while the outer one is still inserting items.
    const bool outer = !m_rebuilding;
    m_rebuilding = true;
    RebuildStatisticsPages();
    if (outer)
        m_rebuilding = false;
}

void CMainFrame::RebuildStatisticsPages()
{
    // The old pages go first, even if the driver then fails to report its stream counts: the
    // Statistics item is left without children in that case.
    ClearStatisticsPages();
    if (!g_pZelUsbDriver)
        return;
    uint32_t inStreams = 0;
    uint32_t outStreams = 0;
    if (m_driver.GetIsoStreamCounts(&inStreams, &outStreams) != 0)
        return;
    // The stream counts come from the statistics record just read, the bundle counts from the
    // configuration that CheckConfiguration stored.
    AddCounterPages(CounterPageKind::IsoInStream, stats::ListedStreams(inStreams), "IN Stream %u", kImageInStream);
    AddCounterPages(CounterPageKind::IsoOutStream, stats::ListedStreams(outStreams), "OUT Stream %u", kImageOutStream);
    AddCounterPages(CounterPageKind::InputBundle, stats::ListedBundles(m_configuration, 0), "IN Channel Bundle %u",
                    kImageBundle);
    AddCounterPages(CounterPageKind::OutputBundle, stats::ListedBundles(m_configuration, 1), "OUT Channel Bundle %u",
                    kImageBundle);
}

void CMainFrame::ClearStatisticsPages()
{
    CTreeViewCtrl& tree = m_formSelection.Tree();
    // Every item forgets its page before any goes: the selection that moves from a deleted item
    // to its neighbour then selects no page that is about to be destroyed.
    for (HTREEITEM item : m_statisticsItems)
        tree.SetItemData(item, 0);
    // The pages still exist while the items go: a selection that falls back to another item can
    // call SelectForm, and that hides m_currentPage.
    for (HTREEITEM item : m_statisticsItems)
        tree.DeleteItem(item);
    m_statisticsItems.clear();
    for (std::unique_ptr<CFormBase>& page : m_statisticsPages) {
        // Clearing the pointer keeps SelectForm from hiding a destroyed page later, and makes
        // CheckConfiguration wait until another page is selected.
        if (page.get() == m_currentPage)
            m_currentPage = nullptr;
        if (HWND window = page->GetFormWindow())
            ::DestroyWindow(window);
        page.reset();
    }
    m_statisticsPages.clear();
}

LRESULT CMainFrame::OnDriverEvents(UINT, WPARAM, LPARAM, BOOL&)
{
    DrainNotifications();
    return 0;
}

void CMainFrame::DrainNotifications()
{
    if (!g_pZelUsbDriver)
        return;
    // Any non-zero status ends the loop, so a closed or failing driver cannot keep it running. The
    // selected page is asked for anew at each such event, because a configuration change handled
    // earlier in the loop may have replaced the pages.
    for (;;) {
        ZEL_USB_EVENT event{};
        if (m_driver.GetNotification(&event) != 0)
            break;
        if (event.Code == ZEL_USB_EVENT_DEVICES_STARTED) {
            if (CFormBase* page = SelectedPage())
                page->Refresh();
        } else if (event.Code == ZEL_USB_EVENT_CONFIGURATION_CHANGED) {
            CheckConfiguration();
        }
    }
}

LRESULT CMainFrame::OnDeviceChange(UINT, WPARAM event, LPARAM record, BOOL&)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return TRUE;
    const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(record);
    // The name is read only inside the record's stated size: a record that ends at or before
    // dbcc_name gives a room of 0, hence a length of 0, and is ignored. A name of 4 characters is
    // ignored too, one of 5 goes on.
    const size_t room = header->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                            ? header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                            : 0;
    if (strnlen(broadcast->dbcc_name, room) <= kShortestDeviceName)
        return TRUE;
    if (event == DBT_DEVICEARRIVAL) {
        m_driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass);
        m_notificator.StartNotification();
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
        // What the driver queued before the removal (its configuration change) is read while
        // the handle still answers.
        DrainNotifications();
        // The control device stays while any device remains: the reopen finds it then.
        m_notificator.StopNotification();
        // OpenControlDevice keeps an existing handle, so closing first is what makes the next call
        // try the device again.
        m_driver.CloseControlDevice();
        m_driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass);
        m_notificator.StartNotification();
    }
    return TRUE;
}

LRESULT CMainFrame::OnClearStatistics(WORD, WORD, HWND, BOOL&)
{
    if (g_pZelUsbDriver)
        m_driver.ClearIsoStatistics();
    return 0;
}

LRESULT CMainFrame::OnAppAbout(WORD, WORD, HWND, BOOL&)
{
    CAboutDlg dialog;
    dialog.DoModal(::GetActiveWindow());
    return 0;
}

LRESULT CMainFrame::OnFileExit(WORD, WORD, HWND, BOOL&)
{
    PostMessage(WM_CLOSE);
    return 0;
}

void CMainFrame::RestoreWindowPosition()
{
    HKEY key = nullptr;
    bool placed = false;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        DWORD values[4] = {};
        bool read = true;
        for (int i = 0; i < 4 && read; ++i) {
            DWORD type = 0;
            DWORD size = sizeof(DWORD);
            // A value counts only as a REG_DWORD of 4 bytes; the first one that is missing or
            // different ends the loop and drops the whole set.
            read = RegQueryValueExA(key, kPositionValues[i], nullptr, &type, reinterpret_cast<BYTE*>(&values[i]), &size) ==
                       ERROR_SUCCESS &&
                   type == REG_DWORD && size == sizeof(DWORD);
        }
        RegCloseKey(key);
        // The values are signed screen pixels stored as DWORDs.
        const auto left = static_cast<LONG>(values[0]);
        const auto top = static_cast<LONG>(values[1]);
        const auto width = static_cast<LONG>(values[2]);
        const auto height = static_cast<LONG>(values[3]);
        if (read && UsablePlace(left, top, width, height)) {
            SetWindowPos(nullptr, left, top, width, height, SWP_NOZORDER | SWP_SHOWWINDOW);
            placed = true;
        }
    }
    if (!placed)
        CenterWindow();
}

void CMainFrame::SaveWindowPosition()
{
    // Where the window stands when restored: a minimised window's own rectangle is its icon's.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    RECT r{};
    if (GetWindowPlacement(m_hWnd, &placement))
        r = placement.rcNormalPosition;
    else
        GetWindowRect(&r);
    // A left edge of -100 is stored as 4294967196 and turns back into -100 when
    // RestoreWindowPosition casts it to LONG.
    const DWORD values[4] = {static_cast<DWORD>(r.left), static_cast<DWORD>(r.top), static_cast<DWORD>(r.right - r.left),
                             static_cast<DWORD>(r.bottom - r.top)};
    HKEY key = nullptr;
    bool written = RegCreateKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0,
                                   KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS;
    // The loop stops at the first failure, which can leave new and old values mixed. The zeros
    // written below then make the set unusable, since UsablePlace refuses a width of 0.
    for (int i = 0; i < 4 && written; ++i)
        written = RegSetValueExA(key, kPositionValues[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[i]),
                                 sizeof(DWORD)) == ERROR_SUCCESS;
    if (!written && key) {
        // The next start centres the window.
        const DWORD zero = 0;
        for (const char* name : kPositionValues)
            RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(DWORD));
    }
    if (key)
        RegCloseKey(key);
}

}  // namespace stats
