// The MFC-style common controls and file dialog: each call is the control's message.
#include <cstring>

#include "afxcmn.h"
#include "afxdlgs.h"
#include "platform/gui/ControlCalls.h"
#include "platform/machine/Machine.h"

// Any list already held is destroyed first, so calling this twice does not leak the first one.
BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow)
{
    DeleteImageList();
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList != nullptr;
}

BOOL CImageList::DeleteImageList()
{
    // An image list object can outlive the Machine, for example at program exit. The handle is
    // then left alone and FALSE is returned.
    if (!m_hImageList || !platform::Machine::Exists())
        return FALSE;
    BOOL done = ImageList_Destroy(m_hImageList);
    m_hImageList = nullptr;
    return done;
}

int CListCtrl::InsertColumn(int column, const char* heading, int format, int width, int subItem)
{
    LVCOLUMNA c{};
    // A negative width or subItem is left out of the mask, so the control ignores that field and a
    // column without a width keeps its default.
    c.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0) | (subItem >= 0 ? LVCF_SUBITEM : 0);
    c.fmt = format;
    c.cx = width;
    // The structure also serves for reading columns back and so has a non-const pointer. Inserting
    // only copies from it.
    c.pszText = const_cast<char*>(heading);
    c.iSubItem = subItem;
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c)));
}

int CListCtrl::InsertItem(int item, const char* text)
{
    return platform::gui::calls::ListInsertItem(m_hWnd, item, text);
}

BOOL CListCtrl::SetItemText(int item, int subItem, const char* text)
{
    return platform::gui::calls::ListSetItemText(m_hWnd, item, subItem, text);
}

CString CListCtrl::GetItemText(int item, int subItem) const
{
    // Starts empty, so a row that does not exist yields an empty string. There is room for 1023
    // characters and the terminator.
    char buffer[1024] = "";
    LVITEMA i{};
    i.iSubItem = subItem;
    i.pszText = buffer;
    i.cchTextMax = sizeof buffer;
    SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i));
    return CString(buffer);
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data)
{
    return platform::gui::calls::ListSetItemData(m_hWnd, item, data);
}

DWORD_PTR CListCtrl::GetItemData(int item) const
{
    return platform::gui::calls::ListItemData(m_hWnd, item);
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask)
{
    return platform::gui::calls::ListSetItemState(m_hWnd, item, state, mask);
}

// Returns just the bits of mask that are set, and 0 for a row outside the list.
UINT CListCtrl::GetItemState(int item, UINT mask) const
{
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(item), mask));
}

// Begins after item, so a caller walks all matches by starting at -1 and passing each result back
// in until -1 returns.
int CListCtrl::GetNextItem(int item, int flags) const
{
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(item), MAKELPARAM(flags, 0)));
}

int CListCtrl::GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
int CListCtrl::GetSelectedCount() const { return static_cast<int>(SendMessage(LVM_GETSELECTEDCOUNT)); }
BOOL CListCtrl::DeleteItem(int item) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(item))); }
BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
DWORD CListCtrl::GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
DWORD CListCtrl::SetExtendedStyle(DWORD style)
{
    // A wParam of 0 makes the control replace the whole style. To add one flag, combine it with
    // GetExtendedStyle first. The result is the previous style.
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
}
BOOL CListCtrl::SetColumnWidth(int column, int width)
{
    // The width travels in the low word and is read back as signed 16 bits, so it must not exceed
    // 32767; 40000 would arrive as -25536.
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
}
int CListCtrl::GetColumnWidth(int column) const
{
    return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column)));
}
BOOL CListCtrl::GetCheck(int item) const
{
    return platform::gui::calls::ListChecked(m_hWnd, item) ? TRUE : FALSE;
}
BOOL CListCtrl::SetCheck(int item, BOOL check)
{
    // State image 2 is the ticked box and 1 the empty one. The mask limits the change to those
    // bits, so selection and focus stay as they were.
    return SetItemState(item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
}
BOOL CListCtrl::EnsureVisible(int item, BOOL partialOk)
{
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), partialOk));
}

