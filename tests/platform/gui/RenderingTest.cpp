// A dialog with every control kind drawn as text (compared whole) and as an SVG picture, which a
// real SVG renderer turns into an image of the dialog's size that is not blank.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "TestDialog.h"
#include "platform/gui/Rendering.h"

using namespace guitest;

namespace {

// Draws the dialog that DialogTest has filled and checks the result at several depths. SetState
// first gives the controls states that leave a mark; the text form is then compared whole. The SVG
// goes through WellFormed and, where rsvg-convert is installed, becomes a PNG that is checked for
// size and for content against a bare frame. The last test writes pictures of the visible windows
// to a folder.
class RenderingTest : public DialogTest {
protected:
    // Needs the items from Fill: it selects by index, by row and by the handle in1.
    void SetState()
    {
        SendDlgItemMessageA(dialog, 1092, CB_SETCURSEL, 1, 0);
        CheckDlgButton(dialog, 1027, BST_CHECKED);
        // Checks 1099 and clears the rest of the range 1098 to 1099.
        CheckRadioButton(dialog, 1098, 1099, 1099);
        SendMessageA(GetDlgItem(dialog, 1000), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(in1));
        user.SelectListRow(dialog, 1006, 1);
        // Ticks a row other than the selected one, so the text shows that a tick and a selection
        // are kept apart.
        user.TickListRow(dialog, 1006, 2);
        EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    }
};

// Well formed as far as these pictures go: one root, every element closed in order, attribute
// values quoted, no bare '<' or '&' in text.
bool WellFormed(const std::string& xml, std::string* why)
{
    // Names of the elements not yet closed, innermost last.
    std::vector<std::string> open;
    size_t at = xml.find("?>");
    // The rfind at position 0 asks whether the text starts with "<?xml". The comma form used
    // throughout stores the reason and returns false, so why must not be null.
    if (xml.rfind("<?xml", 0) != 0 || at == std::string::npos)
        return *why = "no XML declaration", false;
    at += 2;
    bool rootSeen = false;
    while (at < xml.size()) {
        // Each round takes the text up to the next '<' and then the tag behind it; at moves past
        // that tag.
        size_t lt = xml.find('<', at);
        std::string text = xml.substr(at, lt == std::string::npos ? std::string::npos : lt - at);
        // An '&' passes if a ';' follows in the same stretch of text, as in "&lt;more&gt;".
        for (size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1))
            if (text.find(';', amp) == std::string::npos)
                return *why = "bare & in text", false;
        // The rest is text only; whether something is still open is decided after the loop.
        if (lt == std::string::npos)
            break;
        size_t gt = xml.find('>', lt);
        if (gt == std::string::npos)
            return *why = "unclosed tag", false;
        std::string tag = xml.substr(lt + 1, gt - lt - 1);
        // A second '<' before the '>' means that an earlier tag was not ended.
        if (tag.find('<') != std::string::npos)
            return *why = "< inside a tag", false;
        size_t quotes = std::count(tag.begin(), tag.end(), '"');
        if (quotes % 2)
            return *why = "unbalanced quotes in <" + tag + ">", false;
        if (tag[0] == '/') {
            // A closing tag must name the innermost open element: "/g" needs "g" on top.
            if (open.empty() || open.back() != tag.substr(1))
                return *why = "</" + tag.substr(1) + "> closes nothing open", false;
            open.pop_back();
        } else if (tag.back() != '/') {
            // Self-closing tags do not get here, as they open nothing. With an empty stack and a
            // root already seen, this tag would start a second one.
            if (open.empty() && rootSeen)
                return *why = "second root", false;
            rootSeen = true;
            // Keeps the name without attributes: "text x=..." becomes "text". A tag without a
            // space is kept whole.
            open.push_back(tag.substr(0, tag.find(' ')));
        }
        at = gt + 1;
    }
    if (!open.empty())
        return *why = "<" + open.back() + "> never closed", false;
    return rootSeen || (*why = "no root", false);
}

// Binary, so that PNG bytes arrive unchanged. A file that cannot be opened gives an empty string,
// which PngSize rejects.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Width and height from a PNG's header.
bool PngSize(const std::string& png, uint32_t* width, uint32_t* height)
{
    // 24 bytes reach to the end of the height: signature 8, chunk length 4, "IHDR" 4, width 4,
    // height 4.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return false;
    // Big-endian. Bytes go through uint8_t first, because a signed char from 0x80 up would spread
    // its sign over the higher bits. 00 00 01 CC gives 460.
    auto be32 = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(png[i])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(png[i + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(png[i + 2])) << 8 | static_cast<uint8_t>(png[i + 3]);
    };
    *width = be32(16);
    *height = be32(20);
    return true;
}

