// The page template every statistics page is built on: its dialog initialisation (client edge,
// then the page's own), Show with its refresh, Hide, the page's own size and timer handling, and
// the resize map that moves the controls after the page's own relayout.
#include "FormBase.h"
#include "MachineTest.h"
#include "StatsResources.h"
#include "resource.h"

namespace {

class RecordingPage : public CFormBaseImpl<RecordingPage> {
public:
    enum { IDD = IDD_FORM_DRV_INFO };
    BEGIN_DLGRESIZE_MAP(RecordingPage)
    DLGRESIZE_CONTROL(IDC_DRIVER_INFO_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_DRIVER_INFO_TEXT, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    END_DLGRESIZE_MAP()

    void OnInitDialog() override { calls += "init(" + std::to_string(GetExStyle() & WS_EX_CLIENTEDGE ? 1 : 0) + ") "; }
    void Refresh() override { calls += IsWindowVisible() ? "refresh(shown) " : "refresh(hidden) "; }
    void OnSize() override
    {
        // The controls are still where they were: the resize map moves them afterwards.
        RECT r;
        ::GetWindowRect(GetDlgItem(IDC_DRIVER_INFO_GROUP), &r);
        calls += "size(" + std::to_string(r.right - r.left) + ") ";
    }
    void OnTimer() override { calls += "timer "; }

    std::string calls;
};

class FormBaseTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        stats::Resources();
        app = &machine.CreateProcess(stats::kImageName);
    }
    template <class F>
    void InApp(F body)
    {
        machine.RunInProcess(*app, "gui", body);
    }
    platform::Process* app = nullptr;
};

TEST_F(FormBaseTest, ThePageTemplateInitialisesShowsSizesAndTicksThePage)
{
    InApp([&] {
        WNDCLASSEXA cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = DefWindowProcA;
        cls.lpszClassName = "FormBaseParent";
        RegisterClassExA(&cls);
        HWND parent = CreateWindowExA(0, "FormBaseParent", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                      nullptr, nullptr, nullptr);
        ShowWindow(parent, SW_SHOW);
        RecordingPage page;
        CFormBase& form = page;
        ASSERT_NE(page.Create(parent), nullptr);
        EXPECT_EQ(form.GetFormWindow(), page.m_hWnd);
        EXPECT_EQ(page.calls, "init(1) ");
        EXPECT_FALSE(page.IsWindowVisible());

        page.calls.clear();
        form.Show();
        EXPECT_EQ(page.calls, "refresh(shown) ");
        form.Hide();
        EXPECT_FALSE(page.IsWindowVisible());

        page.calls.clear();
        page.SetWindowPos(nullptr, 0, 0, 540, 500, SWP_NOZORDER);
        EXPECT_EQ(page.calls, "size(432) ");
        RECT group;
        ::GetWindowRect(page.GetDlgItem(IDC_DRIVER_INFO_GROUP), &group);
        EXPECT_EQ(group.right - group.left, 432 + 100);
        EXPECT_EQ(group.bottom - group.top, 200 + 60);

        page.calls.clear();
        page.SendMessage(WM_TIMER, 1, 0);
        EXPECT_EQ(page.calls, "timer ");
        page.DestroyWindow();
        DestroyWindow(parent);
    });
}

}  // namespace
