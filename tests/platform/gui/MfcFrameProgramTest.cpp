// A test-only MFC program shaped like the control panel: a single-document frame with a form view
// and a two-pane status bar, a tray icon with its menu, hiding instead of closing, and quitting.
#include <cstring>

#include "GuiTest.h"
#include "afxcmn.h"
#include "afxext.h"
#include "platform/gui/Rendering.h"
#include "platform/win32/Programs.h"
#include "shellapi.h"

using namespace guitest;
using platform::gui::DialogItem;
using platform::gui::DialogTemplate;

namespace {

// Builds a small frame program from MFC classes and runs it in its own process while a test plays
// the user. The document template creates the document, frame and view; the frame adds its status
// bar and tray icon, and the view fills a tree whose selection is shown in the status bar. Closing
// only hides the frame, so the process lives on until the quit command destroys it. The tray icon
// is added on creation and must be removed on destruction under the same window and id.
constexpr UINT kFrameTrayId = 0x42424242;
constexpr UINT kTrayMessage = WM_APP + 3;
constexpr UINT kHide = 32771;
constexpr UINT kOpen = 32772;
constexpr UINT kQuit = 32773;
constexpr char kFrameTitle[] = "Quellmar USB Driver Control Panel";

// Dialog 101 is the form of the view and menu 151 the tray menu. The frame menu, title string and
// icon share the id 128 because a document template loads a frame's resources by one id.
const platform::gui::ResourceTable kFrameResources{
    "mfc_cpl",
    {DialogTemplate{101, "", WS_CHILD, 600, 300,
                    {DialogItem{"SysTreeView32", 1000, "", TVS_HASLINES | TVS_SHOWSELALWAYS, 0, 0, 130, 300},
                     DialogItem{"Static", -1, "", SS_ETCHEDVERT, 134, 0, 2, 300}}}},
    {platform::gui::MenuTemplate{128, {{"&File", 0, {{"&Close", kHide, {}}, {"&Quit", ID_APP_EXIT, {}}}}}},
     platform::gui::MenuTemplate{151, {{"", 0, {{"&Open", kOpen, {}}, {"&Quit", kQuit, {}}}}}}},
    {{128, kFrameTitle}},
    {{128, "program", RGB(0x20, 0x40, 0xA0)}},
    {}};
// Objects of one source file are constructed in the order they are defined, so the table must stay
// above the registrar that takes its address.
const platform::gui::ResourceRegistrar kFrameRegistrar(&kFrameResources);

class CplDoc : public CDocument {
    // The document template creates its three objects from their runtime classes, which needs this
    // macro and its IMPLEMENT_DYNCREATE partner.
    DECLARE_DYNCREATE(CplDoc)
};
IMPLEMENT_DYNCREATE(CplDoc, CDocument)

class CplView : public CFormView {
    DECLARE_DYNCREATE(CplView)
public:
    CplView() : CFormView(101) {}
    void OnInitialUpdate() override
    {
        // The base call comes first, then the frame is fitted to the form. The tree member must be
        // attached to control 1000 before items go in.
        CFormView::OnInitialUpdate();
        ResizeParentToFit();
        m_tree.SubclassDlgItem(1000, this);
        m_tree.InsertItem("Devices", 1, 1);
        HTREEITEM settings = m_tree.InsertItem("Settings", 2, 2);
        // Selecting last sends TVN_SELCHANGED to this view, whose handler writes "Settings" into
        // the first pane.
        m_tree.SelectItem(settings);
    }

protected:
    void OnSelChanged(NMHDR*, LRESULT* result)
    {
        auto* frame = dynamic_cast<CFrameWnd*>(GetParentFrame());
        // Both tests are needed: the cast gives null for a parent of another kind, and a frame may
        // have no status bar.
        if (frame && frame->m_statusBar)
            frame->m_statusBar->SetPaneText(0, m_tree.GetItemText(m_tree.GetSelectedItem()));
        *result = 0;
    }
    DECLARE_MESSAGE_MAP()
    CTreeCtrl m_tree;
};
IMPLEMENT_DYNCREATE(CplView, CFormView)
BEGIN_MESSAGE_MAP(CplView, CFormView)
ON_NOTIFY(TVN_SELCHANGEDA, 1000, OnSelChanged)
END_MESSAGE_MAP()

class MfcMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(MfcMainFrame)
protected:
    BOOL PreCreateWindow(CREATESTRUCTA& cs) override
    {
        // Without FWS_ADDTOTITLE the document's name is not added to the title, which the test
        // looks up by exact match. The other two styles go so that the user can't resize the
        // frame.
        cs.style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX | FWS_ADDTOTITLE);
        cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
        return TRUE;
    }
    int OnCreate(CREATESTRUCTA*)
    {
        static const UINT indicators[] = {ID_SEPARATOR, ID_SEPARATOR};
        // Returning -1 from WM_CREATE makes the creation of the frame fail.
        if (!m_bar.Create(this) || !m_bar.SetIndicators(indicators, 2))
            return -1;
        // The first pane takes the width left over; the second stays at 150.
        m_bar.SetPaneInfo(0, ID_SEPARATOR, SBPS_STRETCH | SBPS_NOBORDERS, 200);
        m_bar.SetPaneInfo(1, ID_SEPARATOR, SBPS_NORMAL, 150);
        SetWindowText(kFrameTitle);
        NOTIFYICONDATAA data{};
        data.cbSize = NOTIFYICONDATAA_V2_SIZE;
        data.hWnd = m_hWnd;
        data.uID = kFrameTrayId;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = AfxGetApp()->LoadIcon(128);
        // The structure was zeroed, so copying at most one byte less than the field leaves a
        // terminator even for a longer title.
        std::strncpy(data.szTip, kFrameTitle, sizeof data.szTip - 1);
        Shell_NotifyIconA(NIM_ADD, &data);
        return 0;
    }
    void OnDestroy()
    {
        NOTIFYICONDATAA data{};
        data.cbSize = NOTIFYICONDATAA_V2_SIZE;
        data.hWnd = m_hWnd;
        data.uID = kFrameTrayId;
        // The shell identifies an icon by window and id, so these two fields are enough to remove
        // the one added in OnCreate.
        Shell_NotifyIconA(NIM_DELETE, &data);
    }
    void OnHide() { ShowWindow(SW_HIDE); }
    void OnOpen()
    {
        ShowWindow(SW_SHOWNORMAL);
        SetForegroundWindow();
    }
    // Posted rather than sent, so the exit is handled in a later turn of the message loop, after
    // this handler has returned.
    void OnQuit() { PostMessage(WM_COMMAND, ID_APP_EXIT); }
    void OnSysCommand(UINT id, LPARAM lParam)
    {
        // The mask drops the low four bits that Windows uses itself. Only the close command is
        // replaced; the others keep their default handling.
        if ((id & 0xFFF0) == SC_CLOSE)
            OnHide();
        else
            DefWindowProc(WM_SYSCOMMAND, id, lParam);
    }
    LRESULT OnTray(WPARAM id, LPARAM mouse)
    {
        // The callback carries the icon's id in wParam and the mouse message in lParam.
        if (id != kFrameTrayId)
            return 0;
        if (mouse == WM_LBUTTONDOWN || mouse == WM_LBUTTONDBLCLK) {
            OnOpen();
        } else if (mouse == WM_RBUTTONDOWN || mouse == WM_RBUTTONDBLCLK) {
            POINT at;
            GetCursorPos(&at);
            CMenu menu;
            menu.LoadMenu(151);
            // The owner must be in the foreground before the menu opens, or the menu would not
            // close when the user clicks elsewhere.
            SetForegroundWindow();
            // A loaded menu is a bar, and only its submenu can be shown as a pop-up. The chosen
            // command goes to this frame.
            menu.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
            menu.DestroyMenu();
        }
        return 0;
    }
    DECLARE_MESSAGE_MAP()
    CStatusBar m_bar;
};
IMPLEMENT_DYNCREATE(MfcMainFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(MfcMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_SYSCOMMAND()
ON_COMMAND(kHide, OnHide)
ON_COMMAND(kOpen, OnOpen)
ON_COMMAND(kQuit, OnQuit)
ON_MESSAGE(kTrayMessage, OnTray)
END_MESSAGE_MAP()

class CplApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        // Set before OnFileNew, because the frame created there is first shown with this value.
        m_nCmdShow = std::strstr(m_lpCmdLine, "-hide") ? SW_HIDE : SW_SHOWNORMAL;
        AddDocTemplate(new CSingleDocTemplate(128, RUNTIME_CLASS(CplDoc), RUNTIME_CLASS(MfcMainFrame), RUNTIME_CLASS(CplView)));
        OnFileNew();
        // OnFileNew returns nothing, so a missing main window is the sign that it failed; FALSE
        // then ends the program.
        return m_pMainWnd != nullptr;
    }
};

