// The WTL-style control wrappers: tree view, list view and image list; each call is the control's
// message.
#pragma once

#include <string>

#include "atlwin.h"

namespace WTL {

class CImageList {
public:
    HIMAGELIST m_hImageList = nullptr;
    HIMAGELIST Create(int cx, int cy, UINT flags, int initial, int grow)
    {
        m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
        return m_hImageList;
    }
    int AddIcon(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    BOOL Destroy()
    {
        BOOL done = ImageList_Destroy(m_hImageList);
        m_hImageList = nullptr;
        return done;
    }
    operator HIMAGELIST() const { return m_hImageList; }
};

class CTreeViewCtrl : public CWindow {
public:
    CTreeViewCtrl(HWND hwnd = nullptr) : CWindow(hwnd) {}
    CTreeViewCtrl& operator=(HWND hwnd)
    {
        m_hWnd = hwnd;
        return *this;
    }
    HTREEITEM InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
    {
        TVINSERTSTRUCTA insert{};
        insert.hParent = parent;
        insert.hInsertAfter = after;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        insert.item.pszText = const_cast<char*>(text);
        insert.item.iImage = image;
        insert.item.iSelectedImage = selectedImage;
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
    }
    BOOL DeleteItem(HTREEITEM item) { return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item))); }
    BOOL SelectItem(HTREEITEM item)
    {
        return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
    }
    HTREEITEM GetSelectedItem() const { return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_CARET)); }
    HTREEITEM GetRootItem() const { return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_ROOT)); }
    BOOL Expand(HTREEITEM item, UINT code = TVE_EXPAND)
    {
        return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
    }
    DWORD_PTR GetItemData(HTREEITEM item) const
    {
        TVITEMA i{};
        i.mask = TVIF_PARAM;
        i.hItem = item;
        SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&i));
        return static_cast<DWORD_PTR>(i.lParam);
    }
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data)
    {
        TVITEMA i{};
        i.mask = TVIF_PARAM;
        i.hItem = item;
        i.lParam = static_cast<LPARAM>(data);
        return static_cast<BOOL>(SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&i)));
    }
    HIMAGELIST SetImageList(HIMAGELIST list, int type = TVSIL_NORMAL)
    {
        return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(type), reinterpret_cast<LPARAM>(list)));
    }
};

class CListViewCtrl : public CWindow {
public:
    CListViewCtrl(HWND hwnd = nullptr) : CWindow(hwnd) {}
    CListViewCtrl& operator=(HWND hwnd)
    {
        m_hWnd = hwnd;
        return *this;
    }
    int InsertColumn(int column, const char* heading, int format = LVCFMT_LEFT, int width = -1, int = -1)
    {
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0);
        c.fmt = format;
        c.cx = width;
        c.pszText = const_cast<char*>(heading);
        return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c)));
    }
    int InsertItem(int item, const char* text)
    {
        LVITEMA i{};
        i.mask = LVIF_TEXT;
        i.iItem = item;
        i.pszText = const_cast<char*>(text);
        return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&i)));
    }
    BOOL SetItemText(int item, int subItem, const char* text)
    {
        LVITEMA i{};
        i.iSubItem = subItem;
        i.pszText = const_cast<char*>(text);
        return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i)));
    }
    BOOL SetItemData(int item, DWORD_PTR data)
    {
        LVITEMA i{};
        i.mask = LVIF_PARAM;
        i.iItem = item;
        i.lParam = static_cast<LPARAM>(data);
        return static_cast<BOOL>(SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&i)));
    }
    DWORD_PTR GetItemData(int item) const
    {
        LVITEMA i{};
        i.mask = LVIF_PARAM;
        i.iItem = item;
        SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&i));
        return static_cast<DWORD_PTR>(i.lParam);
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    int GetNextItem(int item, int flags) const
    {
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(item), MAKELPARAM(flags, 0)));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    DWORD SetExtendedListViewStyle(DWORD style, DWORD mask = 0)
    {
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, mask, static_cast<LPARAM>(style)));
    }
    BOOL SetColumnWidth(int column, int width)
    {
        return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
    }
    BOOL GetCheckState(int item) const
    {
        return (static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK)) >> 12) == 2;
    }
    BOOL SetCheckState(int item, BOOL check)
    {
        LVITEMA i{};
        i.state = INDEXTOSTATEIMAGEMASK(check ? 2 : 1);
        i.stateMask = LVIS_STATEIMAGEMASK;
        return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i)));
    }
};

}  // namespace WTL
