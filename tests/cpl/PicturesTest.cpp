// The control panel's pages and dialogs rendered by rsvg-convert, as people see the pictures: the
// frame's menu bar below its title bar on every page, a list's scroll bar exactly where its rows
// exceed the list (a device with 24 inputs), and no menu bar on the name dialogs and the About box.
#include <cstdio>
#include <string>
#include <vector>

#include "RenderedPixels.h"
#include "ScriptedCplTest.h"

using namespace cpltest;

namespace {

constexpr int kInputs = 24;

// Whether a list's rows need more height than its view, where a scroll bar belongs.
bool RowsExceedTheView(HWND list)
{
    constexpr int kRowHeight = 20;  // a row and the header, as the list draws them
    RECT place{};
    GetClientRect(list, &place);
    const auto rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    return rows * kRowHeight > place.bottom - 2 - kRowHeight;
}

// The view's page in front.
HWND ShownPage(HWND view)
{
    platform::gui::WindowStation& station = platform::gui::WindowStation::Current();
    platform::gui::Window* w = station.Find(view);
    for (HWND child : w ? w->children : std::vector<HWND>{})
        if (platform::gui::Window* page = station.Find(child); page && page->dialogTemplate && page->Visible())
            return child;
    return nullptr;
}

class CplPicturesTest : public ScriptedCplTest {
protected:
    // The open dialog of that title, rendered without a menu bar, then closed.
    void ExpectNoMenuBar(const char* title)
    {
        SCOPED_TRACE(title);
        HWND dialog = FindWindowA(nullptr, title);
        ASSERT_NE(dialog, nullptr);
        testsupport::Pixels pixels;
        ASSERT_TRUE(testsupport::RenderPixels(dialog, &pixels));
        EXPECT_FALSE(testsupport::MenuBarDrawn(pixels));
        EXPECT_EQ(pixels.At(static_cast<int>(pixels.Width()) - 4, platform::gui::Window::kCaptionHeight + 8), testsupport::kFace);
        cpl.user.Click(dialog, GetDlgItem(dialog, IDCANCEL) ? IDCANCEL : IDOK);
        machine.RunUntilIdle();
        EXPECT_EQ(FindWindowA(nullptr, title), nullptr);
    }
};

TEST_F(CplPicturesTest, EveryPageShowsTheMenuBarAndAScrollBarWhereTheRowsExceedTheListAndTheDialogsNoMenuBar)
{
    if (const std::string missing = testsupport::PixelsUnavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    Scripted().inputs.clear();
    for (int i = 0; i < kInputs; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "In %d", i + 1);
        Scripted().inputs.push_back(ChannelRecord(0x101 + static_cast<uint32_t>(i), 7, ZEL_USB_DIRECTION_INPUT, name));
    }
    program = &cpl.Start("");
    bool scrolledListSeen = false;
    for (const char* label : {"Devices", "Input Channels", "Output Channels", "Synchronisation", "Settings", "Streams"}) {
        SCOPED_TRACE(label);
        cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, label);
        HWND page = ShownPage(cpl.View());
        ASSERT_NE(page, nullptr);
        testsupport::Pixels pixels;
        ASSERT_TRUE(testsupport::RenderPixels(cpl.Frame(), &pixels));
        EXPECT_TRUE(testsupport::MenuBarDrawn(pixels));
        for (int id : {IDC_DEVICE_LIST, IDC_CHANNEL_LIST, IDC_STREAM_LIST}) {
            HWND list = GetDlgItem(page, id);
            if (!list || !IsWindowVisible(list))
                continue;
            const bool exceeds = RowsExceedTheView(list);
            scrolledListSeen = scrolledListSeen || exceeds;
            EXPECT_EQ(testsupport::VerticalThumbDrawn(pixels, testsupport::PlaceIn(cpl.Frame(), list)), exceeds)
                << "list " << id;
        }
        // The name dialogs, opened on the first row as a user opens them.
        if (std::string(label) == "Devices") {
            cpl.user.DoubleClickListRow(page, IDC_DEVICE_LIST, 0);
            ExpectNoMenuBar("Edit Device Name");
        } else if (std::string(label) == "Input Channels") {
            cpl.user.DoubleClickListRow(page, IDC_CHANNEL_LIST, 0);
            ExpectNoMenuBar("Edit Channel Name");
        }
    }
    EXPECT_TRUE(scrolledListSeen);

    PostMessageA(cpl.Frame(), WM_COMMAND, ID_APP_ABOUT, 0);
    machine.RunUntilIdle();
    ExpectNoMenuBar("About Control Panel");
}

}  // namespace