// MFC expects its one application object to exist before AfxWinMain runs, hence a global.
CplApp theCpl;

class MfcFrameProgramTest : public GuiTest {
protected:
    platform::gui::ScriptedUser user{machine};
};

TEST_F(MfcFrameProgramTest, HiddenFrameShowsFromTheTrayHidesOnCloseAndQuitsFromTheTrayMenu)
{
    platform::Process& program =
        platform::win32::StartProgram(machine, "mfc_cpl", "-hide", [] { return AfxWinMain(theCpl); });
    // Runs the program until it waits for messages; before this its window can't be found.
    machine.RunUntilIdle();
    HWND frame = FindWindowA(nullptr, kFrameTitle);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(IsWindowVisible(frame));
    ASSERT_EQ(Station().trayIcons.size(), 1u);
    EXPECT_EQ(Station().trayIcons[0].tip, kFrameTitle);

    user.TrayEvent(frame, kFrameTrayId, WM_LBUTTONDOWN);
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(GetForegroundWindow(), frame);
    RECT client;
    GetClientRect(frame, &client);
    EXPECT_EQ(client.right, 600);                        // the frame fits the form
    EXPECT_EQ(client.bottom, 300 + CStatusBar::kHeight);  // and its status bar
    // The outer height: title bar 24, menu bar 20, client 322.
    EXPECT_EQ(platform::gui::RenderText(frame),
              "window class=AfxWnd \"Quellmar USB Driver Control Panel\" size=600x366\n"
              "  statusbar 59393 \"\" parts \"Settings\" | \"\"\n"
              "  dialog 59648 \"\"\n"
              "    treeview 1000 \"\"\n"
              "      item \"Devices\" image=1\n"
              "      item \"Settings\" image=2 selected\n"
              "    static -1 \"\"\n");

    user.CloseBySystemMenu(frame);
    EXPECT_FALSE(IsWindowVisible(frame));
    EXPECT_FALSE(platform::win32::HasEnded(program));

    // The choice is lined up first, since the right click opens the menu and waits there for an
    // answer.
    user.PickNextMenuItem(kQuit);
    user.TrayEvent(frame, kFrameTrayId, WM_RBUTTONDOWN);
    EXPECT_EQ(user.Prompts().back().text, "&Open|&Quit");
    EXPECT_EQ(platform::win32::WaitForProgram(machine, program), 0u);
    // An empty list shows that OnDestroy removed the icon on the way out.
    EXPECT_TRUE(Station().trayIcons.empty());
    EXPECT_FALSE(IsWindow(frame));
}

}  // namespace
