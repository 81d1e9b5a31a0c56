// A colour as the pictures write it: "#RRGGBB".
#pragma once

#include <cstdio>
#include <string>

#include "windows.h"

namespace platform::gui {

inline std::string ColourText(COLORREF c)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return text;
}

}  // namespace platform::gui
