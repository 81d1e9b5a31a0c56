// The text of a profile (INI) file as the profile-string calls read it: "[section]" lines and
// "key=value" lines, names compared ignoring case, blanks around names and values dropped, a value
// in a pair of quotes read without them. GetPrivateProfileStringA reads a file's text into one;
// one can also be made from text in memory.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::win32 {

class ProfileText {
public:
    ProfileText() = default;
    explicit ProfileText(std::string_view text);
    // Its entries point into its own text.
    ProfileText(const ProfileText&) = delete;
    ProfileText& operator=(const ProfileText&) = delete;

    const std::string& Text() const { return text_; }

    // The value of `key` in the first section of that name; false when either is missing.
    bool Find(std::string_view section, std::string_view key, std::string* value) const;

private:
    // The text is read once into its section and key lines (other lines say nothing), which
    // point into the text's own copy, and each section name to its first line: a look-up then
    // neither allocates nor re-reads, and walks only the keys of its section.
    struct Entry {
        bool section;            // a "[name]" line, else a "key=value" line
        std::string_view name;   // the section's or the key's, in the text
        std::string_view value;  // the key's
    };
    // The name in lower case: the same place in folded_.
    std::string_view Folded(std::string_view name) const;

    std::string text_;
    std::string folded_;  // text_ in lower case, names compared in it
    std::vector<Entry> entries_;
    // Folded name -> its first section line; hashed, so a look-up compares one name, not a
    // search tree's worth.
    std::unordered_map<std::string_view, size_t> firstSection_;
};

}  // namespace platform::win32
