// The library's logger: built-in defaults, the configuration file beside the library (read, or
// filled when empty), entries as the log file gets them, and the rotation to the backup file.
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "FwdlHost.h"
#include "MachineTest.h"
#include "windows.h"

using namespace fwdltest;
using quel_fwdl::gLogger;
using quel_fwdl::Logger;

namespace {

const std::string kLog = kLogFolder + "fwdl.log";
// The tests never pass this path to the logger. It derives the backup's name from the log's by
// replacing the extension, and the two constants have to keep matching that rule.
const std::string kBackup = kLogFolder + "fwdl.bak";

// Splits a file's text into lines without their ends. "a\r\n\r\nb" gives "a", "" and "b": empty
// lines are kept, an unfinished last line counts, and a line end at the very end adds no empty
// line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Without this, `end + 1` would wrap from npos to 0 and the loop would start over for
        // ever.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Reads a key back through the Windows profile functions, within the program's process. The
// default "<missing>" tells an absent key from one that is present but empty, which the tests
// treat as different results.
std::string Key(const std::string& section, const std::string& key)
{
    char value[300] = {};
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "<missing>", value, sizeof(value), kCfgPath.c_str());
    return value;
}

// SetUp only makes the process and leaves the load to each test, because the configuration file
// has to be in place before the library reads it. The logger is a global that outlives a test, so
// TearDown unloads it, and does so before the base class ends the machine on which the unload
// runs.
class LoggerTest : public testsupport::MachineTest {
protected:
    void SetUp() override { host = std::make_unique<LibraryHost>(machine); }
    void TearDown() override
    {
        host->Unload();
        MachineTest::TearDown();
    }

    std::unique_ptr<LibraryHost> host;
};

TEST_F(LoggerTest, DefaultsWriteEntriesOnlyOnceALogIsEnabledWithThreadTimeAndTypeBeforeTheText)
{
    host->Load();
    // 1 h 2 min 3 s are 3723 s, so the clock moves by 3723004 ms and the entries below must carry
    // 01:02:03:004.
    machine.RunFor(platform::Milliseconds(((1 * 60 + 2) * 60 + 3) * 1000LL + 4));
    DWORD thread = 0;
    host->Run([&] {
        EXPECT_EQ(gLogger.CfgFile(), kCfgPath);
        EXPECT_EQ(gLogger.ModuleToken(), "ZELUFWDL");
        // 55 is 32 + 16 + 4 + 2 + 1: of the six named types only the fourth, DATA with the value
        // 8, is off. That is why the LOG_DATA entry below never reaches the file.
        EXPECT_EQ(gLogger.EnabledTypes(), 55u);
        EXPECT_EQ(gLogger.Extensions(), 13u);
        EXPECT_EQ(gLogger.TypeName(quel_fwdl::LOG_API_OUT), "API <-");
        EXPECT_FALSE(gLogger.IsFileLogging());
        gLogger.Log(quel_fwdl::LOG_ERROR, "before any log file\n");

        ASSERT_TRUE(gLogger.EnableFileLogging(kLog.c_str(), 5000000, false));
        thread = GetCurrentThreadId();
        // The percent sign in the argument must come out unchanged: only the format string is
        // expanded, and only once.
        gLogger.Log(quel_fwdl::LOG_API_IN, "ZELUFWDL_EnableLogging('%s')\n", "C:\\Logs\\100%.log");
        gLogger.Log(quel_fwdl::LOG_DATA, "not enabled\n");
        gLogger.Log(quel_fwdl::LOG_ERROR, "rate at 50%% of %u\n", 96000u);
        // An entry is written exactly as given, with no line end added. The next entry's prefix
        // therefore lands in the middle of the same line, as the third expected line shows.
        gLogger.Log(quel_fwdl::LOG_INFO, "no line end");
        gLogger.Log(quel_fwdl::LOG_INFO, " runs on\n");
    });
    EXPECT_FALSE(Exists(kCfgPath));  // the library never makes its configuration file
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "[T0x%x] 01:02:03:004  ", static_cast<unsigned>(thread));
    const std::vector<std::string> lines = Lines(ReadFile(kLog));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         prefix + std::string("API ->: ZELUFWDL_EnableLogging('C:\\Logs\\100%.log')"),
                         prefix + std::string("ERROR: rate at 50% of 96000"),
                         prefix + std::string("INFO: no line end") + prefix + "INFO:  runs on",
                     }));
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[T0x[0-9a-f]+\] \d\d:\d\d:\d\d:\d\d\d  API ->: .*)")));
    // Lines() has taken the CR off, so the first CR LF of the raw text must begin exactly at that
    // line's length.
    EXPECT_EQ(ReadFile(kLog).find("\r\n"), lines[0].size());  // a text file: line ends CR LF
}

