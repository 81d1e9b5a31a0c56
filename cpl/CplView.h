// The frame's one view: the page tree on the left and the selected page beside it. It owns the
// pages and the event notificator, and refreshes every page when the driver reports an event or a
// USB audio device comes or goes.
#pragma once

#include "Pages.h"
#include "ZeluUsbNotificator.h"
#include "afxcmn.h"
#include "afxext.h"
#include "dbt.h"

// A tree without behaviour of its own.
class CTreeCtrlEx : public CTreeCtrl {};

class CZEL_USB_CPLView : public CFormView {
    DECLARE_DYNCREATE(CZEL_USB_CPLView)
public:
    CZEL_USB_CPLView();
    ~CZEL_USB_CPLView() override;

    void OnInitialUpdate() override;
    // Selects the Settings item, which shows its page.
    void SelectSettingsPage();
    // In the order Devices, Input Channels, Output Channels, Streams, Settings, Synchronisation.
    void RefreshAllPages();
    // Input Channels, then Output Channels: their rows name the devices.
    void RefreshChannelPages();
    // Both channel pages show the prepend choice made on either.
    void ShowPrependOnChannelPages(int prepend);

    // The top byte of a tree item's data names its page.
    static constexpr DWORD_PTR kSettingsData = 0x11000000;
    static constexpr DWORD_PTR kDevicesData = 0x12000000;
    static constexpr DWORD_PTR kInputChannelsData = 0x13000000;
    static constexpr DWORD_PTR kOutputChannelsData = 0x14000000;
    static constexpr DWORD_PTR kStreamsData = 0x16000000;
    static constexpr DWORD_PTR kSyncData = 0x18000000;

protected:
    void OnSelChanged(NMHDR* header, LRESULT* result);
    LRESULT OnDriverEvents(WPARAM, LPARAM);
    BOOL OnDeviceChange(UINT event, DWORD_PTR data);
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    struct PageEntry {
        UINT labelId;
        int image;
        DWORD_PTR itemData;
        CDialogPage* page;
        HTREEITEM item;
    };
    PageEntry* EntryOfData(DWORD_PTR itemData);
    void CreatePages();
    // Opens the driver object and, while no thread runs, starts the notificator for this window.
    void OpenDriver();

    CTreeCtrlEx m_tree;
    CImageList m_images;
    CDlgPgStreams m_streamsPage;
    CDlgPgChannels m_inputsPage{0};
    CDlgPgChannels m_outputsPage{1};
    CDlgPgDevices m_devicesPage;
    CDlgPgASIOSettings m_settingsPage;
    DlgPgSync m_syncPage;
    PageEntry m_pages[6];
    HTREEITEM m_lastSelected = nullptr;
    CZeluUsbNotificator m_notificator;
    HDEVNOTIFY m_deviceNotification = nullptr;
    bool m_firstUpdate = true;
};
