// What a dialog's controls show, read as a user reads them: a control's text, a list view's rows
// and a tree view item's text.
#pragma once

#include <string>
#include <vector>

#include "commctrl.h"
#include "windows.h"

namespace testsupport {

inline std::string ControlText(HWND window, int id)
{
    char text[1024] = "";
    GetDlgItemTextA(window, id, text, sizeof(text));
    return text;
}

// The rows of list view `id` of `window`, each a list of its column texts.
inline std::vector<std::vector<std::string>> ListRows(HWND window, int id, int columns)
{
    HWND list = GetDlgItem(window, id);
    std::vector<std::vector<std::string>> rows;
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        std::vector<std::string>& cells = rows.emplace_back();
        for (int column = 0; column < columns; ++column) {
            char text[512] = "";
            LVITEMA item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = sizeof(text);
            SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            cells.emplace_back(text);
        }
    }
    return rows;
}

// The text of `item` of tree view `tree`.
inline std::string TreeItemText(HWND tree, HTREEITEM item)
{
    char text[128] = "";
    TVITEMA data{};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = sizeof text;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data));
    return text;
}

}  // namespace testsupport
