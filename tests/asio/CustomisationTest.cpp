// custom.cfg beside the library: which file is read, the line rules, and the settings that result,
// as one table of files; then when the file is read again.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AsioProcess.h"
#include "MachineTest.h"
#include "objbase.h"

using namespace asiotest;
using quel_asio::CustomisationSettings;

namespace {

// Checks how the ASIO library turns custom.cfg in its own folder into a CustomisationSettings, and
// when it reads that file again. One test walks a table: a row's files are written, the library
// loads its settings inside a simulated host process, and the result is compared field by field
// with the defaults as changed by the row. Two further tests cover repeated loads in one process
// and a library whose path is not known. What has been loaded belongs to the process, so the files
// have to be in place before the load and a new set of files needs a new host.
const std::string kConfig = kLibraryFolder + "custom.cfg";
// The full name is custom.cfg.BAK, with the suffix added after the extension. Where both files
// exist this one wins.
const std::string kBackup = kConfig + ".BAK";
// The same class id as kOtherClsid, in the braced form that a CLSID line takes; change the two
// together. The last two groups, 0123 and 456789ABCDEF, are the eight bytes of the final array in
// written order.
constexpr char kCustomClassIdText[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
constexpr CLSID kOtherClsid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// One row of the table. Rows are filled by position, so a new member goes at the end and needs a
// default, or the existing rows change meaning.
struct CfgCase {
    const char* name;
    // An empty list means that no file exists, which differs from a file with empty content: the
    // second still counts as loaded.
    std::vector<std::pair<std::string, std::string>> files;  // Windows path, content
    // Names just the settings that the row changes. A row whose lines must all be ignored passes
    // Loaded alone, and so demands that the other compared settings stay at their defaults.
    std::function<void(CustomisationSettings&)> expect;      // applied to the defaults
    // Matters for ReportCompatibleBufferSizesFor, whose entries are compared with the file name at
    // the end of this path, whole and in any case: host.exe matches C:\Apps\HOST.EXE but not
    // C:\Apps\host.
    std::string program = kHostPath;                         // the host program's file
};

// Builds lines around the length limit. "Description=" has 12 characters, so 1995 more make a line
// of 2007, which is still read, while 1996 make 2008 and the line is dropped. The line break is
// not counted, whether LF or CR LF.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Serves both as the whole expectation of a row and as the first step of a longer one, since a
// file that was found sets the flag even when none of its lines is used.
void Loaded(CustomisationSettings& s) { s.loaded = true; }

std::vector<CfgCase> Cases()
{
    const std::string driver = std::string("[") + quel_asio::kDriverSection + "]\n";
    // In the three rows about a long line's tail, 2009 characters stand before the text that looks
    // like a setting, for example X, a NUL and 2007 times p before DriverName=Tail. A reader that
    // took the rest of the line for a new one would store Tail. Description=After then shows that
    // reading resumes at the next real line.
    return {
        {"no file: the defaults, nothing loaded", {}, [](CustomisationSettings&) {}},
        {"an empty file is a file", {{kConfig, ""}}, Loaded},
        {".BAK is read in place of the file",
         {{kConfig, driver + "DriverName=Plain\n"}, {kBackup, driver + "DriverName=Backup\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.driverName = "Backup"; }},
        {".BAK alone", {{kBackup, driver + "Description=Only backup\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.description = "Only backup"; }},
        {"comments, blank lines and blanks around names",
         {{kConfig, "  ; DriverName=No\n\n\t\n \t[ " + std::string(quel_asio::kDriverSection) +
                        " \t]\t\n   ;Description = No\n\t DriverName \t=\t Spaced  Name \t\r\n;\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.driverName = "Spaced  Name"; }},
        {"a value keeps its = and ;", {{kConfig, driver + "Description = a=b; c ;d\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.description = "a=b; c ;d"; }},
        {"an empty value gives an empty setting", {{kConfig, driver + "Description=\nDriverName =  \n"}},
         [](CustomisationSettings& s) { Loaded(s), s.description = "", s.driverName = ""; }},
        {"the last of a key written twice wins, a section header written twice continues it",
         {{kConfig, driver + "DriverName=First\n[Interfaces]\nVendorSpecificInterfaceGuid={Other}\n" + driver +
                        "DriverName=Second\nControlPanelExe=my_panel\n"}},
         [](CustomisationSettings& s) {
             // {Other} is stored as written, though it is no valid GUID; a bad CLSID value, in
             // contrast, leaves the default in place.
             Loaded(s), s.driverName = "Second", s.vendorSpecificInterfaceGuid = "{Other}";
             s.controlPanelExe = "my_panel";
         }},
        {"section names and keys are case-sensitive",
         {{kConfig, "[asiox64]\nDriverName=Lower\n[asiox86]\nDriverName=Lower\n" + driver +
                        "drivername=Lower\n[interfaces]\nVendorSpecificInterfaceGuid={Lower}\n"}},
         Loaded},
        {"keys before any section, bad headers and lines without = are ignored",
         {{kConfig, "DriverName=Orphan\n[]\nDriverName=Empty\n[ASIO\nDriverName=Open\n" + driver +
                        "Description\n=Nameless\n"}},
         Loaded},
        {"a 2048-character value is ignored", {{kConfig, driver + "DriverName=" + Repeat('x', 2048) + "\n"}}, Loaded},
        {"the tail of a long line is dropped with it",
         {{kConfig, driver + ";" + Repeat('c', 2008) + "CLSID=" + kCustomClassIdText + "\n" + "DriverName=" +
                        Repeat('n', 1998) + "DriverName=Tail\nDescription=After\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.description = "After"; }},
        {"a NUL byte early in a long line does not make the line's tail a line of its own",
         {{kConfig, driver + "X" + std::string(1, '\0') + Repeat('p', 2007) + "DriverName=Tail\nDescription=After\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.description = "After"; }},
        {"the longest line that fits is read",
         {{kConfig, driver + "Description=" + Repeat('d', 1995) + "\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.description = Repeat('d', 1995); }},
        {"a line that just fills the buffer is dropped, the next one is read",
         {{kConfig, driver + "Description=" + Repeat('d', 1996) + "\nDriverName=Next\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.driverName = "Next"; }},
        {"a carriage return before the line feed takes no room of the line",
         {{kConfig, driver + "Description=" + Repeat('d', 1995) + "\r\nDriverName=Next\r\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.description = Repeat('d', 1995), s.driverName = "Next"; }},
        {"a last line without a line break keeps all its characters", {{kConfig, driver + "DriverName=No break"}},
         [](CustomisationSettings& s) { Loaded(s), s.driverName = "No break"; }},
        {"an invalid class id keeps the default", {{kConfig, driver + "CLSID=not-a-class-id\n"}}, Loaded},
        {"a class id in its braced form replaces it", {{kConfig, driver + "CLSID = " + kCustomClassIdText + "\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.clsid = kOtherClsid; }},
        {"an extension library is stored only when named",
         {{kConfig, driver + "ExtensionDll=ext.dll\nExtensionDll=\n"}}, Loaded},
        {"an extension library named last", {{kConfig, driver + "ExtensionDll=ext.dll\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.extensionDll = "ext.dll"; }},
        {"the host program in the list, in any case",
         {{kConfig, driver + "ReportCompatibleBufferSizesFor = other.exe,\tSTUDIO.EXE nuendo.exe\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.compatibleBufferSizes = true; }},
        {"a list without the host program", {{kConfig, driver + "ReportCompatibleBufferSizesFor=Studio,studio.exe2\n"}},
         Loaded},
        {"host.exe and other.exe for a program HOST.EXE",
         {{kConfig, driver + "ReportCompatibleBufferSizesFor=host.exe, other.exe\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.compatibleBufferSizes = true; }, "C:\\Apps\\HOST.EXE"},
        {"host.exe and other.exe for a program host without an extension",
         {{kConfig, driver + "ReportCompatibleBufferSizesFor=host.exe, other.exe\n"}}, Loaded, "C:\\Apps\\host"},
        {"a control panel in a folder below the library's", {{kConfig, driver + "ControlPanelExe=tools\\cpl\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.controlPanelExe = "tools\\cpl"; }},
        {"a control panel below the library's folder, with a slash", {{kConfig, driver + "ControlPanelExe=tools/cpl\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.controlPanelExe = "tools/cpl"; }},
        {"a name that begins with two dots is a name", {{kConfig, driver + "ControlPanelExe=..panel\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.controlPanelExe = "..panel"; }},
        {"a control panel up a .. step is refused", {{kConfig, driver + "ControlPanelExe=..\\panel\n"}}, Loaded},
        {"a .. step inside the name is refused", {{kConfig, driver + "ControlPanelExe=tools\\..\\..\\panel\n"}},
         Loaded},
        {"a .. step at the end is refused", {{kConfig, driver + "ControlPanelExe=tools/..\n"}}, Loaded},
        {"a control panel from the drive's root is refused", {{kConfig, driver + "ControlPanelExe=\\Windows\\panel\n"}},
         Loaded},
        {"a control panel on another share is refused", {{kConfig, driver + "ControlPanelExe=\\\\server\\panel\n"}},
         Loaded},
        {"a control panel on a drive is refused", {{kConfig, driver + "ControlPanelExe=C:panel\n"}}, Loaded},
        {"a control panel with a drive and a path is refused", {{kConfig, driver + "ControlPanelExe=D:\\tools\\panel\n"}},
         Loaded},
        {"a control panel whose path would not fit is refused",
         {{kConfig, driver + "ControlPanelExe=" + Repeat('p', 250) + "\n"}}, Loaded},
        {"a control panel beside the library", {{kConfig, driver + "ControlPanelExe=Quel Panel 2\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.controlPanelExe = "Quel Panel 2"; }},
        {"the file is found whatever the case of its name",
         {{"C:\\PROGRAM FILES\\quellmar\\asio\\CUSTOM.CFG", driver + "DriverName=Upper\n"}},
         [](CustomisationSettings& s) { Loaded(s), s.driverName = "Upper"; }},
    };
}

class CustomisationTest : public testsupport::MachineTest {};

// Rows are independent of each other: each gets its own host process and takes its files away at
// the end.
TEST_F(CustomisationTest, FilesAndTheSettingsTheyGive)
{
    for (const CfgCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A process that has loaded a file keeps those settings, so reusing one host would compare
        // later rows with the first file found.
        platform::Process& host = StartHost(machine, c.program);
        for (const auto& [path, content] : c.files)
            WriteFile(path, content);
        // Starting from the library's own defaults lets the comparison also catch a setting that
        // changed although the row does not mention it.
        CustomisationSettings expected = quel_asio::DefaultCustomisation();
        c.expect(expected);

        machine.RunInProcess(host, "host", [] { quel_asio::LoadCustomisation(); });
        const CustomisationSettings& s = quel_asio::Customisation();
        EXPECT_EQ(s.vendorSpecificInterfaceGuid, expected.vendorSpecificInterfaceGuid);
        // A CLSID is 4 + 2 + 2 + 8 = 16 bytes without padding, so comparing the bytes compares the
        // values.
        EXPECT_EQ(std::memcmp(&s.clsid, &expected.clsid, sizeof(CLSID)), 0);
        EXPECT_EQ(s.driverName, expected.driverName);
        EXPECT_EQ(s.description, expected.description);
        EXPECT_EQ(s.extensionDll, expected.extensionDll);
        EXPECT_EQ(s.controlPanelExe, expected.controlPanelExe);
        EXPECT_EQ(s.compatibleBufferSizes, expected.compatibleBufferSizes);
        // Tells an empty or wholly ignored file from a missing one; the other settings are equal
        // in both cases.
        EXPECT_EQ(s.loaded, expected.loaded);

        // A .BAK left behind would take the place of custom.cfg in the rows that follow. The
        // checks above are EXPECT, not ASSERT, so a failed one still reaches this cleanup.
        for (const auto& [path, content] : c.files)
            RemoveFile(path);
    }
}

TEST_F(CustomisationTest, WithoutAFileEveryLoadLooksAgainAndAfterOneNoneDoes)
{
    // All three loads share this one process, because the test is about what it remembers between
    // them.
    platform::Process& host = StartHost(machine);
    const std::string driver = std::string("[") + quel_asio::kDriverSection + "]\n";
    auto load = [&] { machine.RunInProcess(host, "host", [] { quel_asio::LoadCustomisation(); }); };

    load();
    // A load that finds no file leaves the flag false, and the next load looks again.
    EXPECT_FALSE(quel_asio::Customisation().loaded);
    WriteFile(kConfig, driver + "DriverName=First\n");
    load();
    EXPECT_TRUE(quel_asio::Customisation().loaded);
    EXPECT_EQ(quel_asio::Customisation().driverName, "First");
    WriteFile(kConfig, driver + "DriverName=Second\n");
    load();
    // The file says Second by now, so First shows that the third load kept what the process
    // already had.
    EXPECT_EQ(quel_asio::Customisation().driverName, "First");
}

TEST_F(CustomisationTest, ALibraryWhosePathCannotBeReadKeepsTheDefaults)
{
    platform::Process& host = StartHost(machine);
    // The process no longer lists a path for the library, so the folder in which to look for
    // custom.cfg cannot be worked out. This has to come after the start of the host and before the
    // load.
    host.LibraryPaths().clear();
    // A valid file at the usual place, so that defaults afterwards come from the unknown path and
    // not from a missing file.
    WriteFile(kConfig, std::string("[") + quel_asio::kDriverSection + "]\nDriverName=Unseen\n");
    machine.RunInProcess(host, "host", [] { quel_asio::LoadCustomisation(); });
    EXPECT_FALSE(quel_asio::Customisation().loaded);
    // Written out instead of taken from DefaultCustomisation, so this line also pins the default
    // name itself.
    EXPECT_EQ(quel_asio::Customisation().driverName, "Quellmar USB ASIO");
}

}  // namespace
