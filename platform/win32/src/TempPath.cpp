// The temporary folder of the machine's user.
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/win32/Drive.h"
#include "windows.h"

namespace {

// Gives the temporary folder from the registry's TEMP value or a default, ending in a backslash,
// and creates the matching host folder before returning.
const char16_t kEnvironmentKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Session Manager\\Environment";
const char kDefaultTemp[] = "C:\\Windows\\Temp\\";

}  // namespace

DWORD GetTempPathA(DWORD nBufferLength, char* lpBuffer)
{
    std::string path = kDefaultTemp;
    if (auto temp = platform::Kernel::Current().GetRegistry().GetString(kEnvironmentKey, u"TEMP"); temp && !temp->empty()) {
        path.clear();
        for (char16_t c : *temp)
            path.push_back(c < 0x100 ? static_cast<char>(c) : '?');
        // The value was tested for being non-empty, so back() is valid here.
        if (path.back() != '\\')
            path.push_back('\\');
    }
    std::string host;
    if (platform::win32::HostPathOf(path, &host)) {
        std::error_code error;
        std::filesystem::create_directories(host, error);
    }
    const DWORD length = static_cast<DWORD>(path.size());
    // Too small a buffer is left untouched and the size including the terminator returned: the
    // 16-character default gives 17 for a buffer of 16, but 16 for one of 17.
    if (!lpBuffer || nBufferLength <= length)
        return length + 1;
    std::memcpy(lpBuffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return length;
}
