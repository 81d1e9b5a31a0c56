/*
 * Writes a window and everything below it as indented plain text, reading the live state of the
 * current window station. Each window gets one line with its kind, text and state; the contents of
 * combo boxes, list views and trees follow on lines of their own, then the child windows one level
 * deeper. RenderText starts the recursion at depth 0 and Describe carries it on, appending to one
 * shared string. Asking a list view for its colours can destroy the window being described, so
 * windows are held by handle across that call.
 */
#include <cstdio>

#include "ColourText.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Rendering.h"
#include "windows.h"

namespace platform::gui {

namespace {

// Escapes line breaks, tabs, quotes and backslashes so that a text stays on one line and its end
// is clear: a"b becomes "a\"b". Other characters pass unchanged.
std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// Compares class names exactly, case included. A class not listed here shows its own name, so
// custom windows can still be told apart.
std::string KindOf(const Window& w)
{
    if (w.className == "Button") {
        switch (ButtonControl::KindOf(w.style)) {
        case ButtonControl::Kind::CheckBox: return "checkbox";
        case ButtonControl::Kind::Radio: return "radio";
        case ButtonControl::Kind::GroupBox: return "groupbox";
        default: return "button";
        }
    }
    if (w.className == "Edit")
        return "edit";
    if (w.className == "Static")
        return "static";
    // The low two style bits hold the combo box type: 3 is the drop-down list, while 1 (simple)
    // and 2 (drop-down) both print as "combobox".
    if (w.className == "ComboBox")
        return (w.style & 3) == CBS_DROPDOWNLIST ? "dropdownlist" : "combobox";
    if (w.className == WC_LISTVIEWA)
        return "listview";
    if (w.className == WC_TREEVIEWA)
        return "treeview";
    if (w.className == PROGRESS_CLASSA)
        return "progress";
    if (w.className == STATUSCLASSNAMEA)
        return "statusbar";
    if (w.className == "#32770")
        return "dialog";
    return "window class=" + w.className;
}

// Adds nothing for a handle the station does not know. Attributes collect in line and further rows
// in more, because line keeps growing until the control has been read; out is written only after
// that.
void Describe(WindowStation& station, HWND hwnd, int depth, std::string& out)
{
    Window* w = station.Find(hwnd);
    if (!w)
        return;
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    std::string line = indent + KindOf(*w);
    if (w->IsChild())
        line += " " + std::to_string(w->id);
    line += " " + Quote(w->text);
    if (!w->Visible())
        line += " hidden";
    if (!w->Enabled())
        line += " disabled";
    if (w->minimized) {
        line += " minimized";
        // Painted icons appear for minimized windows only. An icon handle that no longer resolves
        // prints as "?".
        for (const Window::PaintedIcon& painted : w->paintedIcons) {
            const IconData* icon = station.Icon(painted.icon);
            line += " draws-icon " + Quote(icon ? icon->picture.name : std::string("?")) + " at " +
                    std::to_string(painted.x) + "," + std::to_string(painted.y);
        }
    }
    if (!w->IsChild())
        line += " size=" + std::to_string(w->Width()) + "x" + std::to_string(w->Height());
    std::vector<std::string> more;
    // The control object decides which details follow, not the class name. A window without a
    // control object fails every cast and gets none.
    if (auto* button = dynamic_cast<ButtonControl*>(w->control.get())) {
        if (button->check == BST_CHECKED)
            line += " checked";
        if ((w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            line += " default";
    } else if (auto* edit = dynamic_cast<EditControl*>(w->control.get())) {
        if (w->style & ES_READONLY)
            line += " readonly";
        if (edit->limit != 0x7FFFFFFE && edit->limit != 30000)
            line += " limit=" + std::to_string(edit->limit);
    } else if (auto* combo = dynamic_cast<ComboBoxControl*>(w->control.get())) {
        // If current matches no index, the number is still printed but no item is marked.
        line += " selected=" + std::to_string(combo->current);
        for (size_t i = 0; i < combo->items.size(); ++i)
            more.push_back("item " + std::to_string(i) + " " + Quote(combo->items[i].text) + " data=" +
                           std::to_string(combo->items[i].data) +
                           (static_cast<int>(i) == combo->current ? " selected" : ""));
    } else if (auto* list = dynamic_cast<ListViewControl*>(w->control.get())) {
        std::string columns = "columns";
        for (auto& c : list->columns)
            columns += " " + Quote(c.text) + ":" + std::to_string(c.width);
        more.push_back(columns);
        HWND self = w->handle;
        for (size_t r = 0; r < list->rows.size(); ++r) {
            std::string row = "row " + std::to_string(r);
            const auto& data = list->rows[r];
            if (data.state & LVIS_SELECTED)
                row += " selected";
            if (data.state & LVIS_FOCUSED)
                row += " focused";
            if (list->extendedStyle & LVS_EX_CHECKBOXES)
                row += list->Checked(static_cast<int>(r)) ? " [x]" : " [ ]";
            // Runs to the larger of the two counts, so missing cells print as "" and cells beyond
            // the last column still show. Three columns with one text give: "a" | "" | "".
            for (size_t c = 0; c < std::max(list->columns.size(), data.texts.size()); ++c) {
                std::string text = c < data.texts.size() ? data.texts[c] : "";
                COLORREF colour = list->TextColour(*w, static_cast<int>(r), static_cast<int>(c));
                // TextColour may have removed the window or the row, so both are checked before
                // going on. Returning here drops all text of this window, as nothing has reached
                // out yet.
                if (!(w = station.Find(self)) || r >= list->rows.size())
                    return;
                row += (c ? " | " : ": ") + Quote(text) + (colour ? " " + ColourText(colour) : "");
            }
            more.push_back(row);
        }
    } else if (auto* tree = dynamic_cast<TreeViewControl*>(w->control.get())) {
        // Items under a collapsed parent are listed too; only the missing "expanded" tells them
        // from visible ones.
        for (HTREEITEM h : tree->Ordered()) {
            TreeViewControl::Item* item = tree->Find(h);
            int level = tree->Level(h);
            more.push_back(std::string(static_cast<size_t>(level) * 2, ' ') + "item " + Quote(item->text) +
                           " image=" + std::to_string(item->image) + (h == tree->selected ? " selected" : "") +
                           (item->expanded ? " expanded" : ""));
        }
    } else if (auto* progress = dynamic_cast<ProgressControl*>(w->control.get())) {
        line += " range=" + std::to_string(progress->low) + ".." + std::to_string(progress->high) +
                " position=" + std::to_string(progress->position);
    } else if (auto* status = dynamic_cast<StatusBarControl*>(w->control.get())) {
        line += " parts";
        for (size_t i = 0; i < status->texts.size(); ++i)
            line += (i ? " | " : " ") + Quote(status->texts[i]);
    }
    out += line + "\n";
    for (auto& m : more)
        out += indent + "  " + m + "\n";
    // Copied because describing one child may change the list being walked. A child destroyed
    // meanwhile is skipped by the lookup at the top of Describe.
    std::vector<HWND> children = w->children;
    for (HWND child : children)
        Describe(station, child, depth + 1, out);
}

}  // namespace

std::string RenderText(HWND window)
{
    std::string out;
    Describe(WindowStation::Current(), window, 0, out);
    return out;
}

}  // namespace platform::gui
