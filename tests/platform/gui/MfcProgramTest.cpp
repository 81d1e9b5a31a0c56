// A test-only MFC program shaped like the upgrade program: a modal main dialog with data exchange
// and a message map, the file dialog, a confirmation box and a modal progress dialog polled by a
// 200 ms timer on the machine clock, driven by the scripted user from outside its process.
#include "GuiTest.h"
#include "afxcmn.h"
#include "afxdlgs.h"
#include "platform/gui/Rendering.h"
#include "platform/win32/Programs.h"

using namespace guitest;
using platform::Milliseconds;
using platform::gui::DialogItem;
using platform::gui::DialogTemplate;

namespace {

// Runs a small dialog program in its own process and plays its user from outside. The main dialog
// enables its upgrade button once a file is chosen and a row is selected; the button asks for
// confirmation, then opens a progress dialog that advances by timer ticks. Each modal call holds
// up its caller, so the dialogs end from the inside out and the last result becomes the exit code.
// Time passes only on the machine clock, which makes the tick counts exact.
constexpr int kMainDialog = 102;
constexpr int kProgressDialog = 129;
constexpr int kTotalBytes = 4000;
// 4000 bytes at 1000 a tick take four ticks, which is 800 ms with the 200 ms timer.
constexpr int kBytesPerTick = 1000;

// The control ids here must match those in the data exchange and the message maps below. String
// 137 takes two integers, the bytes done and then the total.
const platform::gui::ResourceTable kMfcResources{
    "mfc_upgrade",
    {DialogTemplate{kMainDialog,
                    "Quellmar USB Firmware Upgrade",
                    WS_POPUP | WS_CAPTION | WS_SYSMENU,
                    420,
                    220,
                    {
                        DialogItem{"Static", -1, "Available devices", SS_LEFT, 10, 8, 200, 16},
                        DialogItem{"SysListView32", 1006, "", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 10, 26, 400, 90},
                        DialogItem{"Edit", 1003, "", ES_READONLY | ES_AUTOHSCROLL, 10, 126, 310, 22},
                        DialogItem{"Button", 1004, "Open", BS_PUSHBUTTON | WS_TABSTOP, 330, 124, 80, 26},
                        DialogItem{"Button", IDOK, "Upgrade Firmware", BS_DEFPUSHBUTTON | WS_TABSTOP, 200, 184, 120, 26},
                        DialogItem{"Button", IDCANCEL, "Exit", BS_PUSHBUTTON | WS_TABSTOP, 330, 184, 80, 26},
                    }},
     DialogTemplate{kProgressDialog,
                    "Download progress",
                    WS_POPUP | WS_CAPTION,
                    300,
                    110,
                    {
                        DialogItem{"Static", 1009, "Status...", SS_LEFT, 10, 10, 280, 16},
                        DialogItem{"msctls_progress32", 1008, "", 0, 10, 34, 280, 16},
                        DialogItem{"Button", IDCANCEL, "Close", BS_PUSHBUTTON | WS_DISABLED, 110, 70, 80, 26},
                    }}},
    {},
    {{102, "You are about to upgrade the firmware of the selected device.\nAre you sure?"},
     {136, "Preparing download ..."},
     {137, "%d bytes of %d downloaded ... "},
     {139, "Download successfully finished."}},
    {},
    {}};
const platform::gui::ResourceRegistrar kMfcRegistrar(&kMfcResources);

class ProgressDlg : public CDialog {
public:
    ProgressDlg() : CDialog(kProgressDialog) {}

protected:
    // Runs in both directions: UpdateData(FALSE) copies the text to the control, UpdateData(TRUE)
    // reads it back. The first run also attaches m_progress to its control.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, 1009, m_status);
        DDX_Control(dx, 1008, m_progress);
    }
    BOOL OnInitDialog() override
    {
        // The base call does the first data exchange, so m_progress has no window before it.
        CDialog::OnInitDialog();
        m_status.LoadString(136);
        // Loading the string changed only the member; this puts it on the screen.
        UpdateData(FALSE);
        // A failed creation returns 0, so the next id is tried. If ids 1 and 2 failed, m_timer
        // would end as 3, and OnTimer and KillTimer then use the id that worked.
        for (m_timer = 1; !SetTimer(m_timer, 200, nullptr); ++m_timer) {
        }
        return TRUE;
    }
    // Enter arrives here even without an OK button. The empty body keeps it from closing the
    // dialog during the download.
    void OnOK() override {}
    void OnTimer(UINT_PTR id)
    {
        if (id != m_timer)
            return;
        m_bytes += kBytesPerTick;
        CString format;
        format.LoadString(137);
        m_status.Format(format, m_bytes, kTotalBytes);
        m_progress.SetRange32(0, kTotalBytes);
        // The range is in bytes but the position is held at 80 % of them: 2000 bytes give 1600 of
        // 4000. Multiplying before dividing avoids losing the fraction in integer arithmetic.
        m_progress.SetPos(m_bytes * 80 / 100);
        // True at the fourth tick. The final text replaces the one just formatted, and the bar
        // changes from bytes to a full scale of 100.
        if (m_bytes >= kTotalBytes) {
            m_status.LoadString(139);
            m_progress.SetRange32(0, 100);
            m_progress.SetPos(100);
            // No tick follows, so the byte count stops at the total. The Close button was disabled
            // in the template and becomes usable only now.
            KillTimer(m_timer);
            GetDlgItem(IDCANCEL)->EnableWindow(TRUE);
        }
        UpdateData(FALSE);
    }
    DECLARE_MESSAGE_MAP()

private:
    CString m_status;
    CProgressCtrl m_progress;
    UINT_PTR m_timer = 0;
    int m_bytes = 0;
};

