// The ASIO library's custom.cfg read from the drive: any text as the custom.cfg (or its .BAK,
// which is read in its place) in the library's folder on drive C:, loaded by the library's own
// load for a host program of any name, as it loads when a host opens it. The `customcfg` target
// parses texts from memory, fast; this one is the path through the library's and the program's
// paths and the file system. No machine is booted: the one made gives the host's process (its
// program's path and the library's) and the drive.
//
// Checked: the settings loaded are those of the text the file's text-mode read gives, parsed from
// memory for the same host program; a .BAK is read in place of the file beside it.
//
// Input: the host program (one of kPrograms) and, in bit 7 of the same byte, whether the text is
// the .BAK; then the text.
// Parser: asio/ConfigFile.cpp asio/Customisation.cpp
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "ConfigFile.h"
#include "Customisation.h"
#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "platform/machine/Scheduler.h"
#include "wincrt.h"

using namespace fuzzsupport;
using quel_asio::CustomisationSettings;

namespace {

FuzzMachine* gMachine = nullptr;
platform::Process* gHost = nullptr;

const HMODULE kLibrary = reinterpret_cast<HMODULE>(0x20000);
constexpr const char* kLibraryPath = "C:\\ASIO\\quel_usb_asio.dll";
constexpr const char* kCfgPath = "C:\\ASIO\\custom.cfg";
constexpr const char* kBackupPath = "C:\\ASIO\\custom.cfg.BAK";
// Host programs' paths: with an extension, in upper case without one, and none known.
const char* const kPrograms[] = {"C:\\Hosts\\Studio.exe", "C:\\HOST", ""};
constexpr uint32_t kProgramChoices = sizeof(kPrograms) / sizeof(kPrograms[0]);
constexpr uint8_t kBackupBit = 0x80;
// What the file beside a .BAK holds: never read while the .BAK is there.
constexpr std::string_view kShadowed = "[ASIOx64]\nDriverName=Shadowed\n[ASIOx86]\nDriverName=Shadowed\n";

std::string gDrive;
std::string gFolder;  // the host folder of C:\ASIO
// The files' host files, open for the whole run: rewritten in place, never truncated to nothing
// and closed, which would make the host's file system flush them every input.
int gCfgFile = -1;

FUZZ_HARNESS void Write(int file, std::string_view text)
{
    if ((!text.empty() && pwrite(file, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) ||
        ftruncate(file, static_cast<off_t>(text.size())) != 0)
        FuzzMachine::Fail("cannot write a file on drive C:");
}

// The text a text-mode read of the file gives, as the library's read sees it.
FUZZ_HARNESS std::string ReadBack(const char* path)
{
    FILE* file = nullptr;
    if (fopen_s(&file, path, "rt") != 0 || !file)
        FuzzMachine::Fail("cannot read a file on drive C: back");
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), file)) > 0)
        text.append(block, n);
    std::fclose(file);
    return text;
}

FUZZ_HARNESS bool Same(const CustomisationSettings& a, const CustomisationSettings& b)
{
    return a.vendorSpecificInterfaceGuid == b.vendorSpecificInterfaceGuid &&
           std::memcmp(&a.clsid, &b.clsid, sizeof(CLSID)) == 0 && a.driverName == b.driverName &&
           a.description == b.description && a.extensionDll == b.extensionDll &&
           a.controlPanelExe == b.controlPanelExe && a.compatibleBufferSizes == b.compatibleBufferSizes &&
           a.loaded == b.loaded;
}

void RunOne(FuzzInput& in)
{
    const uint8_t choice = in.U8();
    const std::string program = kPrograms[(choice & ~kBackupBit) % kProgramChoices];
    const bool backup = (choice & kBackupBit) != 0;
    const Bytes bytes = in.Rest();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    gHost->GetProgram().modulePath = program;
    std::error_code ignored;
    std::filesystem::remove(gFolder + "/custom.cfg.BAK", ignored);
    if (backup) {
        Write(gCfgFile, kShadowed);
        const int file = open((gFolder + "/custom.cfg.BAK").c_str(), O_RDWR | O_CREAT, 0600);
        if (file < 0)
            FuzzMachine::Fail("cannot make the .BAK on drive C:");
        Write(file, text);
        close(file);
    } else {
        Write(gCfgFile, text);
    }

    quel_asio::ResetCustomisation();
    quel_asio::LoadCustomisation();
    const CustomisationSettings loaded = quel_asio::Customisation();

    // The same text from memory, for the program's file name.
    quel_asio::ConfigFile file;
    file.ReadConfigText(ReadBack(backup ? kBackupPath : kCfgPath));
    CustomisationSettings expected = quel_asio::DefaultCustomisation();
    const size_t separator = program.find_last_of('\\');
    quel_asio::ApplyCustomisation(file, "C:\\ASIO\\",
                                  separator == std::string::npos ? program : program.substr(separator + 1),
                                  &expected);
    FUZZ_CHECK(loaded.loaded);
    FUZZ_CHECK(Same(loaded, expected));
    // A second load keeps what the first read.
    quel_asio::LoadCustomisation();
    FUZZ_CHECK(Same(quel_asio::Customisation(), loaded));
}

void SetUp()
{
    gMachine = new FuzzMachine();
    gHost = &gMachine->Machine().CreateProcess("host.exe");
    platform::Scheduler::Current()->SetProcess(gHost);
    gHost->LibraryPaths()[kLibrary] = kLibraryPath;
    quel_asio::gModuleInstance = kLibrary;
    gDrive = gMachine->Machine().DriveRoot();
    gFolder = gDrive + "/ASIO";
    std::filesystem::create_directories(gFolder);
    gCfgFile = open((gFolder + "/custom.cfg").c_str(), O_RDWR | O_CREAT, 0600);
    if (gCfgFile < 0)
        FuzzMachine::Fail("cannot make custom.cfg on drive C:");
    // The machine lives as long as the run: its drive's folder goes with the process.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gDrive, ignored);
    });
}

// Every setting for each host program, in the file and in a .BAK; carriage returns and a text
// without a last line break, as a text-mode read changes and keeps them.
void WriteSeeds(SeedWriter& out)
{
    const std::string driver = std::string("[") + quel_asio::kDriverSection + "]\r\n";
    const std::string all = "DriverName=Fuzz Driver\r\nDescription = a=b; c ;d\r\nExtensionDll=ext.dll\r\n"
                            "ControlPanelExe=Quel Panel 2\r\nCLSID = {01234567-89AB-CDEF-0123-456789ABCDEF}\r\n"
                            "ReportCompatibleBufferSizesFor = other.exe,\tSTUDIO.EXE host\r\n"
                            "[Interfaces]\r\nVendorSpecificInterfaceGuid={11111111-2222-3333-4444-555555555555}";
    const std::string text = driver + all;
    for (uint8_t program = 0; program < kProgramChoices; ++program)
        for (uint8_t backup : {uint8_t{0}, kBackupBit})
            out.Seed(std::string(backup ? "backup" : "file") + std::to_string(program),
                     InputWriter().U8(static_cast<uint8_t>(program | backup)).Raw(Bytes(text.begin(), text.end())).Get());
    out.Seed("empty", InputWriter().U8(0).Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    RunOne(in);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
