/*
 * Runs the main form, where a tree on the left selects which of six child pages is visible on the
 * right. The constructor opens the driver, the first OnInitialUpdate creates the pages and the
 * tree and selects an entry, and from then on OnSelChanged switches pages. Refreshes come from two
 * sources: driver events announced by the notificator's window message, and Windows device-change
 * broadcasts, which also reopen the driver. m_pages ties each page to its tree item, label and
 * image. OnDestroy ends both sources.
 */
#include "CplView.h"

#include <cstring>

#include "CplApp.h"
#include "CplResources.h"
#include "Drv.h"
#include "resource.h"

namespace {

// The class of the USB audio devices' interfaces: {49F4A1FF-55DD-4D45-9743-7B623EFF0361}.
constexpr GUID kDeviceInterfaceClass = {0x49F4A1FF, 0x55DD, 0x4D45, {0x97, 0x43, 0x7B, 0x62, 0x3E, 0xFF, 0x03, 0x61}};

// A device-change name this short names no device interface.
constexpr size_t kShortestInterfaceName = 5;

// Where the pages stand in the view's client area.
constexpr int kPageLeft = 140;
constexpr int kPageTop = 2;

// The name a device-interface broadcast carries, read within the record's own size.
size_t BroadcastNameLength(const DEV_BROADCAST_DEVICEINTERFACE_A* data)
{
    constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    // Guards the unsigned subtraction below, which would wrap to a huge length for a record that
    // ends before its name. With the name at offset 28, a size of 40 allows at most 12 characters
    // to be read.
    if (data->dbcc_size <= kNameOffset)
        return 0;
    return strnlen(data->dbcc_name, data->dbcc_size - kNameOffset);
}

}  // namespace

IMPLEMENT_DYNCREATE(CZEL_USB_CPLView, CFormView)

BEGIN_MESSAGE_MAP(CZEL_USB_CPLView, CFormView)
ON_NOTIFY(TVN_SELCHANGEDA, IDC_PAGE_TREE, OnSelChanged)
ON_MESSAGE(cpl::WM_DRIVER_EVENTS, OnDriverEvents)
ON_WM_DEVICECHANGE()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CZEL_USB_CPLView::CZEL_USB_CPLView()
    : CFormView(IDD_ZEL_USB_CPL_FORM),
      m_pages{
          {IDS_DEVICES, 1, kDevicesData, &m_devicesPage, nullptr},
          {IDS_INPUT_CHANNELS, 3, kInputChannelsData, &m_inputsPage, nullptr},
          {IDS_OUTPUT_CHANNELS, 3, kOutputChannelsData, &m_outputsPage, nullptr},
          {IDS_SYNCHRONISATION, 5, kSyncData, &m_syncPage, nullptr},
          {IDS_SETTINGS, 2, kSettingsData, &m_settingsPage, nullptr},
          {IDS_STREAMS, 4, kStreamsData, &m_streamsPage, nullptr},
      }
{
    // The window does not exist yet: the notificator's target stays null until the first update.
    OpenDriver();
}

CZEL_USB_CPLView::~CZEL_USB_CPLView() { TheDrv().CloseControlDevice(); }

void CZEL_USB_CPLView::OpenDriver()
{
    // A running notificator thread is kept when the driver is reopened, so a device change does
    // not start a second one.
    if (TheDrv().OpenControlDevice(ZEL_USB_INTERFACE_STRING) == 0 && !m_notificator.GetThread()) {
        m_notificator.SetTarget(m_hWnd, cpl::WM_DRIVER_EVENTS, 0, 0);
        m_notificator.StartNotification(ZEL_USB_INTERFACE_STRING);
    }
}

