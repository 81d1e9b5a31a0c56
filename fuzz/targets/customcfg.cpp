// The ASIO library's custom.cfg: any text as a file's text-mode read gives it, parsed from
// memory into the settings of a library in its folder, loaded by a host program of any name (the
// reading of the file, its .BAK and the library's path are the unit tests'). No machine: the
// parse and the rules of the settings are functions of the text.
//
// Checked: each setting is its default or a value the text holds: one line's worth, not longer
// than a value may be, no line break, no NUL, no blank at either end; a driver setting changes
// only when the text names this width's section, the interface guid only when it names its
// section; the control panel is a bare program name whose path beside the library fits; the
// buffer-size flag is set only for a host program the text names.
//
// Input: the host program (one of kPrograms), then the text.
// Parser: asio/ConfigFile.cpp asio/Customisation.cpp
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "ConfigFile.h"
#include "Customisation.h"
#include "FuzzTarget.h"

using namespace fuzzsupport;
using quel_asio::CustomisationSettings;

namespace {

// The library's folder: the control panel's path is built beside it.
const std::string kLibraryFolder = "C:\\ASIO\\";
// Host programs' file names: with an extension, in upper case without one, and none known.
const char* const kPrograms[] = {"Studio.exe", "HOST", ""};
constexpr uint32_t kProgramChoices = sizeof(kPrograms) / sizeof(kPrograms[0]);

constexpr size_t kMaxValueChars = 2047;
constexpr size_t kMaxPathChars = 260;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A setting that is its default, or a value of the text.
FUZZ_HARNESS void CheckValue(const std::string& value, const std::string& byDefault, std::string_view text,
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
    FUZZ_CHECK(text.find(value) != std::string_view::npos);
}

CustomisationSettings Parse(std::string_view text, const std::string& program)
{
    quel_asio::ConfigFile file;
    file.ReadConfigText(text);
    CustomisationSettings settings = quel_asio::DefaultCustomisation();
    quel_asio::ApplyCustomisation(file, kLibraryFolder, program, &settings);
    return settings;
}

// A control panel name may lead into a folder below the library's, never out of it: no drive,
// no leading separator, no ".." step.
bool StaysInTheLibrarysFolder(const std::string& name)
{
    if (name.find(':') != std::string::npos || (!name.empty() && (name[0] == '\\' || name[0] == '/')))
        return false;
    std::string step;
    for (const char c : name + "\\") {
        if (c != '\\' && c != '/') {
            step.push_back(c);
            continue;
        }
        if (step == "..")
            return false;
        step.clear();
    }
    return true;
}

void RunOne(FuzzInput& in)
{
    const uint32_t program = in.Below(kProgramChoices);
    const Bytes bytes = in.Rest();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    const CustomisationSettings s = Parse(text, kPrograms[program]);
    const CustomisationSettings defaults = quel_asio::DefaultCustomisation();
    FUZZ_CHECK(s.loaded);
    const bool driverSection = text.find(quel_asio::kDriverSection) != std::string_view::npos;
    CheckValue(s.vendorSpecificInterfaceGuid, defaults.vendorSpecificInterfaceGuid, text,
               text.find(quel_asio::kInterfacesSection) != std::string_view::npos);
    CheckValue(s.driverName, defaults.driverName, text, driverSection);
    CheckValue(s.description, defaults.description, text, driverSection);
    CheckValue(s.extensionDll, defaults.extensionDll, text, driverSection);
    FUZZ_CHECK(s.extensionDll == defaults.extensionDll || !s.extensionDll.empty());
    CheckValue(s.controlPanelExe, defaults.controlPanelExe, text, driverSection);
    FUZZ_CHECK(StaysInTheLibrarysFolder(s.controlPanelExe));
    FUZZ_CHECK(kLibraryFolder.size() + s.controlPanelExe.size() + sizeof(".exe") <= kMaxPathChars);
    FUZZ_CHECK(std::memcmp(&s.clsid, &defaults.clsid, sizeof(CLSID)) == 0 || driverSection);
    if (s.compatibleBufferSizes) {
        FUZZ_CHECK(driverSection && program < kProgramChoices - 1);
        FUZZ_CHECK(Lower(std::string(text)).find(Lower(kPrograms[program])) != std::string::npos);
    }
}

void SetUp() {}

// Seeds: texts of every setting in both widths' sections, of every line rule (comments, blanks,
// carriage returns, headers, lines too long to be read, a NUL byte inside a line, values too long
// to be taken, a last line without a break), and refused values, each for every host program.
void WriteSeeds(SeedWriter& out)
{
    const std::string driver = std::string("[") + quel_asio::kDriverSection + "]\n";
    const std::string other = sizeof(void*) == 8 ? "[ASIOx86]\n" : "[ASIOx64]\n";
    const std::string all = "DriverName=Fuzz Driver\nDescription = a=b; c ;d\nExtensionDll=ext.dll\n"
                            "ControlPanelExe=Quel Panel 2\nCLSID = {01234567-89AB-CDEF-0123-456789ABCDEF}\n"
                            "ReportCompatibleBufferSizesFor = other.exe,\tSTUDIO.EXE host\n";
    const std::pair<const char*, std::string> texts[] = {
        {"empty", ""},
        {"every-setting", "[Interfaces]\nVendorSpecificInterfaceGuid={11111111-2222-3333-4444-555555555555}\n" +
                              driver + all + other + "DriverName=Other width\n"},
        {"line-rules", "  ; DriverName=No\n\n\t\n \t[ " + std::string(quel_asio::kDriverSection) +
                           " \t]\t\n   ;Description = No\n\t DriverName \t=\t Spaced  Name \t\r\nOrphan\n=Nameless\n"
                           "[]\n[ASIO\nExtensionDll=\nDescription=" +
                           std::string(1995, 'd') + "\n;" + std::string(2008, 'c') + "CLSID=x\nDescription=Tail"},
        {"too-long", driver + "DriverName=" + std::string(2048, 'x') + "\nDescription=" + std::string(1996, 'd') +
                         "\nExtensionDll=after\n"},
        {"nul", driver + "Description=Cut" + std::string(1, '\0') + "Away\nX" + std::string(1, '\0') +
                    std::string(2007, 'p') + "DriverName=Tail\n"},
        {"refused", driver + "CLSID=not-a-class-id\nControlPanelExe=tools\\panel\nControlPanelExe=..panel\n"
                             "ControlPanelExe=C:panel\nControlPanelExe=" +
                        std::string(250, 'p') + "\nReportCompatibleBufferSizesFor=Studio,studio.exe2\n"},
        {"case", "[asiox64]\nDriverName=Lower\n[asiox86]\nDriverName=Lower\n" + driver +
                     "drivername=Lower\n[interfaces]\nVendorSpecificInterfaceGuid={Lower}\n"},
    };
    for (const auto& [name, text] : texts)
        out.Seed(name, InputWriter().U8(0).Raw(Bytes(text.begin(), text.end())).Get());
    const std::string both = driver + all;
    for (uint8_t program = 0; program < kProgramChoices; ++program)
        out.Seed("program" + std::to_string(program),
                 InputWriter().U8(program).Raw(Bytes(both.begin(), both.end())).Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    RunOne(in);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
