// The SVG picture of a window: frames, texts, check marks, selections, progress and coloured rows
// at the layout of the window and its controls.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "ColourText.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Rendering.h"
#include "windows.h"

namespace platform::gui {

namespace {

constexpr int kRowHeight = 20;
constexpr int kFontSize = 12;
constexpr const char* kFace = "#F0F0F0";
constexpr const char* kFrame = "#7A7A7A";
constexpr const char* kSelection = "#CCE8FF";
constexpr const char* kCaption = "#2B579A";
constexpr const char* kGreyText = "#8C8C8C";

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
            if (c < 0x20)
                out += ' ';
            else if (c < 0x80)
                out += static_cast<char>(c);
            else {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    return out;
}

std::string Label(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != '&' || (i + 1 < text.size() && text[i + 1] == '&' && ++i))
            out += text[i];
    return out;
}

class Picture {
public:
    void Rect(int x, int y, int w, int h, const std::string& fill, const std::string& stroke, int width = 1)
    {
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
        std::string rest = text;
        int line = 0;
        for (;;) {
            size_t br = rest.find('\n');
            std::string part = rest.substr(0, br);
            if (!part.empty())
                out_ << "<text x=\"" << x << "\" y=\"" << y + line * (kFontSize + 3) << "\" fill=\"" << fill
                     << "\" font-family=\"sans-serif\" font-size=\"" << kFontSize << "\" text-anchor=\"" << anchor
                     << "\"" << (bold ? " font-weight=\"bold\"" : "") << ">" << Xml(part) << "</text>\n";
            if (br == std::string::npos)
                break;
            rest = rest.substr(br + 1);
            ++line;
        }
    }
    void Icon(int x, int y, int size, const IconData* icon)
    {
        COLORREF colour = icon ? icon->picture.colour : RGB(0x80, 0x80, 0x80);
        Rect(x, y, size, size, ColourText(colour), "#404040");
        std::string letter = icon && !icon->picture.name.empty() ? icon->picture.name.substr(0, 1) : "?";
        Text(x + size / 2, y + size / 2 + 4, letter, "#FFFFFF", "middle", true);
    }
    void Open(int dx, int dy) { out_ << "<g transform=\"translate(" << dx << "," << dy << ")\">\n"; }
    void Close() { out_ << "</g>\n"; }
    std::string Take() { return out_.str(); }

private:
    std::ostringstream out_;
};

void DrawWindow(WindowStation& station, Window& w, Picture& p);

void DrawButton(Window& w, Picture& p, int x, int y, int cx, int cy)
{
    auto* button = static_cast<ButtonControl*>(w.control.get());
    std::string ink = w.Enabled() ? "#000000" : kGreyText;
    std::string text = Label(w.text);
    switch (ButtonControl::KindOf(w.style)) {
    case ButtonControl::Kind::GroupBox:
        p.Rect(x, y + 6, cx, cy - 6, "none", "#B0B0B0");
        if (!text.empty()) {
            p.Rect(x + 6, y, static_cast<int>(text.size()) * 7 + 4, 12, kFace, kFace);
            p.Text(x + 8, y + 10, text, ink);
        }
        break;
    case ButtonControl::Kind::CheckBox:
        p.Rect(x, y + cy / 2 - 6, 13, 13, "#FFFFFF", "#333333");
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
        p.Rect(x, y, cx, cy, "#E1E1E1", (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? "#0078D7" : "#ADADAD",
               (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? 2 : 1);
        p.Text(x + cx / 2, y + cy / 2 + 4, text, ink, "middle");
        break;
    }
}

void DrawList(WindowStation& station, Window& w, Picture& p, int x, int y, int cx, int cy)
{
    auto* list = static_cast<ListViewControl*>(w.control.get());
    HWND self = w.handle;
    p.Rect(x, y, cx, cy, "#FFFFFF", kFrame);
    int top = y + 1;
    int left = x + 1;
    bool checks = (list->extendedStyle & LVS_EX_CHECKBOXES) != 0;
    if (!list->columns.empty()) {
        p.Rect(x + 1, top, cx - 2, kRowHeight, "#F7F7F7", "#E5E5E5");
        int cursor = left;
        for (auto& column : list->columns) {
            p.Text(cursor + 4, top + 14, column.text, "#000000");
            cursor += column.width;
            p.Line(cursor, top, cursor, top + kRowHeight, "#E5E5E5");
        }
        top += kRowHeight;
    }
    for (size_t r = 0; r < list->rows.size() && top + kRowHeight <= y + cy; ++r, top += kRowHeight) {
        if (list->rows[r].state & LVIS_SELECTED)
            p.Rect(x + 1, top, cx - 2, kRowHeight, kSelection, kSelection);
        int cursor = left;
        size_t columns = std::max<size_t>(list->columns.size(), 1);
        for (size_t c = 0; c < columns; ++c) {
            int width = c < list->columns.size() ? list->columns[c].width : cx - 2;
            int inset = 4;
            if (c == 0 && checks) {
                p.Rect(cursor + 3, top + 4, 12, 12, "#FFFFFF", "#333333");
                if (list->Checked(static_cast<int>(r)))
                    p.Text(cursor + 9, top + 15, "\xD7", "#000000", "middle", true);
                inset = 20;
            }
            COLORREF colour = list->TextColour(w, static_cast<int>(r), static_cast<int>(c));
            if (!station.Find(self) || r >= list->rows.size())
                return;
            const auto& texts = list->rows[r].texts;
            std::string text = c < texts.size() ? texts[c] : "";
            bool right = c < list->columns.size() && (list->columns[c].format & 3) == LVCFMT_RIGHT;
            p.Text(right ? cursor + width - 4 : cursor + inset, top + 14, text, ColourText(colour), right ? "end" : "start");
            cursor += width;
        }
        if (list->extendedStyle & LVS_EX_GRIDLINES)
            p.Line(x + 1, top + kRowHeight, x + cx - 1, top + kRowHeight, "#F0F0F0");
    }
}

void DrawTree(WindowStation& station, Window& w, Picture& p, int x, int y, int cx, int cy)
{
    auto* tree = static_cast<TreeViewControl*>(w.control.get());
    p.Rect(x, y, cx, cy, "#FFFFFF", kFrame);
    ImageListData* images = station.ImageList(tree->images);
    int top = y + 2;
    for (HTREEITEM h : tree->Ordered()) {
        TreeViewControl::Item* item = tree->Find(h);
        // Children of collapsed items are not drawn.
        bool shown = true;
        for (TreeViewControl::Item* a = tree->Find(item->parent); a; a = tree->Find(a->parent))
            shown = shown && a->expanded;
        if (!shown)
            continue;
        if (top + kRowHeight > y + cy)
            break;
        int left = x + 4 + tree->Level(h) * 16;
        if (images && item->image >= 0 && item->image < static_cast<int>(images->images.size())) {
            p.Icon(left, top + 2, 16, station.Icon(images->images[static_cast<size_t>(item->image)]));
            left += 20;
        }
        if (h == tree->selected)
            p.Rect(left - 2, top + 1, static_cast<int>(item->text.size()) * 7 + 6, kRowHeight - 2, kSelection, kSelection);
        p.Text(left + 1, top + 14, item->text, "#000000");
        top += kRowHeight;
    }
}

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
        p.Text(x + 4, y + cy / 2 + 4, w.text, ink);
    } else if (auto* label = dynamic_cast<StaticControl*>(w.control.get())) {
        DWORD type = w.style & SS_TYPEMASK;
        if (type == SS_ETCHEDHORZ)
            p.Line(x, y, x + cx, y, "#A0A0A0");
        else if (type == SS_ETCHEDVERT)
            p.Line(x, y, x, y + cy, "#A0A0A0");
        else if (type == SS_ICON) {
            IconData* icon = station.Icon(label->icon);
            IconData named{IconResource{0, w.text, RGB(0x40, 0x60, 0xA0)}};
            p.Icon(x, y, std::min(cx, cy), icon ? icon : &named);
        } else {
            if (w.style & SS_SUNKEN)
                p.Rect(x, y, cx, cy, "none", kFrame);
            p.Text(type == SS_CENTER ? x + cx / 2 : x + 1, y + kFontSize, Label(w.text), ink,
                   type == SS_CENTER ? "middle" : "start");
        }
    } else if (auto* combo = dynamic_cast<ComboBoxControl*>(w.control.get())) {
        int h = std::min(cy, 24);
        p.Rect(x, y, cx, h, w.Enabled() ? "#FFFFFF" : kFace, kFrame);
        p.Rect(x + cx - 18, y, 18, h, "#E1E1E1", kFrame);
        p.Text(x + cx - 9, y + h / 2 + 4, "v", "#000000", "middle");
        std::string shown = combo->current >= 0 ? combo->items[static_cast<size_t>(combo->current)].text : w.text;
        p.Text(x + 4, y + h / 2 + 4, shown, ink);
    } else if (dynamic_cast<ListViewControl*>(w.control.get())) {
        DrawList(station, w, p, x, y, cx, cy);
    } else if (dynamic_cast<TreeViewControl*>(w.control.get())) {
        DrawTree(station, w, p, x, y, cx, cy);
    } else if (auto* progress = dynamic_cast<ProgressControl*>(w.control.get())) {
        p.Rect(x, y, cx, cy, "#E6E6E6", "#BCBCBC");
        int span = progress->high - progress->low;
        int filled = span > 0 ? static_cast<int>(static_cast<int64_t>(cx - 2) * (progress->position - progress->low) / span) : 0;
        p.Rect(x + 1, y + 1, filled, cy - 2, "#06B025", "none", 0);
    } else if (auto* status = dynamic_cast<StatusBarControl*>(w.control.get())) {
        p.Rect(x, y, cx, cy, kFace, "#D0D0D0");
        int left = x;
        for (size_t i = 0; i < status->texts.size(); ++i) {
            int right = i < status->rights.size() && status->rights[i] >= 0 ? x + status->rights[i] : x + cx;
            p.Text(left + 4, y + cy / 2 + 4, status->texts[i], "#000000");
            p.Line(right, y + 2, right, y + cy - 2, "#B0B0B0");
            left = right;
        }
    } else {
        p.Open(x, y);
        DrawWindow(station, w, p);
        p.Close();
    }
}

// The window's client area and its visible children, in the window's own coordinates.
void DrawWindow(WindowStation& station, Window& w, Picture& p)
{
    int caption = w.CaptionHeight();
    if (w.IsChild() && (w.exStyle & WS_EX_CLIENTEDGE))
        p.Rect(0, 0, w.Width(), w.Height(), "none", kFrame);
    std::vector<HWND> children = w.children;
    for (HWND h : children) {
        Window* c = station.Find(h);
        if (!c || !c->Visible())
            continue;
        DrawControl(station, *c, p, c->rect.left, c->rect.top + caption);
    }
}

}  // namespace

