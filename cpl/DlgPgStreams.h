// The Streams page: per device, the connection state of its four stream plugs as the driver
// reports them, and for the selected device each plug's details. It only reads.
#pragma once

#include "DialogPage.h"
#include "ListCtrlEx.h"
#include "zelusb/ZelUsb.h"

class CDlgPgStreams : public CDialogPage {
public:
    CDlgPgStreams();

    // Makes the columns; the page reads the driver once it is shown.
    BOOL OnInitDialog() override;
    void Refresh() override;

    // The texts of one plug block: its column, and its details under `name`.
    static CString StateText(const ZEL_USB_PLUG_STATUS& plug);
    static CString DetailText(const ZEL_USB_PLUG_STATUS& plug, const CString& name);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnShowWindow(BOOL show, UINT status);
    void OnItemChanged(NMHDR* header, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    void ShowDetails();

    CListCtrlEx m_list;
    CString m_details;
};
