// The main dialog: the devices the firmware library finds, the chosen firmware file and its
// details, the log file in the temporary folder, the refresh on device changes, and the upgrade
// run with its progress dialog.
#pragma once

#include <cstdint>

#include "ListCtrl.h"
#include "afxwin.h"
#include "winuser.h"

class ZelFwUpgradeDlg : public CDialog {
public:
    ZelFwUpgradeDlg();

    // The library's code as an error box owned by the dialog.
    void ShowErrorBox(uint32_t code);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnShowWindow(BOOL show, UINT status);
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HICON OnQueryDragIcon();
    LRESULT OnFirstShow(WPARAM, LPARAM);
    LRESULT OnRefreshDevices(WPARAM, LPARAM);
    LRESULT OnDeviceChange(UINT event, DWORD_PTR data);
    void OnOpenFile();
    void OnDeviceItemChanged(NMHDR* header, LRESULT* result);

    DECLARE_MESSAGE_MAP()

private:
    void EnableLogging();
    void RefreshDeviceList();
    void UpdateUpgradeButton();
    void RegisterForDeviceChanges();
    void UnregisterFromDeviceChanges();
    // After a run that did not start: the device closed and a change that came meanwhile acted on.
    void EndRunNotStarted();
    void EndRunFlags();

    CString m_filePath;
    CString m_vendorId;
    CString m_dateTime;
    CString m_modelId;
    CString m_hwId;
    CString m_softwareVersion;
    CString m_infoText;
    ListCtrl m_deviceList;
    HICON m_icon = nullptr;
    HDEVNOTIFY m_deviceNotification = nullptr;
    bool m_shown = false;
    bool m_upgradeRunning = false;
    bool m_deviceChangePending = false;
};
