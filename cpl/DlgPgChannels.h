// The Input Channels and Output Channels pages: every device's channels of one direction with
// their device, their nickname and the name ASIO hosts will see, the renaming of a channel, and
// the choice, shared by both pages, whether ASIO names begin with the device's nickname.
#pragma once

#include "DialogPage.h"
#include "ListCtrlEx.h"
#include "afxtempl.h"
#include "zelusb/ZelUsb.h"

class CDlgPgChannels : public CDialogPage {
public:
    // Direction 0: inputs, 1: outputs.
    explicit CDlgPgChannels(int direction);

    BOOL OnInitDialog() override;
    void Refresh() override;
    int Direction() const { return m_direction; }
    // Shows the prepend choice made on either page and the previews that follow from it.
    void ShowPrependDeviceName(int prepend);

    // ASIO hosts show at most this many characters of a channel name.
    static constexpr int kDisplayNameLength = 32;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnItemChanged(NMHDR* header, LRESULT* result);
    void OnDoubleClick(NMHDR* header, LRESULT* result);
    void OnPrependClicked();
    void OnEdit();
    DECLARE_MESSAGE_MAP()

private:
    CTypedPtrArray<CPtrArray, ZEL_USB_CHANNEL_PROPERTIES*>& Channels();
    void UpdatePreviews();
    void UpdateHardwareName();
    // Renames the channel of the page's channel array index.
    void EditChannel(INT_PTR index);

    int m_direction;
    int m_prepend = 0;
    CString m_hardwareName;
    CListCtrlEx m_list;
};
