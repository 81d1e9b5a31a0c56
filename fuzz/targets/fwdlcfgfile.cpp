// The firmware library's configuration file read from the drive: any text as the .cfg beside a
// library on drive C:, which the logger starts for as the library does at load: the file read
// through the profile calls (the defaults written into an empty one), an entry of every type
// logged into the log file it names, and the logger stopped. The `fwdlconfig` target parses the
// same texts from memory, fast; this one is the path through the file system, which reads the
// file once for every key the logger reads. No machine is booted: the one made gives the
// library's process, the entries' thread id and time, and the drive.
//
// Checked: the file gives the settings the same text gives from memory (an empty file the
// defaults), each within its bound, and the log is open only with a path; nothing the logger
// wrote stays for the next input.
//
// Input: the configuration file's text.
// Parser: fwdl/Logger.cpp fwdl/LogFileWriter.cpp platform/win32/src/ProfileStrings.cpp
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "Logger.h"
#include "TextProfile.h"
#include "platform/machine/Scheduler.h"

using namespace fuzzsupport;
using quel_fwdl::LogEntry;
using quel_fwdl::Logger;

namespace {

FuzzMachine* gMachine = nullptr;

// The library as the logger finds it in its process, and its configuration file beside it.
const HMODULE kLibrary = reinterpret_cast<HMODULE>(0x10000);
constexpr const char* kLibraryPath = "C:\\Fuzz\\quel_usb_fwdl.dll";
constexpr const char* kCfgPath = "C:\\Fuzz\\quel_usb_fwdl.cfg";
std::string gDrive;
std::string gFolder;  // the host folder of C:\Fuzz
// The .cfg's host file, open for the whole run: rewritten in place, never truncated to nothing and
// closed, which would make the host's file system flush it every input.
int gCfgFile = -1;

constexpr size_t kMaxPathChars = 259;

// The settings of a text read from memory.
struct Settings {
    std::string token;
    uint32_t enabled;
    uint32_t extensions;
    std::string names[Logger::kTypeCount];
};

FUZZ_HARNESS Settings Of(const Logger& logger)
{
    Settings s{logger.ModuleToken(), logger.EnabledTypes(), logger.Extensions(), {}};
    for (unsigned n = 0; n < Logger::kTypeCount; ++n)
        s.names[n] = logger.TypeName(1u << n);
    return s;
}

FUZZ_HARNESS bool Same(const Settings& a, const Settings& b)
{
    if (a.token != b.token || a.enabled != b.enabled || a.extensions != b.extensions)
        return false;
    for (unsigned n = 0; n < Logger::kTypeCount; ++n)
        if (a.names[n] != b.names[n])
            return false;
    return true;
}

Settings ReadFromMemory(std::string_view text, Logger::LogFileSettings* log)
{
    Logger logger;
    *log = logger.ReadSettings(fuzzsupport::TextProfile(text));
    FUZZ_CHECK(logger.ModuleToken().size() <= Logger::kMaxTokenChars);
    for (unsigned n = 0; n < Logger::kTypeCount; ++n)
        FUZZ_CHECK(logger.TypeName(1u << n).size() <= Logger::kMaxNameChars);
    FUZZ_CHECK(log->path.size() <= kMaxPathChars);
    FUZZ_CHECK(logger.EnabledTypes() == 0 || text.find('1') != std::string_view::npos);
    FUZZ_CHECK(!logger.IsFileLogging());
    for (unsigned n = 0; n < Logger::kTypeCount; ++n) {
        LogEntry entry;
        entry.type = 1u << n;
        std::snprintf(entry.text, sizeof(entry.text), "entry %u with %% and %s\n", n, "text");
        char composed[Logger::kMaxEntryChars + 1];
        const size_t length = logger.ComposeEntry(entry, composed);
        FUZZ_CHECK(length <= Logger::kMaxEntryChars && strnlen(composed, sizeof(composed)) == length);
    }
    return Of(logger);
}

// Everything the logger left on the drive goes, but the folder of the library and its .cfg.
FUZZ_HARNESS void ClearDrive()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(gDrive, ignored))
        if (entry.path().filename() != "Fuzz")
            std::filesystem::remove_all(entry.path(), ignored);
    for (const auto& entry : std::filesystem::directory_iterator(gFolder, ignored))
        if (entry.path().filename() != "quel_usb_fwdl.cfg")
            std::filesystem::remove_all(entry.path(), ignored);
}

