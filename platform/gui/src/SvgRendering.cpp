// The SVG picture of a window: frames, texts, check marks, selections, progress and coloured rows
// at the layout of the window and its controls, drawn as the system draws them: the menu bar below
// the title bar, scroll bars where a list or tree holds more than it shows, texts cut at their
// column with an ellipsis, statics wrapped at their width, blanks kept.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "ColourText.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Rendering.h"
#include "windows.h"

namespace platform::gui {

namespace {

// Lists and trees share this height, both for drawing rows and for deciding whether a scroll bar
// is needed.
constexpr int kRowHeight = 20;
constexpr int kFontSize = 12;
constexpr const char* kFace = "#F0F0F0";
constexpr const char* kFrame = "#7A7A7A";
constexpr const char* kSelection = "#CCE8FF";
constexpr const char* kCaption = "#2B579A";
constexpr const char* kGreyText = "#8C8C8C";
constexpr const char* kMenuBar = "#FFFFFF";
constexpr const char* kScrollTrack = "#F0F0F0";
constexpr const char* kScrollThumb = "#C2C2C2";
constexpr int kScrollBarWidth = 17;
// The distance between baselines: 12 + 3 gives 15 pixels a line.
constexpr int kLineHeight = kFontSize + 3;
constexpr int kTabStop = 8;  // characters
constexpr int kMenuItemPadding = 8;
constexpr const char* kEllipsis = "...";

// The width of a text in the picture's font, in tenths of a pixel per character: near enough to
// cut texts where the system's font would run out of room.
int TextWidth(const std::string& text)
{
    int tenths = 0;
    for (unsigned char c : text) {
        if (c == ' ' || std::string_view("iljtfI.,:;'|!()[]").find(static_cast<char>(c)) != std::string_view::npos)
            tenths += 40;
        else if (c == 'm' || c == 'w' || c == 'M' || c == 'W')
            tenths += 110;
        else if (c >= 'A' && c <= 'Z')
            tenths += 85;
        else
            tenths += 70;
    }
    // Rounds up once at the end, not per character: a lone "A" is 85 tenths and counts as 9
    // pixels.
    return (tenths + 9) / 10;
}

// Tabs stand for blanks up to the next tab stop.
std::string ExpandTabs(const std::string& text)
{
    std::string out;
    size_t column = 0;
    for (char c : text) {
        if (c == '\n') {
            out += c;
            column = 0;
        } else if (c == '\t') {
            // The body runs before the test, so a tab standing exactly on a stop still moves on:
            // from column 2 it reaches 8, and from 8 it reaches 16.
            do {
                out += ' ';
                ++column;
            } while (column % kTabStop != 0);
        } else {
            out += c;
            ++column;
        }
    }
    return out;
}

// The text as it fits `width`: whole, or cut with the ellipsis a list view puts at its end.
std::string Fit(const std::string& text, int width)
{
    if (TextWidth(text) <= width)
        return text;
    std::string cut = text;
    // Measures with the ellipsis included, which alone takes 12 pixels. "Summary" is 59 pixels
    // wide; for a width of 40 it shrinks to "Sum...", which is 39.
    while (!cut.empty() && TextWidth(cut + kEllipsis) > width)
        cut.pop_back();
    // Where not even the ellipsis fits, as with a width below 12 or a negative one, nothing is
    // drawn.
    return TextWidth(cut + kEllipsis) <= width ? cut + kEllipsis : std::string();
}

// The lines of a static text broken at its width between words (a word longer than the width
// stands alone and is cut by the static's edge).
std::vector<std::string> Wrap(const std::string& text, int width)
{
    // The outer loop takes the paragraphs between line feeds, the inner one fills lines word by
    // word. An empty text still gives one empty line.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t br = text.find('\n', start);
        std::string paragraph = text.substr(start, br == std::string::npos ? std::string::npos : br - start);
        std::string line;
        size_t at = 0;
        while (at < paragraph.size()) {
            size_t end = paragraph.find(' ', at);
            // The word with the blanks before it.
            std::string word = paragraph.substr(at, end == std::string::npos ? std::string::npos : end - at);
            std::string candidate = line + word;
            // A line of nothing but blanks is not broken off, so an indented first word keeps its
            // indent and does not leave an empty line above it. With a width of 40, "one two"
            // measures 47 and becomes "one" and "two".
            if (!line.empty() && TextWidth(candidate) > width && line.find_first_not_of(' ') != std::string::npos) {
                // The blanks at a break go, as they would shift a centred line off its middle.
                while (!line.empty() && line.back() == ' ')
                    line.pop_back();
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            if (end == std::string::npos)
                break;
            // The blank is added after the word was measured. Of several blanks in a row, the
            // later ones come round as empty words that each add one blank, so runs are kept.
            line += ' ';
            at = end + 1;
        }
        // Pushed even when empty, so that a blank line between paragraphs keeps its height.
        lines.push_back(line);
        if (br == std::string::npos)
            break;
        start = br + 1;
    }
    return lines;
}

// Text of the 8-bit code page (Latin-1) as escaped UTF-8.
std::string Xml(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters become blanks, since XML 1.0 forbids nearly all of them and one
            // would make the whole picture unreadable.
            if (c < 0x20)
                out += ' ';
            else if (c < 0x80)
                out += static_cast<char>(c);
            else {
                // Codes from 0x80 up take two bytes, the top two bits in the first and the low six
                // in the second: 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    return out;
}

// The text without its access key marks: a single '&' is dropped and a doubled one gives one, so
// "Save && E&xit" becomes "Save & Exit".
std::string Label(const std::string& text)
{
    std::string out;
    // The ++i at the end of the condition steps onto the second '&' of a pair, which is then the
    // one copied. A '&' at the very end of the text is dropped.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != '&' || (i + 1 < text.size() && text[i + 1] == '&' && ++i))
            out += text[i];
    return out;
}

// Collects the body of one SVG as a string of elements; later ones cover earlier ones, so
// backgrounds have to be drawn first. Open and OpenClip start a group that stays open until a
// Close, and an unmatched one would leave the XML malformed. Take returns the body without the
// outer svg element, which RenderSvg adds.
class Picture {
public:
    void Rect(int x, int y, int w, int h, const std::string& fill, const std::string& stroke, int width = 1)
    {
        // Sizes are held at 0 or more, because SVG treats a negative width or height as an error
        // and callers subtract borders from small controls.
        out_ << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << std::max(w, 0) << "\" height=\""
             << std::max(h, 0) << "\" fill=\"" << fill << "\" stroke=\"" << stroke << "\" stroke-width=\"" << width
             << "\"/>\n";
    }
    void Line(int x1, int y1, int x2, int y2, const std::string& stroke)
    {
        out_ << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2 << "\" stroke=\""
             << stroke << "\"/>\n";
    }
    // Lines of `text` from (x, y) (the first baseline), anchored start, middle or end.
    void Text(int x, int y, const std::string& text, const std::string& fill, const char* anchor = "start",
              bool bold = false)
    {
        // Tabs are expanded before the split, since SVG has no tab stops. An empty line writes no
        // element but still moves the next baseline down by 15 pixels.
        std::string rest = ExpandTabs(text);
        int line = 0;
        for (;;) {
            size_t br = rest.find('\n');
            std::string part = rest.substr(0, br);
            if (!part.empty())
                out_ << "<text x=\"" << x << "\" y=\"" << y + line * kLineHeight << "\" fill=\"" << fill
                     << "\" font-family=\"sans-serif\" font-size=\"" << kFontSize << "\" text-anchor=\"" << anchor
                     << "\" xml:space=\"preserve\"" << (bold ? " font-weight=\"bold\"" : "") << ">" << Xml(part)
                     << "</text>\n";
            if (br == std::string::npos)
                break;
            rest = rest.substr(br + 1);
            ++line;
        }
    }
    void Icon(int x, int y, int size, const IconData* icon)
    {
        // A missing icon gives a grey square; a missing icon or an empty name gives "?" in place
        // of the first letter.
        COLORREF colour = icon ? icon->picture.colour : RGB(0x80, 0x80, 0x80);
        Rect(x, y, size, size, ColourText(colour), "#404040");
        std::string letter = icon && !icon->picture.name.empty() ? icon->picture.name.substr(0, 1) : "?";
        Text(x + size / 2, y + size / 2 + 4, letter, "#FFFFFF", "middle", true);
    }
    void Open(int dx, int dy) { out_ << "<g transform=\"translate(" << dx << "," << dy << ")\">\n"; }
    // What is drawn until the matching Close stays inside the rectangle.
    void OpenClip(int x, int y, int w, int h)
    {
        // The number makes each clip path's id unique within the picture; a repeated id would let
        // a group be cut by another control's rectangle.
        int id = ++clips_;
        out_ << "<clipPath id=\"clip" << id << "\"><rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << std::max(w, 0)
             << "\" height=\"" << std::max(h, 0) << "\"/></clipPath>\n<g clip-path=\"url(#clip" << id << ")\">\n";
    }
    // A menu bar of the menu's top items.
    void MenuBar(int x, int y, int w, const MenuData* menu)
    {
        out_ << "<g class=\"menubar\">\n";
        Rect(x, y, w, Window::kMenuBarHeight, kMenuBar, kMenuBar, 0);
        Line(x, y + Window::kMenuBarHeight - 1, x + w, y + Window::kMenuBarHeight - 1, "#E0E0E0");
        // Each item takes its text width plus padding on both sides: "File" is 24 pixels wide, so
        // the next text starts 40 further right. Without a menu the bar is drawn empty.
        int left = x + kMenuItemPadding;
        if (menu)
            for (const auto& item : menu->items) {
                std::string text = Label(item.text);
                Text(left, y + Window::kMenuBarHeight - 6, text, "#000000");
                left += TextWidth(text) + 2 * kMenuItemPadding;
            }
        out_ << "</g>\n";
    }
    // A scroll bar along the right (vertical) or bottom edge of a view: arrows, track and a thumb
    // as long as the share of the content shown.
    void ScrollBar(int x, int y, int length, bool vertical, int shown, int total, int first)
    {
        out_ << "<g class=\"" << (vertical ? "vscroll" : "hscroll") << "\">\n";
        int w = vertical ? kScrollBarWidth : length;
        int h = vertical ? length : kScrollBarWidth;
        Rect(x, y, w, h, kScrollTrack, kScrollTrack, 0);
        // What is left between the two arrow squares; a bar shorter than both has no track.
        int track = std::max(length - 2 * kScrollBarWidth, 0);
        // The thumb has the share of the track that is shown, but at least 8 pixels. With a track
        // of 100, 5 rows shown out of 20 give 25.
        int thumb = total > 0 ? std::max(track * shown / total, 8) : track;
        // On a very short track the minimum of 8 would stick out past the arrows.
        thumb = std::min(thumb, track);
        // Maps the first visible row onto the room the thumb leaves: with the 25 pixel thumb on a
        // track of 100, first 15 of 20 gives 75 * 15 / 15 = 75, the far end.
        int offset = total > shown && total > 0 ? (track - thumb) * first / std::max(total - shown, 1) : 0;
        if (vertical) {
            Text(x + w / 2, y + 13, "^", "#606060", "middle");
            Text(x + w / 2, y + h - 5, "v", "#606060", "middle");
            Rect(x + 2, y + kScrollBarWidth + offset, w - 4, thumb, kScrollThumb, kScrollThumb, 0);
        } else {
            Text(x + 8, y + 13, "<", "#606060", "middle");
            Text(x + w - 8, y + 13, ">", "#606060", "middle");
            Rect(x + kScrollBarWidth + offset, y + 2, thumb, h - 4, kScrollThumb, kScrollThumb, 0);
        }
        out_ << "</g>\n";
    }
    void Close() { out_ << "</g>\n"; }
    std::string Take() { return out_.str(); }

private:
    std::ostringstream out_;
    int clips_ = 0;
};

// Declared ahead because DrawControl and DrawWindow call each other for nested windows.
void DrawWindow(WindowStation& station, Window& w, Picture& p);

void DrawButton(Window& w, Picture& p, int x, int y, int cx, int cy)
{
    // The unchecked cast relies on DrawControl, which calls here only after a dynamic_cast to the
    // same type succeeded.
    auto* button = static_cast<ButtonControl*>(w.control.get());
    std::string ink = w.Enabled() ? "#000000" : kGreyText;
    std::string text = Label(w.text);
    switch (ButtonControl::KindOf(w.style)) {
    case ButtonControl::Kind::GroupBox:
        // The frame starts 6 pixels down, so that its top edge runs through the middle of the 12
        // pixel caption strip.
        p.Rect(x, y + 6, cx, cy - 6, "none", "#B0B0B0");
        if (!text.empty()) {
            // Paints over the frame line behind the caption, at a rough 7 pixels a character, and
            // so has to come between the frame and the text.
            p.Rect(x + 6, y, static_cast<int>(text.size()) * 7 + 4, 12, kFace, kFace);
            p.Text(x + 8, y + 10, text, ink);
        }
        break;
    case ButtonControl::Kind::CheckBox:
        p.Rect(x, y + cy / 2 - 6, 13, 13, "#FFFFFF", "#333333");
        // 0xD7 is the Latin-1 multiplication sign, which Xml turns into UTF-8; it serves as the
        // check mark here and in lists.
        if (button->check == BST_CHECKED)
            p.Text(x + 6, y + cy / 2 + 5, "\xD7", "#000000", "middle", true);
        p.Text(x + 18, y + cy / 2 + 4, text, ink);
        break;
    case ButtonControl::Kind::Radio:
        p.Rect(x, y + cy / 2 - 6, 13, 13, "#FFFFFF", "#333333");
        if (button->check == BST_CHECKED)
            p.Rect(x + 4, y + cy / 2 - 2, 5, 5, "#000000", "#000000");
        p.Text(x + 18, y + cy / 2 + 4, text, ink);
        break;
    default:
        // Any remaining kind is drawn as a push button, with a thicker blue edge on the dialog's
        // default button.
        p.Rect(x, y, cx, cy, "#E1E1E1", (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? "#0078D7" : "#ADADAD",
               (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? 2 : 1);
        p.Text(x + cx / 2, y + cy / 2 + 4, text, ink, "middle");
        break;
    }
}

void DrawList(WindowStation& station, Window& w, Picture& p, int x, int y, int cx, int cy)
{
    auto* list = static_cast<ListViewControl*>(w.control.get());
    // Kept apart from w, which must not be touched once the window may be gone.
    HWND self = w.handle;
    p.Rect(x, y, cx, cy, "#FFFFFF", kFrame);
    bool checks = (list->extendedStyle & LVS_EX_CHECKBOXES) != 0;
    bool header = !list->columns.empty();
    // The client area within the border; scroll bars take their room where the rows or the
    // columns need more than it has.
    int inner = cx - 2;
    int columnsWidth = 0;
    for (auto& column : list->columns)
        columnsWidth += column.width;
    // The height left for rows inside the border and below the header; it can go negative in a
    // very low list.
    int rowsRoom = cy - 2 - (header ? kRowHeight : 0);
    bool vertical = static_cast<int>(list->rows.size()) * kRowHeight > rowsRoom;
    // The stand-in gives a list the client width of its window, which programs share among
    // their columns: columns up to that width fit.
    bool horizontal = header && columnsWidth > cx - (vertical ? kScrollBarWidth : 0);
    // The horizontal bar takes height from the rows, so the vertical one is decided again. With cy
    // 122 and a header, five rows just fill the 100 pixels; with the bar only 83 remain and a
    // vertical bar appears. The horizontal need cannot go away by this, as the view only gets
    // narrower.
    if (horizontal) {
        rowsRoom -= kScrollBarWidth;
        vertical = static_cast<int>(list->rows.size()) * kRowHeight > rowsRoom;
    }
    int viewWidth = inner - (vertical ? kScrollBarWidth : 0);
    int viewHeight = cy - 2 - (horizontal ? kScrollBarWidth : 0);
    int top = y + 1;
    int left = x + 1;
    // Rows and columns may run past the view, so all that follows up to Close is cut to it.
    p.OpenClip(left, top, viewWidth, viewHeight);
    if (header) {
        p.Rect(left, top, viewWidth, kRowHeight, "#F7F7F7", "#E5E5E5");
        int cursor = left;
        for (auto& column : list->columns) {
            p.Text(cursor + 4, top + 14, Fit(column.text, column.width - 8), "#000000");
            cursor += column.width;
            p.Line(cursor, top, cursor, top + kRowHeight, "#E5E5E5");
        }
        top += kRowHeight;
    }
    // Stops at the first row below the view; a row that is partly inside is drawn and cut by the
    // clip.
    for (size_t r = 0; r < list->rows.size() && top < y + 1 + viewHeight; ++r, top += kRowHeight) {
        // Drawn before the row's boxes and texts, which would otherwise be hidden beneath it.
        if (list->rows[r].state & LVIS_SELECTED)
            p.Rect(left, top, viewWidth, kRowHeight, kSelection, kSelection);
        int cursor = left;
        // A list without columns still shows the first text of each row, over the full width of
        // the view.
        size_t columns = std::max<size_t>(list->columns.size(), 1);
        for (size_t c = 0; c < columns; ++c) {
            int width = c < list->columns.size() ? list->columns[c].width : viewWidth;
            int inset = 4;
            if (c == 0 && checks) {
                p.Rect(cursor + 3, top + 4, 12, 12, "#FFFFFF", "#333333");
                if (list->Checked(static_cast<int>(r)))
                    p.Text(cursor + 9, top + 15, "\xD7", "#000000", "middle", true);
                // Moves the first column's text past the check box, which ends 15 pixels from the
                // column's edge.
                inset = 20;
            }
            COLORREF colour = list->TextColour(w, static_cast<int>(r), static_cast<int>(c));
            // The window or the row may be gone after the call above. The window is tested first,
            // because list belongs to it and must not be read otherwise. The early return closes
            // the clip group, to keep the SVG well formed.
            if (!station.Find(self) || r >= list->rows.size()) {
                p.Close();
                return;
            }
            // Fetched only after TextColour, since a reference from before it could dangle if the
            // rows changed.
            const auto& texts = list->rows[r].texts;
            // A row may hold fewer texts than there are columns; the missing ones are drawn as
            // empty.
            std::string text = Fit(ExpandTabs(c < texts.size() ? texts[c] : ""), width - inset - 4);
            // The low two bits of the format hold the alignment. Centred columns are drawn from
            // the left like the others.
            bool right = c < list->columns.size() && (list->columns[c].format & 3) == LVCFMT_RIGHT;
            p.Text(right ? cursor + width - 4 : cursor + inset, top + 14, text, ColourText(colour), right ? "end" : "start");
            cursor += width;
        }
        if (list->extendedStyle & LVS_EX_GRIDLINES)
            p.Line(left, top + kRowHeight, left + viewWidth, top + kRowHeight, "#F0F0F0");
    }
    p.Close();
    // Counts whole rows only, as the thumb's share; the 0 passed below as first row matches the
    // drawing, which starts at the top of the list.
    int shownRows = std::max(rowsRoom, 0) / kRowHeight;
    if (vertical)
        p.ScrollBar(x + cx - 1 - kScrollBarWidth, y + 1, viewHeight, true, shownRows,
                    static_cast<int>(list->rows.size()), 0);
    if (horizontal)
        p.ScrollBar(x + 1, y + cy - 1 - kScrollBarWidth, viewWidth, false, viewWidth, columnsWidth, 0);
    // Fills the corner square that neither of the two bars covers.
    if (vertical && horizontal)
        p.Rect(x + cx - 1 - kScrollBarWidth, y + cy - 1 - kScrollBarWidth, kScrollBarWidth, kScrollBarWidth, kFace,
               kFace, 0);
}

void DrawTree(WindowStation& station, Window& w, Picture& p, int x, int y, int cx, int cy)
{
    auto* tree = static_cast<TreeViewControl*>(w.control.get());
    p.Rect(x, y, cx, cy, "#FFFFFF", kFrame);
    // May be null for a tree without images; items then start with their text.
    ImageListData* images = station.ImageList(tree->images);
    // Children of collapsed items are not drawn.
    std::vector<HTREEITEM> visible;
    for (HTREEITEM h : tree->Ordered()) {
        bool shown = true;
        // Climbs from the parent to the root, and one collapsed ancestor anywhere on the way hides
        // the item, even if its direct parent is expanded.
        for (TreeViewControl::Item* a = tree->Find(tree->Find(h)->parent); a; a = tree->Find(a->parent))
            shown = shown && a->expanded;
        if (shown)
            visible.push_back(h);
    }
    // Leaves 2 pixels at the top and bottom, matching the first row's start at y + 2.
    int room = cy - 4;
    bool vertical = static_cast<int>(visible.size()) * kRowHeight > room;
    int viewWidth = cx - 2 - (vertical ? kScrollBarWidth : 0);
    p.OpenClip(x + 1, y + 1, viewWidth, cy - 2);
    int top = y + 2;
    for (HTREEITEM h : visible) {
        TreeViewControl::Item* item = tree->Find(h);
        if (top >= y + cy)
            break;
        // Each level indents by 16 pixels, so an item at level 2 starts at x + 36.
        int left = x + 4 + tree->Level(h) * 16;
        // An item's image index comes from the program and may be negative or past the end of the
        // list; such an item gets no icon.
        if (images && item->image >= 0 && item->image < static_cast<int>(images->images.size())) {
            p.Icon(left, top + 2, 16, station.Icon(images->images[static_cast<size_t>(item->image)]));
            left += 20;
        }
        // Sized at about 7 pixels a character and drawn before the text, so the text lies on top.
        if (h == tree->selected)
            p.Rect(left - 2, top + 1, static_cast<int>(item->text.size()) * 7 + 6, kRowHeight - 2, kSelection, kSelection);
        p.Text(left + 1, top + 14, item->text, "#000000");
        top += kRowHeight;
    }
    p.Close();
    if (vertical)
        p.ScrollBar(x + cx - 1 - kScrollBarWidth, y + 1, cy - 2, true, room / kRowHeight, static_cast<int>(visible.size()), 0);
}

// Draws one control at (x, y) by its actual type. A window that is none of the known controls is
// drawn either as a menu bar, if it has a menu, or as a nested window with its own children, which
// is where the recursion goes on.
void DrawControl(WindowStation& station, Window& w, Picture& p, int x, int y)
{
    int cx = w.Width();
    int cy = w.Height();
    std::string ink = w.Enabled() ? "#000000" : kGreyText;
    if (dynamic_cast<ButtonControl*>(w.control.get())) {
        DrawButton(w, p, x, y, cx, cy);
    } else if (auto* edit = dynamic_cast<EditControl*>(w.control.get())) {
        (void)edit;
        p.Rect(x, y, cx, cy, (w.style & ES_READONLY) || !w.Enabled() ? kFace : "#FFFFFF", kFrame);
        p.OpenClip(x + 1, y + 1, cx - 2, cy - 2);
        p.Text(x + 4, y + cy / 2 + 4, w.text, ink);
        p.Close();
    } else if (auto* label = dynamic_cast<StaticControl*>(w.control.get())) {
        DWORD type = w.style & SS_TYPEMASK;
        if (type == SS_ETCHEDHORZ)
            p.Line(x, y, x + cx, y, "#A0A0A0");
        else if (type == SS_ETCHEDVERT)
            p.Line(x, y, x, y + cy, "#A0A0A0");
        else if (type == SS_ICON) {
            IconData* icon = station.Icon(label->icon);
            // Takes the place of a missing icon, with the control's text as its name, so that the
            // square shows the text's first letter.
            IconData named{IconResource{0, w.text, RGB(0x40, 0x60, 0xA0)}};
            p.Icon(x, y, std::min(cx, cy), icon ? icon : &named);
        } else {
            if (w.style & SS_SUNKEN)
                p.Rect(x, y, cx, cy, "none", kFrame);
            // Texts that do not fit are wrapped between words at the static's width, unless it
            // asks for no wrapping; what passes its edges is cut off.
            std::string text = ExpandTabs(Label(w.text));
            std::vector<std::string> lines;
            if (type == SS_LEFTNOWORDWRAP) {
                lines.push_back(text);
            } else {
                // Leaves a pixel free on either side, as the text starts at x + 1.
                lines = Wrap(text, cx - 2);
            }
            // Joined again with line feeds, because Text places one line per line feed and applies
            // the same anchor to each.
            std::string joined;
            for (size_t i = 0; i < lines.size(); ++i)
                joined += (i ? "\n" : "") + lines[i];
            p.OpenClip(x, y, cx, cy);
            p.Text(type == SS_CENTER ? x + cx / 2 : x + 1, y + kFontSize, joined, ink,
                   type == SS_CENTER ? "middle" : "start");
            p.Close();
        }
    } else if (auto* combo = dynamic_cast<ComboBoxControl*>(w.control.get())) {
        // A combo box's height can include its dropped list, so the closed box is held to 24
        // pixels.
        int h = std::min(cy, 24);
        p.Rect(x, y, cx, h, w.Enabled() ? "#FFFFFF" : kFace, kFrame);
        p.Rect(x + cx - 18, y, 18, h, "#E1E1E1", kFrame);
        p.Text(x + cx - 9, y + h / 2 + 4, "v", "#000000", "middle");
        // Without a selected entry the window's own text is shown.
        std::string shown = combo->current >= 0 ? combo->items[static_cast<size_t>(combo->current)].text : w.text;
        p.Text(x + 4, y + h / 2 + 4, shown, ink);
    } else if (dynamic_cast<ListViewControl*>(w.control.get())) {
        DrawList(station, w, p, x, y, cx, cy);
    } else if (dynamic_cast<TreeViewControl*>(w.control.get())) {
        DrawTree(station, w, p, x, y, cx, cy);
    } else if (auto* progress = dynamic_cast<ProgressControl*>(w.control.get())) {
        p.Rect(x, y, cx, cy, "#E6E6E6", "#BCBCBC");
        int span = progress->high - progress->low;
        // Widened to 64 bits, since the width times a position from a 32-bit range can overflow an
        // int. With cx 202, range 0 to 100 and position 25 it is 200 * 25 / 100 = 50. An empty
        // range fills nothing and avoids a division by zero.
        int filled = span > 0 ? static_cast<int>(static_cast<int64_t>(cx - 2) * (progress->position - progress->low) / span) : 0;
        p.Rect(x + 1, y + 1, filled, cy - 2, "#06B025", "none", 0);
    } else if (auto* status = dynamic_cast<StatusBarControl*>(w.control.get())) {
        p.Rect(x, y, cx, cy, kFace, "#D0D0D0");
        int left = x;
        for (size_t i = 0; i < status->texts.size(); ++i) {
            // An edge of -1 stands for the right end of the bar. With edges 100 and -1 on a bar
            // 300 wide, the parts run from 0 to 100 and from 100 to 300.
            int right = i < status->rights.size() && status->rights[i] >= 0 ? x + status->rights[i] : x + cx;
            p.OpenClip(left, y, right - left, cy);
            p.Text(left + 4, y + cy / 2 + 4, status->texts[i], "#000000");
            p.Close();
            p.Line(right, y + 2, right, y + cy - 2, "#B0B0B0");
            left = right;
        }
    } else if (w.menu) {
        // A command bar: the menu drawn as a menu bar inside the window.
        p.MenuBar(x, y, cx, station.Menu(w.menu));
    } else {
        // Shifts the origin, so that DrawWindow can place the children in the nested window's own
        // coordinates.
        p.Open(x, y);
        DrawWindow(station, w, p);
        p.Close();
    }
}

// The window's client area and its visible children, in the window's own coordinates.
void DrawWindow(WindowStation& station, Window& w, Picture& p)
{
    // Children's rectangles count from the client area, so its top is added to bring them into
    // window coordinates.
    int caption = w.ClientTop();
    if (w.IsChild() && (w.exStyle & WS_EX_CLIENTEDGE))
        p.Rect(0, 0, w.Width(), w.Height(), "none", kFrame);
    // A copy of the handles, as drawing a list can change the windows; each handle is looked up
    // again just before use, and one that is gone is skipped.
    std::vector<HWND> children = w.children;
    for (HWND h : children) {
        Window* c = station.Find(h);
        if (!c || !c->Visible())
            continue;
        DrawControl(station, *c, p, c->rect.left, c->rect.top + caption);
    }
}

}  // namespace

// Draws the window with its title and menu bars, then its children, and wraps the result in an svg
// element of the window's size. An unknown handle gives an empty string.
std::string RenderSvg(HWND window)
{
    WindowStation& station = WindowStation::Current();
    Window* w = station.Find(window);
    if (!w)
        return std::string();
    Picture p;
    // At least one pixel each way, so that the picture never has an empty view box. Both sizes are
    // kept as numbers, and w is not needed after the children are drawn.
    int cx = std::max<LONG>(w->Width(), 1);
    int cy = std::max<LONG>(w->Height(), 1);
    p.Rect(0, 0, cx, cy, kFace, "#5A5A5A");
    if (int caption = w->CaptionHeight()) {
        p.Rect(0, 0, cx, caption, kCaption, kCaption);
        p.Text(8, caption - 7, w->text, "#FFFFFF");
    }
    if (w->MenuBarHeight())
        p.MenuBar(0, w->CaptionHeight(), cx, station.Menu(w->menu));
    DrawWindow(station, *w, p);
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << cx << "\" height=\"" << cy << "\" viewBox=\"0 0 "
        << cx << " " << cy << "\">\n"
        << p.Take() << "</svg>\n";
    return svg.str();
}

// Writes one SVG for each visible top-level window, named after its title, and returns the paths
// written. The folder must exist, as opening a file does not create it.
std::vector<std::string> WritePictures(const std::string& folder)
{
    WindowStation& station = WindowStation::Current();
    std::vector<std::string> written;
    std::map<std::string, int> seen;
    for (HWND h : station.TopLevelWindows()) {
        // Rendering an earlier window may have destroyed this one, so its handle is looked up only
        // now.
        Window* w = station.Find(h);
        if (!w || !w->Visible())
            continue;
        std::string name = w->text.empty() ? "window" : w->text;
        // Replaces characters that file names cannot hold on Windows, slashes among them, so a
        // title cannot lead into another folder.
        for (char& c : name)
            if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                c == '|' || static_cast<unsigned char>(c) < 0x20)
                c = '_';
        // Counts the cleaned names, not the titles: "A:B" and "A?B" both become "A_B", and the
        // second is written as "A_B (2)".
        int count = ++seen[name];
        if (count > 1)
            name += " (" + std::to_string(count) + ")";
        std::string path = folder + "/" + name + ".svg";
        std::ofstream out(path, std::ios::binary);
        out << RenderSvg(h);
        // A file that could not be opened leaves the stream failed, and its path is left out while
        // the others go on.
        if (out)
            written.push_back(path);
    }
    return written;
}

}  // namespace platform::gui
