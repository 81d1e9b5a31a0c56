/*
 * Holds the row classes' out-of-line members and the template instantiations that the header
 * declares extern.
 */
#include "ListItem.h"

#include <cstdio>

ListItem::ListItem(std::string name, std::string description, uint32_t kind, std::string unit, std::string format,
                   COLORREF highlight)
    : m_name(std::move(name)),
      m_description(std::move(description)),
      m_kind(kind),
      m_unit(std::move(unit)),
      m_format(std::move(format)),
      m_highlightColour(highlight)
{
}

std::string ListItem::WithUnit(std::string value) const
{
    // "12" with the unit "ms" becomes "12 ms"; without a unit the value stands alone.
    return m_unit.empty() ? value : value + " " + m_unit;
}

ListItemEmpty::ListItemEmpty(std::string name, std::string description)
    : ListItem(std::move(name), std::move(description), kListItemEmpty, std::string(), std::string(), 0)
{
}

template <class T>
std::string ListItemIntT<T>::Format() const
{
    // Room for any 32-bit value in the formats of the tables ("0x%08X" is the longest).
    char text[32];
    // The value is read through the pointer at each call, so the text follows the page's record.
    // 255 in "0x%08X" gives 0x000000FF.
    std::snprintf(text, sizeof(text), m_format.c_str(), static_cast<unsigned>(*m_value));
    return WithUnit(text);
}

ListItemStr::ListItemStr(std::string name, std::string description, uint32_t kind, std::string unit, std::string value)
    : ListItem(std::move(name), std::move(description), kind, std::move(unit), std::string(), kListItemHighlightColour),
      m_value(std::move(value))
{
}

// Format is defined only in this source, so a further counter type needs its own line here.
template class ListItemIntT<ULONG>;
template class ListItemYesNoTestT<unsigned char>;
template class ListItemYesNoTestT<ZEL_USB_DIRECTION>;
