// The WTL-style splitter: two panes side by side with a bar between them.
#pragma once

#include "atlframe.h"

namespace WTL {

// Divides a window's client area between a left and a right pane, leaving a fixed gap for the bar.
// The setters store pane handles or the position and, unless told not to, lay out at once; WM_SIZE
// runs the same layout again. The panes' commands and notifications are passed to the splitter's
// parent, so that window can handle them as if the panes were its own children.
#define SPLIT_NONINTERACTIVE 0x00000002

class CSplitterWindow : public CWindowImpl<CSplitterWindow> {
public:
    static const char* GetWndClassName() { return "WTL_SplitterWindow"; }
    static constexpr int kBarWidth = 4;

    HWND m_hWndPane[2] = {nullptr, nullptr};
    // Negative means no chosen position: the layout then uses half the current width, so the bar
    // stays centred as the window is sized.
    int m_xySplitterPos = -1;
    int m_cxyMin = 0;
    DWORD m_dwExtendedStyle = 0;

    void SetSplitterPanes(HWND left, HWND right, bool update = true)
    {
        m_hWndPane[0] = left;
        m_hWndPane[1] = right;
        if (update)
            UpdateSplitterLayout();
    }
    bool SetSplitterPane(int pane, HWND window, bool update = true)
    {
        if (pane < 0 || pane > 1)
            return false;
        m_hWndPane[pane] = window;
        if (update)
            UpdateSplitterLayout();
        return true;
    }
    bool SetSplitterPos(int position = -1, bool update = true)
    {
        m_xySplitterPos = position;
        if (update)
            UpdateSplitterLayout();
        return true;
    }
    int GetSplitterPos() const { return m_xySplitterPos; }
    DWORD SetSplitterExtendedStyle(DWORD style, DWORD mask = 0)
    {
        DWORD old = m_dwExtendedStyle;
        // With a mask only the masked bits change: old 0x5, style 0x2 and mask 0x3 give 0x6. A
        // zero mask replaces the whole value.
        m_dwExtendedStyle = mask ? (m_dwExtendedStyle & ~mask) | (style & mask) : style;
        return old;
    }

    // The left pane up to the bar (at least the minimum), the right pane after it.
    void UpdateSplitterLayout()
    {
        // Panes and position may be set before the window exists; they are kept, and a later
        // layout applies them.
        if (!m_hWnd)
            return;
        RECT r;
        ::GetClientRect(m_hWnd, &r);
        int position = m_xySplitterPos < 0 ? r.right / 2 : m_xySplitterPos;
        position = position < m_cxyMin ? m_cxyMin : position;
        if (m_hWndPane[0])
            ::SetWindowPos(m_hWndPane[0], nullptr, 0, 0, position, r.bottom, SWP_NOZORDER);
        if (m_hWndPane[1]) {
            // A client width of 400 with no chosen position gives a left pane of 200 and a right
            // one of 196 starting at 204. When the left pane and the bar fill the window, the
            // right width is held at 0.
            int right = r.right - position - kBarWidth;
            ::SetWindowPos(m_hWndPane[1], nullptr, position + kBarWidth, 0, right < 0 ? 0 : right, r.bottom, SWP_NOZORDER);
        }
    }

    BEGIN_MSG_MAP(CSplitterWindow)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    FORWARD_NOTIFICATIONS()
    END_MSG_MAP()

    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&)
    {
        UpdateSplitterLayout();
        return 0;
    }
};

}  // namespace WTL
