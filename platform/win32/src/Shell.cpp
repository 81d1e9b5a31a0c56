// The notification area: tray icons by owner window and id, with their callback message and tip.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/gui/WindowStation.h"
#include "platform/win32/Win32Errors.h"
#include "shellapi.h"
#include "windows.h"

using platform::gui::TrayIcon;
using platform::gui::WindowStation;

BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData)
{
    if (!lpData)
        return FALSE;
    // Only the layouts the system knows; the first one has a tip of 64 characters.
    size_t size = lpData->cbSize;
    if (size != NOTIFYICONDATAA_V1_SIZE && size != NOTIFYICONDATAA_V2_SIZE && size != sizeof(NOTIFYICONDATAA))
        return FALSE;
    // The notification area is the machine's: every program's threads add and remove icons, and an
    // ending program's are taken away on its own thread.
    WindowStation& station = WindowStation::Current();
    std::lock_guard guard(station.Lock());
    auto same = [&](const TrayIcon& icon) { return icon.owner == lpData->hWnd && icon.id == lpData->uID; };
    auto found = std::find_if(station.trayIcons.begin(), station.trayIcons.end(), same);
    switch (dwMessage) {
    case NIM_ADD:
        if (found != station.trayIcons.end() || !station.Find(lpData->hWnd))
            return FALSE;
        station.trayIcons.push_back(TrayIcon{lpData->hWnd, lpData->uID, 0, nullptr, ""});
        found = station.trayIcons.end() - 1;
        [[fallthrough]];
    case NIM_MODIFY: {
        if (found == station.trayIcons.end())
            return FALSE;
        if (lpData->uFlags & NIF_MESSAGE)
            found->callbackMessage = lpData->uCallbackMessage;
        if (lpData->uFlags & NIF_ICON)
            found->icon = lpData->hIcon;
        if (lpData->uFlags & NIF_TIP) {
            size_t room = size == NOTIFYICONDATAA_V1_SIZE ? 64 : sizeof lpData->szTip;
            found->tip.assign(lpData->szTip, strnlen(lpData->szTip, room - 1));
        }
        return TRUE;
    }
    case NIM_DELETE:
        if (found == station.trayIcons.end())
            return FALSE;
        station.trayIcons.erase(found);
        return TRUE;
    default: return FALSE;
    }
}