BEGIN_MESSAGE_MAP(ProgressDlg, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

class UpgradeDlg : public CDialog {
public:
    UpgradeDlg() : CDialog(kMainDialog) {}

protected:
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, 1006, m_list);
        DDX_Text(dx, 1003, m_path);
    }
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        m_list.InsertColumn(0, "Vendor/Product ID", LVCFMT_LEFT, 240);
        m_list.InsertColumn(1, "Serial Number", LVCFMT_LEFT, 150);
        m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        int row = m_list.InsertItem(0, "4660 / 0001");
        m_list.SetItemText(row, 1, "SN-0042");
        m_list.SetItemData(row, 0);
        // No path and no selection yet, so the upgrade button starts disabled.
        UpdateButton();
        return TRUE;
    }
    void OnOpen()
    {
        CFileDialog dialog(TRUE, "zld", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_LONGNAMES,
                           "Firmware image (*.zld)|*.zld||");
        // A cancelled file dialog leaves the former path and the button as they were.
        if (dialog.DoModal() != IDOK)
            return;
        m_path = dialog.GetPathName();
        // Copies the new path into the edit; the button is then judged again because one of its
        // two conditions changed.
        UpdateData(FALSE);
        UpdateButton();
    }
    void OnItemChanged(NMHDR* header, LRESULT* result)
    {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        // The exclusive or leaves the bits that differ, so a change of focus alone is passed over:
        // focused to selected and focused counts, unfocused to focused does not.
        if ((change->uNewState ^ change->uOldState) & LVIS_SELECTED)
            UpdateButton();
        *result = 0;
    }
    void OnOK() override
    {
        // The second button, No, is the default, so pressing Enter in the box does not start the
        // upgrade. Any answer but Yes leaves the main dialog open.
        if (AfxMessageBox(102, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        ProgressDlg progress;
        // Returns only when the progress dialog is closed; its result is not used, and the main
        // dialog ends with IDOK.
        progress.DoModal();
        EndDialog(IDOK);
    }
    void UpdateButton()
    {
        // The search from -1 gives the first selected row or -1. Row 0 is a valid answer, hence
        // the comparison with >= 0.
        GetDlgItem(IDOK)->EnableWindow(!m_path.IsEmpty() && m_list.GetNextItem(-1, LVNI_SELECTED) >= 0);
    }
    DECLARE_MESSAGE_MAP()

private:
    CListCtrl m_list;
    CString m_path;
};

BEGIN_MESSAGE_MAP(UpgradeDlg, CDialog)
ON_BN_CLICKED(1004, OnOpen)
ON_NOTIFY(LVN_ITEMCHANGED, 1006, OnItemChanged)
END_MESSAGE_MAP()

class UpgradeApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        UpgradeDlg dialog;
        m_pMainWnd = &dialog;
        result = dialog.DoModal();
        // The dialog is a local object, so the pointer to it is dropped before it goes out of
        // scope.
        m_pMainWnd = nullptr;
        // FALSE tells MFC to leave without a message loop, since the work was done inside DoModal.
        // The outcome is kept in result.
        return FALSE;
    }
    INT_PTR result = 0;
};

