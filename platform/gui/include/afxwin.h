// The MFC-style layer the MFC programs are written against: a thin layer over the window
// manager with the classes and message maps they use, nothing more.
#pragma once

#include <cstdarg>
#include <map>
#include <string>

#include "commctrl.h"
#include "windows.h"

// Text of the 8-bit code page.
class CString {
public:
    CString() = default;
    // A null pointer becomes empty text, because std::string must not be built from null.
    CString(const char* text) : text_(text ? text : "") {}
    CString(const std::string& text) : text_(text) {}
    // The pointer belongs to text_ and holds only until the string changes or dies. A pointer
    // taken from a temporary, such as the result of a + b, is gone at the end of the full
    // expression.
    operator const char*() const { return text_.c_str(); }
    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    void Format(const char* format, ...);
    BOOL LoadString(UINT id);
    // Out-of-range counts are harmless: of "abcdef", Left(3) gives "abc", Left(-1) gives empty
    // text, and Left(9) gives the whole text because substr stops at the end.
    CString Left(int count) const { return CString(text_.substr(0, count < 0 ? 0 : static_cast<size_t>(count))); }
    CString& operator+=(const CString& more)
    {
        text_ += more.text_;
        return *this;
    }
    // A free function rather than a member, so that a plain literal may stand on the left and is
    // converted like the right side.
    friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
    bool operator==(const CString& other) const { return text_ == other.text_; }
    const std::string& Str() const { return text_; }

private:
    std::string text_;
};

class CWnd;
class CCmdTarget;
class CDataExchange;

// Message maps: entries by message, notification code and control id; each entry calls its
// handler with the message's parameters in the handler's own form.
typedef LRESULT (*AFX_THUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

// One handler's key and its call. nID and nLastID bound a range of control ids; the entry macros
// here set both to the same id, so each of their entries covers one control.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    AFX_THUNK pfn;  // null ends the map
};

// One class's entries and the way to its base class's map. The link is a function, not a pointer
// to the map, so that no map depends on another file's static data being initialised first.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Leaves the class in its protected section, so a declaration that follows needs its own access
// word if it is to be anything else.
#define DECLARE_MESSAGE_MAP()                          \
protected:                                             \
    static const AFX_MSGMAP* GetThisMessageMap();      \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function and an array that END_MESSAGE_MAP closes, so only entries may stand between the
// two. ThisClass is the type the entries cast to and TheBaseClass the one the end links to. As the
// entries are written inside a member function, their lambdas may call protected and private
// handlers.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                   \
    {                                                                                \
        typedef theClass ThisClass;                                                  \
        typedef baseClass TheBaseClass;                                              \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// The entry with a null pfn stops the search of this class's list. The base's GetThisMessageMap is
// stored, not called, so the base's map is first built when a search gets that far.
#define END_MESSAGE_MAP()                                                                         \
    {0, 0, 0, 0, nullptr}                                                                         \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

// The lambda captures nothing, which lets it convert to the plain AFX_THUNK pointer. The cast down
// to ThisClass holds because a map is reached only from an object of its class or of one derived
// from it. `call` must return a value on its own, and a comma outside parentheses would split it
// into two macro arguments.
#define AFX_ENTRY(message, code, id, call)                                                             \
    {message, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id),                     \
     [](CCmdTarget* t, WPARAM wParam, LPARAM lParam) -> LRESULT {                                        \
         ThisClass* self = static_cast<ThisClass*>(t);                                                   \
         (void)wParam;                                                                                   \
         (void)lParam;                                                                                   \
         call;                                                                                           \
     }},
