// The WTL-style frame window, update-UI base and dialog resizing.
#pragma once

#include <string>
#include <vector>

#include "atlapp.h"

namespace WTL {

// Lays out a main window and the controls of a resizable dialog, both driven by WM_SIZE. The
// frame's window is created first and its bars after it, since they are its children; UpdateLayout
// then gives the bars fixed heights and the client window what is left between them. CDialogResize
// instead records once, in DlgResize_Init, where the mapped controls stand, and computes later
// places from that record and the total size change. Both reach the derived class T by
// static_cast, not by virtual calls, and their message maps take effect when T's own map chains to
// them.
#define ATL_IDW_STATUS_BAR 0xE801
#define ATL_IDW_TOOLBAR 0xE800
#define ATL_IDW_COMMAND_BAR 0xE802
#define ID_DEFAULT_PANE 0

// CreateEx and CWindowImpl::Create call these two functions on T, so T has to expose them. A null
// className falls back to a common name.
#define DECLARE_FRAME_WND_CLASS(className, resourceId)        \
    static const char* GetWndClassName() { return className ? className : "WTL:Frame"; } \
    static UINT GetWndResourceId() { return resourceId; }

// The heights of the bars the frame lays out around its client window.
constexpr int kStatusBarHeight = 22;
constexpr int kToolBarHeight = 24;

template <class T>
class CFrameWindowImpl : public CWindowImpl<T> {
public:
    HWND m_hWndClient = nullptr;
    HWND m_hWndStatusBar = nullptr;
    HWND m_hWndToolBar = nullptr;
    HACCEL m_hAccel = nullptr;