UpgradeApp theApp;

// Passes on the dialog's result when AfxWinMain returns 0, and -1 for another value.
int UpgradeMain() { return AfxWinMain(theApp) == 0 ? static_cast<int>(theApp.result) : -1; }

class MfcProgramTest : public GuiTest {
protected:
    platform::gui::ScriptedUser user{machine};
};

TEST_F(MfcProgramTest, UpgradeRunsThroughItsDialogsOnTheVirtualClock)
{
    platform::Process& program = platform::win32::StartProgram(machine, "mfc_upgrade", "", UpgradeMain);
    machine.RunUntilIdle();
    HWND main = FindWindowA(nullptr, "Quellmar USB Firmware Upgrade");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, IDOK)));

    // Prepared before the click, because the click opens the file dialog, which needs its answer
    // at once.
    user.AnswerNextFileDialog("C:\\firmware\\quel.zld");
    user.Click(main, 1004);
    user.SelectListRow(main, 1006, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, IDOK)));
    // The height is the template's 220 plus a title bar of 24.
    EXPECT_EQ(platform::gui::RenderText(main),
              "dialog \"Quellmar USB Firmware Upgrade\" size=420x244\n"
              "  static -1 \"Available devices\"\n"
              "  listview 1006 \"\"\n"
              "    columns \"Vendor/Product ID\":240 \"Serial Number\":150\n"
              "    row 0 selected focused: \"4660 / 0001\" | \"SN-0042\"\n"
              "  edit 1003 \"C:\\\\firmware\\\\quel.zld\" readonly\n"
              "  button 1004 \"Open\"\n"
              "  button 1 \"Upgrade Firmware\" default\n"
              "  button 2 \"Exit\"\n");

    // Enter takes the default button; the confirmation waits for the user.
    user.PressEnter(main);
    ASSERT_NE(user.OpenPrompt(), nullptr);
    EXPECT_EQ(user.Prompts().back().text, "You are about to upgrade the firmware of the selected device.\nAre you sure?");
    EXPECT_EQ(user.Prompts().back().owner, main);
    // Taken while the box is still open, so the time measured below starts with the answer.
    platform::Time asked = machine.Now();
    user.AnswerOpenPrompt(IDYES);

    HWND progress = FindWindowA(nullptr, "Download progress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(platform::gui::core::TextOf(GetDlgItem(progress, 1009)), "Preparing download ...");
    // Ticks come at 200 and 400 ms, so 2000 bytes are done; the next 500 ms bring those at 600 and
    // 800 ms, which reach 4000.
    machine.RunFor(Milliseconds(500));
    EXPECT_EQ(platform::gui::core::TextOf(GetDlgItem(progress, 1009)), "2000 bytes of 4000 downloaded ... ");
    EXPECT_EQ(SendDlgItemMessageA(progress, 1008, PBM_GETPOS, 0, 0), 1600);  // 80 % of the bytes
    machine.RunFor(Milliseconds(500));
    EXPECT_EQ(platform::gui::core::TextOf(GetDlgItem(progress, 1009)), "Download successfully finished.");
    EXPECT_EQ(SendDlgItemMessageA(progress, 1008, PBM_GETPOS, 0, 0), 100);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(progress, IDCANCEL)));
    EXPECT_EQ(machine.Now() - asked, Milliseconds(1000));

    user.PressEnter(progress);  // its OK does nothing
    EXPECT_TRUE(IsWindow(progress));
    // Closing the progress dialog lets OnOK of the main dialog go on to EndDialog, and its IDOK
    // becomes the exit code.
    user.Click(progress, IDCANCEL);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, program), static_cast<uint32_t>(IDOK));
    EXPECT_EQ(FindWindowA(nullptr, "Quellmar USB Firmware Upgrade"), nullptr);
}

}  // namespace