TEST_F(LoggerTest, AnEmptyConfigurationFileIsFilledWithEveryKeyOfTheDefaults)
{
    // The file has to exist and be empty to be filled; where there is none, none is made.
    WriteFile(kCfgPath, "");
    host->Load();
    host->Run([&] {
        EXPECT_EQ(Key("Common", "ModuleToken"), "ZELUFWDL");
        const char* names[] = {"ERROR", "WARNING", "INFO", "DATA", "API ->", "API <-"};
        for (unsigned n = 1; n <= 32; ++n) {
            const std::string section = "LogType" + std::to_string(n);
            // Sections 7 to 32 must have an empty name and not a missing one, since Key() would
            // return "<missing>" for an absent key.
            EXPECT_EQ(Key(section, "Name"), n <= 6 ? names[n - 1] : "") << section;
            // Type n is bit n - 1 of the mask. For n = 4, 55 >> 3 is 6, whose lowest bit is 0, so
            // DATA is off; for n = 5, 55 >> 4 is 3, so that type is on.
            EXPECT_EQ(Key(section, "Enabled"), (55u >> (n - 1)) & 1 ? "1" : "0") << section;
        }
        EXPECT_EQ(Key("LogFile", "ThreadIdExtension"), "1");
        EXPECT_EQ(Key("LogFile", "ModuleTokenExtension"), "0");
        EXPECT_EQ(Key("LogFile", "TypeExtension"), "1");
        EXPECT_EQ(Key("LogFile", "TimeExtension"), "1");
        EXPECT_EQ(Key("LogFile", "PathAndName"), "");
        EXPECT_EQ(Key("LogFile", "MaxSize"), "256000");
        EXPECT_EQ(Key("LogFile", "CheckSizeAfterEachEntry"), "0");
    });
    size_t keys = 0;
    for (const std::string& line : Lines(ReadFile(kCfgPath)))
        keys += line.find('=') != std::string::npos;
    // One module token, a name and a switch for each of 32 types, and seven log file keys make 72.
    // The count would reveal a key that the checks above do not ask for.
    EXPECT_EQ(keys, 1u + 2 * 32 + 7);

    // The next load reads the file it filled and comes to the same settings.
    host->Unload();
    host->Load();
    host->Run([&] {
        EXPECT_EQ(gLogger.EnabledTypes(), 55u);
        EXPECT_EQ(gLogger.Extensions(), 13u);
        EXPECT_EQ(gLogger.TypeName(quel_fwdl::LOG_WARNING), "WARNING");
        EXPECT_FALSE(gLogger.IsFileLogging());
    });
}

// The built-in defaults apply only when there is no configuration or an empty one. Once the file
// has content, each key it lacks reads as 0 or as empty text, so the log is opened but no type may
// write to it.
TEST_F(LoggerTest, AConfigurationWithOnlyALogPathOpensTheLogButEnablesNothing)
{
    WriteFile(kCfgPath, "[LogFile]\r\nPathAndName = " + kLog + "\r\n");
    host->Load();
    host->Run([&] {
        EXPECT_TRUE(gLogger.IsFileLogging());
        EXPECT_EQ(gLogger.File().Path(), kLog);
        EXPECT_EQ(gLogger.File().MaxSize(), 0u);
        EXPECT_EQ(gLogger.EnabledTypes(), 0u);
        EXPECT_EQ(gLogger.Extensions(), 0u);
        EXPECT_EQ(gLogger.ModuleToken(), "");
        gLogger.Log(quel_fwdl::LOG_ERROR, "dropped\n");
    });
    EXPECT_TRUE(Exists(kLog));
    EXPECT_EQ(ReadFile(kLog), "");
}

