// The firmware library's configuration file: any bytes as the .cfg beside the library, read by
// the logger at load through the profile-string calls, then an entry of every type written with
// the settings it read. Afterwards every setting keeps its bound (module token 39 characters,
// type names 19, log path 259), the log file is open exactly while file logging is on, and no
// entry is longer than its bound; the unload closes the log.
//
// Input: the configuration file's bytes.
// Parser: fwdl/Logger.cpp fwdl/LogFileWriter.cpp platform/win32/src/ProfileStrings.cpp
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "Logger.h"
#include "platform/machine/ModuleRegistry.h"
#include "platform/win32/Drive.h"

using namespace fuzzsupport;
using quel_fwdl::gLogger;
using quel_fwdl::Logger;

namespace {

FuzzMachine* gMachine = nullptr;
ProcessWorker* gWorker = nullptr;
std::string gCfgHostPath;

const std::string kLibraryFolder = "C:\\Program Files\\Quellmar\\Firmware\\";
const HMODULE kModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000000));

void SetUp()
{
    gMachine = new FuzzMachine();
    gWorker = new ProcessWorker(gMachine->Machine(), "QuelUsbFwUpgrade.exe");
    const std::string library = kLibraryFolder + platform::ImageName("quel_usb_fwdl");
    gWorker->Process().LibraryPaths()[kModule] = library + ".dll";
    std::string folder;
    gWorker->Run([&] {
        if (!platform::win32::HostPathOf(library + ".cfg", &gCfgHostPath) ||
            !platform::win32::HostPathOf("C:\\Logs", &folder))
            FuzzMachine::Fail("no drive C:");
    });
    std::filesystem::create_directories(std::filesystem::path(gCfgHostPath).parent_path());
    std::filesystem::create_directories(folder);
}

void RunOne(const uint8_t* data, size_t size)
{
    std::ofstream(gCfgHostPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    gLogger.Initialise(kModule);
    FUZZ_CHECK(gLogger.ModuleToken().size() <= Logger::kMaxTokenChars);
    for (unsigned n = 0; n < Logger::kTypeCount; ++n)
        FUZZ_CHECK(gLogger.TypeName(1u << n).size() <= Logger::kMaxNameChars);
    FUZZ_CHECK(gLogger.File().Path().size() <= 259);
    FUZZ_CHECK(gLogger.IsFileLogging() == gLogger.File().IsOpen());
    for (unsigned n = 0; n < Logger::kTypeCount; ++n)
        gLogger.Log(1u << n, "entry %u with %% and %s\n", n, "text");
    gLogger.Uninitialise();
    FUZZ_CHECK(!gLogger.File().IsOpen());
}

// The defaults as the library fills an empty file, the smallest file that logs, and keys at and
// beyond their bounds.
void WriteSeeds(SeedWriter& out)
{
    auto seed = [&](const std::string& name, const std::string& text) { out.Seed(name, Bytes(text.begin(), text.end())); };
    seed("empty", "");
    std::string defaults = "[Common]\r\nModuleToken=ZELUFWDL\r\n";
    const char* names[] = {"ERROR", "WARNING", "INFO", "DATA", "API ->", "API <-"};
    for (unsigned n = 1; n <= 32; ++n)
        defaults += "[LogType" + std::to_string(n) + "]\r\nName=" + (n <= 6 ? names[n - 1] : "") +
                    "\r\nEnabled=" + ((55u >> (n - 1)) & 1 ? "1" : "0") + "\r\n";
    defaults += "[LogFile]\r\nThreadIdExtension=1\r\nModuleTokenExtension=0\r\nTypeExtension=1\r\nTimeExtension=1\r\n"
                "PathAndName=C:\\Logs\\fwdl.log\r\nMaxSize=256000\r\nCheckSizeAfterEachEntry=0\r\n";
    seed("defaults", defaults);
    seed("path-only", "[LogFile]\r\nPathAndName=C:\\Logs\\fwdl.log\r\n");
    seed("bounds", "[Common]\r\nModuleToken=" + std::string(60, 'T') + "\r\n[logtype1]\r\nENABLED = 1 \r\nName=" +
                       std::string(40, 'N') + "\r\n[LogFile]\r\nModuleTokenExtension=1\r\nTypeExtension=1\r\n"
                       "PathAndName=C:\\Logs\\" + std::string(300, 'p') + "\r\nMaxSize=99999999999999\r\n"
                       "CheckSizeAfterEachEntry=1\r\n");
    seed("rotation", "[LogType3]\r\nEnabled=1\r\n[LogFile]\r\nPathAndName=C:\\Logs\\small.log\r\nMaxSize=1\r\n"
                     "CheckSizeAfterEachEntry=1\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gWorker->Run([&] { RunOne(data, size); });
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
