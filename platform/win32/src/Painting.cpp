// Painting of a window: BeginPaint starts a new drawing (the previous one's icons go), DrawIcon
// keeps the icon with the window the device context names, EndPaint ends it.
#include <cstring>

#include "platform/gui/WindowStation.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::gui::Window;
using platform::gui::WindowStation;
using platform::win32::FailWithError;

namespace {

constexpr int kSystemIconSize = 32;

}  // namespace

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    Window* w = WindowStation::Current().Find(hWnd);
    if (!w || !lpPaint) {
        FailWithError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    w->paintedIcons.clear();
    std::memset(lpPaint, 0, sizeof(*lpPaint));
    lpPaint->hdc = reinterpret_cast<HDC>(hWnd);
    GetClientRect(hWnd, &lpPaint->rcPaint);
    return lpPaint->hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT*) { return IsWindow(hWnd); }

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon)
{
    WindowStation& station = WindowStation::Current();
    Window* w = station.Find(reinterpret_cast<HWND>(hDC));
    if (!w || !station.Icon(hIcon))
        return FailWithError(ERROR_INVALID_PARAMETER);
    w->paintedIcons.push_back({X, Y, hIcon});
    return TRUE;
}

int GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON: return kSystemIconSize;
    default: return 0;
    }
}
