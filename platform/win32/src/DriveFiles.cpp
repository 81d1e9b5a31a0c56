// Files on drive C:: Windows paths mapped into the machine's host folder, and the CRT's fopen_s.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/machine/Machine.h"
#include "platform/win32/Drive.h"
#include "wincrt.h"

namespace platform::win32 {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

// The entry of `folder` named `name` in any case, or `name` itself when there is none.
std::string FindEntry(const std::filesystem::path& folder, const std::string& name)
{
    std::error_code error;
    // The name as written is the entry whenever it exists: one look-up, not a walk of the folder.
    if (std::filesystem::exists(folder / name, error))
        return name;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return name;
    for (const auto& entry : it) {
        const std::string found = entry.path().filename().string();
        if (found == name)
            return found;
        if (SameIgnoringCase(found, name))
            return found;
    }
    return name;
}

}  // namespace

bool HostPathOf(const std::string& windowsPath, std::string* hostPath)
{
    if (windowsPath.size() < 3 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') || windowsPath[1] != ':' ||
        (windowsPath[2] != '\\' && windowsPath[2] != '/'))
        return false;
    std::filesystem::path path = Machine::Current().DriveRoot();
    size_t start = 3;
    while (start <= windowsPath.size()) {
        size_t end = windowsPath.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = windowsPath.size();
        const std::string component = windowsPath.substr(start, end - start);
        if (component == "..")
            return false;
        if (!component.empty() && component != ".")
            path /= FindEntry(path, component);
        start = end + 1;
    }
    *hostPath = path.string();
    return true;
}

}  // namespace platform::win32

namespace {

// A stream in text mode reads and writes its file through this: on reading, a carriage return
// that comes before a line feed is dropped; on writing, every line feed gets one before it. So a
// reader sees each line as Windows gives it, with the line feed alone ending it.
ssize_t ReadText(void* cookie, char* buffer, size_t size)
{
    FILE* raw = static_cast<FILE*>(cookie);
    size_t count = 0;
    while (count < size) {
        int c = std::fgetc(raw);
        if (c == EOF)
            break;
        if (c == '\r') {
            const int next = std::fgetc(raw);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, raw);
        }
        buffer[count++] = static_cast<char>(c);
    }
    return std::ferror(raw) && count == 0 ? -1 : static_cast<ssize_t>(count);
}

// The text stream hands its buffer over when it is flushed, so what it hands over reaches the
// file at once: a flushed text stream is on disk as a flushed binary one is.
ssize_t WriteText(void* cookie, const char* buffer, size_t size)
{
    FILE* raw = static_cast<FILE*>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if ((buffer[i] == '\n' && std::fputc('\r', raw) == EOF) || std::fputc(buffer[i], raw) == EOF)
            return i == 0 ? -1 : static_cast<ssize_t>(i);
    }
    return std::fflush(raw) == 0 ? static_cast<ssize_t>(size) : -1;
}

// Positions are those of the file's bytes, as on Windows.
int SeekText(void* cookie, off64_t* offset, int whence)
{
    FILE* raw = static_cast<FILE*>(cookie);
    if (std::fseek(raw, static_cast<long>(*offset), whence) != 0)
        return -1;
    *offset = std::ftell(raw);
    return 0;
}

int CloseText(void* cookie) { return std::fclose(static_cast<FILE*>(cookie)); }

}  // namespace

errno_t fopen_s(FILE** stream, const char* filename, const char* mode)
{
    if (!stream)
        return EINVAL;
    *stream = nullptr;
    if (!filename || !mode)
        return EINVAL;
    std::string hostPath;
    if (!platform::win32::HostPathOf(filename, &hostPath))
        return ENOENT;
    // Text mode unless "b" is asked for, as the Windows C runtime opens files by default.
    std::string hostMode;
    bool text = true;
    for (const char* m = mode; *m; ++m) {
        if (*m == 'b')
            text = false;
        else if (*m != 't')
            hostMode.push_back(*m);
    }
    FILE* raw = std::fopen(hostPath.c_str(), hostMode.c_str());
    if (!raw)
        return errno;
    if (!text) {
        *stream = raw;
        return 0;
    }
    *stream = fopencookie(raw, hostMode.c_str(), cookie_io_functions_t{&ReadText, &WriteText, &SeekText, &CloseText});
    if (!*stream) {
        const int error = errno;
        std::fclose(raw);
        return error;
    }
    return 0;
}
