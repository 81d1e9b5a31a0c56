// The ASIO library's custom.cfg: any bytes as the file beside the library (or as its .BAK, which
// is read in its place), loaded by a host program of any name, as a freshly loaded library loads
// its settings.
//
// Checked: without a file, or without the library's own path, the settings stay the defaults and
// nothing counts as loaded. With one, each setting is its default or a value the file holds (as
// the text-mode read gives its lines): one line's worth, not longer than a value may be, no line
// break, no blank at either end; a driver setting changes only when the file names this width's
// section, the interface guid only when it names its section; the control panel is a bare
// program name whose path beside the library fits; the buffer-size flag is set only for a host
// program the file names. A second load changes nothing.
//
// Input: which files (none, custom.cfg, its .BAK beside a custom.cfg of other settings), the host
// program (one of kPrograms, or the library's path unknown), then the file's bytes.
// Parser: asio/ConfigFile.cpp asio/Customisation.cpp
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Customisation.h"
#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "platform/machine/Scheduler.h"
#include "platform/win32/Drive.h"

using namespace fuzzsupport;
using quel_asio::CustomisationSettings;

namespace {

// The fuzzer's own thread is the host program's: no thread switch for an input.
FuzzMachine* gMachine = nullptr;
platform::Process* gHost = nullptr;

// A short folder: every Windows path is looked up on the host one folder at a time.
const std::string kLibraryFolder = "C:\\ASIO\\";
const std::string kConfig = kLibraryFolder + quel_asio::kConfigFileName;
const std::string kBackup = kConfig + ".BAK";
// The library's module handle in the host process: any value the loader would hand out.
const HMODULE kLibraryModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000000));
// Host programs: with an extension, in upper case without one, and none known.
const char* const kPrograms[] = {"C:\\Studio\\Studio.exe", "C:\\Apps\\HOST", ""};
constexpr uint32_t kProgramChoices = sizeof(kPrograms) / sizeof(kPrograms[0]) + 1;  // + library unknown
// What the .BAK stands in front of: a file whose settings must not be read.
const std::string kShadowedFile = std::string("[") + quel_asio::kDriverSection +
                                  "]\nDriverName=Shadowed\nDescription=Shadowed\nExtensionDll=Shadowed\n";

enum Files : uint8_t { kNoFile, kConfigFile, kBackupFile, kFileChoices };

constexpr size_t kMaxValueChars = 2047;
constexpr size_t kMaxPathChars = 260;

std::string gConfigHost;
std::string gBackupHost;
std::string gDriveRoot;

void WriteHostFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        FuzzMachine::Fail("cannot write the configuration file");
}

