// The firmware library's configuration file: any text as the .cfg beside the library, read by the
// logger's settings read through the profile-string lookups (the Win32 stand-in's profile text,
// here made from the input in memory), then an entry of every type composed with the settings
// read. The reading of the file itself, the log file and the defaults written into an empty
// configuration are the unit tests'. No machine but the one the entries' thread id and time come
// from.
//
// Checked: every setting keeps its bound (module token 39 characters, type names 19, log path
// 259), a type is enabled only by an "Enabled=1" the text holds, and no entry is longer than its
// bound or unterminated.
//
// Input: the configuration file's text.
// Parser: fwdl/Logger.cpp platform/win32/src/ProfileStrings.cpp
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "Logger.h"
#include "TextProfile.h"

using namespace fuzzsupport;
using quel_fwdl::LogEntry;
using quel_fwdl::Logger;

namespace {

FuzzMachine* gMachine = nullptr;

constexpr size_t kMaxPathChars = 259;
std::array<LogEntry, Logger::kTypeCount>* gEntries = nullptr;

void RunOne(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Logger logger;
    const Logger::LogFileSettings log = logger.ReadSettings(fuzzsupport::TextProfile(text));
    FUZZ_CHECK(logger.ModuleToken().size() <= Logger::kMaxTokenChars);
    for (unsigned n = 0; n < Logger::kTypeCount; ++n)
        FUZZ_CHECK(logger.TypeName(1u << n).size() <= Logger::kMaxNameChars);
    FUZZ_CHECK(log.path.size() <= kMaxPathChars);
    FUZZ_CHECK(logger.EnabledTypes() == 0 || text.find('1') != std::string_view::npos);
    FUZZ_CHECK(!logger.IsFileLogging());
    for (const LogEntry& entry : *gEntries) {
        char composed[Logger::kMaxEntryChars + 1];
        const size_t length = logger.ComposeEntry(entry, composed);
        FUZZ_CHECK(length <= Logger::kMaxEntryChars && strnlen(composed, sizeof(composed)) == length);
    }
}

void SetUp()
{
    gMachine = new FuzzMachine();
    // An entry of every type, the same for every input.
    gEntries = new std::array<LogEntry, Logger::kTypeCount>();
    for (unsigned n = 0; n < Logger::kTypeCount; ++n) {
        LogEntry& entry = (*gEntries)[n];
        entry.type = 1u << n;
        std::snprintf(entry.text, sizeof(entry.text), "entry %u with %% and %s\n", n, "text");
    }
}

// The defaults as the library fills an empty file, the smallest file that logs, keys at and
// beyond their bounds, and the profile rules (case, blanks, quotes, a key before any section).
void WriteSeeds(SeedWriter& out)
{
    auto seed = [&](const std::string& name, const std::string& text) { out.Seed(name, Bytes(text.begin(), text.end())); };
    seed("empty", "");
    seed("defaults", DefaultCfgText("C:\\Logs\\fwdl.log"));
    seed("path-only", "[LogFile]\r\nPathAndName=C:\\Logs\\fwdl.log\r\n");
    seed("bounds", "[Common]\r\nModuleToken=" + std::string(60, 'T') + "\r\n[logtype1]\r\nENABLED = 1 \r\nName=" +
                       std::string(40, 'N') + "\r\n[LogFile]\r\nModuleTokenExtension=1\r\nTypeExtension=1\r\n"
                       "PathAndName=C:\\Logs\\" + std::string(300, 'p') + "\r\nMaxSize=99999999999999\r\n"
                       "CheckSizeAfterEachEntry=1\r\n");
    seed("rotation", "[LogType3]\r\nEnabled=1\r\n[LogFile]\r\nPathAndName=C:\\Logs\\small.log\r\nMaxSize=1\r\n"
                     "CheckSizeAfterEachEntry=1\r\n");
    seed("profile-rules", std::string(kProfileRulesText));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunOne(data, size);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
