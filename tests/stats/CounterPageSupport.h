// What the counter-page tests share: a window to hold the pages, a bundle record as the driver
// gives one, and the page's list rows as they are drawn.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "FormBase.h"
#include "platform/gui/Rendering.h"
#include "resource.h"
#include "zelusb/ZelUsb.h"

namespace statstest {

// A top-level window of the calling thread, standing in for the frame's splitter.
inline HWND CreatePageParent()
{
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "CounterPageParent";
    RegisterClassExA(&cls);
    HWND parent = CreateWindowExA(0, "CounterPageParent", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                  nullptr, nullptr, nullptr);
    ShowWindow(parent, SW_SHOW);
    return parent;
}

// A stereo bundle whose channels are `firstChannel` and the one after it.
inline ZEL_USB_CHANNEL_BUNDLE StereoBundle(uint32_t id, uint32_t firstChannel)
{
    ZEL_USB_CHANNEL_BUNDLE bundle{};
    bundle.BundleId = id;
    bundle.BundleType = ZEL_USB_BUNDLE_TYPE_PCM_STEREO;
    bundle.NumberOfChannels = 2;
    bundle.Channels[0].ChannelId = firstChannel;
    bundle.Channels[1].ChannelId = firstChannel + 1;
    return bundle;
}

// The page's list rows as drawn: `row N: "name" | "value"`, then the value's colour unless black.
inline std::vector<std::string> DrawnRows(HWND page)
{
    std::vector<std::string> rows;
    std::istringstream text(platform::gui::RenderText(GetDlgItem(page, IDC_STATISTICS_LIST)));
    for (std::string line; std::getline(text, line);)
        if (line.rfind("  row ", 0) == 0)
            rows.push_back(line.substr(2));
    return rows;
}

inline std::vector<std::string> DrawnRows(CFormBase& page) { return DrawnRows(page.GetFormWindow()); }

// The drawn row named `name` without its number: `"name" | "value"` and the colour.
inline std::string DrawnRow(HWND page, const std::string& name)
{
    for (const std::string& row : DrawnRows(page))
        if (row.find(": \"" + name + "\" |") != std::string::npos)
            return row.substr(row.find(':') + 2);
    return "(no row " + name + ")";
}

inline std::string DrawnRow(CFormBase& page, const std::string& name) { return DrawnRow(page.GetFormWindow(), name); }

}  // namespace statstest
