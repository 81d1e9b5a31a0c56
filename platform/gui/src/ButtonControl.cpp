/*
 * Keeps the check state of buttons and turns clicks into BN_CLICKED notifications to the parent. A
 * program's BM_CLICK and the scripted user's click take the same path: the automatic kinds change
 * their state first, then the parent is told. Radio buttons find their group through the parent's
 * list of children, so creation order decides who belongs together.
 */
#include "platform/gui/Controls.h"
#include "windows.h"

namespace platform::gui {

ButtonControl::Kind ButtonControl::KindOf(DWORD style)
{
    switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX: return Kind::CheckBox;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return Kind::Radio;
    case BS_GROUPBOX: return Kind::GroupBox;
    default: return Kind::Push;
    }
}

namespace {

// The automatic radio buttons of the group `button` is in: from the control that starts the group
// (WS_GROUP) up to the next one.
std::vector<Window*> RadioGroup(Window& button)
{
    WindowStation& station = WindowStation::Current();
    std::vector<Window*> group;
    Window* parent = station.Find(button.parent);
    if (!parent)
        return group;
    // Restarts at each WS_GROUP control until the button is found. With children A (WS_GROUP), B,
    // C (WS_GROUP), D, asking for B gives A and B.
    std::vector<Window*> current;
    bool found = false;
    for (HWND h : parent->children) {
        Window* c = station.Find(h);
        if (!c)
            continue;
        if (c->style & WS_GROUP) {
            if (found)
                break;
            current.clear();
        }
        if (c->className == "Button" && (c->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            current.push_back(c);
        // Set after the WS_GROUP test, so a button that itself starts a group does not end it.
        found = found || c == &button;
    }
    return current;
}

}  // namespace

LRESULT ButtonControl::Handle(Window& self, UINT message, WPARAM wParam, LPARAM, bool& handled)
{
    handled = true;
    switch (message) {
    case BM_GETCHECK: return check;
    case BM_SETCHECK:
        // A program's change notifies nobody.
        check = static_cast<UINT>(wParam);
        return 0;
    case BM_CLICK:
    case kInputClick: {
        if (!self.Enabled() || !IsWindowVisible(self.handle) || KindOf(self.style) == Kind::GroupBox)
            return 0;
        DWORD type = self.style & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX) {
            // An indeterminate box becomes checked too.
            check = check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        } else if (type == BS_AUTORADIOBUTTON) {
            for (Window* other : RadioGroup(self))
                static_cast<ButtonControl*>(other->control.get())->check = other == &self ? BST_CHECKED : BST_UNCHECKED;
        }
        // Sent after the change, so a handler that asks BM_GETCHECK sees the new state.
        // Non-automatic kinds arrive here unchanged.
        core::NotifyCommand(self, BN_CLICKED);
        return 0;
    }
    default: handled = false; return 0;
    }
}

}  // namespace platform::gui
