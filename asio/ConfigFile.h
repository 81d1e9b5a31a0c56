// The reader and store of the customisation file: sections of key = value lines, names compared
// byte by byte. The file is read whole, then its text parsed, so the text of a file can be parsed
// from memory as it is from the disk.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quel_asio {

class ConfigFile {
public:
    using Section = std::map<std::string, std::string>;

    // Reads path + ".BAK" when it opens, else path. True when a file was opened (an empty one
    // too); false, with the store untouched, when neither could be opened.
    bool ReadConfigFile(const std::string& path);
    // The settings of a file's text as a text-mode read gives it; replaces the store.
    void ReadConfigText(std::string_view text);

    const Section* FindSection(const std::string& name) const;
    static const std::string* FindKey(const Section& section, const std::string& key);

    void Clear() { sections_.clear(); }

private:
    void ReadLine(std::string_view line, std::string* currentSection);

    std::map<std::string, Section> sections_;
};

}  // namespace quel_asio
