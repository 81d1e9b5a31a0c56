// The firmware library's settings reader over a .cfg text in memory: what the profile-string calls
// would read from the file, without the file.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "Logger.h"
#include "platform/win32/ProfileText.h"

namespace fuzzsupport {

class TextProfile final : public quel_fwdl::ProfileReader {
public:
    explicit TextProfile(std::string_view text) : text_(text) {}
    FUZZ_HARNESS DWORD GetString(const char* section, const char* key, char* out, DWORD size) const override
    {
        std::string value;
        if (!text_.Find(section, key, &value))
            value.clear();
        if (size == 0)
            return 0;
        const DWORD n = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
        std::memcpy(out, value.data(), n);
        out[n] = '\0';
        return n;
    }

private:
    platform::win32::ProfileText text_;
};

// The .cfg as the library writes it into an empty file, its log at `logPath`: the seed both .cfg
// targets start from.
inline std::string DefaultCfgText(std::string_view logPath)
{
    std::string text = "[Common]\r\nModuleToken=ZELUFWDL\r\n";
    const char* names[] = {"ERROR", "WARNING", "INFO", "DATA", "API ->", "API <-"};
    for (unsigned n = 1; n <= 32; ++n)
        text += "[LogType" + std::to_string(n) + "]\r\nName=" + (n <= 6 ? names[n - 1] : "") +
                "\r\nEnabled=" + ((55u >> (n - 1)) & 1 ? "1" : "0") + "\r\n";
    text += "[LogFile]\r\nThreadIdExtension=1\r\nModuleTokenExtension=0\r\nTypeExtension=1\r\nTimeExtension=1\r\n"
            "PathAndName=";
    text += logPath;
    text += "\r\nMaxSize=256000\r\nCheckSizeAfterEachEntry=0\r\n";
    return text;
}

// The profile rules a .cfg reader must keep: case, blanks, quotes, a key before any section, a
// section named twice, an unclosed section header, a number with trailing text.
inline constexpr std::string_view kProfileRulesText =
    "Enabled=1\n[ logtype2 ]\nname = \"Quoted Name\"\nEnabled='1'\n[LogType2]\nEnabled=0\n"
    "[LogFile\nTypeExtension=1\n[LogFile]\nthreadidextension=1\nMaxSize=12abc\n";

}  // namespace fuzzsupport