// Menu commands arrive with notification code 0, which is also the value of BN_CLICKED, so this
// entry and ON_BN_CLICKED have the same key for the same id.
#define ON_COMMAND(id, member) AFX_ENTRY(WM_COMMAND, 0, id, self->member(); return 0)
#define ON_CONTROL(code, id, member) AFX_ENTRY(WM_COMMAND, code, id, self->member(); return 0)
#define ON_BN_CLICKED(id, member) ON_CONTROL(BN_CLICKED, id, member)
#define ON_CBN_SELCHANGE(id, member) ON_CONTROL(CBN_SELCHANGE, id, member)
// The handler answers through its second parameter. r starts at 0, so a handler that leaves it
// alone returns 0 to the control. Notification codes are negative numbers and are kept as UINT in
// the entry.
#define ON_NOTIFY(code, id, member) \
    AFX_ENTRY(WM_NOTIFY, code, id, LRESULT r = 0; self->member(reinterpret_cast<NMHDR*>(lParam), &r); return r)
// Hands both parameters over unchanged and returns the handler's own result, which suits private
// messages such as a dialog's refresh request.
#define ON_MESSAGE(message, member) AFX_ENTRY(message, 0, 0, return self->member(wParam, lParam))
#define ON_WM_CREATE() AFX_ENTRY(WM_CREATE, 0, 0, return self->OnCreate(reinterpret_cast<CREATESTRUCTA*>(lParam)))
#define ON_WM_DESTROY() AFX_ENTRY(WM_DESTROY, 0, 0, self->OnDestroy(); return 0)
#define ON_WM_TIMER() AFX_ENTRY(WM_TIMER, 0, 0, self->OnTimer(static_cast<UINT_PTR>(wParam)); return 0)
#define ON_WM_SYSCOMMAND() \
    AFX_ENTRY(WM_SYSCOMMAND, 0, 0, self->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0)
#define ON_WM_SHOWWINDOW() \
    AFX_ENTRY(WM_SHOWWINDOW, 0, 0, self->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return 0)
#define ON_WM_PAINT() AFX_ENTRY(WM_PAINT, 0, 0, self->OnPaint(); return 0)
#define ON_WM_QUERYDRAGICON() AFX_ENTRY(WM_QUERYDRAGICON, 0, 0, return reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))
// The handler's result goes back to the sender, unlike the timer and paint entries, which answer
// 0; a device query can be refused that way.
#define ON_WM_DEVICECHANGE() \
    AFX_ENTRY(WM_DEVICECHANGE, 0, 0, return self->OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam)))

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    // Virtual, so that a search starts at the object's most derived class. The static
    // GetThisMessageMap names one fixed class's map instead, which is what a derived map needs as
    // its link.
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Finds the handler of a message in the map chain and calls it; false when none handles it.
    bool DispatchMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

class CMenu {
public:
    HMENU m_hMenu = nullptr;
    BOOL LoadMenu(UINT id);
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
    CMenu* GetSubMenu(int position);
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect = nullptr);
    static CMenu* FromHandle(HMENU menu);
    BOOL DestroyMenu();
};

// Ties one object to one window handle. Copying is deleted, as two objects would otherwise both
// claim the same window.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Null until a window is created or attached, so code that may run earlier has to test it.
    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object of a window: the one attached to it, or a temporary one the window manager keeps.
    static CWnd* FromHandle(HWND hwnd);
    static CWnd* FromHandlePermanent(HWND hwnd);
    BOOL Attach(HWND hwnd);
    HWND Detach();
    BOOL SubclassDlgItem(UINT id, CWnd* parent);

    BOOL CreateEx(DWORD exStyle, const char* className, const char* title, DWORD style, const RECT& rect,
                  CWnd* parent, UINT_PTR id, void* param = nullptr);
    virtual BOOL DestroyWindow();

    // Const because the message changes the window and not the object; this lets const getters
    // such as CButton::GetCheck be built on it.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    void SetWindowText(const char* text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    BOOL ShowWindow(int command);
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    int GetDlgCtrlID() const;
    void SetDlgItemText(int id, const char* text);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc);
    BOOL KillTimer(UINT_PTR id);
    BOOL SetForegroundWindow();
    CWnd* GetLastActivePopup() const;
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    DWORD GetStyle() const;
    HICON SetIcon(HICON icon, BOOL big);
    CMenu* GetSystemMenu(BOOL revert) const;
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);
    // TRUE moves the controls' contents into the members, FALSE the members into the controls.
    // Calling it with the wrong direction overwrites the newer values.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    static CWnd* FindWindow(const char* className, const char* title);

    // The window's procedure: the message map first, then the default handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Empty for windows without exchanged fields. A dialog overrides it with one list of DDX calls
    // that serves both directions.
    virtual void DoDataExchange(CDataExchange*) {}
    // In MFC this is the last call for an object after its window is gone, which makes it the
    // place where a heap-allocated window object may delete itself. Nothing may touch the object
    // after such an override.
    virtual void PostNcDestroy() {}

    // Static, since the window manager passes only a handle; the object has to be found from hwnd.
    static LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    DECLARE_MESSAGE_MAP()
    friend class CDialog;
    bool permanent_ = false;
};

