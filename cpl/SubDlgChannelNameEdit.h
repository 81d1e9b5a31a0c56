// The modal "Edit Channel Name" dialog: edits the nickname of the channel record it is given.
#pragma once

#include "afxwin.h"
#include "zelusb/ZelUsb.h"

class CSubDlgChannelNameEdit : public CDialog {
public:
    CSubDlgChannelNameEdit(ZEL_USB_CHANNEL_PROPERTIES* channel, CWnd* parent);

    BOOL OnInitDialog() override;
    // Stores the field's text as the nickname, cut to fit with its terminator.
    void OnOK() override;

private:
    ZEL_USB_CHANNEL_PROPERTIES* m_channel;
};
