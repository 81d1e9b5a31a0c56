// The rebar control: a bar along the frame's top whose bands span its width.
#include <vector>

#include "platform/gui/Controls.h"
#include "windows.h"

namespace platform::gui {

LRESULT ReBarControl::Handle(Window& self, UINT message, WPARAM, LPARAM lParam, bool& handled)
{
    handled = false;
    if (message != WM_SIZE)
        return 0;
    const int width = LOWORD(lParam);
    const std::vector<HWND> bands = self.children;
    for (HWND band : bands) {
        RECT place{};
        ::GetClientRect(band, &place);
        ::SetWindowPos(band, nullptr, 0, 0, width, place.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return 0;
}

}  // namespace platform::gui