// The file's text as a text-mode read gives it: a carriage return before a line feed is dropped.
std::string AsRead(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text.push_back(bytes[i]);
    return text;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Same(const CustomisationSettings& a, const CustomisationSettings& b)
{
    return a.vendorSpecificInterfaceGuid == b.vendorSpecificInterfaceGuid &&
           std::memcmp(&a.clsid, &b.clsid, sizeof(CLSID)) == 0 && a.driverName == b.driverName &&
           a.description == b.description && a.extensionDll == b.extensionDll &&
           a.controlPanelExe == b.controlPanelExe && a.compatibleBufferSizes == b.compatibleBufferSizes &&
           a.loaded == b.loaded;
}

// A setting that is its default, or a value of the file.
FUZZ_HARNESS void CheckValue(const std::string& value, const std::string& byDefault, const std::string& text,
                             bool sectionNamed)
{
    if (value == byDefault)
        return;
    FUZZ_CHECK(sectionNamed);
    FUZZ_CHECK(value.size() <= kMaxValueChars);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    FUZZ_CHECK(value.find('\0') == std::string::npos);
    FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t'));
    FUZZ_CHECK(value.empty() || (value.back() != ' ' && value.back() != '\t' && value.back() != '\r'));
    FUZZ_CHECK(text.find(value) != std::string::npos);
}

void RunOne(FuzzInput& in)
{
    const auto files = static_cast<Files>(in.Below(kFileChoices));
    const uint32_t program = in.Below(kProgramChoices);
    const Bytes bytes = in.Rest();
    const std::string content(bytes.begin(), bytes.end());

    platform::Process& process = *gHost;
    process.GetProgram().modulePath = program < kProgramChoices - 1 ? kPrograms[program] : kPrograms[0];
    process.LibraryPaths().clear();
    if (program < kProgramChoices - 1)
        process.LibraryPaths()[kLibraryModule] = kLibraryFolder + "quel_usb_asio.dll";
    quel_asio::gModuleInstance = kLibraryModule;
    if (files == kConfigFile)
        WriteHostFile(gConfigHost, content);
    if (files == kBackupFile) {
        WriteHostFile(gConfigHost, kShadowedFile);
        WriteHostFile(gBackupHost, content);
    }

    quel_asio::ResetCustomisation();
    quel_asio::LoadCustomisation();
    const CustomisationSettings s = quel_asio::Customisation();
    const CustomisationSettings defaults = quel_asio::DefaultCustomisation();

    if (files == kNoFile || program == kProgramChoices - 1) {
        FUZZ_CHECK(Same(s, defaults));
    } else {
        FUZZ_CHECK(s.loaded);
        const std::string text = AsRead(content);
        const bool driverSection = text.find(quel_asio::kDriverSection) != std::string::npos;
        CheckValue(s.vendorSpecificInterfaceGuid, defaults.vendorSpecificInterfaceGuid, text,
                   text.find(quel_asio::kInterfacesSection) != std::string::npos);
        CheckValue(s.driverName, defaults.driverName, text, driverSection);
        CheckValue(s.description, defaults.description, text, driverSection);
        CheckValue(s.extensionDll, defaults.extensionDll, text, driverSection);
        FUZZ_CHECK(s.extensionDll == defaults.extensionDll || !s.extensionDll.empty());
        CheckValue(s.controlPanelExe, defaults.controlPanelExe, text, driverSection);
        FUZZ_CHECK(s.controlPanelExe.find_first_of("\\/:") == std::string::npos);
        FUZZ_CHECK(s.controlPanelExe.find("..") == std::string::npos);
        FUZZ_CHECK(kLibraryFolder.size() + s.controlPanelExe.size() + sizeof(".exe") <= kMaxPathChars);
        FUZZ_CHECK(std::memcmp(&s.clsid, &defaults.clsid, sizeof(CLSID)) == 0 || driverSection);
        if (s.compatibleBufferSizes) {
            FUZZ_CHECK(driverSection && program < 2);
            const std::string name = program == 0 ? "studio.exe" : "host";
            FUZZ_CHECK(Lower(text).find(name) != std::string::npos);
        }
    }
    // Loaded once per process: a second load returns at once.
    quel_asio::LoadCustomisation();
    FUZZ_CHECK(Same(quel_asio::Customisation(), s));

    std::error_code ignored;
    std::filesystem::remove(gConfigHost, ignored);
    std::filesystem::remove(gBackupHost, ignored);
}

void RemoveDrive() { std::filesystem::remove_all(gDriveRoot); }

void SetUp()
{
    gMachine = new FuzzMachine();
    gHost = &gMachine->Machine().CreateProcess("Studio.exe");
    platform::Scheduler::Current()->SetProcess(gHost);
    gDriveRoot = platform::Machine::Current().DriveRoot();
    std::string folder;
    if (!platform::win32::HostPathOf(kLibraryFolder, &folder) || !platform::win32::HostPathOf(kConfig, &gConfigHost) ||
        !platform::win32::HostPathOf(kBackup, &gBackupHost))
        FuzzMachine::Fail("no host path for the library's folder");
    std::filesystem::create_directories(folder);
    // The machine lives until the process ends; its drive goes with it.
    std::atexit(RemoveDrive);
}

// Seeds: files of every setting in both widths' sections, of every line rule (comments, blanks,
// carriage returns, headers, lines too long to be read, values too long to be taken, a last line
// without a break), and refused values, each loaded from custom.cfg and from its .BAK.
void WriteSeeds(SeedWriter& out)
{
    const std::string driver = std::string("[") + quel_asio::kDriverSection + "]\n";
    const std::string other = sizeof(void*) == 8 ? "[ASIOx86]\n" : "[ASIOx64]\n";
    const std::string all = "DriverName=Fuzz Driver\nDescription = a=b; c ;d\nExtensionDll=ext.dll\n"
                            "ControlPanelExe=Quel Panel 2\nCLSID = {01234567-89AB-CDEF-0123-456789ABCDEF}\n"
                            "ReportCompatibleBufferSizesFor = other.exe,\tSTUDIO.EXE host\n";
    const std::pair<const char*, std::string> files[] = {
        {"empty", ""},
        {"every-setting", "[Interfaces]\nVendorSpecificInterfaceGuid={11111111-2222-3333-4444-555555555555}\n" +
                              driver + all + other + "DriverName=Other width\n"},
        {"line-rules", "  ; DriverName=No\n\n\t\n \t[ " + std::string(quel_asio::kDriverSection) +
                           " \t]\t\n   ;Description = No\n\t DriverName \t=\t Spaced  Name \t\r\nOrphan\n=Nameless\n"
                           "[]\n[ASIO\nExtensionDll=\nDescription=" +
                           std::string(1995, 'd') + "\r\n;" + std::string(2008, 'c') + "CLSID=x\nDescription=Tail"},
        {"too-long", driver + "DriverName=" + std::string(2048, 'x') + "\nDescription=" + std::string(1996, 'd') +
                         "\nExtensionDll=after\n"},
        {"refused", driver + "CLSID=not-a-class-id\nControlPanelExe=tools\\panel\nControlPanelExe=..panel\n"
                             "ControlPanelExe=C:panel\nControlPanelExe=" +
                        std::string(250, 'p') + "\nReportCompatibleBufferSizesFor=Studio,studio.exe2\n"},
        {"case", "[asiox64]\nDriverName=Lower\n[asiox86]\nDriverName=Lower\n" + driver +
                     "drivername=Lower\n[interfaces]\nVendorSpecificInterfaceGuid={Lower}\n"},
    };
    for (const auto& [name, text] : files)
        for (uint8_t which : {kConfigFile, kBackupFile}) {
            InputWriter w;
            w.U8(which).U8(which == kConfigFile ? 0 : 1).Raw(Bytes(text.begin(), text.end()));
            out.Seed(std::string(name) + (which == kConfigFile ? "" : "-bak"), w.Get());
        }
    out.Seed("no-file", InputWriter().U8(kNoFile).U8(0).Raw(Bytes(driver.begin(), driver.end())).Get());
    out.Seed("library-path-unknown",
             InputWriter().U8(kConfigFile).U8(kProgramChoices - 1).Raw(Bytes(driver.begin(), driver.end())).Get());
    const std::string both = driver + all;
    out.Seed("no-program", InputWriter().U8(kConfigFile).U8(2).Raw(Bytes(both.begin(), both.end())).Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    RunOne(in);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