std::string RenderSvg(HWND window)
{
    WindowStation& station = WindowStation::Current();
    Window* w = station.Find(window);
    if (!w)
        return std::string();
    Picture p;
    int cx = std::max<LONG>(w->Width(), 1);
    int cy = std::max<LONG>(w->Height(), 1);
    p.Rect(0, 0, cx, cy, kFace, "#5A5A5A");
    if (int caption = w->CaptionHeight()) {
        p.Rect(0, 0, cx, caption, kCaption, kCaption);
        p.Text(8, caption - 7, w->text, "#FFFFFF");
    }
    DrawWindow(station, *w, p);
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << cx << "\" height=\"" << cy << "\" viewBox=\"0 0 "
        << cx << " " << cy << "\">\n"
        << p.Take() << "</svg>\n";
    return svg.str();
}

std::vector<std::string> WritePictures(const std::string& folder)
{
    WindowStation& station = WindowStation::Current();
    std::vector<std::string> written;
    std::map<std::string, int> seen;
    for (HWND h : station.TopLevelWindows()) {
        Window* w = station.Find(h);
        if (!w || !w->Visible())
            continue;
        std::string name = w->text.empty() ? "window" : w->text;
        for (char& c : name)
            if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                c == '|' || static_cast<unsigned char>(c) < 0x20)
                c = '_';
        int count = ++seen[name];
        if (count > 1)
            name += " (" + std::to_string(count) + ")";
        std::string path = folder + "/" + name + ".svg";
        std::ofstream out(path, std::ios::binary);
        out << RenderSvg(h);
        if (out)
            written.push_back(path);
    }
    return written;
}

}  // namespace platform::gui
