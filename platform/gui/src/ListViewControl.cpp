/*
 * Keeps a list view's columns and rows in memory and answers the LVM_ messages and the simulated
 * mouse input that act on them. Handle is the entry point; later changes to selection, focus and
 * check boxes go through SetState, which stores the new bits and then tells the parent with
 * LVN_ITEMCHANGED. Those notifications run the parent's code before they return, and that code may
 * delete rows or destroy the list. Code that carries on after one therefore has to test the window
 * and the row index again. Text colours are not stored: TextColour asks the parent for them
 * through custom draw.
 */
#include <algorithm>

#include "platform/gui/Controls.h"
#include "windows.h"

namespace platform::gui {

LRESULT CopyOut(const std::string& text, LPSTR out, size_t room);

namespace {

// The state image index sits in bits 12 to 15 of the item state, so unchecked is 0x1000 and
// checked is 0x2000.
constexpr UINT kUnchecked = INDEXTOSTATEIMAGEMASK(1);
constexpr UINT kChecked = INDEXTOSTATEIMAGEMASK(2);

}  // namespace

// A row outside the list counts as not checked, and so does a row with no state image at all.
bool ListViewControl::Checked(int row) const
{
    return row >= 0 && row < static_cast<int>(rows.size()) &&
           (rows[static_cast<size_t>(row)].state & LVIS_STATEIMAGEMASK) == kChecked;
}

// The row must be a valid index, as it is used unchecked to fetch the item data. SetState calls
// this after storing the new state, so a parent that queries the list from its handler reads the
// new value.
void ListViewControl::ItemChanged(Window& self, int row, UINT oldState, UINT newState)
{
    NMLISTVIEW change{};
    change.iItem = row;
    change.uNewState = newState;
    change.uOldState = oldState;
    change.uChanged = LVIF_STATE;
    change.lParam = rows[static_cast<size_t>(row)].data;
    core::NotifyParent(self, &change.hdr, LVN_ITEMCHANGED);
}

// Changes only the bits in mask. A row at 0x1002 (unchecked, selected) given state 0x2000 with
// mask 0xF000 becomes 0x2002. Clearing other rows calls this method again with state 0, which
// enters neither loop, so the recursion is one level deep.
void ListViewControl::SetState(Window& self, int row, UINT state, UINT mask)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    HWND hwnd = self.handle;
    // One row holds the focus; one row at most is selected in a single-selection list.
    if (state & mask & LVIS_FOCUSED)
        for (int other = 0; other < static_cast<int>(rows.size()); ++other)
            if (other != row && (rows[static_cast<size_t>(other)].state & LVIS_FOCUSED))
                SetState(self, other, 0, LVIS_FOCUSED);
    if ((state & mask & LVIS_SELECTED) && (self.style & LVS_SINGLESEL))
        for (int other = 0; other < static_cast<int>(rows.size()); ++other)
            if (other != row && (rows[static_cast<size_t>(other)].state & LVIS_SELECTED))
                SetState(self, other, 0, LVIS_SELECTED);
    // The clears above notified the parent, which may have destroyed the window or removed rows,
    // so both are tested before the row is indexed.
    if (!IsWindow(hwnd) || row >= static_cast<int>(rows.size()))
        return;
    UINT old = rows[static_cast<size_t>(row)].state;
    UINT now = (old & ~mask) | (state & mask);
    // A request that changes nothing stops here, so the parent hears only of real changes.
    if (now == old)
        return;
    rows[static_cast<size_t>(row)].state = now;
    ItemChanged(self, row, old, now);
}

