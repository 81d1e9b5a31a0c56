// The MFC-style single-document frame: template, document, frame, form view and status bar.
#include <algorithm>

#include "afxext.h"
#include "platform/gui/Resources.h"

// Frame ------------------------------------------------------------------------------------------

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTA&) { return TRUE; }

// The one id names the title string, the menu and the icon. PreCreateWindow sees the CREATESTRUCT
// before any window exists, so an override can change style, place or size there, or return FALSE
// to give up. On FALSE the caller still has the frame object to dispose of.
BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent)
{
    CString title;
    // The result is not checked: a missing string leaves the title empty and the frame is still
    // made.
    title.LoadString(id);
    HMENU menu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id));
    CREATESTRUCTA cs{};
    cs.style = static_cast<LONG>(style);
    cs.dwExStyle = WS_EX_CLIENTEDGE;
    cs.lpszName = title;
    cs.x = cs.y = cs.cx = cs.cy = CW_USEDEFAULT;
    if (!PreCreateWindow(cs))
        return FALSE;
    // CREATESTRUCT holds sizes but CreateEx wants edges: x = 10 and cx = 300 give right = 310,
    // which CreateEx turns back into 300. CW_USEDEFAULT is a marker and not a coordinate, so it is
    // passed on whole; adding a size to it would lose it.
    RECT place{cs.x, cs.y, cs.x == CW_USEDEFAULT ? CW_USEDEFAULT : cs.x + cs.cx, cs.y == CW_USEDEFAULT ? CW_USEDEFAULT : cs.y + cs.cy};
    // FWS_ADDTOTITLE means something to the frame classes alone, so it is taken out before the
    // style reaches the window.
    DWORD windowStyle = static_cast<DWORD>(cs.style) & ~static_cast<DWORD>(FWS_ADDTOTITLE);
    // The menu travels in the id argument, since CreateWindowExA reads the same parameter as a
    // child's id or a top-level window's menu. The null class name selects CreateEx's own class.
    if (!CreateEx(cs.dwExStyle, nullptr, cs.lpszName, windowStyle, place, parent, reinterpret_cast<UINT_PTR>(menu)))
        return FALSE;
    SetIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id)), TRUE);
    return TRUE;
}

void CFrameWnd::RecalcLayout(BOOL)
{
    RECT r;
    GetClientRect(&r);
    // This is first the client's height, then the top of the bar, and so also the height left for
    // the view. With a client 400 high and no visible bar the view gets all 400.
    LONG bottom = r.bottom;
    // The bar's own style decides, not whether the (maybe hidden) frame shows it now.
    if (m_statusBar && m_statusBar->m_hWnd && (m_statusBar->GetStyle() & WS_VISIBLE)) {
        bottom -= CStatusBar::kHeight;
        ::SetWindowPos(m_statusBar->m_hWnd, nullptr, 0, bottom, r.right, CStatusBar::kHeight, SWP_NOZORDER);
    }
    if (m_pViewActive && m_pViewActive->m_hWnd)
        ::SetWindowPos(m_pViewActive->m_hWnd, nullptr, 0, 0, r.right, bottom, SWP_NOZORDER);
}

// The view fills itself before the frame is shown, so the first picture has its data. The main
// frame obeys the show command the program was started with; another frame is plainly shown.
void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL makeVisible)
{
    if (m_pViewActive)
        m_pViewActive->OnInitialUpdate();
    if (makeVisible) {
        CWinApp* app = AfxGetApp();
        ShowWindow(app && app->m_pMainWnd == this ? app->m_nCmdShow : SW_SHOW);
    }
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    // A minimized frame has no client area to share out, so the children keep their last places
    // until it is restored.
    if (message == WM_SIZE && wParam != SIZE_MINIMIZED)
        RecalcLayout();
    // The framework's exit command closes the frame.
    if (message == WM_COMMAND && LOWORD(wParam) == ID_APP_EXIT && HIWORD(wParam) == 0 && m_hWnd)
        PostMessage(WM_CLOSE);
    // This runs before AfxWndProc detaches and deletes the object, so the members can still be
    // used. Clearing m_pMainWnd keeps AfxGetMainWnd from handing out a dead frame, and the quit
    // message ends CWinApp::Run with code 0.
    if (message == WM_NCDESTROY) {
        CWinApp* app = AfxGetApp();
        if (app && app->m_pMainWnd == this) {
            app->m_pMainWnd = nullptr;
            PostQuitMessage(0);
        }
    }
    return result;
}

