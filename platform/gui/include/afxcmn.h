// The MFC-style common controls: list, tree, progress bar and image list.
#pragma once

#include "afxwin.h"

// Wraps the common controls for the MFC programs. The list, tree and progress classes add no data
// of their own to CWnd: the items and positions live in the control, so an object has to be
// attached to its window before its calls mean anything. The image list is not a window; it holds
// a handle, and its destructor ends it through DeleteImageList. A tree shows images by their index
// in the list given to SetImageList, so that list must live as long as the tree draws from it.
class CImageList {
public:
    HIMAGELIST m_hImageList = nullptr;
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    // The result is the new image's index, the number that tree items later name as their image;
    // -1 means the icon was not added.
    int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    BOOL DeleteImageList();
    ~CImageList() { DeleteImageList(); }
};

class CListCtrl : public CWnd {
public:
    int InsertColumn(int column, const char* heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    int InsertItem(int item, const char* text);
    BOOL SetItemText(int item, int subItem, const char* text);
    CString GetItemText(int item, int subItem) const;
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetNextItem(int item, int flags) const;
    int GetItemCount() const;
    int GetSelectedCount() const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    DWORD GetExtendedStyle() const;
    DWORD SetExtendedStyle(DWORD style);
    BOOL SetColumnWidth(int column, int width);
    int GetColumnWidth(int column) const;
    BOOL GetCheck(int item) const;
    BOOL SetCheck(int item, BOOL check = TRUE);
    BOOL EnsureVisible(int item, BOOL partialOk);
};

class CTreeCtrl : public CWnd {
public:
    // With both defaults the item becomes the last one at the top level.
    HTREEITEM InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    BOOL SelectItem(HTREEITEM item);
    HTREEITEM GetSelectedItem() const;
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    CString GetItemText(HTREEITEM item) const;
    BOOL Expand(HTREEITEM item, UINT code);
    CImageList* SetImageList(CImageList* list, int type);
    UINT GetCount() const;
};

class CProgressCtrl : public CWnd {
public:
    void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    // The result is the position before the change, not the new one.
    int SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    void GetRange(int& lower, int& upper) const;
};