// Passing -1 clears the whole selection. The old rows are deselected before the new one is
// selected, so the parent receives the notifications in that order. The row count is read again on
// each turn because a handler may shorten the list.
void ListViewControl::SelectOnly(Window& self, int row)
{
    HWND hwnd = self.handle;
    for (int other = 0; other < static_cast<int>(rows.size()) && IsWindow(hwnd); ++other)
        if (other != row && (rows[static_cast<size_t>(other)].state & LVIS_SELECTED))
            SetState(self, other, 0, LVIS_SELECTED);
    if (row >= 0 && IsWindow(hwnd))
        SetState(self, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Asks in up to three stages: the whole list, the row, then the cell. Each answer must request the
// next stage or the questions stop there. The row must not be negative, as only its upper bound is
// tested.
COLORREF ListViewControl::TextColour(Window& self, int row, int column)
{
    // The paint cycle's custom-draw questions, as the owner answers them.
    constexpr COLORREF kDefault = RGB(0, 0, 0);
    HWND hwnd = self.handle;
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    draw.clrText = kDefault;
    LRESULT answer = core::NotifyParent(self, &draw.nmcd.hdr, NM_CUSTOMDRAW);
    if (!(answer & CDRF_NOTIFYITEMDRAW) || !IsWindow(hwnd) || row >= static_cast<int>(rows.size()))
        return kDefault;
    // The structure is rebuilt for each stage, so a colour the parent wrote at an earlier stage
    // does not carry over to the next.
    draw = NMLVCUSTOMDRAW{};
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
    draw.nmcd.lItemlParam = rows[static_cast<size_t>(row)].data;
    draw.clrText = kDefault;
    answer = core::NotifyParent(self, &draw.nmcd.hdr, NM_CUSTOMDRAW);
    // When the parent wants no cell stage, the row's answer is final. A colour counts only if the
    // answer includes CDRF_NEWFONT; otherwise black is used.
    if (!(answer & CDRF_NOTIFYSUBITEMDRAW) || !IsWindow(hwnd) || row >= static_cast<int>(rows.size()))
        return (answer & CDRF_NEWFONT) ? draw.clrText : kDefault;
    draw = NMLVCUSTOMDRAW{};
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
    draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
    draw.nmcd.lItemlParam = rows[static_cast<size_t>(row)].data;
    draw.iSubItem = column;
    draw.clrText = kDefault;
    answer = core::NotifyParent(self, &draw.nmcd.hdr, NM_CUSTOMDRAW);
    return (answer & CDRF_NEWFONT) ? draw.clrText : kDefault;
}

LRESULT ListViewControl::Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = true;
    int count = static_cast<int>(rows.size());
    // For the column messages this same value is the column index, so those cases test it against
    // columns and not with validRow.
    int row = static_cast<int>(wParam);
    bool validRow = row >= 0 && row < count;
    switch (message) {
    case LVM_INSERTCOLUMNA: {
        auto* column = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!column)
            return -1;
        // An index beyond the end appends: 99 with three columns becomes 3, and a negative one
        // becomes 0.
        int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(columns.size()));
        Column added;
        if (column->mask & LVCF_TEXT)
            added.text = column->pszText ? column->pszText : "";
        if (column->mask & LVCF_WIDTH)
            added.width = column->cx;
        if (column->mask & LVCF_FMT)
            added.format = column->fmt;
        columns.insert(columns.begin() + at, added);
        // Existing cells from this column on move right so that they stay under their headings.
        // Shorter rows are left alone, since a missing cell reads as empty text.
        for (Row& r : rows)
            if (r.texts.size() > static_cast<size_t>(at))
                r.texts.insert(r.texts.begin() + at, std::string());
        return at;
    }
    case LVM_DELETECOLUMN:
        if (row < 0 || row >= static_cast<int>(columns.size()))
            return FALSE;
        columns.erase(columns.begin() + row);
        for (Row& r : rows)
            if (r.texts.size() > static_cast<size_t>(row))
                r.texts.erase(r.texts.begin() + row);
        return TRUE;
    case LVM_SETCOLUMNWIDTH:
        if (row < 0 || row >= static_cast<int>(columns.size()))
            return FALSE;
        // The width is the low word read as a signed 16-bit number, so 0xFFFF is stored as -1.
        columns[static_cast<size_t>(row)].width = static_cast<int>(static_cast<short>(LOWORD(lParam)));
        return TRUE;
    case LVM_GETCOLUMNWIDTH:
        return row >= 0 && row < static_cast<int>(columns.size()) ? columns[static_cast<size_t>(row)].width : 0;
    case LVM_GETITEMCOUNT: return count;
    case LVM_INSERTITEMA: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item || item->iSubItem != 0)
            return -1;
        int at = std::clamp(item->iItem, 0, count);
        Row added;
        // At least one cell is made even when there are no columns, so that texts[0] below exists.
        added.texts.resize(std::max<size_t>(columns.size(), 1));
        if ((item->mask & LVIF_TEXT) && item->pszText)
            added.texts[0] = item->pszText;
        if (item->mask & LVIF_PARAM)
            added.data = item->lParam;
        if (extendedStyle & LVS_EX_CHECKBOXES)
            added.state = kUnchecked;
        // Applied after the check box default, so an item whose stateMask covers the state image
        // can be inserted already checked.
        if (item->mask & LVIF_STATE)
            added.state = (added.state & ~item->stateMask) | (item->state & item->stateMask);
        rows.insert(rows.begin() + at, added);
        return at;
    }
    case LVM_SETITEMA:
    case LVM_SETITEMTEXTA: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        // LVM_SETITEMA names its row in the structure, LVM_SETITEMTEXTA in wParam. A null
        // structure gives -1 and is refused below.
        int target = message == LVM_SETITEMA ? (item ? item->iItem : -1) : row;
        if (!item || target < 0 || target >= count || item->iSubItem < 0)
            return FALSE;
        Row& r = rows[static_cast<size_t>(target)];
        if (message == LVM_SETITEMTEXTA || (item->mask & LVIF_TEXT)) {
            if (r.texts.size() <= static_cast<size_t>(item->iSubItem))
                r.texts.resize(static_cast<size_t>(item->iSubItem) + 1);
            r.texts[static_cast<size_t>(item->iSubItem)] = item->pszText ? item->pszText : "";
        }
        if (message == LVM_SETITEMA && (item->mask & LVIF_PARAM) && item->iSubItem == 0)
            r.data = item->lParam;
        // This stays last because SetState runs the parent's handler, which may change rows and
        // leave the reference r dangling.
        if (message == LVM_SETITEMA && (item->mask & LVIF_STATE) && item->iSubItem == 0)
            SetState(self, target, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMA:
    case LVM_GETITEMTEXTA: {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        int target = message == LVM_GETITEMA ? (item ? item->iItem : -1) : row;
        if (!item || target < 0 || target >= count || item->iSubItem < 0)
            return message == LVM_GETITEMA ? FALSE : 0;
        const Row& r = rows[static_cast<size_t>(target)];
        std::string text = static_cast<size_t>(item->iSubItem) < r.texts.size() ? r.texts[static_cast<size_t>(item->iSubItem)] : "";
        LRESULT copied = 0;
        if (message == LVM_GETITEMTEXTA || (item->mask & LVIF_TEXT))
            copied = CopyOut(text, item->pszText, item->cchTextMax > 0 ? static_cast<size_t>(item->cchTextMax) : 0);
        if (message == LVM_GETITEMTEXTA)
            return copied;
        if (item->mask & LVIF_PARAM)
            item->lParam = r.data;
        if (item->mask & LVIF_STATE)
            item->state = r.state & item->stateMask;
        return TRUE;
    }
    case LVM_DELETEITEM:
        if (!validRow)
            return FALSE;
        rows.erase(rows.begin() + row);
        return TRUE;
    case LVM_DELETEALLITEMS: rows.clear(); return TRUE;
    case LVM_GETNEXTITEM: {
        UINT flags = static_cast<UINT>(LOWORD(lParam));
        // The search starts after the given row, so 2 begins at 3 and -1 begins at 0. With both
        // flags set a row must be selected and focused; with neither, the next row matches.
        for (int i = row < 0 ? 0 : row + 1; i < count; ++i) {
            UINT state = rows[static_cast<size_t>(i)].state;
            if ((!(flags & LVNI_SELECTED) || (state & LVIS_SELECTED)) && (!(flags & LVNI_FOCUSED) || (state & LVIS_FOCUSED)))
                return i;
        }
        return -1;
    }
    case LVM_SETITEMSTATE: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item)
            return FALSE;
        // Row -1 means every row. The size is read again each turn because the notifications may
        // remove rows.
        if (row == -1) {
            HWND hwnd = self.handle;
            for (int i = 0; i < static_cast<int>(rows.size()) && IsWindow(hwnd); ++i)
                SetState(self, i, item->state, item->stateMask);
            return TRUE;
        }
        if (!validRow)
            return FALSE;
        SetState(self, row, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE: return validRow ? rows[static_cast<size_t>(row)].state & static_cast<UINT>(lParam) : 0;
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(rows.begin(), rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = extendedStyle;
        // A mask of 0 means all bits, so the style is replaced outright. With mask 0x4 and value
        // 0x4, an old style of 0x20 becomes 0x24.
        DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
        extendedStyle = (extendedStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
        // Only turning check boxes on gives rows a box, and rows that already have a state image
        // keep it. The parent is not notified of this.
        if ((extendedStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
            for (Row& r : rows)
                if (!(r.state & LVIS_STATEIMAGEMASK))
                    r.state |= kUnchecked;
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return extendedStyle;
    case LVM_SETIMAGELIST: {
        HIMAGELIST old = images;
        images = reinterpret_cast<HIMAGELIST>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_ENSUREVISIBLE: return TRUE;
    case kInputSelect:
    case kInputDeselect:
    case kInputDoubleClick: {
        if (!self.Enabled())
            return 0;
        HWND hwnd = self.handle;
        // A deselect, or a click on no valid row, becomes -1: the selection is cleared and the
        // parent still gets its click, with iItem -1.
        int target = message == kInputDeselect || !validRow ? -1 : row;
        SelectOnly(self, target);
        if (!IsWindow(hwnd))
            return 0;
        NMITEMACTIVATE click{};
        click.iItem = target;
        core::NotifyParent(self, &click.hdr, message == kInputDoubleClick ? NM_DBLCLK : NM_CLICK);
        return 0;
    }
    case kInputToggleCheck:
        if (!self.Enabled() || !validRow || !(extendedStyle & LVS_EX_CHECKBOXES))
            return 0;
        // Going through SetState notifies the parent, and the mask leaves selection and focus as
        // they are.
        SetState(self, row, Checked(row) ? kUnchecked : kChecked, LVIS_STATEIMAGEMASK);
        return 0;
    default: handled = false; return 0;
    }
}

}  // namespace platform::gui
