// The rows of a counter page: each row knows its name, its description, where its value lies in
// the page's copy of a driver record and how to write it. An error counter is drawn in the
// highlight colour while it is not 0.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "windows.h"
#include "winuser.h"
#include "zelusb/ZelUsb.h"

// The kind of a row.
enum ListItemKind : uint32_t {
    kListItemErrorCounter = 0,  // drawn in the highlight colour while not 0
    kListItemCounter = 1,
    kListItemEmpty = 3,  // a title or spacer row without a value
};

inline constexpr COLORREF kListItemNormalColour = RGB(0, 0, 0);
inline constexpr COLORREF kListItemHighlightColour = RGB(250, 0, 50);

class ListItem {
public:
    ListItem(std::string name, std::string description, uint32_t kind, std::string unit, std::string format,
             COLORREF highlight);
    virtual ~ListItem() = default;
    ListItem(const ListItem&) = delete;
    ListItem& operator=(const ListItem&) = delete;

    // The value column's text.
    virtual std::string Format() const = 0;
    virtual COLORREF GetTextColor() const { return m_normalColour; }

    const std::string& GetName() const { return m_name; }
    const std::string& GetDescription() const { return m_description; }
    uint32_t GetKind() const { return m_kind; }

protected:
    // The value, then a blank and the unit when the row has one.
    std::string WithUnit(std::string value) const;
    // The highlight colour for an error counter that is not 0, else the normal colour.
    COLORREF ColourFor(bool nonZero) const
    {
        return m_kind == kListItemErrorCounter && nonZero ? m_highlightColour : m_normalColour;
    }

    std::string m_name;
    std::string m_description;
    uint32_t m_kind;
    std::string m_unit;
    COLORREF m_normalColour = kListItemNormalColour;
    std::string m_format;  // a printf format of one 32-bit unsigned value
    COLORREF m_highlightColour;
};

// A row without a value: the page's title and the spacer below it.
class ListItemEmpty : public ListItem {
public:
    ListItemEmpty(std::string name, std::string description);
    std::string Format() const override { return std::string(); }
};

// A 32-bit unsigned value of the page's record.
template <class T>
class ListItemIntT : public ListItem {
    static_assert(std::is_unsigned_v<T> && sizeof(T) == 4, "a counter is a 32-bit unsigned word");

public:
    ListItemIntT(std::string name, std::string description, uint32_t kind, std::string unit, std::string format,
                 const T* value)
        : ListItem(std::move(name), std::move(description), kind, std::move(unit), std::move(format),
                   kListItemHighlightColour),
          m_value(value)
    {
    }
    std::string Format() const override;
    COLORREF GetTextColor() const override { return ColourFor(*m_value != 0); }

private:
    const T* m_value;
};

// A value of the page's record shown as one of two texts: the first when it equals the reference.
template <class T>
class ListItemYesNoTestT : public ListItem {
public:
    ListItemYesNoTestT(std::string name, std::string description, uint32_t kind, std::string unit, const T* value,
                       T reference, std::string equalText, std::string differentText)
        : ListItem(std::move(name), std::move(description), kind, std::move(unit), std::string(),
                   kListItemHighlightColour),
          m_value(value),
          m_reference(reference),
          m_equalText(std::move(equalText)),
          m_differentText(std::move(differentText))
    {
    }
    std::string Format() const override { return WithUnit(*m_value == m_reference ? m_equalText : m_differentText); }
    COLORREF GetTextColor() const override { return ColourFor(*m_value != 0); }

private:
    const T* m_value;
    T m_reference;
    std::string m_equalText;
    std::string m_differentText;
};

// A text taken when the row is built; later reads do not change it.
class ListItemStr : public ListItem {
public:
    ListItemStr(std::string name, std::string description, uint32_t kind, std::string unit, std::string value);
    std::string Format() const override { return WithUnit(m_value); }

private:
    std::string m_value;
};

extern template class ListItemIntT<ULONG>;
extern template class ListItemYesNoTestT<unsigned char>;
extern template class ListItemYesNoTestT<ZEL_USB_DIRECTION>;
