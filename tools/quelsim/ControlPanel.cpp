/*
 * Drives the control panel program from outside, through its windows, as a user's clicks and
 * choices would. Start launches the process and keeps a pointer to it until Quit has waited for
 * its end; the calls between find the main window afresh by its title. After an action the machine
 * runs until idle, because the program handles its messages only while the machine runs, and the
 * next lookup depends on what they changed.
 */
#include "ControlPanel.h"

#include <filesystem>
#include <fstream>
#include <utility>

#include "CplApp.h"
#include "CplResources.h"
#include "afxext.h"
#include "commctrl.h"
#include "platform/gui/Rendering.h"
#include "platform/gui/ScriptedUser.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/Programs.h"
#include "resource.h"

namespace quelsim {

namespace {

// The text is preset to empty, so a message that writes nothing gives an empty string.
std::string Pane(HWND frame, int index)
{
    char text[256] = "";
    SendMessageA(GetDlgItem(frame, AFX_IDW_STATUS_BAR), SB_GETTEXTA, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text));
    return text;
}

// The view's page in front, or null.
HWND VisiblePage(HWND view)
{
    platform::gui::WindowStation& station = platform::gui::WindowStation::Current();
    platform::gui::Window* w = station.Find(view);
    if (!w)
        return nullptr;
    // A child counts as a page only if it was made from a dialog template, which passes over plain
    // controls such as the tree; the first visible one is taken.
    for (HWND child : w->children)
        if (platform::gui::Window* page = station.Find(child); page && page->dialogTemplate && page->Visible())
            return child;
    return nullptr;
}

}  // namespace

bool ControlPanel::Start(std::ostream& out, const std::string& pictures)
{
    out << "Starting the control panel.\n";
    // The process is stored before the window is looked for, so Quit can still wait for it when
    // Start returns false.
    process_ = &platform::win32::StartProgram(machine_, cpl::kImageName, "", &QuelUsbCplMain);
    machine_.RunUntilIdle();
    HWND frame = FindWindowA(nullptr, cpl::kWindowTitle);
    if (!frame) {
        out << "  the control panel shows no window\n";
        return false;
    }
    Report(out);
    if (!pictures.empty())
        WritePagePictures(out, frame, pictures);
    return true;
}

void ControlPanel::WritePagePictures(std::ostream& out, HWND frame, const std::string& pictures)
{
    std::filesystem::create_directories(pictures);
    HWND view = GetDlgItem(frame, AFX_IDW_PANE_FIRST);
    platform::gui::ScriptedUser user(machine_);
    // The tree's labels, in its order; the Devices page shows first.
    for (const char* page : {"Devices", "Input Channels", "Output Channels", "Synchronisation", "Settings", "Streams"}) {
        user.SelectTreeItem(view, IDC_PAGE_TREE, page);
        machine_.RunUntilIdle();
        // With its first row selected a page tells more of it: a channel's hardware name, a
        // device's plugs.
        HWND shown = VisiblePage(view);
        // Both lists are tried on each page: a page without the control answers the count with 0
        // and is skipped, as is one whose list is empty.
        for (int list : {IDC_CHANNEL_LIST, IDC_STREAM_LIST}) {
            if (shown && SendDlgItemMessageA(shown, list, LVM_GETITEMCOUNT, 0, 0) > 0) {
                user.SelectListRow(shown, list, 0);
                machine_.RunUntilIdle();
            }
        }
        // Taken before the name dialogs are tried, so the picture shows the page with its first
        // row selected and nothing open over it.
        WritePicture(out, frame, pictures, "Control Panel - " + std::string(page), std::string(page) + " page");
        // The name dialogs open on the first row as a user opens them, with a double click.
        for (const auto& [list, title] : {std::pair{IDC_DEVICE_LIST, "Edit Device Name"}, std::pair{IDC_CHANNEL_LIST, "Edit Channel Name"}}) {
            if (!shown || SendDlgItemMessageA(shown, list, LVM_GETITEMCOUNT, 0, 0) <= 0)
                continue;
            user.DoubleClickListRow(shown, list, 0);
            machine_.RunUntilIdle();
            if (HWND dialog = FindWindowA(nullptr, title)) {
                WritePicture(out, dialog, pictures, "Control Panel - " + std::string(page) + " - " + title, title + std::string(" dialog"));
                // The dialog has to be gone before the next list or page is worked on, and
                // cancelling closes it without confirming a name.
                user.Click(dialog, IDCANCEL);
                machine_.RunUntilIdle();
            }
        }
    }
    // Brings the window back to the page it opened with.
    user.SelectTreeItem(view, IDC_PAGE_TREE, "Devices");
    machine_.RunUntilIdle();
    // Posted rather than sent: the call returns at once, and the box comes up while the machine
    // runs, where it can be found and clicked.
    PostMessageA(frame, WM_COMMAND, ID_APP_ABOUT, 0);
    machine_.RunUntilIdle();
    if (HWND about = FindWindowA(nullptr, "About Control Panel")) {
        WritePicture(out, about, pictures, "Control Panel - About", "About box");
        user.Click(about, IDOK);
        machine_.RunUntilIdle();
    }
}

