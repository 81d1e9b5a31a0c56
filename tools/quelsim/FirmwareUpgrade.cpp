#include "FirmwareUpgrade.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Report.h"
#include "ZeluFwdl.h"
#include "ZldImage.h"
#include "platform/machine/ModuleRegistry.h"
#include "platform/win32/Drive.h"
#include "windows.h"

namespace quelsim {

namespace {

const char kLibraryFolder[] = "C:\\Program Files\\Quellmar\\Firmware\\";
const char kImagePath[] = "C:\\Firmware\\quel_usb_6_20.zld";
const char kInterfaceClass[] = "{49F4A1FF-55DD-4d45-9743-7B623EFF0361}";
// How often the program asks for the download's status.
constexpr DWORD kStatusPollMs = 50;

template <class F>
bool Find(HMODULE module, const char* name, F* function)
{
    *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *function != nullptr;
}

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

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

}  // namespace

bool FirmwareUpgrade::Run(std::ostream& out)
{
    out << "Upgrading the device's firmware through the firmware library.\n";
    const std::vector<uint8_t> image = NewFirmware();
    const uint32_t startsBefore = device_.ImageStarts();
    platform::Process& process = machine_.CreateProcess("QuelUsbFwUpgrade.exe");
    process.GetProgram().modulePath = "C:\\Program Files\\Quellmar\\QuelUsbFwUpgrade.exe";
    uint32_t final = 0xFFFFFFFF;
    machine_.RunInProcess(process, "upgrade", [&] {
        if (!WriteImage(image)) {
            out << "  cannot write " << kImagePath << "\n";
            return;
        }
        const std::string libraryPath = kLibraryFolder + platform::ImageName("quel_usb_fwdl") + ".dll";
        HMODULE library = LoadLibraryA(libraryPath.c_str());
        decltype(&ZELUFWDL_GetApiVersion) getApiVersion = nullptr;
        decltype(&ZELUFWDL_EnumerateDevices) enumerate = nullptr;
        decltype(&ZELUFWDL_GetDeviceInfo) getDeviceInfo = nullptr;
        decltype(&ZELUFWDL_GetZldFileInfo) getZldFileInfo = nullptr;
        decltype(&ZELUFWDL_OpenDevice) open = nullptr;
        decltype(&ZELUFWDL_StartDownload) startDownload = nullptr;
        decltype(&ZELUFWDL_GetDownloadStatus) getDownloadStatus = nullptr;
        decltype(&ZELUFWDL_CloseDevice) close = nullptr;
        if (!library || !Find(library, "ZELUFWDL_GetApiVersion", &getApiVersion) ||
            !Find(library, "ZELUFWDL_EnumerateDevices", &enumerate) ||
            !Find(library, "ZELUFWDL_GetDeviceInfo", &getDeviceInfo) ||
            !Find(library, "ZELUFWDL_GetZldFileInfo", &getZldFileInfo) || !Find(library, "ZELUFWDL_OpenDevice", &open) ||
            !Find(library, "ZELUFWDL_StartDownload", &startDownload) ||
            !Find(library, "ZELUFWDL_GetDownloadStatus", &getDownloadStatus) ||
            !Find(library, "ZELUFWDL_CloseDevice", &close)) {
            out << "  the firmware library " << libraryPath << " cannot be loaded\n";
            if (library)
                FreeLibrary(library);
            return;
        }
        const uint32_t version = getApiVersion();
        out << "  firmware library API version " << (version >> 16) << "." << (version & 0xFFFF) << "\n";
        unsigned count = 0;
        uint32_t result = enumerate(kInterfaceClass, &count);
        ZELUFWDL_DEVICE_INFO device{};
        if (result == 0 && count > 0)
            result = getDeviceInfo(0, &device);
        if (result != 0 || count == 0) {
            out << "  no device to upgrade (" << Hex(result) << ", " << count << " device(s))\n";
            FreeLibrary(library);
            return;
        }
        char ids[32];
        std::snprintf(ids, sizeof(ids), "%04X:%04X", device.VendorId, device.ProductId);
        out << "  device 0: " << ids << ", serial number " << Narrow(std::u16string(device.SerialNumber)) << "\n";
        ZELUFWDL_ZLD_FILE_INFO info{};
        if ((result = getZldFileInfo(kImagePath, &info)) != 0) {
            out << "  the image file is refused: " << Hex(result) << "\n";
            FreeLibrary(library);
            return;
        }
        out << "  image " << kImagePath << " (" << image.size() << " bytes): software version "
            << (info.SoftwareVersion >> 16) << "." << (info.SoftwareVersion & 0xFFFF) << " of "
            << std::string(info.SoftwareDate, 8) << ", \"" << info.InfoText << "\"\n";
        if ((result = open(0)) != 0 || (result = startDownload(kImagePath, 0)) != 0) {
            out << "  the download does not start: " << Hex(result) << "\n";
            close();
            FreeLibrary(library);
            return;
        }
        unsigned shownTenths = 0;
        for (;;) {
            unsigned bytes = 0, total = 0;
            const uint32_t status = getDownloadStatus(&bytes, &total);
            const unsigned tenths = total ? bytes * 10u / total : 0;
            if (status == ZELUFWDL_STATUS_IN_PROGRESS && tenths > shownTenths) {
                out << "  downloading: " << bytes << " of " << total << " bytes (" << tenths * 10 << "%)\n";
                shownTenths = tenths;
            }
            if (status != ZELUFWDL_STATUS_IN_PROGRESS) {
                final = status;
                out << "  download finished with status " << Hex(status) << " after " << bytes << " of " << total
                    << " bytes\n";
                break;
            }
            Sleep(kStatusPollMs);
        }
        close();
        FreeLibrary(library);
    });
    machine_.RunUntilIdle();
    const bool runsNewImage = !device_.InDfuMode() && device_.ImageStarts() == startsBefore + 1 &&
                              device_.DownloadedImage() == image;
    out << "  the device " << (runsNewImage ? "is back in its normal firmware, running the new image"
                                            : "does not run the new image")
        << " (" << device_.DownloadedImage().size() << " bytes received)\n";
    PrintDeviceTree(machine_, out);
    return final == 0 && runsNewImage;
}

}  // namespace quelsim
