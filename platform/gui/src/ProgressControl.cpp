/*
 * Answers the range and position messages of a progress bar and the part and text messages of a
 * status bar, out of fields that the SVG picture reads as well. Both handlers claim a message
 * first and give it back in the default case with a result of 0. The progress bar keeps its
 * position within its range, and the status bar takes a text only for a part it already has.
 */
#include <algorithm>

#include "platform/gui/Controls.h"
#include "windows.h"

namespace platform::gui {

LRESULT CopyOut(const std::string& text, LPSTR out, size_t room);

LRESULT ProgressControl::Handle(Window&, UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = true;
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // Taken before the bounds change, with 16 bits for each: an upper bound of 100000 comes
        // back as 34464.
        LRESULT old = MAKELONG(low, high);
        if (message == PBM_SETRANGE) {
            low = static_cast<int>(LOWORD(lParam));
            high = static_cast<int>(HIWORD(lParam));
        } else {
            low = static_cast<int>(wParam);
            high = static_cast<int>(lParam);
        }
        // std::clamp needs its bounds in order, and a program may set low above high.
        position = std::clamp(position, std::min(low, high), std::max(low, high));
        return old;
    }
    case PBM_GETRANGE:
        if (lParam) {
            auto* range = reinterpret_cast<PBRANGE*>(lParam);
            range->iLow = low;
            range->iHigh = high;
        }
        return wParam ? low : high;
    case PBM_SETPOS: {
        int old = position;
        position = std::clamp(static_cast<int>(wParam), std::min(low, high), std::max(low, high));
        return old;
    }
    case PBM_GETPOS: return position;
    default: handled = false; return 0;
    }
}

LRESULT StatusBarControl::Handle(Window&, UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = true;
    size_t part = wParam & 0xFF;
    switch (message) {
    case SB_SETPARTS: {
        size_t count = wParam;
        if (count == 0 || count > 256 || !lParam)
            return FALSE;
        const int* edges = reinterpret_cast<const int*>(lParam);
        rights.assign(edges, edges + count);
        // Parts that stay keep their texts, and new ones start empty.
        texts.resize(count);
        return TRUE;
    }
    case SB_GETPARTS: {
        if (lParam) {
            int* edges = reinterpret_cast<int*>(lParam);
            // Writes no more than wParam edges, while the result still counts them all.
            for (size_t i = 0; i < std::min(static_cast<size_t>(wParam), rights.size()); ++i)
                edges[i] = rights[i];
        }
        return static_cast<LRESULT>(rights.size());
    }
    case SB_SETTEXTA:
        if (part >= texts.size())
            return FALSE;
        texts[part] = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        return TRUE;
    case SB_GETTEXTA:
        if (part >= texts.size())
            return 0;
        return MAKELONG(CopyOut(texts[part], reinterpret_cast<LPSTR>(lParam), SIZE_MAX), 0);
    case SB_GETTEXTLENGTHA: return part < texts.size() ? MAKELONG(texts[part].size(), 0) : 0;
    default: handled = false; return 0;
    }
}

}  // namespace platform::gui
