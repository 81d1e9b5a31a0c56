// The statistics panel as a user meets it: the program started as a process of the machine, and
// what its window shows (tree, the page on the right, status bar).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ControlReading.h"
#include "FormDrvInfo.h"
#include "StatsApp.h"
#include "StatsResources.h"
#include "atlframe.h"
#include "commctrl.h"
#include "platform/gui/ScriptedUser.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/Programs.h"
#include "resource.h"

namespace statstest {

class StatsProgram {
public:
    explicit StatsProgram(platform::Machine& machine) : machine_(machine), user(machine) {}

    platform::Process& Start()
    {
        process_ = &platform::win32::StartProgram(machine_, stats::kImageName, "", &ZelUsbStatsMain);
        Settle();
        return *process_;
    }
    // Lets the machine run until the program waits for nothing but the user and its timer.
    void Settle()
    {
        machine_.RunUntilIdle();
        machine_.RunFor(platform::Milliseconds(kSettleMs));
        machine_.RunUntilIdle();
    }
    // Lets the one-second timer fire once more.
    void Tick()
    {
        machine_.RunFor(platform::Milliseconds(1000));
        machine_.RunUntilIdle();
    }
    // Ends the program through File/Exit; its exit code.
    uint32_t Exit()
    {
        PostMessageA(Frame(), WM_COMMAND, ID_APP_EXIT, 0);
        return platform::win32::WaitForProgram(machine_, *process_);
    }

    HWND Frame() const { return FindWindowA(nullptr, stats::kWindowTitle); }
    HWND Splitter() const
    {
        platform::gui::Window* frame = Station().Find(Frame());
        return frame && !frame->children.empty() ? frame->children[0] : nullptr;
    }
    // The splitter's `nth` page made from dialog template `templateId`.
    HWND Page(int templateId, int nth = 0) const
    {
        platform::gui::Window* splitter = Station().Find(Splitter());
        if (!splitter)
            return nullptr;
        for (HWND child : splitter->children) {
            platform::gui::Window* w = Station().Find(child);
            if (w && w->dialogTemplate && w->dialogTemplate->id == templateId && nth-- == 0)
                return child;
        }
        return nullptr;
    }
    // The template id of the page in the right pane (0: none shows, -1: more than one).
    int VisiblePage() const
    {
        int shown = 0;
        platform::gui::Window* splitter = Station().Find(Splitter());
        if (!splitter)
            return 0;
        for (HWND child : splitter->children) {
            platform::gui::Window* w = Station().Find(child);
            if (w && w->dialogTemplate && w->dialogTemplate->id != IDD_FORM_SELECTION && w->Visible())
                shown = shown ? -1 : w->dialogTemplate->id;
        }
        return shown;
    }
    // How many pages of template `templateId` the splitter holds.
    int PageCount(int templateId) const
    {
        int count = 0;
        while (Page(templateId, count))
            ++count;
        return count;
    }
    HWND TreePage() const { return Page(IDD_FORM_SELECTION); }
    HWND Tree() const { return GetDlgItem(TreePage(), IDC_TREE); }
    // The tree's items in display order, children indented by two blanks.
    std::vector<std::string> TreeItems() const
    {
        std::vector<std::string> out;
        AddItems(Tree(), reinterpret_cast<HTREEITEM>(SendMessageA(Tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0)), "", out);
        return out;
    }
    std::string SelectedItem() const
    {
        HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(Tree(), TVM_GETNEXTITEM, TVGN_CARET, 0));
        return item ? testsupport::TreeItemText(Tree(), item) : "";
    }
    void Select(const std::string& item) { user.SelectTreeItem(TreePage(), IDC_TREE, item); }
    std::string Pane(int index) const
    {
        HWND bar = GetDlgItem(Frame(), ATL_IDW_STATUS_BAR);
        char text[256] = "";
        SendMessageA(bar, SB_GETTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return text;
    }
    static std::string Text(HWND window, int id) { return testsupport::ControlText(window, id); }
    static std::vector<std::vector<std::string>> Rows(HWND window, int id, int columns)
    {
        return testsupport::ListRows(window, id, columns);
    }
    static bool Checked(HWND window, int id, int row)
    {
        return (SendDlgItemMessageA(window, id, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) &
                LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
    }

private:
    static constexpr int kSettleMs = 200;

    static platform::gui::WindowStation& Station() { return platform::gui::WindowStation::Current(); }
    static void AddItems(HWND tree, HTREEITEM item, const std::string& indent, std::vector<std::string>& out)
    {
        for (; item; item = reinterpret_cast<HTREEITEM>(
                         SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
            out.push_back(indent + testsupport::TreeItemText(tree, item));
            AddItems(tree,
                     reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))),
                     indent + "  ", out);
        }
    }

    platform::Machine& machine_;
    platform::Process* process_ = nullptr;

public:
    platform::gui::ScriptedUser user;
};

}  // namespace statstest
