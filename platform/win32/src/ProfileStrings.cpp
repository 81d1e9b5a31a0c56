// Profile (INI) files on drive C:: "[section]" lines and "key=value" lines, names compared
// ignoring case, blanks around names and values dropped, as the system's profile calls read them.
// A write rewrites the file with CR LF line ends and creates it when it is missing.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/Drive.h"
#include "platform/win32/ProfileText.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::win32::FailWithError;

namespace {

std::string_view TrimView(std::string_view text)
{
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    size_t end = text.size();
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    return text.substr(start, end - start);
}

bool SameNameView(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(const std::string& text) { return std::string(TrimView(text)); }

bool SameName(const std::string& a, const std::string& b) { return SameNameView(a, b); }

// The section a line opens, if it is a section line.
bool SectionOfView(std::string_view line, std::string_view* name)
{
    const std::string_view t = TrimView(line);
    if (t.empty() || t[0] != '[')
        return false;
    const size_t close = t.find(']');
    *name = TrimView(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// The key and value of a key line.
bool KeyOfView(std::string_view line, std::string_view* key, std::string_view* value)
{
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    *key = TrimView(line.substr(0, equals));
    *value = TrimView(line.substr(equals + 1));
    // A value in a pair of quotes is read without them.
    if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') && value->back() == value->front())
        *value = value->substr(1, value->size() - 2);
    return true;
}

bool SectionOf(const std::string& line, std::string* name)
{
    std::string_view view;
    if (!SectionOfView(line, &view))
        return false;
    name->assign(view);
    return true;
}

bool KeyOf(const std::string& line, std::string* key, std::string* value)
{
    std::string_view k;
    std::string_view v;
    if (!KeyOfView(line, &k, &v))
        return false;
    key->assign(k);
    value->assign(v);
    return true;
}

void SplitLines(std::string_view text, std::vector<std::string>* lines)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines->emplace_back(line);
        at = end + 1;
    }
}

bool ReadText(const std::string& host, std::string* text)
{
    std::ifstream in(host, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream read;
    read << in.rdbuf();
    *text = read.str();
    return true;
}

bool ReadLines(const std::string& host, std::vector<std::string>* lines)
{
    std::string text;
    if (!ReadText(host, &text))
        return false;
    SplitLines(text, lines);
    return true;
}

// [first, end) of the lines of the named section (after its header); first = npos when absent.
void FindSection(const std::vector<std::string>& lines, const std::string& section, size_t* first, size_t* end)
{
    *first = std::string::npos;
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!SectionOf(lines[i], &name))
            continue;
        if (*first != std::string::npos) {
            *end = i;
            return;
        }
        if (SameName(name, section))
            *first = i + 1;
    }
    *end = lines.size();
}

size_t FindKey(const std::vector<std::string>& lines, size_t first, size_t end, const std::string& key)
{
    std::string k;
    std::string v;
    for (size_t i = first; i < end; ++i)
        if (KeyOf(lines[i], &k, &v) && SameName(k, key))
            return i;
    return std::string::npos;
}

DWORD CopyOut(const std::string& value, char* out, DWORD size)
{
    if (!out || size == 0)
        return 0;
    const DWORD n = std::min<DWORD>(static_cast<DWORD>(value.size()), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return n;
}

}  // namespace

namespace platform::win32 {

namespace {

// The profile calls fold ASCII letters only (as tolower in the "C" locale), inline: every
// character of a text is folded once.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

ProfileText::ProfileText(std::string_view text) : text_(text), folded_(text)
{
    for (char& c : folded_)
        c = Lower(c);
    const std::string_view all(text_);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = end + 1;
        Entry entry{};
        if (SectionOfView(line, &entry.name)) {
            entry.section = true;
            firstSection_.emplace(Folded(entry.name), entries_.size());
        } else if (!KeyOfView(line, &entry.name, &entry.value)) {
            continue;
        }
        entries_.push_back(entry);
    }
}

std::string_view ProfileText::Folded(std::string_view name) const
{
    return std::string_view(folded_).substr(static_cast<size_t>(name.data() - text_.data()), name.size());
}

bool ProfileText::Find(std::string_view section, std::string_view key, std::string* value) const
{
    std::string name(section);
    for (char& c : name)
        c = Lower(c);
    // Only the first section of the name counts; it ends at the next section line.
    const auto first = firstSection_.find(name);
    if (first == firstSection_.end())
        return false;
    name.assign(key);
    for (char& c : name)
        c = Lower(c);
    for (size_t i = first->second + 1; i < entries_.size() && !entries_[i].section; ++i)
        if (Folded(entries_[i].name) == name) {
            value->assign(entries_[i].value);
            return true;
        }
    return false;
}

}  // namespace platform::win32

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, char* lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName)
{
    // Only the lookup of one key is served (no lists of section or key names).
    if (!lpAppName || !lpKeyName || !lpFileName) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return CopyOut("", lpReturnedString, nSize);
    }
    std::string fallback = lpDefault ? lpDefault : "";
    while (!fallback.empty() && fallback.back() == ' ')
        fallback.pop_back();
    std::string host;
    std::string text;
    if (!platform::win32::HostPathOf(lpFileName, &host) || !ReadText(host, &text)) {
        FailWithError(ERROR_FILE_NOT_FOUND);
        return CopyOut(fallback, lpReturnedString, nSize);
    }
    // A program reads many keys of one file in a row: the text is read every time (a change shows
    // at once), but parsed again only when it changed.
    thread_local std::unique_ptr<platform::win32::ProfileText> parsed;
    if (!parsed || parsed->Text() != text)
        parsed = std::make_unique<platform::win32::ProfileText>(text);
    std::string value;
    if (!parsed->Find(lpAppName, lpKeyName, &value)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyOut(fallback, lpReturnedString, nSize);
    }
    SetLastError(ERROR_SUCCESS);
    return CopyOut(value, lpReturnedString, nSize);
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName)
{
    if (!lpAppName || !lpFileName)
        return FailWithError(ERROR_INVALID_PARAMETER);
    std::string host;
    if (!platform::win32::HostPathOf(lpFileName, &host))
        return FailWithError(ERROR_PATH_NOT_FOUND);
    std::vector<std::string> lines;
    ReadLines(host, &lines);  // a missing file starts empty
    size_t first;
    size_t end;
    FindSection(lines, lpAppName, &first, &end);
    if (!lpKeyName) {  // the whole section goes
        if (first != std::string::npos)
            lines.erase(lines.begin() + static_cast<ptrdiff_t>(first - 1), lines.begin() + static_cast<ptrdiff_t>(end));
    } else {
        const std::string entry = std::string(lpKeyName) + "=" + (lpString ? lpString : "");
        const size_t at = first == std::string::npos ? std::string::npos : FindKey(lines, first, end, lpKeyName);
        if (at != std::string::npos) {
            std::string key;
            std::string value;
            KeyOf(lines[at], &key, &value);
            if (lpString)
                lines[at] = key + "=" + lpString;  // the key keeps the name it has
            else
                lines.erase(lines.begin() + static_cast<ptrdiff_t>(at));
        } else if (lpString) {
            if (first == std::string::npos) {
                lines.push_back(std::string("[") + lpAppName + "]");
                lines.push_back(entry);
            } else {
                // After the section's last non-blank line.
                size_t insert = end;
                while (insert > first && Trim(lines[insert - 1]).empty())
                    --insert;
                lines.insert(lines.begin() + static_cast<ptrdiff_t>(insert), entry);
            }
        }
    }
    std::ostringstream text;
    for (const std::string& line : lines)
        text << line << "\r\n";
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (!out)
        return FailWithError(ERROR_PATH_NOT_FOUND);
    out << text.str();
    if (!out.flush())
        return FailWithError(ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
