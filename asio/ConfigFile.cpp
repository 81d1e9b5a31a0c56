// custom.cfg: one setting per line, [section] headers, ";" comments. Lines that do not fit the
// read buffer are dropped whole, so the tail of a long line is never taken for a setting.
#include "ConfigFile.h"

#include <cstdio>
#include <cstring>

#include "wincrt.h"

namespace quel_asio {

namespace {

// The ".BAK" name is built from at most this much of the path.
constexpr size_t kBackupPathChars = 995;
// A line of up to 2008 characters with its line break fits; a read that fills the buffer is a
// line too long to be a setting.
constexpr int kLineBufferBytes = 2010;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text)
{
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start]))
        ++start;
    size_t end = text.size();
    while (end > start && IsBlank(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// Reads on until the line break that ends the current line (or the end of the file).
void SkipRestOfLine(FILE* file)
{
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
}

}  // namespace

bool ConfigFile::ReadConfigFile(const std::string& path)
{
    FILE* file = nullptr;
    const std::string backup = path.substr(0, kBackupPathChars) + ".BAK";
    if (fopen_s(&file, backup.c_str(), "rt") != 0 && fopen_s(&file, path.c_str(), "rt") != 0)
        return false;

    sections_.clear();
    std::string currentSection;
    char buffer[kLineBufferBytes];
    while (std::fgets(buffer, sizeof(buffer), file)) {
        const size_t length = std::strlen(buffer);
        if (length >= sizeof(buffer) - 1) {
            if (buffer[length - 1] != '\n')
                SkipRestOfLine(file);
            continue;
        }
        if (length < 2)
            continue;
        ReadLine(std::string(buffer, length), &currentSection);
    }
    std::fclose(file);
    return true;
}

void ConfigFile::ReadLine(std::string line, std::string* currentSection)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    size_t end = line.size();
    while (end > start && (IsBlank(line[end - 1]) || line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    line = line.substr(start, end - start);
    if (line.empty() || line[0] == ';')
        return;

    if (line[0] == '[') {
        const size_t close = line.find(']');
        if (close == std::string::npos)
            return;
        std::string name = Trim(line.substr(1, close - 1));
        if (name.empty())
            return;
        sections_[name];
        *currentSection = std::move(name);
        return;
    }

    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return;
    std::string key = Trim(line.substr(0, equals));
    if (key.empty())
        return;
    sections_[*currentSection][key] = Trim(line.substr(equals + 1));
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
