// The program's icon in the notification area. Every operation does nothing (and returns 0)
// until it is initialised with an owner window.
#pragma once

#include "shellapi.h"

class CTrayIcon {
public:
    void Init(HWND owner, UINT id)
    {
        m_owner = owner;
        m_id = id;
    }
    BOOL AddIcon(HICON icon, const char* tip, UINT callbackMessage);
    BOOL DeleteIcon();

private:
    HWND m_owner = nullptr;
    UINT m_id = 0;
};