class CSingleDocTemplate;

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    // FALSE skips the message loop, as AfxWinMain runs it only after success. A program whose
    // whole work is a modal dialog run in here can therefore return FALSE once the dialog closes.
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return exitCode_; }
    // The message loop of the main thread; its result is the exit code.
    virtual int Run();
    HICON LoadIcon(UINT id) const;
    // The application's one document template (owned) and a new document through it.
    void AddDocTemplate(CSingleDocTemplate* docTemplate);
    void OnFileNew();

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    const char* m_lpCmdLine = "";
    int m_nCmdShow = SW_SHOWNORMAL;

private:
    int exitCode_ = 0;
    CSingleDocTemplate* docTemplate_ = nullptr;
};

// The program's entry as the framework runs it for the program's one application object: the
// instance set-up, then the message loop when that succeeded, then the instance's end; the exit
// code. The application is the current process's while it runs.
int AfxWinMain(CWinApp& app);
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT id, UINT type = MB_OK, UINT helpId = 0);

// Carries the direction of one exchange to the DDX functions: with m_bSaveAndValidate TRUE they
// read the controls, with FALSE they fill them.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// The value is a reference because the same call writes it when saving and reads it when filling
// the control.
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked radio of the group that starts at `id` (-1: none).
void DDX_Radio(CDataExchange* dx, int id, int& value);
// In MFC the first exchange binds the control object to the dialog's control, so a member such as
// a list is usable only after the base OnInitDialog has run.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
public:
    // Only remembers the template and the parent; no window exists before DoModal or Create. The
    // id may stay 0 for a dialog that names its template in Create.
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr) : m_nIDHelp(templateId), parent_(parent) {}

    // Returns once the dialog has ended, with the value given to EndDialog. Virtual because
    // CFileDialog replaces the template's dialog with the system's.
    virtual INT_PTR DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // A dialog procedure, not a window procedure: its result says whether the message was handled,
    // and the dialog manager does the default work otherwise.
    static INT_PTR CALLBACK AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_nIDHelp;

protected:
    DECLARE_MESSAGE_MAP()
    CWnd* parent_;
};

class CButton : public CWnd {
public:
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};

class CEdit : public CWnd {
public:
    // Limits what the user can type; text set by the program may be longer.
    void LimitText(int limit) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(limit)); }
    BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
};

class CStatic : public CWnd {};

class CComboBox : public CWnd {
public:
    // A box with the sort style may place the text anywhere, so use the returned index, not the
    // last one, for SetItemData.
    int AddString(const char* text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    int InsertString(int index, const char* text)
    {
        // Index -1 appends, and the sort style is not applied here.
        return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    // -1 when nothing is selected, so test it before using it as an index; SetCurSel(-1) clears
    // the selection.
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    // An invalid index gives CB_ERR, all bits set, which cannot be told from an item that stores
    // that very value.
    DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index))); }
    int SetItemData(int index, DWORD_PTR data)
    {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    void GetLBText(int index, CString& text) const;
};
