/*
 * Holds the logging settings in memory, mirrors changes to the configuration file when one exists,
 * and turns a printf-style call into one text entry for the file writer. Initialise clears the
 * state, derives the configuration path, then either loads the settings or applies the defaults
 * through the public setters, so that an empty file gets filled. An entry passes the type mask in
 * Log, the file switch in WriteLog and the prefixes in ComposeEntry before it reaches the writer.
 * The writer's lock is made before a file is opened and deleted after it is closed.
 */
#include "Logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "PathNames.h"
#include "wincrt.h"

namespace quel_fwdl {

Logger gLogger;

namespace {

constexpr char kCommonSection[] = "Common";
constexpr char kLogFileSection[] = "LogFile";
// Stands before the raw format string when formatting an entry fails.
constexpr char kFaultyEntry[] = "_____FAULTY_LOG_ENTRY: ";
constexpr char kCfgExtension[] = "cfg";
constexpr char kOn[] = "1";
constexpr char kOff[] = "0";

// Reading and writing both walk this one table, so a new row is loaded and recorded without
// further code.
struct ExtensionKey {
    const char* key;
    uint32_t bit;
};
constexpr ExtensionKey kExtensionKeys[] = {
    {"ThreadIdExtension", LOG_EXT_THREAD_ID},
    {"ModuleTokenExtension", LOG_EXT_MODULE_TOKEN},
    {"TypeExtension", LOG_EXT_TYPE},
    {"TimeExtension", LOG_EXT_TIME},
};

struct DefaultName {
    uint32_t id;
    const char* name;
};
// The other 26 types keep an empty name. DATA is named here but is not in the default mask.
constexpr DefaultName kDefaultNames[] = {
    {LOG_ERROR, "ERROR"}, {LOG_WARNING, "WARNING"}, {LOG_INFO, "INFO"},
    {LOG_DATA, "DATA"},   {LOG_API_IN, "API ->"},   {LOG_API_OUT, "API <-"},
};

// Sections count from 1 and the array from 0: "LogType1" is types_[0] with id 0x1, "LogType6" is
// types_[5] with id 0x20.
std::string TypeSection(unsigned n) { return "LogType" + std::to_string(n); }

bool IsOn(const std::string& value) { return value == kOn; }  // "1" has no case to ignore

// A decimal byte count; a missing or unreadable one is 0, one beyond 32 bits the largest.
uint32_t ParseSize(const std::string& text)
{
    // Parsing stops at the first character that is no digit, so "256000 bytes" gives 256000.
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Appends as much of `text` (at most `maxChars` of it) as the entry still has room for.
void Append(char* entry, size_t* length, const char* text, size_t maxChars = Logger::kMaxEntryChars)
{
    // The length never passes kMaxEntryChars, so this cannot wrap; at 1110 characters there is
    // room for 5 more. The array's extra byte holds the terminator.
    const size_t room = Logger::kMaxEntryChars - *length;
    const size_t n = std::min(strnlen(text, maxChars), room);
    std::memcpy(entry + *length, text, n);
    *length += n;
    entry[*length] = '\0';
}

}  // namespace

Logger::Logger() { Reset(); }

void Logger::Reset()
{
    // The ids run from 0x1 to 0x80000000, one bit each, so a set of types fits the 32-bit mask.
    for (unsigned n = 0; n < kTypeCount; ++n)
        types_[n] = LogType{1u << n, std::string()};
    enabledTypes_ = 0;
    extensions_ = 0;
    moduleToken_.clear();
    cfgFile_.clear();
    fileLogging_ = false;
}

void Logger::Initialise(HMODULE module)
{
    Reset();
    file_.InitialiseLock();
    SetCfgFile(module);

    if (CfgFileExists()) {
        FILE* cfg = nullptr;
        const bool readable = fopen_s(&cfg, cfgFile_.c_str(), "rb") == 0 && cfg;
        // Only a file shown to be empty gets the defaults. One that exists but cannot be opened,
        // or gives a read error instead of end of file, goes to ReadConfig and is not overwritten.
        const bool empty = readable && std::fgetc(cfg) == EOF && std::feof(cfg);
        if (cfg)
            std::fclose(cfg);
        if (!empty) {
            ReadConfig();
            return;
        }
    }
    SetModuleToken(kDefaultModuleToken);
    // Names come before the mask: SetTypeName changes memory only, and SetEnabledTypes then
    // records names and flags together.
    for (const DefaultName& d : kDefaultNames)
        SetTypeName(d.id, d.name);
    SetEnabledTypes(kDefaultEnabledTypes);
    SetExtensions(kDefaultExtensions);
    // The empty path opens nothing and leaves logging off, but it records the default limit in an
    // existing file.
    EnableFileLogging("", kDefaultMaxSize, false);
}

void Logger::Uninitialise()
{
    // Cleared before the close, so an entry logged from here on is dropped in WriteLog.
    fileLogging_ = false;
    file_.Close();
    enabledTypes_ = 0;
    file_.DeleteLock();
}

// A module path that cannot be had whole (no module, or a path longer than a Windows path)
// leaves the configuration path empty: a cut path could name some other file, which would then
// be read as the configuration and written to.
void Logger::SetCfgFile(HMODULE module)
{
    cfgFile_.clear();
    char path[kMaxPathChars + 1] = {};
    const DWORD length = GetModuleFileNameA(module, path, sizeof(path));
    // A cut path is reported as the full buffer size, 260; 259 characters is the longest that fits
    // with its terminator.
    if (length == 0 || length >= sizeof(path))
        return;
    std::string cfg;
    if (ReplaceExtension(std::string(path, length), kCfgExtension, &cfg))
        cfgFile_ = cfg;
}

// The setters ask this before each write, because the profile call would otherwise create a
// missing file.
bool Logger::CfgFileExists() const
{
    if (cfgFile_.empty())
        return false;
    const DWORD attributes = GetFileAttributesA(cfgFile_.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The configuration file through the profile-string calls.
class CfgFileProfile final : public ProfileReader {
public:
    explicit CfgFileProfile(const std::string& path) : path_(path) {}
    DWORD GetString(const char* section, const char* key, char* out, DWORD size) const override
    {
        return GetPrivateProfileStringA(section, key, "", out, size, path_.c_str());
    }

private:
    std::string path_;
};

}  // namespace

std::string Logger::ReadKey(const ProfileReader& profile, const char* section, const char* key, size_t maxChars)
{
    char value[kMaxPathChars + 1] = {};
    // The size includes the terminator: a name limit of 19 asks for 20, and the path limit of 259
    // uses all 260 bytes.
    const DWORD room = static_cast<DWORD>(std::min(maxChars + 1, sizeof(value)));
    const DWORD n = profile.GetString(section, key, value, room);
    return std::string(value, n);
}

// A null value would delete the key, so callers pass "" to record an empty setting.
void Logger::WriteKey(const char* section, const char* key, const char* value) const
{
    WritePrivateProfileStringA(section, key, value, cfgFile_.c_str());
}

void Logger::ReadConfig()
{
    const LogFileSettings log = ReadSettings(CfgFileProfile(cfgFile_));
    // An empty path skips the open. Unlike EnableFileLogging, this writes nothing back.
    fileLogging_ = !log.path.empty() && file_.Open(log.path.c_str(), log.maxSize, log.checkSizeAfterEachEntry);
}

Logger::LogFileSettings Logger::ReadSettings(const ProfileReader& profile)
{
    constexpr size_t kFlagChars = 15;
    moduleToken_ = ReadKey(profile, kCommonSection, "ModuleToken", kMaxTokenChars);
    // The mask is rebuilt from zero, so a missing key turns its type off. With only LogType1 and
    // LogType3 on, it becomes 0x1 | 0x4 = 0x5.
    enabledTypes_ = 0;
    for (unsigned n = 1; n <= kTypeCount; ++n) {
        const std::string section = TypeSection(n);
        if (IsOn(ReadKey(profile, section.c_str(), "Enabled", kFlagChars)))
            enabledTypes_ |= types_[n - 1].id;
        types_[n - 1].name = ReadKey(profile, section.c_str(), "Name", kMaxNameChars);
    }
    extensions_ = 0;
    for (const ExtensionKey& e : kExtensionKeys)
        if (IsOn(ReadKey(profile, kLogFileSection, e.key, kFlagChars)))
            extensions_ |= e.bit;
    LogFileSettings log;
    log.path = ReadKey(profile, kLogFileSection, "PathAndName", kMaxPathChars);
    log.maxSize = ParseSize(ReadKey(profile, kLogFileSection, "MaxSize", kFlagChars));
    log.checkSizeAfterEachEntry = IsOn(ReadKey(profile, kLogFileSection, "CheckSizeAfterEachEntry", kFlagChars));
    return log;
}

bool Logger::EnableFileLogging(const char* path, uint32_t maxSize, bool checkSizeAfterEachEntry)
{
    // Off until the open succeeds, so a failure leaves logging off.
    fileLogging_ = false;
    const char* name = path ? path : "";
    if (*name)
        fileLogging_ = file_.Open(name, maxSize, checkSizeAfterEachEntry);
    // The requested settings are recorded even when the open failed, and the next load tries them
    // again.
    if (CfgFileExists()) {
        WriteKey(kLogFileSection, "PathAndName", name);
        WriteKey(kLogFileSection, "MaxSize", std::to_string(maxSize).c_str());
        WriteKey(kLogFileSection, "CheckSizeAfterEachEntry", checkSizeAfterEachEntry ? kOn : kOff);
    }
    return fileLogging_;
}

bool Logger::DisableFileLogging()
{
    fileLogging_ = false;
    const bool closed = file_.Close();
    // Recorded whether or not the close succeeded. The limit and check keys keep their values.
    if (CfgFileExists())
        WriteKey(kLogFileSection, "PathAndName", "");
    return closed;
}

void Logger::SetEnabledTypes(uint32_t mask)
{
    enabledTypes_ = mask;
    if (CfgFileExists())
        WriteTypes();
}

void Logger::SetExtensions(uint32_t extensions)
{
    extensions_ = extensions;
    if (CfgFileExists())
        WriteExtensions();
}

void Logger::SetModuleToken(const char* token)
{
    // The same limit applies when the key is read. Null counts as empty.
    moduleToken_ = std::string(token ? token : "").substr(0, kMaxTokenChars);
    if (CfgFileExists())
        WriteKey(kCommonSection, "ModuleToken", moduleToken_.c_str());
}

void Logger::SetTypeName(uint32_t id, const char* name)
{
    // The id must match one entry exactly; a combined mask such as 0x3 matches none and is
    // ignored.
    if (LogType* type = TypeOf(id))
        type->name = std::string(name ? name : "").substr(0, kMaxNameChars);
}

void Logger::WriteTypes() const
{
    for (unsigned n = 1; n <= kTypeCount; ++n) {
        const std::string section = TypeSection(n);
        WriteKey(section.c_str(), "Name", types_[n - 1].name.c_str());
        WriteKey(section.c_str(), "Enabled", (enabledTypes_ & types_[n - 1].id) ? kOn : kOff);
    }
}

void Logger::WriteExtensions() const
{
    for (const ExtensionKey& e : kExtensionKeys)
        WriteKey(kLogFileSection, e.key, (extensions_ & e.bit) ? kOn : kOff);
}

Logger::LogType* Logger::TypeOf(uint32_t id)
{
    for (LogType& type : types_)
        if (type.id == id)
            return &type;
    return nullptr;
}

const std::string& Logger::TypeName(uint32_t id) const
{
    // Gives the returned reference something lasting to refer to when the id is unknown.
    static const std::string none;
    for (const LogType& type : types_)
        if (type.id == id)
            return type.name;
    return none;
}

void Logger::Log(uint32_t type, const char* format, ...)
{
    // Tested before formatting, so a disabled type costs little. A value with several bits passes
    // when any of them is enabled.
    if (!IsEnabled(type))
        return;
    LogEntry entry;
    entry.type = type;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(entry.text, sizeof(entry.text), format, args);
    va_end(args);
    // Only a negative result is a failure. Text beyond 1023 characters is cut and terminated, and
    // still written.
    if (n < 0) {
        std::snprintf(entry.text, sizeof(entry.text), "%s", kFaultyEntry);
        const size_t used = std::strlen(entry.text);
        // The format goes in as plain data through "%s", so its own conversions are not carried
        // out again.
        std::snprintf(entry.text + used, sizeof(entry.text) - used, "%s", format);
    }
    WriteLog(entry);
}

void Logger::WriteLog(const LogEntry& entry)
{
    if (!fileLogging_)
        return;
    char text[kMaxEntryChars + 1];
    ComposeEntry(entry, text);
    file_.WriteEntry(text);  // a failed write drops the entry
}

// The order is fixed here and differs from the bit order: thread id, time, token, type, text. The
// default switches give, for example, "[T0x1a4] 09:05:07:042  INFO: text".
size_t Logger::ComposeEntry(const LogEntry& entry, char (&text)[kMaxEntryChars + 1]) const
{
    size_t length = 0;
    text[0] = '\0';
    // The thread id and time parts take at most 14 characters each.
    char piece[64];
    if (extensions_ & LOG_EXT_THREAD_ID) {
        std::snprintf(piece, sizeof(piece), "[T0x%x] ", static_cast<unsigned>(GetCurrentThreadId()));
        Append(text, &length, piece);
    }
    if (extensions_ & LOG_EXT_TIME) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::snprintf(piece, sizeof(piece), "%02i:%02i:%02i:%03u  ", now.wHour, now.wMinute, now.wSecond,
                      static_cast<unsigned>(now.wMilliseconds));
        Append(text, &length, piece);
    }
    if (extensions_ & LOG_EXT_MODULE_TOKEN) {
        Append(text, &length, moduleToken_.c_str());
        Append(text, &length, ": ");
    }
    if (extensions_ & LOG_EXT_TYPE) {
        Append(text, &length, TypeName(entry.type).c_str());
        Append(text, &length, ": ");
    }
    Append(text, &length, entry.text, LogEntry::kMaxTextChars);
    return length;
}

}  // namespace quel_fwdl
