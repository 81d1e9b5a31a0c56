// The WTL-style control wrappers: tree view, list view and image list; each call is the control's
// message.
#pragma once

#include <string>

#include "atlwin.h"
#include "platform/gui/ControlCalls.h"

namespace WTL {

// A bare holder of an image list handle. It has no destructor, so the list lives until Destroy is
// called, and copies of the object share one list that may be destroyed only once.
class CImageList {
public:
    HIMAGELIST m_hImageList = nullptr;
    HIMAGELIST Create(int cx, int cy, UINT flags, int initial, int grow)
    {
        // Replaces the handle without ending a former list, so call Destroy before creating again.
        m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
        return m_hImageList;
    }
    int AddIcon(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    BOOL Destroy()
    {
        BOOL done = ImageList_Destroy(m_hImageList);
        // Cleared so that later calls do not reach the ended list through the old handle.
        m_hImageList = nullptr;
        return done;
    }
    operator HIMAGELIST() const { return m_hImageList; }
};

// Holds nothing but the window handle, so it can be made from or assigned any tree's HWND; the
// tree itself is neither created nor ended by that.
class CTreeViewCtrl : public CWindow {
public:
    CTreeViewCtrl(HWND hwnd = nullptr) : CWindow(hwnd) {}
    CTreeViewCtrl& operator=(HWND hwnd)
    {
        m_hWnd = hwnd;
        return *this;
    }
    HTREEITEM InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
    { return platform::gui::calls::TreeInsertItem(m_hWnd, text, image, selectedImage, parent, after); }
    BOOL DeleteItem(HTREEITEM item) { return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item))); }
    BOOL SelectItem(HTREEITEM item)
    {
        // TVGN_CARET makes the item the selected one, where other codes would only scroll to it or
        // mark it as a drop target. A null item clears the selection.
        return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
    }
    HTREEITEM GetSelectedItem() const { return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_CARET)); }
    HTREEITEM GetRootItem() const { return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_ROOT)); }
    BOOL Expand(HTREEITEM item, UINT code = TVE_EXPAND)
    {
        return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
    }
    DWORD_PTR GetItemData(HTREEITEM item) const
    { return platform::gui::calls::TreeItemData(m_hWnd, item); }
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data)
    { return platform::gui::calls::TreeSetItemData(m_hWnd, item, data); }
    HIMAGELIST SetImageList(HIMAGELIST list, int type = TVSIL_NORMAL)
    {
        // The result is the list that was set before, or null; the tree does not destroy it, so it
        // stays the caller's.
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
    // The last parameter is unnamed because it is accepted for the callers' sake and has no
    // effect.
    int InsertColumn(int column, const char* heading, int format = LVCFMT_LEFT, int width = -1, int = -1)
    { return platform::gui::calls::ListInsertColumn(m_hWnd, column, heading, format, width); }
    int InsertItem(int item, const char* text)
    { return platform::gui::calls::ListInsertItem(m_hWnd, item, text); }
    BOOL SetItemText(int item, int subItem, const char* text)
    { return platform::gui::calls::ListSetItemText(m_hWnd, item, subItem, text); }
    BOOL SetItemData(int item, DWORD_PTR data)
    { return platform::gui::calls::ListSetItemData(m_hWnd, item, data); }
    DWORD_PTR GetItemData(int item) const
    { return platform::gui::calls::ListItemData(m_hWnd, item); }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    int GetNextItem(int item, int flags) const
    {
        // The search starts after `item`, so -1 begins at the first row. To walk the selected
        // rows, pass each result back in until -1 comes.
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(item), MAKELPARAM(flags, 0)));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    DWORD SetExtendedListViewStyle(DWORD style, DWORD mask = 0)
    {
        // A mask of 0 replaces the whole extended style; otherwise only the bits in the mask
        // change. The result is the former style.
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, mask, static_cast<LPARAM>(style)));
    }
    BOOL SetColumnWidth(int column, int width)
    {
        // The width travels in 16 bits, so the automatic width -1 is sent as 0xFFFF.
        return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
    }
    BOOL GetCheckState(int item) const
    { return platform::gui::calls::ListChecked(m_hWnd, item); }
    // A check box is a state image: 1 is the empty box, 2 the ticked one. The mask confines the
    // change to those bits, so selection and focus stay as they are.
    BOOL SetCheckState(int item, BOOL check)
    { return platform::gui::calls::ListSetItemState(m_hWnd, item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK); }
};

}  // namespace WTL
