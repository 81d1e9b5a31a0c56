// The control panel as a user meets it: programs started as processes of the machine, and what
// their windows show (frame, status panes, the page in front, the tray icon).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ControlReading.h"
#include "CplApp.h"
#include "CplResources.h"
#include "afxext.h"
#include "commctrl.h"
#include "platform/gui/ScriptedUser.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/Programs.h"
#include "resource.h"

namespace cpltest {

class CplProgram {
public:
    explicit CplProgram(platform::Machine& machine) : machine_(machine), user(machine) {}

    // Starts an instance with `arguments` and lets the machine settle.
    platform::Process& Start(const std::string& arguments)
    {
        platform::Process& process = platform::win32::StartProgram(machine_, cpl::kImageName, arguments, &QuelUsbCplMain);
        Settle();
        return process;
    }
    // Lets the machine run until the programs wait for nothing but the user. A started device
    // keeps the clock busy, and a panel's request may wait for the driver's mutex while the
    // driver's own work waits for the bus: machine time goes on a while first.
    void Settle()
    {
        machine_.RunUntilIdle();
        machine_.RunFor(platform::Milliseconds(kSettleMs));
        machine_.RunUntilIdle();
    }
    // Starts an instance that hands over to the running one and ends; its exit code.
    uint32_t RunHandOver(const std::string& arguments)
    {
        platform::Process& process = Start(arguments);
        EXPECT_TRUE(platform::win32::HasEnded(process));
        return platform::win32::WaitForProgram(machine_, process);
    }

    HWND Frame() const { return FindWindowA(nullptr, cpl::kWindowTitle); }
    HWND View() const { return GetDlgItem(Frame(), AFX_IDW_PANE_FIRST); }
    std::string Pane(int index) const
    {
        HWND bar = GetDlgItem(Frame(), AFX_IDW_STATUS_BAR);
        char text[256] = "";
        SendMessageA(bar, SB_GETTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return text;
    }
    // The template id of the page in front (0: none shows).
    int VisiblePage() const
    {
        int shown = 0;
        platform::gui::WindowStation& station = platform::gui::WindowStation::Current();
        platform::gui::Window* view = station.Find(View());
        if (!view)
            return 0;
        for (HWND child : view->children) {
            platform::gui::Window* w = station.Find(child);
            if (w && w->dialogTemplate && w->Visible())
                shown = shown ? -1 : w->dialogTemplate->id;  // -1: more than one
        }
        return shown;
    }
    // The view's `nth` page made from dialog template `templateId` (the channel pages share one).
    HWND Page(int templateId, int nth = 0) const
    {
        platform::gui::WindowStation& station = platform::gui::WindowStation::Current();
        platform::gui::Window* view = station.Find(View());
        if (!view)
            return nullptr;
        for (HWND child : view->children) {
            platform::gui::Window* w = station.Find(child);
            if (w && w->dialogTemplate && w->dialogTemplate->id == templateId && nth-- == 0)
                return child;
        }
        return nullptr;
    }
    static std::vector<std::vector<std::string>> Rows(HWND window, int id, int columns)
    {
        return testsupport::ListRows(window, id, columns);
    }
    static std::string Text(HWND window, int id) { return testsupport::ControlText(window, id); }
    static bool Enabled(HWND window, int id) { return IsWindowEnabled(GetDlgItem(window, id)); }
    static bool Shown(HWND window, int id) { return IsWindowVisible(GetDlgItem(window, id)); }

    size_t TrayIcons() const { return platform::gui::WindowStation::Current().trayIcons.size(); }

    // Quit from the tray menu's command, as "-exit" sends it; waits for the end.
    uint32_t Quit(platform::Process& process)
    {
        PostMessageA(Frame(), WM_COMMAND, ID_TRAY_QUIT, 0);
        return platform::win32::WaitForProgram(machine_, process);
    }

private:
    static constexpr int kSettleMs = 200;

    platform::Machine& machine_;

public:
    platform::gui::ScriptedUser user;
};

// The texts of a page's combo box, in its order, and the index of its selection.
inline std::vector<std::string> ComboItems(HWND page, int id)
{
    std::vector<std::string> items;
    HWND list = GetDlgItem(page, id);
    const int count = static_cast<int>(SendMessageA(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[128] = "";
        SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.emplace_back(text);
    }
    return items;
}
inline int ComboSelection(HWND page, int id)
{
    return static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0));
}

}  // namespace cpltest
