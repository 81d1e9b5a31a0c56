// Files of drive C: by name: attributes and size, delete and rename.
#include <filesystem>
#include <system_error>

#include "platform/win32/Drive.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::win32::FailWithError;

namespace {

// The host path of a Windows path; ERROR_PATH_NOT_FOUND for one outside drive C:.
bool HostPath(LPCSTR name, std::filesystem::path* host)
{
    std::string path;
    // The null test comes first, so HostPathOf never gets a null name; the next line tests the
    // name again to tell the two failures apart. On failure the caller's path stays untouched.
    if (!name || !platform::win32::HostPathOf(name, &path))
        return FailWithError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    *host = path;
    return true;
}

// ERROR_FILE_NOT_FOUND when the folder exists, ERROR_PATH_NOT_FOUND when it does not.
BOOL FailMissing(const std::filesystem::path& host)
{
    // The error_code overload does not throw. A folder that cannot be queried counts as absent and
    // gives ERROR_PATH_NOT_FOUND.
    std::error_code error;
    return FailWithError(std::filesystem::is_directory(host.parent_path(), error) ? ERROR_FILE_NOT_FOUND
                                                                                  : ERROR_PATH_NOT_FOUND);
}

}  // namespace

DWORD GetFileAttributesA(LPCSTR lpFileName)
{
    std::filesystem::path host;
    if (!HostPath(lpFileName, &host))
        return INVALID_FILE_ATTRIBUTES;
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(host, error);
    // Asks the status already read instead of going to the disk again. A failed query that leaves
    // the type at none also lands here.
    if (!std::filesystem::exists(status)) {
        FailMissing(host);
        return INVALID_FILE_ATTRIBUTES;
    }
    SetLastError(ERROR_SUCCESS);
    return std::filesystem::is_directory(status) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation)
{
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation)
        return FailWithError(ERROR_INVALID_PARAMETER);
    // Checks the name and sets the last error on failure, so the FALSE below needs no error of its
    // own.
    const DWORD attributes = GetFileAttributesA(lpFileName);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    std::filesystem::path host;
    // The result is not tested because the same name has just passed this step inside
    // GetFileAttributesA.
    HostPath(lpFileName, &host);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    *data = WIN32_FILE_ATTRIBUTE_DATA{};
    data->dwFileAttributes = attributes;
    // A directory keeps the size 0 from the clearing above, and the time fields stay zero for
    // files too.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::error_code error;
        const uint64_t size = std::filesystem::file_size(host, error);
        if (error)
            return FailWithError(ERROR_ACCESS_DENIED);
        // The size is split into two 32-bit halves: 5 GiB is 0x140000000, which gives high 1 and
        // low 0x40000000.
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName)
{
    std::filesystem::path host;
    if (!HostPath(lpFileName, &host))
        return FALSE;
    std::error_code error;
    // std::filesystem::remove would also delete an empty directory, so directories are refused
    // before it is called.
    if (std::filesystem::is_directory(host, error))
        return FailWithError(ERROR_ACCESS_DENIED);
    // remove returns false both on failure and when nothing was there; only a set error code means
    // the file exists but could not be deleted.
    if (!std::filesystem::remove(host, error))
        return error ? FailWithError(ERROR_ACCESS_DENIED) : FailMissing(host);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName)
{
    std::filesystem::path from;
    std::filesystem::path to;
    // The names are resolved in order and the first bad one stops the call, so the last error
    // belongs to that name.
    if (!HostPath(lpExistingFileName, &from) || !HostPath(lpNewFileName, &to))
        return FALSE;
    std::error_code error;
    if (!std::filesystem::exists(from, error))
        return FailMissing(from);
    // std::filesystem::rename can replace an existing target file, so a taken name must be refused
    // beforehand.
    if (std::filesystem::exists(to, error))
        return FailWithError(ERROR_ALREADY_EXISTS);
    std::filesystem::rename(from, to, error);
    if (error)
        return FailWithError(ERROR_ACCESS_DENIED);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
