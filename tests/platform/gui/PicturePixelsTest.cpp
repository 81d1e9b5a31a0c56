// The picture of a window turned into pixels by a real SVG renderer (rsvg-convert): the menu bar
// stands below the title bar, and a list that holds more rows than it shows has its vertical
// scroll bar along its right edge, where Windows draws them.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "TestDialog.h"
#include "platform/gui/Rendering.h"
#include "platform/gui/WindowStation.h"

#if QUEL_HAVE_ZLIB
#include <zlib.h>
#endif

using namespace guitest;

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "rgb(" << c.r << "," << c.g << "," << c.b << ")"; }

// An 8-bit RGB or RGBA picture as rsvg-convert writes it.
class Pixels {
public:
    bool Read(const std::string& png)
    {
#if QUEL_HAVE_ZLIB
        if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
            return false;
        std::string data;
        for (size_t at = 8; at + 12 <= png.size();) {
            uint32_t length = Be32(png, at);
            std::string type = png.substr(at + 4, 4);
            if (at + 12 + length > png.size())
                return false;
            if (type == "IHDR") {
                width_ = Be32(png, at + 8);
                height_ = Be32(png, at + 12);
                if (png[at + 16] != 8 || (png[at + 17] != 2 && png[at + 17] != 6) || png[at + 20] != 0)
                    return false;  // 8 bits, RGB or RGBA, not interlaced
                bytes_ = png[at + 17] == 6 ? 4 : 3;
            } else if (type == "IDAT") {
                data += png.substr(at + 8, length);
            }
            at += 12 + length;
        }
        const size_t stride = static_cast<size_t>(width_) * bytes_;
        std::vector<uint8_t> raw((stride + 1) * height_);
        uLongf size = static_cast<uLongf>(raw.size());
        if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size())) !=
                Z_OK ||
            size != raw.size())
            return false;
        pixels_.assign(stride * height_, 0);
        for (uint32_t y = 0; y < height_; ++y) {
            const uint8_t filter = raw[y * (stride + 1)];
            const uint8_t* in = &raw[y * (stride + 1) + 1];
            uint8_t* out = &pixels_[y * stride];
            const uint8_t* up = y ? &pixels_[(y - 1) * stride] : nullptr;
            for (size_t i = 0; i < stride; ++i) {
                int a = i >= bytes_ ? out[i - bytes_] : 0;
                int b = up ? up[i] : 0;
                int c = up && i >= bytes_ ? up[i - bytes_] : 0;
                int predicted = 0;
                switch (filter) {
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: break;
                }
                out[i] = static_cast<uint8_t>(in[i] + predicted);
            }
        }
        return true;
#else
        (void)png;
        return false;
#endif
    }
    Rgb At(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(y) * width_ + static_cast<size_t>(x)) * bytes_;
        return Rgb{pixels_[i], pixels_[i + 1], pixels_[i + 2]};
    }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

private:
    static uint32_t Be32(const std::string& s, size_t i)
    {
        return static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[i + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(s[i + 2])) << 8 | static_cast<uint8_t>(s[i + 3]);
    }
    uint32_t width_ = 0, height_ = 0;
    size_t bytes_ = 4;
    std::vector<uint8_t> pixels_;
};

const Rgb kMenuBar{0xFF, 0xFF, 0xFF};
const Rgb kFace{0xF0, 0xF0, 0xF0};
const Rgb kScrollThumb{0xC2, 0xC2, 0xC2};
constexpr int kScrollBarWidth = 17;

class PicturePixelsTest : public DialogTest {
protected:
    // The dialog's picture as pixels.
    void Render(Pixels* pixels)
    {
        if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "rsvg-convert is not installed (scripts/setup-machine installs librsvg2-bin)";
#if !QUEL_HAVE_ZLIB
        GTEST_SKIP() << "no zlib for this flavour to read the rendered pixels";
#endif
        std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("quel_gui_pixels_" + std::to_string(static_cast<long long>(getpid())));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "window.svg") << platform::gui::RenderSvg(dialog);
        const std::string command = "rsvg-convert -f png -o '" + (folder / "window.png").string() + "' '" +
                                    (folder / "window.svg").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(folder / "window.png", std::ios::binary);
        const std::string png{std::istreambuf_iterator<char>(in), {}};
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(pixels->Read(png));
    }
    // The list's place in the dialog's picture.
    RECT ListPlace() const
    {
        RECT list{}, window{};
        GetWindowRect(GetDlgItem(dialog, 1006), &list);
        GetWindowRect(dialog, &window);
        return RECT{list.left - window.left, list.top - window.top, list.right - window.left, list.bottom - window.top};
    }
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
