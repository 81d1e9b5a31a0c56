// The built-in control classes and their state: button (push, check box, radio, group box), edit,
// static, combo box, list view, tree view, progress bar and status bar. Each class answers its
// messages as the system's control does, as deep as the programs use it: a change made by the
// program sends no notification where the system's control sends none; a change made by the user
// (the scripted user's input messages) sends what a real click, key or selection sends.
#pragma once

#include <string>
#include <vector>

#include "commctrl.h"
#include "platform/gui/WindowStation.h"

namespace platform::gui {

// Input a user gives a control, posted to the control's queue as a real mouse or key action is.
// A private range that no program message uses.
constexpr UINT kInputClick = 0x7F00;        // button: pressed and released
constexpr UINT kInputSelect = 0x7F01;       // combo box: wParam index; list view: wParam row; tree: lParam item
constexpr UINT kInputToggleCheck = 0x7F02;  // list view: wParam row's check box
constexpr UINT kInputDoubleClick = 0x7F03;  // list view: wParam row (-1: empty part); tree: lParam item
constexpr UINT kInputClearText = 0x7F04;    // edit: select all and delete
constexpr UINT kInputDeselect = 0x7F05;     // list view: click beside the rows

class Control {
public:
    virtual ~Control() = default;
    // Handles a message of the control; `handled` false leaves it to the default procedure.
    virtual LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) = 0;
};

class ButtonControl : public Control {
public:
    enum class Kind { Push, CheckBox, Radio, GroupBox };
    static Kind KindOf(DWORD style);
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    UINT check = BST_UNCHECKED;
};

class EditControl : public Control {
public:
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    UINT limit = 30000;
};

class StaticControl : public Control {
public:
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    HICON icon = nullptr;
};

class ComboBoxControl : public Control {
public:
    struct Item {
        std::string text;
        LPARAM data = 0;
    };
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    std::vector<Item> items;
    int current = CB_ERR;
};

class ListViewControl : public Control {
public:
    struct Column {
        std::string text;
        int width = 0;
        int format = LVCFMT_LEFT;
    };
    struct Row {
        std::vector<std::string> texts;  // one per column
        UINT state = 0;                  // LVIS_SELECTED, LVIS_FOCUSED and the state image (check box)
        LPARAM data = 0;
    };
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    // The colour of a row's column as the owner's custom draw answers it.
    COLORREF TextColour(Window& self, int row, int column);
    bool Checked(int row) const;

    std::vector<Column> columns;
    std::vector<Row> rows;
    DWORD extendedStyle = 0;
    HIMAGELIST images = nullptr;

private:
    // Changes a row's state and sends LVN_ITEMCHANGED when it changed.
    void SetState(Window& self, int row, UINT state, UINT mask);
    void SelectOnly(Window& self, int row);
    void ItemChanged(Window& self, int row, UINT oldState, UINT newState);
};

class TreeViewControl : public Control {
public:
    struct Item {
        HTREEITEM handle = nullptr;
        std::string text;
        int image = 0;
        int selectedImage = 0;
        LPARAM param = 0;
        HTREEITEM parent = nullptr;
        std::vector<HTREEITEM> children;
        bool expanded = false;
    };
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    Item* Find(HTREEITEM item);
    int Level(HTREEITEM item);
    // Items in display order (depth first).
    std::vector<HTREEITEM> Ordered() const;

    std::vector<HTREEITEM> roots;
    std::vector<std::unique_ptr<Item>> items;
    HTREEITEM selected = nullptr;
    HIMAGELIST images = nullptr;

private:
    std::vector<HTREEITEM>& SiblingsOf(HTREEITEM parent);
    bool Select(Window& self, HTREEITEM item, UINT action);
    void Delete(Window& self, HTREEITEM item);
    void Fill(const Item& item, TVITEMA* out, UINT mask) const;
    uintptr_t next_ = 0x100;
};

class ProgressControl : public Control {
public:
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    int low = 0;
    int high = 100;
    int position = 0;
};

class StatusBarControl : public Control {
public:
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    std::vector<int> rights{-1};  // right edge of each part; -1 reaches the window's edge
    std::vector<std::string> texts{""};
};

// A rebar: its bands (its child windows) stretch across its width when it is sized.
class ReBarControl : public Control {
public:
    LRESULT Handle(Window& self, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
};

// The state of a new window of a built-in control class, or null for other classes.
std::unique_ptr<Control> NewControlFor(const std::string& className);
// Registers the built-in classes with the station.
void RegisterControlClasses(WindowStation& station);
// The procedure of the dialog class ("#32770").
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::gui
