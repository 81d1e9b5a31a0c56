/*
 * Drives the statistics program from outside, as a user would, by window messages and scripted
 * clicks, and reads back what its tree shows. Start launches it, AfterStreaming visits its pages
 * and About box, and Quit posts the exit command and waits for the end. The frame is looked up by
 * its title each time; only process_ lasts from one call to the next. Posted commands and
 * selections take effect while the machine runs, so RunUntilIdle comes before the windows are read
 * or drawn.
 */
#include "StatisticsPanel.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ControlReading.h"
#include "StatsApp.h"
#include "StatsResources.h"
#include "commctrl.h"
#include "platform/gui/Rendering.h"
#include "platform/gui/ScriptedUser.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/Programs.h"
// Both panels name their ids resource.h: the statistics panel's by its folder.
#include "stats/resource.h"

namespace quelsim {

namespace {

// The tree lives in the page of dialog IDD_FORM_SELECTION inside the frame's splitter.
HWND TreePage(HWND frame)
{
    // Goes from the frame to its first child, taken as the splitter, and then picks the pane by
    // its dialog template, not by position. Null when a step finds nothing.
    platform::gui::WindowStation& station = platform::gui::WindowStation::Current();
    platform::gui::Window* f = station.Find(frame);
    platform::gui::Window* splitter = f && !f->children.empty() ? station.Find(f->children[0]) : nullptr;
    if (!splitter)
        return nullptr;
    for (HWND child : splitter->children) {
        platform::gui::Window* w = station.Find(child);
        if (w && w->dialogTemplate && w->dialogTemplate->id == IDD_FORM_SELECTION)
            return child;
    }
    return nullptr;
}


// Walks depth first: the loop follows siblings and the recursion follows children. A leaf has a
// null first child, so the nested call ends at once. Each level adds two spaces of indent.
void PrintItems(std::ostream& out, HWND tree, HTREEITEM item, const std::string& indent)
{
    for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        out << indent << testsupport::TreeItemText(tree, item) << "\n";
        PrintItems(out, tree,
                   reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))),
                   indent + "  ");
    }
}

// Same walk as PrintItems, but keeps labels in the order first met. A repeated label is not added
// again, yet its children are still visited, since they may carry new ones.
void CollectLabels(HWND tree, HTREEITEM item, std::vector<std::string>& labels)
{
    for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        const std::string label = testsupport::TreeItemText(tree, item);
        if (std::find(labels.begin(), labels.end(), label) == labels.end())
            labels.push_back(label);
        CollectLabels(tree,
                      reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))),
                      labels);
    }
}

}  // namespace

bool StatisticsPanel::Start(std::ostream& out, const std::string& pictures)
{
    out << "Starting the statistics panel.\n";
    // Kept even if no window turns up below, because Quit needs the process to wait for it.
    process_ = &platform::win32::StartProgram(machine_, stats::kImageName, "", &ZelUsbStatsMain);
    machine_.RunUntilIdle();
    if (!FindWindowA(nullptr, stats::kWindowTitle)) {
        out << "  the statistics panel shows no window\n";
        return false;
    }
    PrintTree(out);
    if (!pictures.empty())
        WritePicture(out, pictures, "Driver Info");
    return true;
}

void StatisticsPanel::AfterStreaming(std::ostream& out, const std::string& pictures)
{
    HWND frame = FindWindowA(nullptr, stats::kWindowTitle);
    if (!frame)
        return;
    PrintTree(out);
    if (pictures.empty())
        return;
    // Every page the tree offers, each label once (the same page shows under each device).
    HWND tree = GetDlgItem(TreePage(frame), IDC_TREE);
    // The list is completed before the first page is selected, so the walk holds no tree items
    // while pages change.
    std::vector<std::string> labels;
    CollectLabels(tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), labels);
    for (const std::string& label : labels)
        WritePicture(out, pictures, label);
    // Posted rather than sent: with a modal box, SendMessage would not return until the box
    // closed, and the click that closes it comes later in this same function.
    PostMessageA(frame, WM_COMMAND, ID_APP_ABOUT, 0);
    machine_.RunUntilIdle();
    if (HWND about = FindWindowA(nullptr, "About")) {
        const std::filesystem::path path = std::filesystem::path(pictures) / "Statistics Panel - About.svg";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is printed.
        std::ofstream(path, std::ios::binary) << platform::gui::RenderSvg(about);
        out << "  picture of its About box: " << path.string() << "\n";
        platform::gui::ScriptedUser(machine_).Click(about, IDOK);
        machine_.RunUntilIdle();
    }
}

void StatisticsPanel::PrintTree(std::ostream& out)
{
    HWND tree = GetDlgItem(TreePage(FindWindowA(nullptr, stats::kWindowTitle)), IDC_TREE);
    out << "  statistics panel tree:\n";
    PrintItems(out, tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), "    ");
}

// Selects the item by its label, lets the page change settle and then draws the whole frame, not
// just the page. The label also goes into the file name: "Driver Info" gives "Statistics Panel -
// Driver Info.svg".
void StatisticsPanel::WritePicture(std::ostream& out, const std::string& pictures, const std::string& item)
{
    HWND frame = FindWindowA(nullptr, stats::kWindowTitle);
    std::filesystem::create_directories(pictures);
    platform::gui::ScriptedUser user(machine_);
    user.SelectTreeItem(TreePage(frame), IDC_TREE, item);
    machine_.RunUntilIdle();
    const std::filesystem::path path = std::filesystem::path(pictures) / ("Statistics Panel - " + item + ".svg");
    std::ofstream(path, std::ios::binary) << platform::gui::RenderSvg(frame);
    out << "  picture of its " << item << " page: " << path.string() << "\n";
}

bool StatisticsPanel::Quit(std::ostream& out)
{
    if (!process_)
        return true;
    PostMessageA(FindWindowA(nullptr, stats::kWindowTitle), WM_COMMAND, ID_APP_EXIT, 0);
    const uint32_t code = platform::win32::WaitForProgram(machine_, *process_);
    out << "The statistics panel ended with code " << code << ".\n";
    // Cleared so that another Quit returns true at once instead of waiting for a program that has
    // ended.
    process_ = nullptr;
    return code == 1;
}

}  // namespace quelsim
