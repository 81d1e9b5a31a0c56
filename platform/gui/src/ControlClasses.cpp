// The built-in window classes: one procedure for every control kind, which hands the message to
// the control's state and leaves the rest to the default procedure.
#include <algorithm>
#include <cctype>

#include "platform/gui/Controls.h"
#include "windows.h"

namespace platform::gui {

namespace {

// The window is looked up afresh for each message. `w` is not touched once Handle returns, because
// handling may notify the parent, whose code can destroy windows.
LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = WindowStation::Current().Find(hwnd);
    if (w && w->control) {
        bool handled = false;
        LRESULT result = w->control->Handle(*w, message, wParam, lParam, handled);
        if (handled)
            return result;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool SameName(const std::string& a, const char* b)
{
    std::string lower(a);
    std::string other(b);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char above 127 can give.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(other.begin(), other.end(), other.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == other;
}

}  // namespace

// Matches names regardless of case and returns null for a class that is not built in. A new
// control kind needs an entry here and in RegisterControlClasses; with only the latter, its
// messages would all go to the default procedure.
std::unique_ptr<Control> NewControlFor(const std::string& className)
{
    if (SameName(className, "Button"))
        return std::make_unique<ButtonControl>();
    if (SameName(className, "Edit"))
        return std::make_unique<EditControl>();
    if (SameName(className, "Static"))
        return std::make_unique<StaticControl>();
    if (SameName(className, "ComboBox"))
        return std::make_unique<ComboBoxControl>();
    if (SameName(className, WC_LISTVIEWA))
        return std::make_unique<ListViewControl>();
    if (SameName(className, WC_TREEVIEWA))
        return std::make_unique<TreeViewControl>();
    if (SameName(className, PROGRESS_CLASSA))
        return std::make_unique<ProgressControl>();
    if (SameName(className, STATUSCLASSNAMEA))
        return std::make_unique<StatusBarControl>();
    if (SameName(className, REBARCLASSNAMEA))
        return std::make_unique<ReBarControl>();
    return nullptr;
}

void RegisterControlClasses(WindowStation& station)
{
    for (const char* name :
         {"Button", "Edit", "Static", "ComboBox", WC_LISTVIEWA, WC_TREEVIEWA, PROGRESS_CLASSA, STATUSCLASSNAMEA,
          REBARCLASSNAMEA})
        station.RegisterClass({name, ControlProc, nullptr, nullptr});
    // The system's class name for dialogs. They have a procedure of their own, and NewControlFor
    // gives them no control state.
    station.RegisterClass({"#32770", DialogWindowProc, nullptr, nullptr});
}

// Copies `text` into a caller's buffer of `room` characters; the length copied.
LRESULT CopyOut(const std::string& text, LPSTR out, size_t room)
{
    // With no room even for the terminating zero, nothing is written.
    if (!out || room == 0)
        return 0;
    // One character is kept for the zero: "hello" into a room of 4 gives "hel" and returns 3. A
    // room of SIZE_MAX copies the whole text.
    size_t n = std::min(text.size(), room - 1);
    std::copy_n(text.begin(), n, out);
    out[n] = '\0';
    return static_cast<LRESULT>(n);
}

}  // namespace platform::gui