// The frame must come from the heap, and no pointer to it may be used once its window has been
// destroyed.
void CFrameWnd::PostNcDestroy() { delete this; }

// The result is null when the parent has no attached object or one that is not a frame.
CFrameWnd* CView::GetParentFrame() const { return dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(::GetParent(m_hWnd))); }

// Form view --------------------------------------------------------------------------------------

// A view goes with its window.
void CFormView::PostNcDestroy() { delete this; }

// The return value is that of a dialog procedure: TRUE for handled, FALSE to let the dialog's
// default handling run. A handler's own result goes through DWLP_MSGRESULT instead.
LRESULT CFormView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    LRESULT result = 0;
    if (DispatchMap(message, wParam, lParam, &result)) {
        ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    // Enter and Esc do not close a form.
    return message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL);
}

BOOL CFormView::CreateInFrame(CFrameWnd* frame)
{
    // AfxDlgProc casts the parameter straight back to CWnd*, so it has to be passed as exactly
    // that type. The view is attached there when WM_INITDIALOG arrives.
    HWND hwnd = CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_nIDHelp), frame->m_hWnd,
                                   CDialog::AfxDlgProc, reinterpret_cast<LPARAM>(static_cast<CWnd*>(this)));
    if (!hwnd)
        return FALSE;
    ::SetWindowLongPtrA(hwnd, GWLP_ID, AFX_IDW_PANE_FIRST);
    ::ShowWindow(hwnd, SW_SHOW);
    return TRUE;
}

// Fits the frame so that its client area holds the form's template and the bar. Without a frame or
// a template the size stays as it is.
void CFormView::ResizeParentToFit(BOOL shrinkOnly)
{
    CFrameWnd* frame = GetParentFrame();
    if (!frame)
        return;
    const platform::gui::DialogTemplate* tmpl = nullptr;
    if (const platform::gui::ResourceTable* table = platform::gui::Resources::OfInstance(AfxGetResourceHandle()))
        tmpl = table->Dialog(static_cast<int>(m_nIDHelp));
    if (!tmpl)
        return;
    RECT client, outer;
    frame->GetClientRect(&client);
    frame->GetWindowRect(&outer);
    int bar = frame->m_statusBar && frame->m_statusBar->m_hWnd ? CStatusBar::kHeight : 0;
    // The differences are added to the outer size, so borders, caption and menu keep their room. A
    // template 400 wide in a client 500 wide gives dx = -100; in a client 350 wide it gives 50,
    // which shrinkOnly cuts to 0.
    int dx = tmpl->cx - client.right;
    int dy = tmpl->cy + bar - client.bottom;
    if (shrinkOnly) {
        dx = std::min(dx, 0);
        dy = std::min(dy, 0);
    }
    frame->SetWindowPos(nullptr, 0, 0, outer.right - outer.left + dx, outer.bottom - outer.top + dy,
                        SWP_NOMOVE | SWP_NOZORDER);
}

// Status bar -------------------------------------------------------------------------------------

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id)
{
    // The width can start at 0 because RecalcLayout stretches the bar across the frame.
    RECT r{0, 0, 0, kHeight};
    if (!CreateEx(0, STATUSCLASSNAMEA, "", style, r, parent, id))
        return FALSE;
    if (CFrameWnd* frame = dynamic_cast<CFrameWnd*>(parent))
        frame->m_statusBar = this;
    return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count)
{
    // The three vectors run in parallel, one entry for each pane, and must keep the same length.
    // The caller's array must hold count ids.
    ids_.assign(ids, ids + count);
    styles_.assign(static_cast<size_t>(count), SBPS_NORMAL);
    widths_.assign(static_cast<size_t>(count), 100);
    UpdateParts();
    return TRUE;
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width)
{
    if (index < 0 || index >= static_cast<int>(ids_.size()))
        return;
    ids_[static_cast<size_t>(index)] = id;
    styles_[static_cast<size_t>(index)] = style;
    widths_[static_cast<size_t>(index)] = width;
    UpdateParts();
}

LRESULT CStatusBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    // The control has taken its new size by now, so the parts are worked out from the current
    // width.
    if (message == WM_SIZE && m_hWnd && !ids_.empty())
        UpdateParts();
    return result;
}

