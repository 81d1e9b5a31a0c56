// The Devices page: the driver's devices in rank order, their renaming and their ranking.
#pragma once

#include "DialogPage.h"
#include "ListCtrlEx.h"

class CDlgPgDevices : public CDialogPage {
public:
    CDlgPgDevices();

    BOOL OnInitDialog() override;
    // Rebuilds the rows in the driver's order (moves not applied are dropped) and writes the
    // device count into the frame's status bar.
    void Refresh() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnItemChanged(NMHDR* header, LRESULT* result);
    void OnDoubleClick(NMHDR* header, LRESULT* result);
    void OnUp();
    void OnDown();
    void OnApply();
    void OnEdit();
    DECLARE_MESSAGE_MAP()

private:
    void UpdateButtons();
    void Move(int step);
    // Renames the device of the driver object's device array index.
    void EditDevice(INT_PTR index);
    // The rows name the devices on the channel pages too.
    void RefreshChannelPages();

    CListCtrlEx m_list;
    CButton m_edit, m_up, m_down, m_apply;
    CStatic m_hint;
};
