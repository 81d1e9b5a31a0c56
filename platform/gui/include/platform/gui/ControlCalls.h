// The list-view and tree-view calls both class layers (MFC-style and WTL-style) make: each one
// fills the control's record and sends its message.
#pragma once

#include "commctrl.h"
#include "windows.h"

namespace platform::gui::calls {

// Turns plain arguments into the records that list views and trees expect and sends them
// synchronously, so the records and the texts need to live only for the call. The functions keep
// no state; the controls hold everything. An insertion returns the new index or handle, which the
// caller passes to the later calls that set text, data or state.
inline int ListInsertColumn(HWND list, int column, const char* heading, int format, int width)
{
    LVCOLUMNA c{};
    // A negative width leaves out LVCF_WIDTH, so the control ignores cx and picks its own width.
    c.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0);
    c.fmt = format;
    c.cx = width;
    c.pszText = const_cast<char*>(heading);
    return static_cast<int>(SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c)));
}

inline int ListInsertItem(HWND list, int item, const char* text)
{
    LVITEMA i{};
    i.mask = LVIF_TEXT;
    i.iItem = item;
    // The record's text field is not const because the same structure also receives text; an
    // insertion only reads it.
    i.pszText = const_cast<char*>(text);
    return static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&i)));
}

inline BOOL ListSetItemText(HWND list, int item, int subItem, const char* text)
{
    // No mask is needed: this message reads just the subitem and the text, and the row travels in
    // wParam.
    LVITEMA i{};
    i.iSubItem = subItem;
    i.pszText = const_cast<char*>(text);
    return static_cast<BOOL>(SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i)));
}

inline BOOL ListSetItemData(HWND list, int item, DWORD_PTR data)
{
    LVITEMA i{};
    i.mask = LVIF_PARAM;
    i.iItem = item;
    i.lParam = static_cast<LPARAM>(data);
    return static_cast<BOOL>(SendMessageA(list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&i)));
}

inline DWORD_PTR ListItemData(HWND list, int item)
{
    // Zeroed first, so a failed query returns 0, the same as an item whose data is 0.
    LVITEMA i{};
    i.mask = LVIF_PARAM;
    i.iItem = item;
    SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&i));
    return static_cast<DWORD_PTR>(i.lParam);
}

inline BOOL ListSetItemState(HWND list, int item, UINT state, UINT mask)
{
    LVITEMA i{};
    i.state = state;
    // Only the bits in the mask change; state bits outside it are ignored.
    i.stateMask = mask;
    return static_cast<BOOL>(SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i)));
}

inline bool ListChecked(HWND list, int item)
{
    // The state image index sits in bits 12 to 15, where a check box uses 1 for clear and 2 for
    // checked: 0x2000 >> 12 is 2. An item without a check box has index 0 and counts as unchecked.
    return (static_cast<UINT>(SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK)) >> 12) == 2;
}

inline HTREEITEM TreeInsertItem(HWND tree, const char* text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM after)
{
    TVINSERTSTRUCTA insert{};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    // The item's data is not part of the insertion; TreeSetItemData adds it afterwards with the
    // returned handle.
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = const_cast<char*>(text);
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
}

inline DWORD_PTR TreeItemData(HWND tree, HTREEITEM item)
{
    TVITEMA i{};
    i.mask = TVIF_PARAM;
    i.hItem = item;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&i));
    return static_cast<DWORD_PTR>(i.lParam);
}

inline BOOL TreeSetItemData(HWND tree, HTREEITEM item, DWORD_PTR data)
{
    TVITEMA i{};
    i.mask = TVIF_PARAM;
    // With TVIF_PARAM alone in the mask, the item's text and images stay as they are.
    i.hItem = item;
    i.lParam = static_cast<LPARAM>(data);
    return static_cast<BOOL>(SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&i)));
}

}  // namespace platform::gui::calls
