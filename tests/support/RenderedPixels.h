// A window's picture turned into pixels by a real SVG renderer (rsvg-convert), as people see the
// pictures, for tests that look where a menu bar or a scroll bar is drawn.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/gui/Rendering.h"
#include "platform/gui/WindowStation.h"
#include "windows.h"

#if QUEL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace testsupport {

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

// Why the pixels of a picture cannot be had here (empty: they can).
inline std::string PixelsUnavailable()
{
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        return "rsvg-convert is not installed (scripts/setup-machine installs librsvg2-bin)";
#if !QUEL_HAVE_ZLIB
    return "no zlib for this flavour to read the rendered pixels";
#else
    return "";
#endif
}

// Renders the window's picture with rsvg-convert; false when the renderer or the reader failed.
inline bool RenderPixels(HWND window, Pixels* pixels)
{
    static int serial = 0;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("quel_pixels_" + std::to_string(static_cast<long long>(getpid())) + "_" +
                                          std::to_string(serial++));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "window.svg") << platform::gui::RenderSvg(window);
    const std::string command = "rsvg-convert -f png -o '" + (folder / "window.png").string() + "' '" +
                                (folder / "window.svg").string() + "'";
    const bool rendered = std::system(command.c_str()) == 0;
    std::ifstream in(folder / "window.png", std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(in), {}};
    in.close();
    std::filesystem::remove_all(folder);
    return rendered && pixels->Read(png);
}

// A control's place in the picture of the top-level window `root`.
inline RECT PlaceIn(HWND root, HWND control)
{
    RECT place{}, window{};
    GetWindowRect(control, &place);
    GetWindowRect(root, &window);
    return RECT{place.left - window.left, place.top - window.top, place.right - window.left, place.bottom - window.top};
}

// Whether the picture shows a menu bar right below the title bar, across the window's width.
inline bool MenuBarDrawn(const Pixels& pixels)
{
    const int caption = platform::gui::Window::kCaptionHeight;
    const int right = static_cast<int>(pixels.Width()) - 4;
    for (int y = caption + 2; y < caption + platform::gui::Window::kMenuBarHeight - 2; ++y)
        if (!(pixels.At(right, y) == kMenuBar))
            return false;
    return true;
}

// Whether a vertical scroll bar's thumb shows along the right edge of a control at `place`, below
// its up arrow.
inline bool VerticalThumbDrawn(const Pixels& pixels, const RECT& place)
{
    return pixels.At(place.right - 1 - kScrollBarWidth / 2, place.top + kScrollBarWidth + 6) == kScrollThumb;
}

}  // namespace testsupport
