/*
 * Holds a combo box's entries, its current index and the text it shows, and answers the CB_
 * messages on them. Inserting and deleting shift the current index so that it stays on the same
 * entry. Selection by the program is silent, while selection by the user also notifies the parent.
 * Messages not known here come back with `handled` false, for the default procedure.
 */
#include <algorithm>
#include <cctype>

#include "platform/gui/Controls.h"
#include "windows.h"

namespace platform::gui {

// Defined with the control classes, which share it.
LRESULT CopyOut(const std::string& text, LPSTR out, size_t room);

namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

LRESULT ComboBoxControl::Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = true;
    int count = static_cast<int>(items.size());
    int index = static_cast<int>(wParam);
    // Worked out for every message, but meaningful only where wParam is an index.
    bool valid = index >= 0 && index < count;
    switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        std::string text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        int at = count;
        // A negative index appends, as does one equal to the count; anything larger fails.
        if (message == CB_INSERTSTRING && index >= 0) {
            if (index > count)
                return CB_ERR;
            at = index;
        } else if (message == CB_ADDSTRING && (self.style & CBS_SORT)) {
            // The search relies on the entries being in order already. Adding "b" to "a", "c"
            // gives 1, and an equal text goes after those present.
            at = static_cast<int>(std::upper_bound(items.begin(), items.end(), text,
                                                   [](const std::string& t, const Item& i) { return t < i.text; }) -
                                  items.begin());
        }
        items.insert(items.begin() + at, Item{text, 0});
        // With entry 1 selected, an insertion at 0 makes it 2. CB_ERR is negative, so no selection
        // stays no selection.
        if (current >= at)
            ++current;
        return at;
    }
    case CB_DELETESTRING:
        if (!valid)
            return CB_ERR;
        items.erase(items.begin() + index);
        if (current == index)
            current = CB_ERR;
        else if (current > index)
            --current;
        return static_cast<LRESULT>(items.size());
    case CB_RESETCONTENT:
        items.clear();
        current = CB_ERR;
        self.text.clear();
        return CB_OKAY;
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return current;
    case CB_SETCURSEL:
        // The program's selection notifies nobody; an index out of range clears it.
        current = valid ? index : CB_ERR;
        self.text = valid ? items[static_cast<size_t>(index)].text : std::string();
        return valid ? index : CB_ERR;
    case CB_GETITEMDATA: return valid ? items[static_cast<size_t>(index)].data : CB_ERR;
    case CB_SETITEMDATA:
        if (!valid)
            return CB_ERR;
        items[static_cast<size_t>(index)].data = lParam;
        return CB_OKAY;
    case CB_GETLBTEXT:
        if (!valid)
            return CB_ERR;
        // The message carries no buffer size, so the caller's buffer must hold the whole text and
        // its terminating zero; CB_GETLBTEXTLEN gives the length without the zero.
        return CopyOut(items[static_cast<size_t>(index)].text, reinterpret_cast<LPSTR>(lParam), SIZE_MAX);
    case CB_GETLBTEXTLEN: return valid ? static_cast<LRESULT>(items[static_cast<size_t>(index)].text.size()) : CB_ERR;
    case CB_FINDSTRINGEXACT: {
        std::string text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        for (int i = 0; i < count; ++i) {
            // Starts after `index` and wraps round to end on it: with 3 entries and index 1 the
            // order is 2, 0, 1. An index out of range, such as -1, searches from the top.
            int at = (index + 1 + i) % std::max(count, 1);
            if (index < 0 || index >= count)
                at = i;
            if (EqualNoCase(items[static_cast<size_t>(at)].text, text))
                return at;
        }
        return CB_ERR;
    }
    case kInputSelect:
        if (!self.Enabled() || !valid)
            return 0;
        current = index;
        self.text = items[static_cast<size_t>(index)].text;
        // Comes last, so that the parent's handler already reads the new selection and text.
        core::NotifyCommand(self, CBN_SELCHANGE);
        return 0;
    default: handled = false; return 0;
    }
}

}  // namespace platform::gui
