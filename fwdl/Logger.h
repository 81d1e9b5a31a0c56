// The library's one logger: 32 log types (entry n has the id 2^(n-1) and a name of at most 19
// characters), the mask of enabled types, a module token and four switches for the parts of an
// entry. Enabled entries go to one log file while file logging is on. The settings come from the
// configuration file beside the library (the library's file name with the extension "cfg"),
// read once at load, or from the built-in defaults, which then fill an existing empty file.
#pragma once

#include <cstdint>
#include <string>

#include "LogFileWriter.h"
#include "ProfileReader.h"
#include "windows.h"

namespace quel_fwdl {

// The log types the library uses.
inline constexpr uint32_t LOG_ERROR = 0x01;
inline constexpr uint32_t LOG_WARNING = 0x02;
inline constexpr uint32_t LOG_INFO = 0x04;
inline constexpr uint32_t LOG_DATA = 0x08;
inline constexpr uint32_t LOG_API_IN = 0x10;
inline constexpr uint32_t LOG_API_OUT = 0x20;

// The parts of an entry before its text.
inline constexpr uint32_t LOG_EXT_THREAD_ID = 0x1;
inline constexpr uint32_t LOG_EXT_MODULE_TOKEN = 0x2;
inline constexpr uint32_t LOG_EXT_TYPE = 0x4;
inline constexpr uint32_t LOG_EXT_TIME = 0x8;

struct LogEntry {
    static constexpr size_t kMaxTextChars = 1023;
    uint32_t type;
    char text[kMaxTextChars + 1];
};

class Logger {
public:
    static constexpr unsigned kTypeCount = 32;
    static constexpr size_t kMaxNameChars = 19;
    static constexpr size_t kMaxTokenChars = 39;
    // Thread id, time, token and type name with their separators, and the text: 1115 at most.
    static constexpr size_t kMaxEntryChars = 1115;

    static constexpr char kDefaultModuleToken[] = "ZELUFWDL";
    static constexpr uint32_t kDefaultEnabledTypes = LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_API_IN | LOG_API_OUT;
    static constexpr uint32_t kDefaultExtensions = LOG_EXT_THREAD_ID | LOG_EXT_TYPE | LOG_EXT_TIME;
    static constexpr uint32_t kDefaultMaxSize = 256000;

    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Library load: back to the load state (ids, no names, nothing enabled, no file), then the
    // configuration file beside `module` or the defaults. Unload: file logging off, the file
    // closed, nothing enabled.
    void Initialise(HMODULE module);
    void Uninitialise();

    // The configuration file's path from the module's path; empty when that cannot be had.
    void SetCfgFile(HMODULE module);
    // Every key of the configuration file; a missing key reads as empty (off, no name, 0). Then
    // file logging as the file says.
    void ReadConfig();
    // Where the log goes, as the configuration says.
    struct LogFileSettings {
        std::string path;
        uint32_t maxSize;
        bool checkSizeAfterEachEntry;
    };
    // The settings of a profile (token, names, enabled types, extensions) into the logger, and the
    // log file's settings back; no file is opened.
    LogFileSettings ReadSettings(const ProfileReader& profile);
    // File logging off; a non-empty path is opened and turns it on. An existing configuration
    // file records path, limit and check. The result: whether file logging is on.
    bool EnableFileLogging(const char* path, uint32_t maxSize, bool checkSizeAfterEachEntry);
    // File logging off and the file closed; an existing configuration file records an empty path.
    // False when closing failed.
    bool DisableFileLogging();
    // The mask or the switches, recorded in an existing configuration file.
    void SetEnabledTypes(uint32_t mask);
    void SetExtensions(uint32_t extensions);
    void SetModuleToken(const char* token);  // recorded in an existing configuration file
    void SetTypeName(uint32_t id, const char* name);

    bool IsEnabled(uint32_t type) const { return (enabledTypes_ & type) != 0; }
    // A log site: formats and writes the entry when its type is enabled.
    void Log(uint32_t type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Composes the entry's parts and writes it to the log file (dropped without file logging).
    void WriteLog(const LogEntry& entry);
    // The entry as the log file gets it: its parts as the extensions ask, at most kMaxEntryChars
    // characters, terminated. Returns the characters.
    size_t ComposeEntry(const LogEntry& entry, char (&text)[kMaxEntryChars + 1]) const;

    const std::string& CfgFile() const { return cfgFile_; }
    uint32_t EnabledTypes() const { return enabledTypes_; }
    uint32_t Extensions() const { return extensions_; }
    const std::string& ModuleToken() const { return moduleToken_; }
    const std::string& TypeName(uint32_t id) const;
    bool IsFileLogging() const { return fileLogging_; }
    const LogFileWriter& File() const { return file_; }

private:
    struct LogType {
        uint32_t id;
        std::string name;
    };

    void Reset();
    bool CfgFileExists() const;
    static std::string ReadKey(const ProfileReader& profile, const char* section, const char* key, size_t maxChars);
    void WriteKey(const char* section, const char* key, const char* value) const;
    void WriteTypes() const;
    void WriteExtensions() const;
    LogType* TypeOf(uint32_t id);

    LogType types_[kTypeCount];
    uint32_t enabledTypes_ = 0;
    uint32_t extensions_ = 0;
    std::string moduleToken_;
    std::string cfgFile_;
    volatile bool fileLogging_ = false;
    LogFileWriter file_;
};

// The process-wide logger.
extern Logger gLogger;

}  // namespace quel_fwdl