    // Title, menu and accelerators from the resources of T's id.
    HWND CreateEx(HWND parent = nullptr, const RECT* rect = nullptr, DWORD style = 0, DWORD exStyle = 0)
    {
        UINT id = T::GetWndResourceId();
        // Starts empty so that the window gets a valid title even when T's id has no string.
        char title[256] = "";
        LoadStringA(AtlResourceInstance(), id, title, sizeof title);
        HMENU menu = LoadMenuA(AtlResourceInstance(), MAKEINTRESOURCEA(id));
        m_hAccel = LoadAcceleratorsA(AtlResourceInstance(), MAKEINTRESOURCEA(id));
        RECT place = rect ? *rect : RECT{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
        // Zero stands for the default here, so a caller cannot ask for a frame with no style bits
        // at all.
        DWORD s = style ? style : WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
        DWORD x = exStyle ? exStyle : WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
        // CreateWindowEx takes a menu and a child id through the same argument; for an overlapped
        // window it is the menu.
        return this->Create(parent, place, title, s, x, reinterpret_cast<UINT_PTR>(menu));
    }

    BOOL CreateSimpleStatusBar(const char* text = "Ready", DWORD style = WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP,
                               UINT id = ATL_IDW_STATUS_BAR)
    {
        // Needs the frame's window, so CreateEx comes first. The zero place and width are
        // provisional: UpdateLayout sets the real ones.
        m_hWndStatusBar = CreateWindowExA(0, STATUSCLASSNAMEA, text, style, 0, 0, 0, kStatusBarHeight, this->m_hWnd,
                                          reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
        if (m_hWndStatusBar)
            ::SendMessageA(m_hWndStatusBar, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text));
        return m_hWndStatusBar != nullptr;
    }

    // A rebar along the top as the frame's tool bar; its bands are windows created inside it.
    BOOL CreateSimpleReBar(DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                           UINT id = ATL_IDW_TOOLBAR)
    {
        m_hWndToolBar = CreateWindowExA(0, REBARCLASSNAMEA, nullptr, style, 0, 0, 0, kToolBarHeight, this->m_hWnd,
                                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
        return m_hWndToolBar != nullptr;
    }
    // A band of the rebar: `band` (a child of the rebar) spans the bar's width.
    BOOL AddSimpleReBarBand(HWND band)
    {
        // A window under another parent is refused, because the position set below is in the
        // rebar's coordinates.
        if (!m_hWndToolBar || ::GetParent(band) != m_hWndToolBar)
            return FALSE;
        // The rebar is created with zero width and gets its real one from UpdateLayout, so the
        // width read here depends on whether that has run.
        RECT bar{};
        ::GetClientRect(m_hWndToolBar, &bar);
        return ::SetWindowPos(band, nullptr, 0, 0, bar.right, kToolBarHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The tool bar along the top, the status bar along the bottom, the client between them. A bar
    // counts by its own visible style: the frame lays itself out before it is shown.
    void UpdateLayout(BOOL = TRUE)
    {
        RECT r;
        ::GetClientRect(this->m_hWnd, &r);
        int top = 0;
        int bottom = r.bottom;
        if (m_hWndToolBar && (::GetWindowLongPtrA(m_hWndToolBar, GWL_STYLE) & WS_VISIBLE)) {
            ::SetWindowPos(m_hWndToolBar, nullptr, 0, 0, r.right, kToolBarHeight, SWP_NOZORDER);
            top = kToolBarHeight;
        }
        if (m_hWndStatusBar && (::GetWindowLongPtrA(m_hWndStatusBar, GWL_STYLE) & WS_VISIBLE)) {
            // Lowered before the call because the new value is also the bar's top: in a client
            // area 300 high the status bar starts at 278.
            bottom -= kStatusBarHeight;
            ::SetWindowPos(m_hWndStatusBar, nullptr, 0, bottom, r.right, kStatusBarHeight, SWP_NOZORDER);
        }
        // With both bars shown and a height of 300, the client starts at 24 and is 278 - 24 = 254
        // high.
        if (m_hWndClient)
            ::SetWindowPos(m_hWndClient, nullptr, 0, top, r.right, bottom - top, SWP_NOZORDER);
    }

    BOOL PreTranslateMessage(MSG* msg)
    {
        // TRUE means the key was translated and the message loop should not dispatch it. Without
        // an accelerator table the answer is FALSE at once.
        return m_hAccel && TranslateAcceleratorA(this->m_hWnd, m_hAccel, msg);
    }

    BEGIN_MSG_MAP(CFrameWindowImpl)
    MESSAGE_HANDLER(WM_SIZE, OnFrameSize)
    END_MSG_MAP()

    LRESULT OnFrameSize(UINT, WPARAM wParam, LPARAM, BOOL& handled)
    {
        // A minimized frame has no area to share out, so the last layout is kept. The cast lets T
        // supply its own UpdateLayout.
        if (wParam != SIZE_MINIMIZED)
            static_cast<T*>(this)->UpdateLayout();
        // The message goes on to later map entries and then the default procedure, whose result
        // replaces this 1.
        handled = FALSE;
        return 1;
    }
};

// The update-UI base: the frame updates its bars' states when idle; none of the programs' items
// change state, so it keeps nothing.
template <class T>
class CUpdateUI {
public:
    BOOL UIUpdateToolBar(BOOL = FALSE) { return TRUE; }
    BOOL UIUpdateStatusBar(BOOL = FALSE) { return TRUE; }
};

// Dialog resizing: each control of the map moves or grows with the dialog's size change.
#define DLSZ_SIZE_X 0x00000001
#define DLSZ_SIZE_Y 0x00000002
#define DLSZ_MOVE_X 0x00000004
#define DLSZ_MOVE_Y 0x00000008

// One row of the table. An id of -1 ends the table, so a control with that id cannot be listed.
struct _AtlDlgResizeMap {
    int m_nCtlID;
    DWORD m_dwResizeFlags;
};

#define BEGIN_DLGRESIZE_MAP(thisClass)                        \
    static const _AtlDlgResizeMap* GetDlgResizeMap()          \
    {                                                         \
        static const _AtlDlgResizeMap theMap[] = {
#define DLGRESIZE_CONTROL(id, flags) {id, flags},
#define END_DLGRESIZE_MAP() \
    {-1, 0}                 \
    }                       \
    ;                       \
    return theMap;          \
    }

// T must also be a window class with m_hWnd, supply GetDlgResizeMap through the macros, and call
// DlgResize_Init once its controls exist, normally in WM_INITDIALOG. Until then the list is empty
// and WM_SIZE moves nothing.
template <class T>
class CDialogResize {
public:
    void DlgResize_Init(bool = true, bool useMinTrackSize = true, DWORD = 0)
    {
        T* self = static_cast<T*>(this);
        RECT r;
        ::GetClientRect(self->m_hWnd, &r);
        start_ = SIZE{r.right, r.bottom};
        if (useMinTrackSize)
            minimum_ = start_;
        // A second call starts afresh instead of listing the controls twice.
        controls_.clear();
        for (const _AtlDlgResizeMap* m = T::GetDlgResizeMap(); m->m_nCtlID != -1; ++m) {
            HWND control = ::GetDlgItem(self->m_hWnd, m->m_nCtlID);
            RECT place{};
            if (control) {
                // In the dialog's client area: the screen place less the dialog's place and caption.
                RECT screen;
                ::GetWindowRect(control, &screen);
                place = screen;
                RECT origin;
                ::GetWindowRect(self->m_hWnd, &origin);
                RECT client;
                ::GetClientRect(self->m_hWnd, &client);
                // Takes the whole difference between window and client height as lying above the
                // client area. A window at y 100, 330 high with a client height of 300, gives 30;
                // a control at screen y 150 is then at 150 - 100 - 30 = 20.
                LONG caption = (origin.bottom - origin.top) - client.bottom;
                place.left -= origin.left;
                place.right -= origin.left;
                place.top -= origin.top + caption;
                place.bottom -= origin.top + caption;
            }
            controls_.push_back({m->m_nCtlID, m->m_dwResizeFlags, place});
        }
    }

    void DlgResize_UpdateLayout(int cx, int cy)
    {
        T* self = static_cast<T*>(this);
        // Measured from the starting size, not the last one, so repeated resizing adds up no
        // error. From 300 to 340 wide dx is 40: a control spanning 10 to 110 becomes 50 to 150
        // with DLSZ_MOVE_X, or 10 to 150 with DLSZ_SIZE_X. A smaller dialog gives negative values.
        int dx = cx - start_.cx;
        int dy = cy - start_.cy;
        for (auto& c : controls_) {
            HWND control = ::GetDlgItem(self->m_hWnd, c.id);
            if (!control)
                continue;
            RECT r = c.start;
            if (c.flags & DLSZ_SIZE_X)
                r.right += dx;
            if (c.flags & DLSZ_SIZE_Y)
                r.bottom += dy;
            if (c.flags & DLSZ_MOVE_X) {
                r.left += dx;
                r.right += dx;
            }
            if (c.flags & DLSZ_MOVE_Y) {
                r.top += dy;
                r.bottom += dy;
            }
            ::SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
        }
    }

    BEGIN_MSG_MAP(CDialogResize)
    MESSAGE_HANDLER(WM_SIZE, OnResizeSize)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnResizeMinMax)
    END_MSG_MAP()

    LRESULT OnResizeSize(UINT, WPARAM, LPARAM lParam, BOOL& handled)
    {
        // WM_SIZE packs the client width in the low word and the height in the high word:
        // 0x00C8012C is 300 by 200.
        DlgResize_UpdateLayout(LOWORD(lParam), HIWORD(lParam));
        handled = FALSE;
        return 0;
    }
    LRESULT OnResizeMinMax(UINT, WPARAM, LPARAM lParam, BOOL& handled)
    {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{minimum_.cx, minimum_.cy};
        handled = FALSE;
        return 0;
    }

private:
    struct Placed {
        int id;
        DWORD flags;
        RECT start;
    };
    SIZE start_{};
    SIZE minimum_{};
    std::vector<Placed> controls_;
};

}  // namespace WTL
