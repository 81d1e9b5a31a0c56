// The text of a profile (INI) file as the profile-string calls read it: "[section]" lines and
// "key=value" lines, names compared ignoring case, blanks around names and values dropped, a value
// in a pair of quotes read without them. GetPrivateProfileStringA reads a file's text into one;
// one can also be made from text in memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

class ProfileText {
public:
    ProfileText() = default;
    explicit ProfileText(std::string_view text);

    // The value of `key` in `section`; false when either is missing.
    bool Find(const std::string& section, const std::string& key, std::string* value) const;

    // The lines, without their line ends (for the writer, which rewrites them).
    std::vector<std::string>& Lines() { return lines_; }

private:
    std::vector<std::string> lines_;
};

}  // namespace platform::win32