// The .cfg's host file, opened anew when an input's logger moved it away: a log file named as the
// .cfg itself is backed up (renamed) once it grows past its size, and the next input must not
// write its text into the moved file while the logger reads a new one.
FUZZ_HARNESS void OpenCfg()
{
    const std::string path = gFolder + "/quel_usb_fwdl.cfg";
    struct stat opened {};
    struct stat named {};
    if (gCfgFile >= 0 && fstat(gCfgFile, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        return;
    if (gCfgFile >= 0)
        close(gCfgFile);
    gCfgFile = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (gCfgFile < 0)
        FuzzMachine::Fail("cannot make the configuration file on drive C:");
}

FUZZ_HARNESS void WriteCfg(std::string_view text)
{
    OpenCfg();
    if ((!text.empty() && pwrite(gCfgFile, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) ||
        ftruncate(gCfgFile, static_cast<off_t>(text.size())) != 0)
        FuzzMachine::Fail("cannot write the configuration file on drive C:");
}

void ReadFromFile(std::string_view text)
{
    Logger::LogFileSettings log;
    const Settings fromMemory = ReadFromMemory(text, &log);
    WriteCfg(text);
    Logger logger;
    logger.Initialise(kLibrary);
    FUZZ_CHECK(logger.CfgFile() == kCfgPath);
    if (text.empty()) {
        FUZZ_CHECK(logger.ModuleToken() == Logger::kDefaultModuleToken);
        FUZZ_CHECK(logger.EnabledTypes() == Logger::kDefaultEnabledTypes);
        FUZZ_CHECK(logger.Extensions() == Logger::kDefaultExtensions);
    } else {
        FUZZ_CHECK(Same(Of(logger), fromMemory));
    }
    FUZZ_CHECK(!logger.IsFileLogging() || !log.path.empty());
    for (unsigned n = 0; n < Logger::kTypeCount; ++n)
        logger.Log(1u << n, "entry %u with %% and %s\n", n, "text");
    logger.Uninitialise();
    FUZZ_CHECK(!logger.IsFileLogging());
    ClearDrive();
}

void RunOne(const uint8_t* data, size_t size)
{
    ReadFromFile(std::string_view(reinterpret_cast<const char*>(data), size));
}

void SetUp()
{
    gMachine = new FuzzMachine();
    platform::Process& process = gMachine->Machine().CreateProcess("fwdlhost.exe");
    platform::Scheduler::Current()->SetProcess(&process);
    process.LibraryPaths()[kLibrary] = kLibraryPath;
    gDrive = gMachine->Machine().DriveRoot();
    gFolder = gDrive + "/Fuzz";
    std::filesystem::create_directories(gFolder);
    OpenCfg();
    // The machine lives as long as the run: its drive's folder goes with the process.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gDrive, ignored);
    });
}

// An empty file (the defaults are written into it), the defaults as read back, a log that
// rotates after every entry, one in a folder that is not there, and the profile rules.
void WriteSeeds(SeedWriter& out)
{
    auto seed = [&](const std::string& name, const std::string& text) { out.Seed(name, Bytes(text.begin(), text.end())); };
    seed("empty", "");
    seed("defaults", DefaultCfgText("C:\\Fuzz\\fwdl.log"));
    seed("rotation", "[LogType1]\r\nEnabled=1\r\n[LogFile]\r\nTypeExtension=1\r\nModuleTokenExtension=1\r\n"
                     "PathAndName=C:\\Fuzz\\small.log\r\nMaxSize=40\r\nCheckSizeAfterEachEntry=1\r\n");
    seed("no-folder", "[LogType1]\r\nEnabled=1\r\n[LogFile]\r\nPathAndName=C:\\Missing\\fwdl.log\r\n");
    seed("profile-rules", std::string(kProfileRulesText));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunOne(data, size);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
