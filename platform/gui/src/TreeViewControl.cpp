/*
 * Implements a tree view as a flat list of owned items, with the hierarchy kept as handles: roots
 * for the top level and a children list in each item. Handle decodes the window messages and
 * passes selection and deletion to Select and Delete, which notify the parent window along the
 * way. A notification runs the owner's code, which may delete items or destroy the whole window.
 * After one, the code therefore checks the window by its saved handle and finds the item again
 * before using either.
 */
#include <algorithm>
#include <functional>

#include "platform/gui/Controls.h"
#include "windows.h"

namespace platform::gui {

LRESULT CopyOut(const std::string& text, LPSTR out, size_t room);

// Linear search; null for an unknown handle. The result stays valid while other items come and go,
// since items holds pointers, but not past the deletion of the item itself.
TreeViewControl::Item* TreeViewControl::Find(HTREEITEM item)
{
    for (auto& i : items)
        if (i->handle == item)
            return i.get();
    return nullptr;
}

// Counts the ancestors: a root is level 0, its child level 1. An unknown handle also gives 0.
int TreeViewControl::Level(HTREEITEM item)
{
    int level = 0;
    for (Item* i = Find(item); i && i->parent; i = Find(i->parent))
        ++level;
    return level;
}

// Depth-first, each parent ahead of its children and siblings in list order. Roots A and B, with
// A1 under A, give A, A1, B.
std::vector<HTREEITEM> TreeViewControl::Ordered() const
{
    std::vector<HTREEITEM> out;
    std::function<void(const std::vector<HTREEITEM>&)> walk = [&](const std::vector<HTREEITEM>& level) {
        for (HTREEITEM h : level) {
            out.push_back(h);
            for (auto& i : items)
                if (i->handle == h)
                    walk(i->children);
        }
    };
    walk(roots);
    return out;
}

// Returns the live list, so inserting or erasing through it changes the tree. A null parent means
// the top level. The reference must not be kept across a notification, which could delete the
// parent item.
std::vector<HTREEITEM>& TreeViewControl::SiblingsOf(HTREEITEM parent)
{
    Item* p = Find(parent);
    return p ? p->children : roots;
}

// Sets hItem and otherwise only the fields named in mask. A cchTextMax of zero or less is passed
// on as no room at all.
void TreeViewControl::Fill(const Item& item, TVITEMA* out, UINT mask) const
{
    out->hItem = item.handle;
    if (mask & TVIF_TEXT)
        CopyOut(item.text, out->pszText, out->cchTextMax > 0 ? static_cast<size_t>(out->cchTextMax) : 0);
    if (mask & TVIF_IMAGE)
        out->iImage = item.image;
    if (mask & TVIF_SELECTEDIMAGE)
        out->iSelectedImage = item.selectedImage;
    if (mask & TVIF_PARAM)
        out->lParam = item.param;
    // stateMask is input here: the caller sets it to choose the bits wanted. For a selected and
    // expanded item, a stateMask of TVIS_EXPANDED yields TVIS_EXPANDED alone.
    if (mask & TVIF_STATE)
        out->state = ((item.handle == selected ? TVIS_SELECTED : 0) | (item.expanded ? TVIS_EXPANDED : 0)) & out->stateMask;
}

// Asks the owner first, then stores the selection and reports it. A null item clears the
// selection; an unknown one is refused before anybody is told.
bool TreeViewControl::Select(Window& self, HTREEITEM item, UINT action)
{
    // Selecting the selected item again changes nothing and tells nobody.
    if (item == selected)
        return true;
    if (item && !Find(item))
        return false;
    HWND hwnd = self.handle;
    NMTREEVIEWA change{};
    change.action = action;
    // With no old or no new item, that half of the notification stays zeroed.
    if (Item* old = Find(selected))
        Fill(*old, &change.itemOld, TVIF_HANDLE | TVIF_PARAM);
    if (Item* now = Find(item))
        Fill(*now, &change.itemNew, TVIF_HANDLE | TVIF_PARAM);
    // The window may be gone after this call, and this object with it, so the saved handle is
    // tested before any member is touched.
    if (core::NotifyParent(self, &change.hdr, TVN_SELCHANGINGA) || !IsWindow(hwnd))
        return false;  // the owner refused the change
    selected = item;
    // Sent after the selection is stored, so an owner that asks for the caret item now gets the
    // new one. The answer is ignored.
    core::NotifyParent(self, &change.hdr, TVN_SELCHANGEDA);
    return true;
}

// Works in a fixed order: move the selection away, delete the children, notify the owner, unlink
// the item. Children thus go before their parent, and the owner can still query an item while
// being told of its end.
void TreeViewControl::Delete(Window& self, HTREEITEM item)
{
    Item* victim = Find(item);
    if (!victim)
        return;
    HWND hwnd = self.handle;
    // A selected item inside what goes hands the selection to a neighbour first: the next sibling,
    // else the previous one, else the parent.
    bool holdsSelection = false;
    // Climbs from the selected item to its root, so the result is true when the item itself or
    // anything below it is selected.
    for (Item* i = Find(selected); i; i = Find(i->parent))
        holdsSelection = holdsSelection || i->handle == item;
    if (holdsSelection) {
        std::vector<HTREEITEM>& siblings = SiblingsOf(victim->parent);
        auto at = std::find(siblings.begin(), siblings.end(), item);
        // The parent of a root is null, so deleting the only root leaves nothing selected. Among
        // siblings A, B and C, deleting B picks C and deleting C picks B.
        HTREEITEM neighbour = victim->parent;
        if (at != siblings.end() && at + 1 != siblings.end())
            neighbour = *(at + 1);
        else if (at != siblings.begin() && at != siblings.end())
            neighbour = *(at - 1);
        Select(self, neighbour, TVC_UNKNOWN);
        if (!IsWindow(hwnd) || !(victim = Find(item)))
            return;
        if (selected != neighbour)
            selected = neighbour;  // the owner may refuse, but the deleted item cannot stay selected
    }
    // Copied because each nested Delete erases its handle from victim->children.
    std::vector<HTREEITEM> children = victim->children;
    for (HTREEITEM child : children)
        Delete(self, child);
    if (!IsWindow(hwnd) || !(victim = Find(item)))
        return;
    NMTREEVIEWA gone{};
    Fill(*victim, &gone.itemOld, TVIF_HANDLE | TVIF_PARAM);
    core::NotifyParent(self, &gone.hdr, TVN_DELETEITEMA);
    if (!IsWindow(hwnd) || !(victim = Find(item)))
        return;
    // The sibling list comes first: finding it needs victim->parent, and victim is freed by the
    // next line.
    std::erase(SiblingsOf(victim->parent), item);
    std::erase_if(items, [item](const std::unique_ptr<Item>& i) { return i->handle == item; });
}

// handled becomes false only for messages this control does not know. lParam is read as an item
// handle up front; cases where it carries a structure or an image list do not use target.
LRESULT TreeViewControl::Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = true;
    HTREEITEM target = reinterpret_cast<HTREEITEM>(lParam);
    switch (message) {
    case TVM_INSERTITEMA: {
        auto* insert = reinterpret_cast<const TVINSERTSTRUCTA*>(lParam);
        if (!insert)
            return 0;
        // Top-level items store a null parent, so TVI_ROOT is turned into null before the lookup.
        HTREEITEM parent = insert->hParent == TVI_ROOT ? nullptr : insert->hParent;
        if (parent && !Find(parent))
            return 0;
        auto item = std::make_unique<Item>();
        // The counter moves on with each insertion, so the handle of a deleted item is not handed
        // out again and finds nothing.
        next_ += 4;
        item->handle = reinterpret_cast<HTREEITEM>(next_);
        item->parent = parent;
        const TVITEMA& source = insert->item;
        if ((source.mask & TVIF_TEXT) && source.pszText)
            item->text = source.pszText;
        if (source.mask & TVIF_IMAGE)
            item->image = source.iImage;
        if (source.mask & TVIF_SELECTEDIMAGE)
            item->selectedImage = source.iSelectedImage;
        if (source.mask & TVIF_PARAM)
            item->param = source.lParam;
        // Only the expanded bit is taken over; an inserted item is not selected through its state.
        if (source.mask & TVIF_STATE)
            item->expanded = (source.state & source.stateMask & TVIS_EXPANDED) != 0;
        std::vector<HTREEITEM>& siblings = SiblingsOf(parent);
        // The end is the default, also when hInsertAfter is no child of this parent. With siblings
        // A and B, inserting after A gives A, new, B.
        auto at = siblings.end();
        if (insert->hInsertAfter == TVI_FIRST) {
            at = siblings.begin();
        } else if (insert->hInsertAfter != TVI_LAST) {
            auto after = std::find(siblings.begin(), siblings.end(), insert->hInsertAfter);
            if (after != siblings.end())
                at = after + 1;
        }
        HTREEITEM handle = item->handle;
        siblings.insert(at, handle);
        items.push_back(std::move(item));
        return reinterpret_cast<LRESULT>(handle);
    }
    case TVM_DELETEITEM:
        // Null or TVI_ROOT empties the tree. The loop walks a copy because Delete edits roots, and
        // it stops once a notification has destroyed the window.
        if (!target || target == TVI_ROOT) {
            HWND hwnd = self.handle;
            std::vector<HTREEITEM> all = roots;
            for (auto it = all.rbegin(); it != all.rend() && IsWindow(hwnd); ++it)
                Delete(self, *it);
            return TRUE;
        }
        if (!Find(target))
            return FALSE;
        Delete(self, target);
        return TRUE;
    case TVM_EXPAND: {
        Item* item = Find(target);
        if (!item)
            return FALSE;
        // Masking removes the extra flags above the low two bits. TVE_EXPAND opens, both bits
        // together toggle, and other values collapse.
        UINT code = static_cast<UINT>(wParam) & 3;
        item->expanded = code == TVE_EXPAND || (code == (TVE_EXPAND | TVE_COLLAPSE) && !item->expanded);
        return TRUE;
    }
    case TVM_GETCOUNT: return static_cast<LRESULT>(items.size());
    case TVM_SETIMAGELIST: {
        HIMAGELIST old = images;
        // The previous list is handed back to the caller and not destroyed here.
        images = reinterpret_cast<HIMAGELIST>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM: {
        auto first = [](const std::vector<HTREEITEM>& list) { return list.empty() ? nullptr : list.front(); };
        switch (wParam) {
        case TVGN_ROOT: return reinterpret_cast<LRESULT>(first(roots));
        case TVGN_CARET: return reinterpret_cast<LRESULT>(selected);
        case TVGN_CHILD: {
            Item* item = Find(target);
            // Null and TVI_ROOT ask for the first root; an unknown item gives null.
            return reinterpret_cast<LRESULT>(target && target != TVI_ROOT ? (item ? first(item->children) : nullptr) : first(roots));
        }
        case TVGN_PARENT: {
            Item* item = Find(target);
            return reinterpret_cast<LRESULT>(item ? item->parent : nullptr);
        }
        case TVGN_NEXT:
        case TVGN_PREVIOUS: {
            Item* item = Find(target);
            if (!item)
                return 0;
            std::vector<HTREEITEM>& siblings = SiblingsOf(item->parent);
            auto at = std::find(siblings.begin(), siblings.end(), target);
            if (wParam == TVGN_NEXT)
                return reinterpret_cast<LRESULT>(at + 1 < siblings.end() ? *(at + 1) : nullptr);
            return reinterpret_cast<LRESULT>(at != siblings.begin() ? *(at - 1) : nullptr);
        }
        default: return 0;
        }
    }
    case TVM_SELECTITEM:
        if (wParam != TVGN_CARET)
            return FALSE;
        // A null target is valid here and clears the selection.
        return Select(self, target, TVC_UNKNOWN) ? TRUE : FALSE;
    case TVM_GETITEMA:
    case TVM_SETITEMA: {
        auto* data = reinterpret_cast<TVITEMA*>(lParam);
        Item* item = data ? Find(data->hItem) : nullptr;
        if (!item)
            return FALSE;
        if (message == TVM_GETITEMA) {
            Fill(*item, data, data->mask);
            return TRUE;
        }
        // A text bit with a null pointer leaves the old text in place.
        if ((data->mask & TVIF_TEXT) && data->pszText)
            item->text = data->pszText;
        if (data->mask & TVIF_IMAGE)
            item->image = data->iImage;
        if (data->mask & TVIF_SELECTEDIMAGE)
            item->selectedImage = data->iSelectedImage;
        if (data->mask & TVIF_PARAM)
            item->param = data->lParam;
        // The expanded bit changes only if stateMask names it. The selection cannot be changed
        // this way; that takes TVM_SELECTITEM.
        if ((data->mask & TVIF_STATE) && (data->stateMask & TVIS_EXPANDED))
            item->expanded = (data->state & TVIS_EXPANDED) != 0;
        return TRUE;
    }
    case kInputSelect:
    case kInputDoubleClick: {
        // Input to a disabled tree or for an unknown item is ignored, without any notification.
        if (!self.Enabled() || !Find(target))
            return 0;
        HWND hwnd = self.handle;
        Select(self, target, TVC_BYMOUSE);
        // A double click selects first, then flips the expansion, even if the owner refused the
        // selection. The item is looked up again because Select notifies; NM_DBLCLK goes out even
        // if it has vanished.
        if (message == kInputDoubleClick && IsWindow(hwnd)) {
            if (Item* item = Find(target))
                item->expanded = !item->expanded;
            NMHDR click{};
            core::NotifyParent(self, &click, NM_DBLCLK);
        }
        return 0;
    }
    default: handled = false; return 0;
    }
}

}  // namespace platform::gui