TEST_F(LoggerTest, EnablingALogRecordsItInTheConfigurationSoTheNextLoadLogsThereAgain)
{
    WriteFile(kCfgPath, "[Common]\r\nModuleToken=FW\r\n[LogType1]\r\nEnabled=1\r\nName=Oops\r\n"
                        "[LogFile]\r\nModuleTokenExtension=1\r\nTypeExtension=1\r\n");
    host->Load();
    host->Run([&] { ASSERT_TRUE(gLogger.EnableFileLogging(kLog.c_str(), 5000000, false)); });
    host->Run([&] {
        EXPECT_EQ(Key("LogFile", "PathAndName"), kLog);
        EXPECT_EQ(Key("LogFile", "MaxSize"), "5000000");
        EXPECT_EQ(Key("LogFile", "CheckSizeAfterEachEntry"), "0");
        EXPECT_EQ(Key("Common", "ModuleToken"), "FW");  // the rest stays as it was
    });
    host->Unload();
    host->Load();
    host->Run([&] {
        EXPECT_TRUE(gLogger.IsFileLogging());
        EXPECT_EQ(gLogger.File().MaxSize(), 5000000u);
        gLogger.Log(quel_fwdl::LOG_ERROR, "first %d\n", 1);
        gLogger.Log(quel_fwdl::LOG_WARNING, "off\n");
    });
    // Only the token and type extensions are switched on, so the entry has no thread or time. The
    // warning is absent because the file has no section that enables the second type.
    EXPECT_EQ(ReadFile(kLog), "FW: Oops: first 1\r\n");

    // Switched off: the file is closed and the configuration forgets the path.
    host->Run([&] {
        EXPECT_TRUE(gLogger.DisableFileLogging());
        EXPECT_FALSE(gLogger.File().IsOpen());
        EXPECT_EQ(Key("LogFile", "PathAndName"), "");
        gLogger.Log(quel_fwdl::LOG_ERROR, "after\n");
        EXPECT_FALSE(gLogger.EnableFileLogging("", 5000000, false));  // an empty path opens nothing
    });
    EXPECT_EQ(ReadFile(kLog), "FW: Oops: first 1\r\n");
}

TEST_F(LoggerTest, ALogLargerThanItsLimitIsMovedToTheBackupWhenOpenedReplacingAnOlderOne)
{
    // 300000 bytes are over the default limit of 256000, so opening the log moves it aside before
    // the first new entry is written.
    WriteFile(kLog, std::string(300000, 'x'));
    WriteFile(kBackup, "older backup");
    host->Load();
    host->Run([&] {
        ASSERT_TRUE(gLogger.EnableFileLogging(kLog.c_str(), Logger::kDefaultMaxSize, false));
        gLogger.Log(quel_fwdl::LOG_INFO, "new file\n");
    });
    EXPECT_EQ(std::filesystem::file_size(HostPath(kBackup)), 300000u);
    EXPECT_NE(ReadFile(kLog).find("INFO: new file"), std::string::npos);
    EXPECT_LT(ReadFile(kLog).size(), 100u);

    // A file of exactly the limit stays.
    host->Run([&] { gLogger.DisableFileLogging(); });
    // The limit itself is still allowed: 256000 is not larger than 256000. The backup keeping its
    // 300000 bytes confirms that nothing was moved.
    WriteFile(kLog, std::string(256000, 'y'));
    host->Run([&] { ASSERT_TRUE(gLogger.EnableFileLogging(kLog.c_str(), Logger::kDefaultMaxSize, false)); });
    EXPECT_EQ(std::filesystem::file_size(HostPath(kLog)), 256000u);
    EXPECT_EQ(std::filesystem::file_size(HostPath(kBackup)), 300000u);
}

