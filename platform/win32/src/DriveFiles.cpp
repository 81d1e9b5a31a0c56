// Files on drive C:: Windows paths mapped into the machine's host folder, and the CRT's fopen_s.
#include <cctype>
#include <cerrno>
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
    // Text and binary mode read the same bytes here: the reader strips carriage returns itself.
    std::string hostMode;
    for (const char* m = mode; *m; ++m)
        if (*m != 't')
            hostMode.push_back(*m);
    *stream = std::fopen(hostPath.c_str(), hostMode.c_str());
    return *stream ? 0 : errno;
}