// Stretching panes share what the fixed ones leave, but keep at least their own width.
void CStatusBar::UpdateParts()
{
    RECT r;
    GetClientRect(&r);
    int fixed = 0;
    int stretching = 0;
    for (size_t i = 0; i < ids_.size(); ++i) {
        if (styles_[i] & SBPS_STRETCH)
            ++stretching;
        else
            fixed += widths_[i];
    }
    // SB_SETPARTS wants right edges, not widths. Client width 500 and three panes of 100, the
    // first stretching: fixed = 200, the first becomes max(100, 300) = 300, and the edges are 300,
    // 400 and -1.
    std::vector<int> rights;
    int edge = 0;
    for (size_t i = 0; i < ids_.size(); ++i) {
        int width = widths_[i];
        if (styles_[i] & SBPS_STRETCH)
            width = std::max(width, stretching ? (static_cast<int>(r.right) - fixed) / stretching : width);
        edge += width;
        // An edge of -1 runs the last pane to the end of the bar, which also takes up what the
        // division above rounds off.
        rights.push_back(i + 1 == ids_.size() ? -1 : edge);
    }
    if (!rights.empty())
        SendMessage(SB_SETPARTS, rights.size(), reinterpret_cast<LPARAM>(rights.data()));
}

BOOL CStatusBar::SetPaneText(int index, const char* text)
{
    return static_cast<BOOL>(SendMessage(SB_SETTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

CString CStatusBar::GetPaneText(int index) const
{
    // The low word is the length and the high word the way the text is drawn, hence LOWORD. One
    // more byte holds the terminator.
    LRESULT length = SendMessage(SB_GETTEXTLENGTHA, static_cast<WPARAM>(index));
    std::string buffer(static_cast<size_t>(LOWORD(length)) + 1, '\0');
    SendMessage(SB_GETTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
    return CString(buffer.c_str());
}

// Template ---------------------------------------------------------------------------------------

CSingleDocTemplate::~CSingleDocTemplate() = default;

// Makes a new document, frame and view from their runtime classes and joins them. The template
// owns the document; frame and view delete themselves once they have windows, so each failure
// below cleans up according to how far creation came.
CDocument* CSingleDocTemplate::OpenDocumentFile(const char*, BOOL makeVisible)
{
    document.reset(static_cast<CDocument*>(dynamic_cast<CDocument*>(document_->CreateObject())));
    auto* frame = dynamic_cast<CFrameWnd*>(frame_->CreateObject());
    auto* view = dynamic_cast<CFormView*>(view_->CreateObject());
    // OnNewDocument stands last, so it runs when all three objects exist. No window exists yet, so
    // plain deletes are enough, and deleting a null pointer does nothing.
    if (!document || !frame || !view || !document->OnNewDocument()) {
        delete frame;
        delete view;
        document.reset();
        return nullptr;
    }
    // Both get the document before their windows are made, so handlers that run during creation
    // can reach it.
    frame->m_pDocument = document.get();
    view->m_pDocument = document.get();
    CWinApp* app = AfxGetApp();
    if (!frame->LoadFrame(resourceId_)) {
        delete frame;  // its window never came, so nothing deletes it
        delete view;
        document.reset();
        return nullptr;
    }
    // This must come before InitialUpdateFrame, which compares the frame with m_pMainWnd to choose
    // the show command. A main window that is already set stays.
    if (app && !app->m_pMainWnd)
        app->m_pMainWnd = frame;
    // The view has no window and is deleted by hand, but the frame has one and goes through
    // DestroyWindow and PostNcDestroy. The document goes last, as both point to it.
    if (!view->CreateInFrame(frame)) {
        delete view;
        frame->DestroyWindow();
        document.reset();
        return nullptr;
    }
    // The two calls below work on the active view, so it has to be set first.
    frame->SetActiveView(view);
    frame->RecalcLayout();
    frame->InitialUpdateFrame(document.get(), makeVisible);
    return document.get();
}

// The application owns a single template: adding another deletes the one before, and the
// destructor deletes the last.
void CWinApp::AddDocTemplate(CSingleDocTemplate* docTemplate)
{
    delete docTemplate_;
    docTemplate_ = docTemplate;
}

void CWinApp::OnFileNew()
{
    if (docTemplate_)
        docTemplate_->OpenDocumentFile(nullptr);
}
