// custom.cfg: one setting per line, [section] headers, ";" comments. Lines too long for the
// read buffer are dropped whole, so the tail of a long line is never taken for a setting.
#include "ConfigFile.h"

#include <cstdio>
#include <cstring>

#include "wincrt.h"

namespace quel_asio {

namespace {

// The ".BAK" name is built from at most this much of the path.
constexpr size_t kBackupPathChars = 995;
// The longest line that is a setting, its line break included (the read buffer of 2010 bytes
// holds it with the terminator and one byte to tell a full buffer); a longer line is dropped whole.
constexpr size_t kMaxLineBytes = 2008;
// The shortest line that can say anything (a line break alone, or one character, cannot).
constexpr size_t kMinLineBytes = 2;
constexpr size_t kReadBlockBytes = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool ConfigFile::ReadConfigFile(const std::string& path)
{
    FILE* file = nullptr;
    const std::string backup = path.substr(0, kBackupPathChars) + ".BAK";
    if (fopen_s(&file, backup.c_str(), "rt") != 0 && fopen_s(&file, path.c_str(), "rt") != 0)
        return false;
    std::string text;
    char block[kReadBlockBytes];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), file)) > 0)
        text.append(block, n);
    std::fclose(file);
    ReadConfigText(text);
    return true;
}

void ConfigFile::ReadConfigText(std::string_view text)
{
    sections_.clear();
    std::string currentSection;
    size_t at = 0;
    while (at < text.size()) {
        const size_t lineFeed = text.find('\n', at);
        const size_t next = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
        std::string_view line = text.substr(at, next - at);
        at = next;
        // Decided by the bytes the line takes, not by where a NUL byte cuts its text: the tail of
        // a long line is never read as a line of its own.
        if (line.size() > kMaxLineBytes)
            continue;
        line = line.substr(0, line.find('\0'));
        if (line.size() < kMinLineBytes)
            continue;
        ReadLine(line, &currentSection);
    }
}

void ConfigFile::ReadLine(std::string_view line, std::string* currentSection)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.empty() || line[0] == ';')
        return;

    if (line[0] == '[') {
        const size_t close = line.find(']');
        if (close == std::string_view::npos)
            return;
        const std::string_view name = Trim(line.substr(1, close - 1));
        if (name.empty())
            return;
        currentSection->assign(name);
        sections_[*currentSection];
        return;
    }

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty())
        return;
    sections_[*currentSection][std::string(key)] = Trim(line.substr(equals + 1));
}

const ConfigFile::Section* ConfigFile::FindSection(const std::string& name) const
{
    auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : &it->second;
}

const std::string* ConfigFile::FindKey(const Section& section, const std::string& key)
{
    auto it = section.find(key);
    return it == section.end() ? nullptr : &it->second;
}

}  // namespace quel_asio
