// Resources as tables in code: each program registers one table under its image name with its
// dialog templates (controls, ids and layout in pixels), menus, string table, icons and
// accelerators. The resource calls (DialogBoxParam, LoadString, LoadIcon, LoadMenu, ...) read them.
#pragma once

#include <string>
#include <vector>

#include "winuser.h"

namespace platform::gui {

struct DialogItem {
    std::string className;  // "Button", "Edit", "Static", "ComboBox", "SysListView32", ...
    int id;                 // -1: a control without id (IDC_STATIC)
    std::string text;
    DWORD style;  // WS_CHILD is added, and WS_VISIBLE unless the control starts hidden
    int x, y, cx, cy;
    bool hidden = false;
};

struct DialogTemplate {
    int id;
    std::string caption;
    DWORD style;  // WS_CHILD: a page, created inside its parent; else a top-level dialog
    int cx, cy;
    std::vector<DialogItem> items;
};

struct MenuItemTemplate {
    std::string text;  // empty with command 0: a separator
    UINT command = 0;
    std::vector<MenuItemTemplate> popup;  // not empty: a pop-up
};

struct MenuTemplate {
    int id;
    std::vector<MenuItemTemplate> items;
};

struct StringResource {
    UINT id;
    std::string text;
};

// An icon is drawn as a tile of its colour with its letter.
struct IconResource {
    int id;
    std::string name;
    COLORREF colour;
};

struct AcceleratorResource {
    int id;
    struct Key {
        WORD key;  // virtual key
        WORD command;
    };
    std::vector<Key> keys;
};

struct ResourceTable {
    std::string module;  // the image name of the program that owns the table
    std::vector<DialogTemplate> dialogs;
    std::vector<MenuTemplate> menus;
    std::vector<StringResource> strings;
    std::vector<IconResource> icons;
    std::vector<AcceleratorResource> accelerators;

    const DialogTemplate* Dialog(int id) const;
    const MenuTemplate* Menu(int id) const;
    const StringResource* String(UINT id) const;
    const IconResource* Icon(int id) const;
    const AcceleratorResource* Accelerators(int id) const;
};

class Resources {
public:
    // A table lives as long as the program (a static of the program's image).
    static void Register(const ResourceTable* table);
    static const ResourceTable* Find(const std::string& module);
    // The table an instance handle names; null names the calling process's image.
    static const ResourceTable* OfInstance(HINSTANCE instance);
    static HINSTANCE InstanceOf(const ResourceTable* table) { return (HINSTANCE)(table); }
};

struct ResourceRegistrar {
    explicit ResourceRegistrar(const ResourceTable* table) { Resources::Register(table); }
};

// The system's own icons (message-box icons, the application default).
const IconResource& SystemIcon(int id);

}  // namespace platform::gui
