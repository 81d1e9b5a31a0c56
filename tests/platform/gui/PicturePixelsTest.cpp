// The picture of a window turned into pixels by a real SVG renderer (rsvg-convert): the menu bar
// stands below the title bar, and a list that holds more rows than it shows has its vertical
// scroll bar along its right edge, where Windows draws them.
#include <string>

#include "RenderedPixels.h"
#include "TestDialog.h"
#include "platform/gui/Rendering.h"
#include "platform/gui/WindowStation.h"

using namespace guitest;
using namespace testsupport;

namespace {

class PicturePixelsTest : public DialogTest {
protected:
    // The dialog's picture as pixels.
    void Render(Pixels* pixels)
    {
        if (const std::string missing = PixelsUnavailable(); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(RenderPixels(dialog, pixels));
    }
    // The list's place in the dialog's picture.
    RECT ListPlace() const { return PlaceIn(dialog, GetDlgItem(dialog, 1006)); }
    void AddRows(int count)
    {
        HWND list = GetDlgItem(dialog, 1006);
        for (int i = 0; i < count; ++i) {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = 100 + i;
            item.pszText = const_cast<char*>("Counter");
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        }
    }
};

TEST_F(PicturePixelsTest, TheMenuBarStandsBelowTheTitleBarAndAFullListHasItsScrollBar)
{
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 1, "&File");
    AppendMenuA(menu, MF_STRING, 2, "&Options");
    ASSERT_TRUE(SetMenu(dialog, menu));
    AddRows(30);
    const std::string svg = platform::gui::RenderSvg(dialog);
    EXPECT_NE(svg.find(">Options</text>"), std::string::npos);

    Pixels pixels;
    Render(&pixels);
    if (IsSkipped() || HasFatalFailure())
        return;
    const int caption = platform::gui::Window::kCaptionHeight;
    const int right = static_cast<int>(pixels.Width()) - 4;
    // The bar across the window's width right below the title bar, the face below it.
    for (int y = caption + 2; y < caption + platform::gui::Window::kMenuBarHeight - 2; ++y)
        EXPECT_EQ(pixels.At(right, y), kMenuBar) << "y=" << y;
    EXPECT_EQ(pixels.At(right, caption + platform::gui::Window::kMenuBarHeight + 4), kFace);
    // The client area begins below the menu bar: the list (at 180 in the client) moved down.
    const RECT list = ListPlace();
    EXPECT_EQ(list.top, caption + platform::gui::Window::kMenuBarHeight + 180);
    // The list's thumb along its right edge, below the up arrow; the header's face left of it.
    const int thumbX = list.right - 1 - kScrollBarWidth / 2;
    EXPECT_EQ(pixels.At(thumbX, list.top + kScrollBarWidth + 6), kScrollThumb);
    EXPECT_NE(pixels.At(list.right - 2 - kScrollBarWidth - 6, list.top + kScrollBarWidth + 6), kScrollThumb);
}

TEST_F(PicturePixelsTest, WithoutMenuOrSpareRowsNeitherIsDrawn)
{
    Pixels pixels;
    Render(&pixels);
    if (IsSkipped() || HasFatalFailure())
        return;
    const int caption = platform::gui::Window::kCaptionHeight;
    EXPECT_EQ(pixels.At(static_cast<int>(pixels.Width()) - 4, caption + 8), kFace);
    const RECT list = ListPlace();
    EXPECT_NE(pixels.At(list.right - 1 - kScrollBarWidth / 2, list.top + kScrollBarWidth + 6), kScrollThumb);
}

}  // namespace