HTREEITEM CTreeCtrl::InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    return platform::gui::calls::TreeInsertItem(m_hWnd, text, image, selectedImage, parent, after);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}
// TVI_ROOT stands for the whole tree, so deleting it removes every item.
BOOL CTreeCtrl::DeleteAllItems() { return DeleteItem(TVI_ROOT); }
BOOL CTreeCtrl::SelectItem(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}
// The caret item is the tree's selected item. Null comes back when nothing is selected.
HTREEITEM CTreeCtrl::GetSelectedItem() const { return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_CARET)); }
HTREEITEM CTreeCtrl::GetRootItem() const { return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_ROOT)); }
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const
{
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
}
HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const
{
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
}
HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const
{
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)));
}
DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const
{
    return platform::gui::calls::TreeItemData(m_hWnd, item);
}
BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data)
{
    return platform::gui::calls::TreeSetItemData(m_hWnd, item, data);
}
CString CTreeCtrl::GetItemText(HTREEITEM item) const
{
    // Starts empty for the case where the item cannot be read, and holds up to 511 characters and
    // the terminator.
    char buffer[512] = "";
    TVITEMA i{};
    i.mask = TVIF_TEXT;
    i.hItem = item;
    i.pszText = buffer;
    i.cchTextMax = sizeof buffer;
    SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&i));
    return CString(buffer);
}
BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code)
{
    return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}
// A null list removes the current one. The result is null whatever was set before, so a caller
// that needs the old list must keep track of it.
CImageList* CTreeCtrl::SetImageList(CImageList* list, int type)
{
    SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(type), reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr));
    return nullptr;
}
UINT CTreeCtrl::GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }

// Both limits come back through the structure, so the message's own result is not used. It is
// zeroed first, which gives 0 and 0 if nothing fills it.
void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    PBRANGE range{};
    SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}

// m_ofn receives raw pointers into filter_, path_ and defaultExtension_. Those members must not be
// resized or reassigned afterwards, and a plain copy of the object would still point at the first
// one's buffers.
CFileDialog::CFileDialog(BOOL, const char* defaultExtension, const char* fileName, DWORD flags, const char* filter,
                         CWnd* parent)
    : CDialog(0, parent), path_(1024, '\0')
{
    // "Name|*.ext||" becomes the system's "Name\0*.ext\0\0".
    std::string text = filter ? filter : "";
    filter_.assign(text.begin(), text.end());
    for (char& c : filter_)
        if (c == '|')
            c = '\0';
    // Two terminators are added whatever the text ends with, so a filter without closing bars is
    // still ended properly: "A|*.a" becomes "A\0*.a\0\0".
    filter_.push_back('\0');
    filter_.push_back('\0');
    // At most 1023 characters are copied into a buffer filled with zeros, so the last byte stays 0
    // and a longer name is cut, not left unterminated.
    if (fileName)
        std::strncpy(path_.data(), fileName, path_.size() - 1);
    defaultExtension_ = defaultExtension ? defaultExtension : "";
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFilter = filter ? filter_.data() : nullptr;
    m_ofn.lpstrFile = path_.data();
    m_ofn.nMaxFile = static_cast<DWORD>(path_.size());
    m_ofn.lpstrDefExt = defaultExtension ? defaultExtension_.c_str() : nullptr;
    m_ofn.Flags = flags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal()
{
    CWnd* main = AfxGetMainWnd();
    // The owner is chosen at each call, so a main window created after this object is still found.
    // Without a parent or main window the dialog has no owner.
    m_ofn.hwndOwner = parent_ ? parent_->m_hWnd : (main ? main->m_hWnd : nullptr);
    // A failure of the system dialog gives IDCANCEL, just as a cancel by the user does. After IDOK
    // the chosen path is in path_, through lpstrFile.
    return GetOpenFileNameA(&m_ofn) ? IDOK : IDCANCEL;
}