void CZEL_USB_CPLView::OnInitialUpdate()
{
    CFormView::OnInitialUpdate();

    // One registration for the life of the window, however often the framework updates it.
    if (!m_deviceNotification) {
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kDeviceInterfaceClass;
        m_deviceNotification = RegisterDeviceNotificationA(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    // Replaces the null target left by the constructor. The thread is started here if the driver
    // could not be opened back then.
    m_notificator.SetTarget(m_hWnd, cpl::WM_DRIVER_EVENTS, 0, 0);
    if (!m_notificator.GetThread())
        m_notificator.StartNotification(ZEL_USB_INTERFACE_STRING);

    if (CFrameWnd* frame = GetParentFrame())
        frame->RecalcLayout();
    ResizeParentToFit();

    // Later updates must not subclass the tree or create the pages again.
    if (m_firstUpdate) {
        CreatePages();
        auto* app = static_cast<CZEL_USB_CPLApp*>(AfxGetApp());
        const bool asio = app && app->OpenOnAsioSettings();
        // Selecting the item makes the tree send TVN_SELCHANGED, and OnSelChanged then shows the
        // page, so the items must exist first.
        m_tree.SelectItem(EntryOfData(asio ? kSettingsData : kDevicesData)->item);
        m_firstUpdate = false;
    }
}

void CZEL_USB_CPLView::CreatePages()
{
    m_tree.SubclassDlgItem(IDC_PAGE_TREE, this);
    CDialogPage* const creationOrder[] = {&m_settingsPage, &m_devicesPage, &m_inputsPage,
                                          &m_outputsPage, &m_streamsPage,  &m_syncPage};
    for (CDialogPage* page : creationOrder) {
        page->CreatePage(this);
        page->SetWindowPos(nullptr, kPageLeft, kPageTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        page->ShowWindow(SW_SHOW);
    }
    for (CDialogPage* page : creationOrder)
        page->ShowWindow(SW_HIDE);

    m_images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 6, 1);
    // This order fixes the image indexes used in m_pages: general 0, devices 1, settings 2,
    // channels 3, streams 4, sync 5.
    for (UINT icon : {IDI_GENERAL, IDI_DEVICES, IDI_SETTINGS, IDI_CHANNELS, IDI_STREAMS, IDI_SYNC})
        m_images.Add(AfxGetApp()->LoadIcon(icon));
    m_tree.SetImageList(&m_images, TVSIL_NORMAL);

    // The tree's order follows m_pages, not the creation order above.
    for (PageEntry& entry : m_pages) {
        CString label;
        label.LoadString(entry.labelId);
        entry.item = m_tree.InsertItem(label, entry.image, entry.image, TVI_ROOT, TVI_LAST);
        m_tree.SetItemData(entry.item, entry.itemData);
    }
}

CZEL_USB_CPLView::PageEntry* CZEL_USB_CPLView::EntryOfData(DWORD_PTR itemData)
{
    // Only bits 24 to 31 of the argument identify a page; its lower 24 bits are ignored, so
    // 0x03000001 and 0x03000000 would find the same entry.
    for (PageEntry& entry : m_pages)
        if ((entry.itemData >> 24) == ((itemData >> 24) & 0xFF))
            return &entry;
    return nullptr;
}

void CZEL_USB_CPLView::SelectSettingsPage()
{
    // The item is null until CreatePages has run, so an early request is dropped.
    if (PageEntry* entry = EntryOfData(kSettingsData); entry && entry->item)
        m_tree.SelectItem(entry->item);
}

void CZEL_USB_CPLView::OnSelChanged(NMHDR*, LRESULT* result)
{
    *result = 0;
    // Hides every page first, so none stays visible when nothing is selected.
    for (PageEntry& entry : m_pages)
        entry.page->ShowWindow(SW_HIDE);
    m_lastSelected = m_tree.GetSelectedItem();
    if (!m_lastSelected)
        return;
    PageEntry* entry = EntryOfData(m_tree.GetItemData(m_lastSelected));
    if (!entry)
        return;
    entry->page->ShowWindow(SW_SHOW);
    CFrameWnd* frame = GetParentFrame();
    if (frame && frame->m_statusBar) {
        CString label;
        label.LoadString(entry->labelId);
        frame->m_statusBar->SetPaneText(0, label);
    }
}

// Hidden pages are refreshed too, since OnSelChanged only shows a page and does not reload it.
void CZEL_USB_CPLView::RefreshAllPages()
{
    m_devicesPage.Refresh();
    m_inputsPage.Refresh();
    m_outputsPage.Refresh();
    m_streamsPage.Refresh();
    m_settingsPage.Refresh();
    m_syncPage.Refresh();
}

void CZEL_USB_CPLView::RefreshChannelPages()
{
    m_inputsPage.Refresh();
    m_outputsPage.Refresh();
}

// Gives both channel pages the same value so that they show the same state.
void CZEL_USB_CPLView::ShowPrependOnChannelPages(int prepend)
{
    m_inputsPage.ShowPrependDeviceName(prepend);
    m_outputsPage.ShowPrependDeviceName(prepend);
}

LRESULT CZEL_USB_CPLView::OnDriverEvents(WPARAM, LPARAM)
{
    ZEL_USB_EVENT event{};
    // Reads until GetNotification returns non-zero, so events that queued up behind one message
    // are all handled.
    while (m_notificator.GetNotification(&event) == 0) {
        if (event.Code == ZEL_USB_EVENT_DEVICES_STARTED || event.Code == ZEL_USB_EVENT_CONFIGURATION_CHANGED)
            RefreshAllPages();
    }
    return 0;
}

BOOL CZEL_USB_CPLView::OnDeviceChange(UINT event, DWORD_PTR data)
{
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return TRUE;
    // Only a device-interface broadcast names a device; other kinds carry other records.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A))
        return TRUE;
    if (BroadcastNameLength(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(data)) < kShortestInterfaceName)
        return TRUE;
    CDrv& drv = TheDrv();
    if (drv.IsOpen())
        drv.CloseControlDevice();
    OpenDriver();
    RefreshAllPages();
    return TRUE;
}

void CZEL_USB_CPLView::OnDestroy()
{
    // Stopped while the window still exists; the target is then cleared so that the notificator
    // keeps no handle to a destroyed window.
    m_notificator.StopNotification();
    m_notificator.SetTarget(nullptr, 0, 0, 0);
    if (m_deviceNotification) {
        UnregisterDeviceNotification(m_deviceNotification);
        m_deviceNotification = nullptr;
    }
}