TEST_F(RenderingTest, TextShowsEveryControlWithItsState)
{
    SetState();
    // Counted after SetState, whose changes may notify the dialog themselves.
    size_t notified = Notifications().size();
    // The data of the rates is 44100 plus the item's index, as Fill set it. #FA0032 is kRed, which
    // the dialog's procedure gives to the second column of row 1.
    EXPECT_EQ(platform::gui::RenderText(dialog),
              "dialog \"Every Control\" size=460x354\n"
              "  static -1 \"Available devices\"\n"
              "  edit 1003 \"C:\\\\fw\\\\a.zld\" readonly\n"
              "  edit 1005 \"\" limit=8\n"
              "  button 1004 \"Open\"\n"
              "  checkbox 1027 \"Include device name\" checked\n"
              "  groupbox 1047 \"Sampling Rate Selection Mode\"\n"
              "  radio 1098 \"Automatic Mode\"\n"
              "  radio 1099 \"Manual Mode\" checked\n"
              "  radio 1090 \"PC is clock master\" hidden disabled\n"
              "  combobox 1101 \"Internal\" selected=0\n"
              "    item 0 \"Internal\" data=0 selected\n"
              "    item 1 \"S/PDIF\" data=0\n"
              "  dropdownlist 1092 \"48.0 kHz\" selected=1\n"
              "    item 0 \"44.1 kHz\" data=44100\n"
              "    item 1 \"48.0 kHz\" data=44101 selected\n"
              "    item 2 \"96.0 kHz\" data=44102\n"
              "  listview 1006 \"\"\n"
              "    columns \"Counter\":150 \"Value\":100\n"
              "    row 0 [ ]: \"TotalPacketsReceived\" | \"8000\"\n"
              "    row 1 selected focused [ ]: \"MissingPacket\" | \"1\" #FA0032\n"
              "    row 2 [x]: \"CurrentDBS\" | \"12 quadlets\"\n"
              "  treeview 1000 \"\"\n"
              "    item \"Devices\" image=1\n"
              "    item \"Statistics\" image=0 expanded\n"
              "      item \"IN Stream 0\" image=1\n"
              "      item \"IN Stream 1\" image=1 selected\n"
              "  progress 1008 \"\" range=0..1000 position=400\n"
              "  button 1 \"Upgrade Firmware\" disabled default\n"
              "  button 2 \"Exit\"\n"
              "  statusbar 1010 \"\" parts \"Devices\" | \"1 Device(s) connected.\"\n");
    // Drawing asked the owner for the colours but changed nothing it would notice.
    EXPECT_EQ(Notifications().size(), notified);
}

TEST_F(RenderingTest, SvgIsWellFormedAndRendersToAnImageOfTheDialogsSize)
{
    SetState();
    // Eleven characters in a field limited to 8: the limit holds for typing, not for text set by a
    // program.
    SetDlgItemTextA(dialog, 1005, "\xB5s & <more>");  // the micro sign of the 8-bit code page
    std::string svg = platform::gui::RenderSvg(dialog);
    std::string why;
    EXPECT_TRUE(WellFormed(svg, &why)) << why;
    EXPECT_NE(svg.find("width=\"460\" height=\"354\""), std::string::npos);
    // The one byte B5 becomes the two UTF-8 bytes C2 B5, and the markup characters become
    // entities.
    EXPECT_NE(svg.find("\xC2\xB5s &amp; &lt;more&gt;"), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#FA0032\""), std::string::npos);  // the red value
    EXPECT_EQ(svg.find("PC is clock master"), std::string::npos);   // hidden controls are not drawn

    // Comes after the checks that need no tool, so those still run where the converter is absent.
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert is not installed (scripts/setup-machine installs librsvg2-bin)";
    // The process id keeps test runs at the same time out of each other's folder.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("quel_gui_render_" + std::to_string(static_cast<long long>(getpid())));
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // converter reads it.
    std::ofstream(folder / "dialog.svg") << svg;
    std::ofstream(folder / "blank.svg") << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                           "width=\"460\" height=\"354\"><rect x=\"0\" y=\"0\" width=\"460\" "
                                           "height=\"354\" fill=\"#F0F0F0\" stroke=\"#5A5A5A\"/></svg>\n";
    for (const char* name : {"dialog", "blank"}) {
        std::string command = "rsvg-convert -f png -o '" + (folder / (std::string(name) + ".png")).string() + "' '" +
                              (folder / (std::string(name) + ".svg")).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::string png = ReadFile(folder / "dialog.png");
    std::string blank = ReadFile(folder / "blank.png");
    // Both images are in memory by now, so the folder can go before the checks that may end the
    // test.
    std::filesystem::remove_all(folder);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(PngSize(png, &width, &height));
    EXPECT_EQ(width, 460u);
    EXPECT_EQ(height, 354u);
    // Not blank: the controls make it differ from the bare frame, and its pixels take more room.
    EXPECT_NE(png, blank);
    // A flat area compresses to very little, so a drawn dialog must come out clearly larger than
    // the frame alone.
    EXPECT_GT(png.size(), blank.size() * 2);
}

TEST_F(RenderingTest, PicturesOfTheVisibleWindowsAreWrittenByTitle)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("quel_gui_pictures_" + std::to_string(static_cast<long long>(getpid())));
    std::filesystem::create_directories(folder);
    // The colon cannot stand in a Windows file name and is expected as '_'.
    SetWindowTextA(second, "Second: Window");
    // A hidden window gets no picture. The dialog it owns stays visible and still gets one.
    ShowWindow(owner, SW_HIDE);
    std::vector<std::string> written = platform::gui::WritePictures(folder.string());
    std::vector<std::string> names;
    for (auto& path : written)
        names.push_back(std::filesystem::path(path).filename().string());
    // The order counts too: the second window comes before the dialog.
    EXPECT_EQ(names, (std::vector<std::string>{"Second_ Window.svg", "Every Control.svg"}));
    EXPECT_EQ(ReadFile(folder / "Every Control.svg"), platform::gui::RenderSvg(dialog));
    std::filesystem::remove_all(folder);
}

}  // namespace
