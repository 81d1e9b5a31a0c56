// The MFC-style single-document frame: runtime classes, the document template with its document,
// frame and form view, and the frame's status bar.
#pragma once

#include <memory>
#include <vector>

#include "afxwin.h"

class CObject {
public:
    virtual ~CObject() = default;
};

// A class the framework creates by name.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

#define RUNTIME_CLASS(className) (&className::class##className)
#define DECLARE_DYNCREATE(className)           \
public:                                        \
    static const CRuntimeClass class##className; \
    static CObject* CreateObject();
#define IMPLEMENT_DYNCREATE(className, baseClassName)                                            \
    CObject* className::CreateObject() { return new className; }                                 \
    const CRuntimeClass className::class##className = {#className, &className::CreateObject};

class CDocument : public CObject, public CCmdTarget {
public:
    virtual BOOL OnNewDocument() { return TRUE; }
};

class CFrameWnd;

class CView : public CObject, public CWnd {
public:
    virtual void OnInitialUpdate() {}
    CDocument* GetDocument() const { return m_pDocument; }
    CDocument* m_pDocument = nullptr;
    CFrameWnd* GetParentFrame() const;
};

// A view that is a child dialog of its template, sized to the frame's client area.
class CFormView : public CView {
public:
    explicit CFormView(UINT templateId) : m_nIDHelp(templateId) {}
    BOOL CreateInFrame(CFrameWnd* frame);
    void OnInitialUpdate() override { UpdateData(FALSE); }
    // Shrinks the parent frame so that its client area fits the form (it never grows it).
    void ResizeParentToFit(BOOL shrinkOnly = TRUE);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    UINT m_nIDHelp;

protected:
    void PostNcDestroy() override;
};

class CStatusBar : public CWnd {
public:
    static constexpr int kHeight = 22;
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE, UINT id = 0xE801);
    BOOL SetIndicators(const UINT* ids, int count);
    void SetPaneInfo(int index, UINT id, UINT style, int width);
    BOOL SetPaneText(int index, const char* text);
    CString GetPaneText(int index) const;
    // A new size shares the bar's width among the panes again.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateParts();
    std::vector<UINT> ids_;
    std::vector<UINT> styles_;
    std::vector<int> widths_;
};

#define SBPS_NORMAL 0x0000
#define SBPS_NOBORDERS 0x0100
#define SBPS_STRETCH 0x0800
#define AFX_IDW_STATUS_BAR 0xE801
#define AFX_IDW_PANE_FIRST 0xE900
#define ID_SEPARATOR 0
#define ID_APP_ABOUT 0xE140
#define ID_APP_EXIT 0xE141
#define FWS_ADDTOTITLE 0x00008000L

class CFrameWnd : public CObject, public CWnd {
public:
    // Creates the frame with the title, menu and icon of resource `id`.
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr);
    virtual BOOL PreCreateWindow(CREATESTRUCTA& cs);
    // The status bar along the bottom, the view in the rest.
    virtual void RecalcLayout(BOOL notify = TRUE);
    CView* GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView* view) { m_pViewActive = view; }
    CWnd* GetMessageBar() const { return m_statusBar; }
    void InitialUpdateFrame(CDocument* document, BOOL makeVisible);

    CView* m_pViewActive = nullptr;
    CStatusBar* m_statusBar = nullptr;  // set by a frame that has one
    CDocument* m_pDocument = nullptr;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;
};

class CSingleDocTemplate : public CCmdTarget {
public:
    CSingleDocTemplate(UINT resourceId, const CRuntimeClass* document, const CRuntimeClass* frame,
                       const CRuntimeClass* view)
        : resourceId_(resourceId), document_(document), frame_(frame), view_(view)
    {
    }
    ~CSingleDocTemplate() override;
    // Creates the document, the frame and the view and shows the frame as the application says.
    CDocument* OpenDocumentFile(const char* path, BOOL makeVisible = TRUE);

private:
    UINT resourceId_;
    const CRuntimeClass* document_;
    const CRuntimeClass* frame_;
    const CRuntimeClass* view_;
    std::unique_ptr<CDocument> document;
};
