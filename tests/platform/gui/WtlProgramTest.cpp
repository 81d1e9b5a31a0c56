// A test-only WTL program shaped like the statistics panel: a frame with a command bar, a
// multi-pane status bar and a fixed splitter holding a tree page and a resizing list page, a
// one-second timer, the page switch on the tree's selection, and its end through File/Exit.
#include "GuiTest.h"
#include "atlctrls.h"
#include "atlctrlx.h"
#include "atlsplit.h"
#include "platform/gui/Rendering.h"
#include "platform/win32/Programs.h"

using namespace guitest;
using platform::Seconds;
using platform::gui::DialogItem;
using platform::gui::DialogTemplate;

namespace {

// Runs a small WTL program on the test machine and compares the text rendering of its window with
// an expected tree. The test starts StatsMain as a process, finds the frame by its title, resizes
// it, lets three seconds pass and selects a tree item. Inside the program the frame builds its
// child windows in OnCreate, and from then on timer ticks and tree notifications change the status
// pane and the list page. The order in which OnCreate makes the windows matters, because the test
// reaches them by child index. A posted exit command closes the frame, and the quit code becomes
// the program's result.
constexpr int kStatusPane = 11011;
constexpr UINT kTimer = 1111;

// The ids tie this table to the classes below: dialogs 101 and 102 are the IDD values of the two
// pages, and 128 is the frame's common resource id, under which WTL loads both the menu and the
// window title the test searches for.
const platform::gui::ResourceTable kWtlResources{
    "wtl_stats",
    {DialogTemplate{101, "", WS_CHILD, 230, 400,
                    {DialogItem{"SysTreeView32", 1000, "Tree1", TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 0, 0, 230, 400}}},
     DialogTemplate{102, "", WS_CHILD, 300, 400,
                    {DialogItem{"Button", 1001, "Static", BS_GROUPBOX, 4, 4, 292, 360},
                     DialogItem{"SysListView32", 1004, "", LVS_REPORT | LVS_SINGLESEL, 10, 20, 280, 330},
                     DialogItem{"Static", 1006, "description", SS_LEFT, 10, 372, 280, 20}}}},
    {platform::gui::MenuTemplate{
        128,
        {{"&File", 0, {{"E&xit", 57665, {}}}}, {"&Options", 0, {{"&Clear Statistics", 32772, {}}}}, {"&Info", 0, {{"&About", 57664, {}}}}}}},
    {{128, "Quellmar USB Driver Statistics"}},
    {},
    {}};
const platform::gui::ResourceRegistrar kWtlRegistrar(&kWtlResources);

// The tree control notifies its parent, which is this dialog and not the frame. Forwarding passes
// the notification up through the splitter, and without it MainFrame::OnSelChanged would not hear
// of a selection.
class TreePage : public CDialogImpl<TreePage> {
public:
    enum { IDD = 101 };
    BEGIN_MSG_MAP(TreePage)
    FORWARD_NOTIFICATIONS()
    END_MSG_MAP()
};

class CounterPage : public CDialogImpl<CounterPage>, public CDialogResize<CounterPage> {
public:
    enum { IDD = 102 };
    BEGIN_DLGRESIZE_MAP(CounterPage)
    DLGRESIZE_CONTROL(1001, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(1004, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(1006, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(CounterPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CDialogResize<CounterPage>)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Records the controls' present rectangles as the base for later resizing, so it has to
        // run while the dialog still has its template size. The arguments ask for no size grip,
        // keep the template size as the minimum and force no extra window style.
        DlgResize_Init(false, true, 0);
        CListViewCtrl list(GetDlgItem(1004));
        list.InsertColumn(0, "", LVCFMT_LEFT, 168);
        // The two columns fill the list's template width: 168 + 112 = 280.
        list.InsertColumn(1, "", LVCFMT_RIGHT, 112);
        list.InsertItem(0, "TotalPacketsReceived");
        list.SetItemText(0, 1, "0");
        return TRUE;
    }
    void Show(const char* title)
    {
        ::SetDlgItemTextA(m_hWnd, 1006, title);
        // The template has no WS_VISIBLE and OnCreate shows just the tree page, so this call is
        // what makes the page visible.
        ShowWindow(SW_SHOW);
    }
};

class MainFrame : public CFrameWindowImpl<MainFrame>, public CUpdateUI<MainFrame>, public CMessageFilter, public CIdleHandler {
public:
    DECLARE_FRAME_WND_CLASS(nullptr, 128)

    CSplitterWindow m_splitter;
    CMultiPaneStatusBarCtrl m_status;
    CCommandBarCtrl m_commandBar;
    TreePage m_tree;
    CounterPage m_page;
    int m_ticks = 0;
    int m_idle = 0;

    // CMessageFilter needs a virtual override. The qualified call hands the message to the frame
    // base, which tries its accelerators, and avoids calling this method again.
    BOOL PreTranslateMessage(MSG* msg) override { return CFrameWindowImpl<MainFrame>::PreTranslateMessage(msg); }
    BOOL OnIdle() override
    {
        ++m_idle;
        UIUpdateStatusBar();
        return FALSE;
    }

    BEGIN_MSG_MAP(MainFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    NOTIFY_HANDLER(1000, TVN_SELCHANGEDA, OnSelChanged)
    COMMAND_ID_HANDLER(57665, OnExit)
    CHAIN_MSG_MAP(CFrameWindowImpl<MainFrame>)
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&)
    {
        ModifyStyle(WS_CLIPCHILDREN, 0);
        // The base class lays out the windows held in m_hWndClient, m_hWndToolBar and
        // m_hWndStatusBar, so the handles must be stored there. The rectangles are provisional
        // until UpdateLayout. Creating the splitter first makes it children[0] of the frame.
        m_hWndClient = m_splitter.Create(m_hWnd, RECT{0, 0, 100, 100}, nullptr, WS_CHILD | WS_VISIBLE);
        m_hWndToolBar = m_commandBar.Create(m_hWnd, RECT{0, 0, 100, 24});
        // The bar must take the menu before SetMenu(nullptr) removes it from the frame; afterwards
        // GetMenu would have nothing to give, and without the removal the menu would show twice.
        m_commandBar.AttachMenu(GetMenu());
        SetMenu(nullptr);
        m_hWndStatusBar = m_status.Create(m_hWnd, "Ready");
        int panes[] = {ID_DEFAULT_PANE, kStatusPane};
        // False keeps WTL from loading pane texts from string resources; the table has no string
        // 11011.
        m_status.SetPanes(panes, 2, false);
        m_status.SetPaneWidth(kStatusPane, 140);
        m_splitter.SetSplitterExtendedStyle(SPLIT_NONINTERACTIVE);
        m_splitter.m_cxyMin = 230;
        // The splitter must exist already, as it is the parent of both pages. The tree page comes
        // first, so the test finds it as children[0] and the list page as children[1].
        m_tree.Create(m_splitter);
        m_page.Create(m_splitter);
        CTreeViewCtrl tree(m_tree.GetDlgItem(1000));
        tree.InsertItem("Driver Info", 3, 3, TVI_ROOT, TVI_LAST);
        HTREEITEM statistics = tree.InsertItem("Statistics", 6, 6, TVI_ROOT, TVI_LAST);
        tree.InsertItem("IN Stream 0", 1, 1, statistics, TVI_LAST);
        tree.Expand(statistics);
        m_tree.ShowWindow(SW_SHOW);
        // False puts off the splitter's own layout, since the position and the frame layout are
        // set right after.
        m_splitter.SetSplitterPanes(m_tree, m_page, false);
        m_splitter.SetSplitterPos(230);
        UpdateLayout();
        SetTimer(kTimer, 1000);
        return 0;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        KillTimer(kTimer);
        PostQuitMessage(1);
        // Leaves the message unhandled so that the chained frame base also sees WM_DESTROY.
        handled = FALSE;
        return 0;
    }
    LRESULT OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
    {
        if (id != kTimer) {
            handled = FALSE;
            return 0;
        }
        char text[32];
        // Counts before printing, so the first tick shows "1 s" and the third "3 s".
        std::snprintf(text, sizeof text, "%d s", ++m_ticks);
        m_status.SetPaneText(kStatusPane, text);
        return 0;
    }
    LRESULT OnSelChanged(int, LPNMHDR header, BOOL&)
    {
        auto* change = reinterpret_cast<NMTREEVIEWA*>(header);
        char text[128] = "";
        TVITEMA item{};
        // A selection notification carries the item's handle but not its text, so the text is
        // asked from the tree. The buffer starts empty, which leaves an empty title if the query
        // fails.
        item.mask = TVIF_TEXT;
        item.hItem = change->itemNew.hItem;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        ::SendMessageA(header->hwndFrom, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        m_page.Show(text);
        return 0;
    }
    LRESULT OnExit(WORD, WORD, HWND, BOOL&)
    {
        // Posting lets this command handler return before the window is destroyed.
        PostMessage(WM_CLOSE);
        return 0;
    }
};

int StatsMain()
{
    CAppModule module;
    module.Init(nullptr, nullptr);
    CMessageLoop loop;
    module.AddMessageLoop(&loop);
    MainFrame frame;
    if (!frame.CreateEx())
        return -1;
    frame.ShowWindow(SW_SHOWDEFAULT);
    // The loop keeps plain pointers to the frame, which stays alive on this stack until Run has
    // returned.
    loop.AddMessageFilter(&frame);
    loop.AddIdleHandler(&frame);
    int code = loop.Run();
    module.RemoveMessageLoop();
    module.Term();
    return code;
}

class WtlProgramTest : public GuiTest {
protected:
    platform::gui::ScriptedUser user{machine};
};

TEST_F(WtlProgramTest, FrameLaysOutItsPanesTicksAndSwitchesPages)
{
    platform::Process& program = platform::win32::StartProgram(machine, "wtl_stats", "", StatsMain);
    // Gives the program time to create its window and reach its message loop; FindWindowA would
    // find nothing before that.
    machine.RunUntilIdle();
    HWND frame = FindWindowA(nullptr, "Quellmar USB Driver Statistics");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(SetWindowPos(frame, nullptr, 0, 0, 640, 500, SWP_NOZORDER));
    machine.RunFor(Seconds(3));
    platform::gui::Window* splitter = Station().Find(Station().Find(frame)->children[0]);
    ASSERT_NE(splitter, nullptr);
    HWND tree = splitter->children[0];
    HWND page = splitter->children[1];
    user.SelectTreeItem(tree, 1000, "IN Stream 0");
    EXPECT_EQ(platform::gui::RenderText(frame),
              "window class=WTL:Frame \"Quellmar USB Driver Statistics\" size=640x500\n"
              "  window class=WTL_SplitterWindow 0 \"\"\n"
              "    dialog 0 \"\"\n"
              "      treeview 1000 \"Tree1\"\n"
              "        item \"Driver Info\" image=3\n"
              "        item \"Statistics\" image=6 expanded\n"
              "          item \"IN Stream 0\" image=1 selected\n"
              "    dialog 0 \"\"\n"
              "      groupbox 1001 \"Static\"\n"
              "      listview 1004 \"\"\n"
              "        columns \"\":168 \"\":112\n"
              "        row 0: \"TotalPacketsReceived\" | \"0\"\n"
              "      static 1006 \"IN Stream 0\"\n"
              "  window class=WTL_CommandBar 59394 \"&File  &Options  &Info\"\n"
              "  statusbar 59393 \"Ready\" parts \"Ready\" | \"3 s\"\n");
    RECT r;
    GetClientRect(frame, &r);
    RECT list;
    // Growth of the pane is passed on to the list in full. A client width of 634 leaves 634 - 230
    // - 4 = 400 for the page, 100 more than its template's 300, so the list measures 280 + 100 =
    // 380.
    GetWindowRect(GetDlgItem(page, 1004), &list);
    // The page fills the right pane; its list grew with it.
    EXPECT_EQ(list.right - list.left, 280 + (r.right - 230 - 4) - 300);
    // Takes the same path as the menu item: OnExit posts WM_CLOSE, the frame is destroyed, and
    // OnDestroy's quit code 1 comes back from Run as the exit code.
    PostMessageA(frame, WM_COMMAND, 57665, 0);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, program), 1u);
}

}  // namespace
