// The WTL-style multi-pane status bar and command bar.
#pragma once

#include <string>
#include <vector>

#include "atlframe.h"
#include "platform/gui/WindowStation.h"

namespace WTL {

// Lays out a status bar whose panes are addressed by id. ids_ and widths_ run in parallel, and a
// pane's index in them is also its part number in the control. The window keeps this object's
// address, so the object must neither move nor die while the bar still receives messages.
class CMultiPaneStatusBarCtrl : public CWindow {
public:
    static constexpr int kDefaultPaneWidth = 100;

    HWND Create(HWND parent, const char* text, DWORD style = WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP,
                UINT id = ATL_IDW_STATUS_BAR)
    {
        m_hWnd = CreateWindowExA(0, STATUSCLASSNAMEA, text, style, 0, 0, 0, kStatusBarHeight, parent,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
        if (m_hWnd) {
            ::SendMessageA(m_hWnd, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text));
            // Subclassed: a new size lays the panes out again, so the default pane takes what the
            // others leave of the bar's width.
            ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            // The object's address is stored before the procedure is replaced, because PaneProc
            // finds the object through it. The former procedure is kept since it still does the
            // bar's own work.
            systemProc_ = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CMultiPaneStatusBarCtrl::PaneProc)));
        }
        return m_hWnd;
    }

    // The panes by id; the default pane (ID_DEFAULT_PANE) takes what the others leave.
    BOOL SetPanes(const int* ids, int count, bool = true)
    {
        ids_.assign(ids, ids + count);
        // Each call resets all widths to the default, so SetPaneWidth has to come after SetPanes.
        widths_.assign(static_cast<size_t>(count), kDefaultPaneWidth);
        return UpdatePanesLayout();
    }
    BOOL SetPaneWidth(int id, int width)
    {
        int index = Index(id);
        if (index < 0)
            return FALSE;
        widths_[static_cast<size_t>(index)] = width;
        return UpdatePanesLayout();
    }
    BOOL SetPaneText(int id, const char* text)
    {
        int index = Index(id);
        // An unknown id gives index -1 and ends here, before any message is sent.
        return index >= 0 && ::SendMessageA(m_hWnd, SB_SETTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    }
    BOOL UpdatePanesLayout()
    {
        RECT r;
        ::GetClientRect(m_hWnd, &r);
        int fixed = 0;
        // The fixed widths are summed first, as the default pane may stand before panes whose
        // widths it depends on.
        for (size_t i = 0; i < ids_.size(); ++i)
            if (ids_[i] != ID_DEFAULT_PANE)
                fixed += widths_[i];
        std::vector<int> rights;
        int edge = 0;
        for (size_t i = 0; i < ids_.size(); ++i) {
            // In a bar 500 wide with the default pane and two of 100 and 80, fixed is 180 and the
            // default pane gets 320. In a bar 150 wide it gets 0 rather than a negative width.
            int width = ids_[i] == ID_DEFAULT_PANE ? (r.right - fixed > 0 ? r.right - fixed : 0) : widths_[i];
            edge += width;
            // The control wants right edges, not widths, and -1 lets the last part run to the
            // bar's end. The example above gives 320, 420, -1.
            rights.push_back(i + 1 == ids_.size() ? -1 : edge);
        }
        // Without panes nothing is sent and the result is TRUE.
        return rights.empty() ||
               ::SendMessageA(m_hWnd, SB_SETPARTS, rights.size(), reinterpret_cast<LPARAM>(rights.data()));
    }

private:
    static LRESULT CALLBACK PaneProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<CMultiPaneStatusBarCtrl*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        WNDPROC next = self ? self->systemProc_ : nullptr;
        // The system's procedure runs first, so that on WM_SIZE the bar has handled its new size
        // before the panes are laid out. Before SetPanes there are no ids and the bar keeps its
        // single part.
        LRESULT result = next ? ::CallWindowProcA(next, hwnd, message, wParam, lParam) : 0;
        if (message == WM_SIZE && self && !self->ids_.empty())
            self->UpdatePanesLayout();
        return result;
    }
    int Index(int id) const
    {
        for (size_t i = 0; i < ids_.size(); ++i)
            if (ids_[i] == id)
                return static_cast<int>(i);
        return -1;
    }
    std::vector<int> ids_;
    std::vector<int> widths_;
    WNDPROC systemProc_ = nullptr;
};

// The menu shown as a bar of its top items.
class CCommandBarCtrl : public CWindowImpl<CCommandBarCtrl> {
public:
    static const char* GetWndClassName() { return "WTL_CommandBar"; }
    HWND Create(HWND parent, const RECT& rect, const char* title = nullptr,
                DWORD style = WS_CHILD | WS_VISIBLE, DWORD exStyle = 0, UINT id = ATL_IDW_COMMAND_BAR)
    {
        return CWindowImpl<CCommandBarCtrl>::Create(parent, rect, title, style, exStyle, id);
    }
    // Shows the menu's top items; the menu stays the frame's for commands.
    BOOL AttachMenu(HMENU menu)
    {
        // Only the handle is kept; the menu is not destroyed here.
        menu_ = menu;
        // The items' texts are joined with two spaces, as in "File  Edit  Help". An unknown or
        // null menu leaves the text empty, which clears the bar.
        std::string items;
        if (platform::gui::MenuData* data = platform::gui::WindowStation::Current().Menu(menu))
            for (auto& item : data->items)
                items += (items.empty() ? "" : "  ") + item.text;
        SetWindowText(items.c_str());
        // The bar draws the menu's items as the frame's menu bar would.
        if (platform::gui::Window* bar = platform::gui::WindowStation::Current().Find(m_hWnd))
            bar->menu = menu;
        // Tells only whether a menu was given, not whether its data was found.
        return menu != nullptr;
    }
    HMENU GetMenu() const { return menu_; }

    // No entries: the bar handles no message itself and leaves them to the base class.
    BEGIN_MSG_MAP(CCommandBarCtrl)
    END_MSG_MAP()

private:
    HMENU menu_ = nullptr;
};

}  // namespace WTL
