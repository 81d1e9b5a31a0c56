// Strings, icons, menus and accelerators from the resource tables; menus built at run time.
#include <cstring>

#include "platform/gui/Resources.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::gui::MenuData;
using platform::gui::Resources;
using platform::gui::WindowStation;
using platform::win32::FailWithError;

namespace {

// Serves the Win32 string, icon, menu and accelerator calls from resource tables and the window
// station. The loaders find the instance's table and look an entry up by integer id; when there is
// none they set ERROR_RESOURCE_NAME_NOT_FOUND and return zero or null. Menu templates are built
// recursively into station menus, the same objects that CreatePopupMenu and AppendMenuA work on,
// so GetSubMenu and GetMenuItemCount read both alike. Accelerator handles are pointers straight
// into the resource table, which TranslateAcceleratorA casts back.
int IdOf(LPCSTR name) { return static_cast<int>(reinterpret_cast<uintptr_t>(name)); }

// Creates one station menu for each nesting level, depth first: a popup's menu is complete before
// the item that holds its handle joins the parent.
HMENU BuildMenu(const std::vector<platform::gui::MenuItemTemplate>& items)
{
    WindowStation& station = WindowStation::Current();
    HMENU menu = station.NewMenu();
    for (const auto& item : items) {
        MenuData::Item built{item.text, item.command, 0, nullptr};
        // The popup test comes first, so an item with a popup but no text and command 0 does not
        // turn into a separator.
        if (!item.popup.empty()) {
            built.popup = BuildMenu(item.popup);
            built.flags = MF_POPUP;
        } else if (item.text.empty() && item.command == 0) {
            built.flags = MF_SEPARATOR;
        }
        station.Menu(menu)->items.push_back(built);
    }
    return menu;
}

}  // namespace

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    const platform::gui::ResourceTable* table = Resources::OfInstance(hInstance);
    const platform::gui::StringResource* entry = table ? table->String(uID) : nullptr;
    if (!entry) {
        // The failing path leaves an empty string, so a caller that ignores the result does not
        // read an uninitialized buffer.
        if (lpBuffer && cchBufferMax > 0)
            lpBuffer[0] = '\0';
        FailWithError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (!lpBuffer || cchBufferMax <= 0)
        return 0;
    // One place is kept for the terminator: "Hello" with cchBufferMax 4 copies "Hel" and returns
    // 3, the length without the terminator.
    int n = std::min<int>(static_cast<int>(entry->text.size()), cchBufferMax - 1);
    std::memcpy(lpBuffer, entry->text.data(), static_cast<size_t>(n));
    lpBuffer[n] = '\0';
    return n;
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName)
{
    // Icons are found by integer id alone; a name passed as a string pointer counts as not found.
    if (!IS_INTRESOURCE(lpIconName)) {
        FailWithError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    WindowStation& station = WindowStation::Current();
    // Without an instance, ids from 32512 up go to SystemIcon; a smaller id still goes through the
    // table lookup below.
    if (!hInstance && IdOf(lpIconName) >= 32512)
        return station.NewIcon(platform::gui::SystemIcon(IdOf(lpIconName)));
    const platform::gui::ResourceTable* table = Resources::OfInstance(hInstance);
    const platform::gui::IconResource* icon = table ? table->Icon(IdOf(lpIconName)) : nullptr;
    if (!icon) {
        FailWithError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return station.NewIcon(*icon);
}

BOOL DestroyIcon(HICON hIcon) { return WindowStation::Current().Icon(hIcon) ? TRUE : FALSE; }

HMENU LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName)
{
    const platform::gui::ResourceTable* table = Resources::OfInstance(hInstance);
    const platform::gui::MenuTemplate* menu = table && IS_INTRESOURCE(lpMenuName) ? table->Menu(IdOf(lpMenuName)) : nullptr;
    if (!menu) {
        FailWithError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return BuildMenu(menu->items);
}

HACCEL LoadAcceleratorsA(HINSTANCE hInstance, LPCSTR lpTableName)
{
    const platform::gui::ResourceTable* table = Resources::OfInstance(hInstance);
    const platform::gui::AcceleratorResource* keys =
        table && IS_INTRESOURCE(lpTableName) ? table->Accelerators(IdOf(lpTableName)) : nullptr;
    if (!keys)
        FailWithError(ERROR_RESOURCE_NAME_NOT_FOUND);
    // The handle is the table's own entry, so nothing is allocated and it is good only as long as
    // the table lives. A missing table gives a null handle, which TranslateAcceleratorA accepts as
    // "no keys".
    return reinterpret_cast<HACCEL>(const_cast<platform::gui::AcceleratorResource*>(keys));
}

int TranslateAcceleratorA(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg)
{
    auto* keys = reinterpret_cast<const platform::gui::AcceleratorResource*>(hAccTable);
    if (!keys || !lpMsg || lpMsg->message != WM_KEYDOWN)
        return 0;
    for (const auto& key : keys->keys) {
        // The first matching entry wins. The result 1 tells the message loop that the key is used
        // up and must not be dispatched as well.
        if (key.key == lpMsg->wParam) {
            // High word 1 marks the command as an accelerator's, so command 40 arrives as wParam
            // 0x10028. It is sent, not posted: the window procedure has run before this returns.
            SendMessageA(hWnd, WM_COMMAND, MAKEWPARAM(key.command, 1), 0);
            return 1;
        }
    }
    return 0;
}

HMENU CreatePopupMenu() { return WindowStation::Current().NewMenu(); }

HMENU GetSubMenu(HMENU hMenu, int nPos)
{
    MenuData* menu = WindowStation::Current().Menu(hMenu);
    // The sign is tested before the cast to size_t. An item without a popup also gives null, the
    // same answer as a position out of range.
    if (!menu || nPos < 0 || nPos >= static_cast<int>(menu->items.size()))
        return nullptr;
    return menu->items[static_cast<size_t>(nPos)].popup;
}

// The system menu is made on the first request and kept in the window, so items a program appends
// to it are there on the next call. With bRevert it is destroyed and null returned; the next plain
// call builds the default items again.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert)
{
    WindowStation& station = WindowStation::Current();
    platform::gui::Window* w = station.Find(hWnd);
    if (!w || !(w->style & WS_SYSMENU))
        return nullptr;
    if (bRevert) {
        if (w->systemMenu)
            station.DestroyMenu(w->systemMenu);
        w->systemMenu = nullptr;
        return nullptr;
    }
    if (!w->systemMenu) {
        w->systemMenu = station.NewMenu();
        station.Menu(w->systemMenu)->items = {{"&Restore", SC_RESTORE, 0, nullptr},
                                              {"Mi&nimize", SC_MINIMIZE, 0, nullptr},
                                              {"", 0, MF_SEPARATOR, nullptr},
                                              {"&Close\tAlt+F4", SC_CLOSE, 0, nullptr}};
    }
    return w->systemMenu;
}

HMENU GetMenu(HWND hWnd)
{
    platform::gui::Window* w = WindowStation::Current().Find(hWnd);
    return w ? w->menu : nullptr;
}

BOOL SetMenu(HWND hWnd, HMENU hMenu)
{
    platform::gui::Window* w = WindowStation::Current().Find(hWnd);
    if (!w)
        return FailWithError(ERROR_INVALID_WINDOW_HANDLE);
    // A null hMenu takes the menu off the window. The menu replaced here is only detached, not
    // destroyed.
    w->menu = hMenu;
    return TRUE;
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    MenuData* menu = WindowStation::Current().Menu(hMenu);
    if (!menu)
        return FailWithError(ERROR_INVALID_MENU_HANDLE);
    MenuData::Item item{(uFlags & MF_SEPARATOR) || !lpNewItem ? "" : lpNewItem, 0, uFlags, nullptr};
    // uIDNewItem has two meanings: with MF_POPUP it is the handle of the submenu, otherwise the
    // command id.
    if (uFlags & MF_POPUP)
        item.popup = reinterpret_cast<HMENU>(uIDNewItem);
    else
        item.command = static_cast<UINT>(uIDNewItem);
    menu->items.push_back(item);
    return TRUE;
}

int GetMenuItemCount(HMENU hMenu)
{
    MenuData* menu = WindowStation::Current().Menu(hMenu);
    // -1 sets an unknown handle apart from an empty menu, which gives 0.
    return menu ? static_cast<int>(menu->items.size()) : -1;
}

BOOL DestroyMenu(HMENU hMenu)
{
    WindowStation& station = WindowStation::Current();
    if (!station.Menu(hMenu))
        return FailWithError(ERROR_INVALID_MENU_HANDLE);
    station.DestroyMenu(hMenu);
    return TRUE;
}
