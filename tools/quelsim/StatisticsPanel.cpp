#include "StatisticsPanel.h"

#include <filesystem>
#include <fstream>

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


void PrintItems(std::ostream& out, HWND tree, HTREEITEM item, const std::string& indent)
{
    for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        out << indent << testsupport::TreeItemText(tree, item) << "\n";
        PrintItems(out, tree,
                   reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))),
                   indent + "  ");
    }
}

}  // namespace

bool StatisticsPanel::Start(std::ostream& out, const std::string& pictures)
{
    out << "Starting the statistics panel.\n";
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
    if (!FindWindowA(nullptr, stats::kWindowTitle))
        return;
    PrintTree(out);
    if (!pictures.empty())
        WritePicture(out, pictures, "IN Stream 0");
}

void StatisticsPanel::PrintTree(std::ostream& out)
{
    HWND tree = GetDlgItem(TreePage(FindWindowA(nullptr, stats::kWindowTitle)), IDC_TREE);
    out << "  statistics panel tree:\n";
    PrintItems(out, tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), "    ");
}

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
    process_ = nullptr;
    return code == 1;
}

}  // namespace quelsim
