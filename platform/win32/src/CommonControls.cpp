// The common controls' set-up and image lists.
#include "commctrl.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::gui::WindowStation;

// The control classes are the window manager's own, always registered.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    // The structure must have exactly the expected size; the classes it asks for are not looked
    // at.
    return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

// The flags and the initial and growth counts are ignored: a list grows by one whenever an icon is
// appended.
HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int)
{
    if (cx <= 0 || cy <= 0)
        return nullptr;
    return WindowStation::Current().NewImageList(cx, cy);
}

BOOL ImageList_Destroy(HIMAGELIST himl)
{
    WindowStation& station = WindowStation::Current();
    if (!station.ImageList(himl))
        return FALSE;
    station.DestroyImageList(himl);
    return TRUE;
}

// Index -1 appends, any other index must already exist. With three images, -1 returns 3 as the new
// index, while asking to replace index 3 returns -1 and changes nothing.
int ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon)
{
    WindowStation& station = WindowStation::Current();
    platform::gui::ImageListData* list = station.ImageList(himl);
    if (!list || !station.Icon(hicon))
        return -1;
    if (i == -1) {
        list->images.push_back(hicon);
        return static_cast<int>(list->images.size()) - 1;
    }
    if (i < 0 || i >= static_cast<int>(list->images.size()))
        return -1;
    list->images[static_cast<size_t>(i)] = hicon;
    return i;
}

// An unknown handle gives 0, the same answer as an empty list.
int ImageList_GetImageCount(HIMAGELIST himl)
{
    platform::gui::ImageListData* list = WindowStation::Current().ImageList(himl);
    return list ? static_cast<int>(list->images.size()) : 0;
}