TEST_F(LoggerTest, WithTheCheckAfterEachEntryTheEntryThatCrossesTheLimitEndsTheFile)
{
    host->Load();
    host->Run([&] {
        ASSERT_TRUE(gLogger.EnableFileLogging(kLog.c_str(), 100, true));
        // Without prefixes the sizes are exact: 60 characters and CR LF make 62 bytes, under the
        // limit of 100, and the second entry brings the file to 124. The check follows the write,
        // so an entry is never split between the two files.
        gLogger.SetExtensions(0);
        gLogger.Log(quel_fwdl::LOG_INFO, "%s\n", std::string(60, 'a').c_str());
        gLogger.Log(quel_fwdl::LOG_INFO, "%s\n", std::string(60, 'b').c_str());  // 124 bytes: moved aside
        gLogger.Log(quel_fwdl::LOG_INFO, "c\n");
    });
    EXPECT_EQ(ReadFile(kBackup), std::string(60, 'a') + "\r\n" + std::string(60, 'b') + "\r\n");
    EXPECT_EQ(ReadFile(kLog), "c\r\n");
}

// The log is over its limit of 200 from the start, so the move is due at the opening and again
// after each entry, and fails every time. The old content must survive and the new entries must be
// appended to it.
TEST_F(LoggerTest, ABackupThatCannotBeMadeLeavesTheLogOpenSoLaterEntriesAreKept)
{
    WriteFile(kLog, std::string(300, 'x'));
    std::filesystem::create_directories(HostPath(kBackup));  // a folder where the backup should go
    host->Load();
    host->Run([&] {
        ASSERT_TRUE(gLogger.EnableFileLogging(kLog.c_str(), 200, true));
        gLogger.SetExtensions(0);
        gLogger.Log(quel_fwdl::LOG_INFO, "first\n");
        gLogger.Log(quel_fwdl::LOG_INFO, "second\n");
        EXPECT_TRUE(gLogger.File().IsOpen());
    });
    EXPECT_EQ(ReadFile(kLog), std::string(300, 'x') + "first\r\nsecond\r\n");
}

TEST_F(LoggerTest, AModulePathTooLongForAWindowsPathGivesNoConfigurationFile)
{
    const std::string folder = "C:\\L\\" + std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\";
    const std::string libraryPath = folder + kLibraryName + ".dll";
    // The folder takes 5 + 121 + 121 = 247 characters, so the cut at 259 keeps the first 12 of the
    // file name, "quel_usb_fwd". A Windows path buffer holds 260 characters with its terminating
    // zero.
    ASSERT_GT(libraryPath.size(), 259u);
    // What the system leaves in a buffer too small for the path: its first 259 characters, which
    // here name a file of the library's folder.
    const std::string cut = libraryPath.substr(0, 259);
    // This file is a decoy. If the logger took the cut path for its configuration, the token would
    // read WRONG.
    WriteFile(cut, "[Common]\r\nModuleToken=WRONG\r\n");
    host->Unload();
    host = std::make_unique<LibraryHost>(machine, libraryPath);
    host->Load();
    host->Run([&] {
        EXPECT_EQ(gLogger.CfgFile(), "");
        EXPECT_EQ(gLogger.ModuleToken(), "ZELUFWDL");
        EXPECT_EQ(gLogger.EnabledTypes(), 55u);
        EXPECT_TRUE(gLogger.EnableFileLogging(kLog.c_str(), 5000000, false));
    });
    // Enabling a log normally records its path in the configuration. The unchanged decoy shows
    // that without a configuration file nothing is written to the cut path either.
    EXPECT_EQ(ReadFile(cut), "[Common]\r\nModuleToken=WRONG\r\n");
}

}  // namespace
