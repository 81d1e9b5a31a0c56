#include "TrayIcon.h"

#include <cstring>

namespace {

// The second layout of the notification data: the one the shell of every supported system reads.
NOTIFYICONDATAA Data(HWND owner, UINT id)
{
    NOTIFYICONDATAA data{};
    data.cbSize = NOTIFYICONDATAA_V2_SIZE;
    data.hWnd = owner;
    data.uID = id;
    return data;
}

}  // namespace

BOOL CTrayIcon::AddIcon(HICON icon, const char* tip, UINT callbackMessage)
{
    if (!m_owner)
        return FALSE;
    NOTIFYICONDATAA data = Data(m_owner, m_id);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = callbackMessage;
    data.hIcon = icon;
    // The tip field holds 127 characters and its terminator.
    std::strncpy(data.szTip, tip, sizeof(data.szTip) - 1);
    return Shell_NotifyIconA(NIM_ADD, &data);
}

BOOL CTrayIcon::DeleteIcon()
{
    if (!m_owner)
        return FALSE;
    NOTIFYICONDATAA data = Data(m_owner, m_id);
    return Shell_NotifyIconA(NIM_DELETE, &data);
}