void ControlPanel::WritePicture(std::ostream& out, HWND window, const std::string& pictures, const std::string& name,
                                const std::string& what)
{
    const std::filesystem::path path = std::filesystem::path(pictures) / (name + ".svg");
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is printed.
    std::ofstream(path, std::ios::binary) << platform::gui::RenderSvg(window);
    out << "  picture of its " << what << ": " << path.string() << "\n";
}

// Looks for the size in the data attached to the list's entries, not in their labels, so the
// wording of a label doesn't matter; the label is fetched just for the printed line.
bool ControlPanel::SetAsioBufferSize(uint32_t samples, std::ostream& out)
{
    HWND frame = FindWindowA(nullptr, cpl::kWindowTitle);
    if (!frame)
        return false;
    HWND view = GetDlgItem(frame, AFX_IDW_PANE_FIRST);
    platform::gui::ScriptedUser user(machine_);
    user.SelectTreeItem(view, IDC_PAGE_TREE, "Settings");
    machine_.RunUntilIdle();
    HWND page = VisiblePage(view);
    if (!page)
        return false;
    // The list's entries carry their sizes.
    const auto count = static_cast<int>(SendDlgItemMessageA(page, IDC_ASIO_SIZE_LIST, CB_GETCOUNT, 0, 0));
    // A count of 0 or an error of -1 skips the loop and ends in the message that the size isn't
    // offered.
    for (int i = 0; i < count; ++i) {
        if (static_cast<uint32_t>(SendDlgItemMessageA(page, IDC_ASIO_SIZE_LIST, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) !=
            samples)
            continue;
        char label[64] = "";
        SendDlgItemMessageA(page, IDC_ASIO_SIZE_LIST, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(label));
        out << "  the user picks \"" << label << "\" as the ASIO buffer depth on the control panel's Settings page\n";
        user.SelectComboEntry(page, IDC_ASIO_SIZE_LIST, i);
        // Lets the page act on the choice before the caller goes on.
        machine_.RunUntilIdle();
        return true;
    }
    out << "  the Settings page offers no ASIO buffer size of " << samples << " samples\n";
    return false;
}

void ControlPanel::Report(std::ostream& out)
{
    HWND frame = FindWindowA(nullptr, cpl::kWindowTitle);
    if (frame)
        out << "  control panel: \"" << Pane(frame, 0) << "\" | \"" << Pane(frame, 1) << "\"\n";
}

uint32_t ControlPanel::Quit(std::ostream& out)
{
    // Without a running program there is nothing to wait for and the code is 0; a second call ends
    // here too, since the pointer is cleared below.
    if (!process_)
        return 0;
    PostMessageA(FindWindowA(nullptr, cpl::kWindowTitle), WM_COMMAND, ID_TRAY_QUIT, 0);
    const uint32_t code = platform::win32::WaitForProgram(machine_, *process_);
    out << "The control panel ended with code " << code << ".\n";
    process_ = nullptr;
    return code;
}

}  // namespace quelsim
