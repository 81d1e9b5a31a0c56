// The rows of one counter page in display order; they live as long as the page.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ListItem.h"

class ListItemContainer {
public:
    ListItemContainer() = default;
    ListItemContainer(const ListItemContainer&) = delete;
    ListItemContainer& operator=(const ListItemContainer&) = delete;

    // Appends the row and keeps it.
    ListItem& Add(std::unique_ptr<ListItem> item)
    {
        m_items.push_back(std::move(item));
        return *m_items.back();
    }
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    ListItem& GetAt(size_t index) const { return *m_items.at(index); }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<ListItem>> m_items;
};
