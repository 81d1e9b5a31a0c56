#include "FirmwareUpgrade.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Report.h"
#include "UpgradeResourceIds.h"
#include "UpgradeResources.h"
#include "ZelFwUpgradeApp.h"
#include "ZldImage.h"
#include "commctrl.h"
#include "devsim/DfuFirmware.h"
#include "platform/gui/Rendering.h"
#include "platform/gui/ScriptedUser.h"
#include "platform/win32/Drive.h"
#include "platform/win32/Programs.h"
#include "windows.h"

namespace quelsim {

namespace {

const char kImagePath[] = "C:\\Firmware\\quel_usb_6_20.zld";
// How often quelsim looks at the progress dialog, and for how long at most (two minutes).
constexpr int kStatusPollMs = 200;
constexpr int kMaxPolls = 600;

// The new firmware as a vendor's build would ship it: version 6.20, a DFU suffix for the device.
std::vector<uint8_t> NewFirmware()
{
    zldimage::Spec spec;
    spec.date = "20261217";
    spec.time = "120000";
    spec.softwareVersion = 0x00060014;
    spec.infoText = "Quellmar USB audio interface firmware 6.20";
    spec.data.resize(48 * 1024);
    for (size_t i = 0; i < spec.data.size(); ++i)
        spec.data[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
    spec.suffix = true;
    spec.suffixVendor = 0x1234;
    spec.suffixProduct = 0x5678;
    return zldimage::Build(spec);
}

// Puts the file on drive C: as a user's download would.
bool WriteImage(const std::vector<uint8_t>& image)
{
    std::string host;
    if (!platform::win32::HostPathOf(kImagePath, &host))
        return false;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), error);
    std::ofstream file(host, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(file);
}

std::string Text(HWND window, int id)
{
    char text[1024] = "";
    GetDlgItemTextA(window, id, text, sizeof(text));
    return text;
}

void WritePicture(std::ostream& out, HWND window, const std::string& folder, const std::string& name)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = std::filesystem::path(folder) / (name + ".svg");
    std::ofstream(path, std::ios::binary) << platform::gui::RenderSvg(window);
    out << "  picture of the " << name << ": " << path.string() << "\n";
}

}  // namespace

// One run of the upgrade program as a user goes through it: the file opened, Upgrade confirmed, the
// progress dialog watched until Close is enabled, Close. The dialog's last status text, or empty
// when the run went wrong before it; the program's exit code.
std::string FirmwareUpgrade::RunProgram(std::ostream& out, const std::string& pictures, bool withPictures,
                                        uint32_t* exitCode)
{
    platform::Process& program =
        platform::win32::StartProgram(machine_, fwupgrade::kImageName, "", &QuelUsbFwUpgradeMain);
    machine_.RunUntilIdle();
    HWND dialog = FindWindowA(nullptr, fwupgrade::kWindowTitle);
    if (!dialog) {
        out << "  the upgrade program shows no window\n";
        return "";
    }
    platform::gui::ScriptedUser user(machine_);
    user.AnswerNextFileDialog(kImagePath);
    user.Click(dialog, IDC_OPEN_FILE);
    HWND list = GetDlgItem(dialog, IDC_DEVICE_LIST);
    char row[256] = "";
    LVITEMA item{};
    item.pszText = row;
    item.cchTextMax = sizeof(row);
    SendMessageA(list, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&item));
    out << "  device: " << row << "; image " << Text(dialog, IDC_FILE_PATH) << " of " << Text(dialog, IDC_DATE_TIME)
        << ", version " << Text(dialog, IDC_SOFTWARE_VERSION) << ", \"" << Text(dialog, IDC_INFO_TEXT) << "\"\n";
    if (withPictures)
        WritePicture(out, dialog, pictures, "Firmware Upgrade");

    user.AnswerNextMessageBox(IDYES);
    user.Click(dialog, IDOK);
    // Opening the device takes the bus a while before the progress dialog shows.
    machine_.RunFor(platform::Milliseconds(kStatusPollMs));
    machine_.RunUntilIdle();
    HWND progress = FindWindowA(nullptr, "Download progress");
    std::string shown;
    for (int step = 0; progress && step < kMaxPolls; ++step) {
        const std::string status = Text(progress, IDC_PROGRESS_STATUS);
        if (status != shown)
            out << "  " << (shown = status) << "\n";
        if (IsWindowEnabled(GetDlgItem(progress, IDCANCEL)))
            break;
        machine_.RunFor(platform::Milliseconds(kStatusPollMs));
    }
    if (!progress || !IsWindowEnabled(GetDlgItem(progress, IDCANCEL))) {
        out << "  the download did not end\n";
        return "";
    }
    if (withPictures)
        WritePicture(out, progress, pictures, "Firmware Upgrade - Download progress");
    user.Click(progress, IDCANCEL);
    *exitCode = platform::win32::WaitForProgram(machine_, program);
    out << "  the upgrade program ended with code " << *exitCode << "\n";
    machine_.RunUntilIdle();
    return shown;
}

bool FirmwareUpgrade::Run(std::ostream& out, const std::string& pictures)
{
    out << "Upgrading the device's firmware with the upgrade program.\n";
    const std::vector<uint8_t> image = NewFirmware();
    const uint32_t startsBefore = device_.ImageStarts();
    if (!WriteImage(image)) {
        out << "  cannot write " << kImagePath << "\n";
        return false;
    }

    // The first attempt meets a device that stays busy past the library's polling budget.
    out << " First attempt (the device stays busy after the first block):\n";
    devsim::DfuBehaviour busy;
    busy.busyAnswers = devsim::kAlways;
    device_.SetDfuBehaviour(busy);
    uint32_t firstCode = 1;
    const std::string first = RunProgram(out, pictures, false, &firstCode);
    const bool failedAsTold = first == "Download failed. Error code 0x1A." && firstCode == 0;
    out << "  the device "
        << (device_.InDfuMode() ? "waits in DFU mode for the next download" : "is back in its normal firmware")
        << "\n";

    // The user starts the program again on a device that now answers in time.
    out << " Second attempt:\n";
    device_.SetDfuBehaviour(devsim::DfuBehaviour{});
    uint32_t code = 1;
    const bool finished = RunProgram(out, pictures, !pictures.empty(), &code) == "Download successfully finished.";
    const bool runsNewImage = !device_.InDfuMode() && device_.ImageStarts() == startsBefore + 1 &&
                              device_.DownloadedImage() == image;
    out << "  the device " << (runsNewImage ? "is back in its normal firmware, running the new image"
                                            : "does not run the new image")
        << " (" << device_.DownloadedImage().size() << " bytes received)\n";
    PrintDeviceTree(machine_, out);
    return failedAsTold && finished && code == 0 && runsNewImage;
}

}  // namespace quelsim
