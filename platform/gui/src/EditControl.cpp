#include <mutex>

#include "platform/gui/Controls.h"
#include "platform/gui/WindowStation.h"
#include "windows.h"

namespace platform::gui {

// The limit an edit has when none is set, and what a limit of 0 means.
constexpr UINT kLargestLimit = 0x7FFFFFFE;

LRESULT EditControl::Handle(Window& self, UINT message, WPARAM wParam, LPARAM, bool& handled)
{
    handled = true;
    switch (message) {
    case EM_SETLIMITTEXT: limit = wParam ? static_cast<UINT>(wParam) : kLargestLimit; return 0;
    case EM_GETLIMITTEXT: return limit;
    case EM_SETREADONLY: {
        // The style word is read by other programs' threads under the station's lock.
        std::lock_guard guard(WindowStation::Current().Lock());
        if (wParam)
            self.style |= ES_READONLY;
        else
            self.style &= ~ES_READONLY;
        return TRUE;
    }
    case WM_CHAR:
        // Typing: refused when read-only or disabled, and beyond the limit.
        if ((self.style & ES_READONLY) || !self.Enabled() || self.text.size() >= limit)
            return 0;
        self.text.push_back(static_cast<char>(wParam));
        core::NotifyCommand(self, EN_CHANGE);
        return 0;
    case kInputClearText:
        if ((self.style & ES_READONLY) || !self.Enabled() || self.text.empty())
            return 0;
        self.text.clear();
        core::NotifyCommand(self, EN_CHANGE);
        return 0;
    default: handled = false; return 0;
    }
}

LRESULT StaticControl::Handle(Window&, UINT message, WPARAM wParam, LPARAM, bool& handled)
{
    handled = message == STM_SETICON || message == STM_GETICON;
    if (!handled)
        return 0;
    if (message == STM_GETICON)
        return reinterpret_cast<LRESULT>(icon);
    HICON old = icon;
    icon = reinterpret_cast<HICON>(wParam);
    return reinterpret_cast<LRESULT>(old);
}

}  // namespace platform::gui
