// Version information read from the version resources registered for the library images. The
// block is the resource's copy: a header (its size, the translation, the fixed part, the number of
// strings) followed by the string entries as name and value, each ended by NUL.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/VersionResource.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"
#include "winver.h"

using platform::win32::FailWithError;
using platform::win32::VersionResource;
using platform::win32::VersionResources;

namespace {

// BuildBlock writes this header and VerQueryValueA reads it back, so both depend on the same
// layout. The size covers the header and the strings after it, and it is the bound for every read
// of an entry.
struct BlockHeader {
    DWORD size;
    DWORD translation;  // language in the low word, code page in the high word
    VS_FIXEDFILEINFO fixed;
    DWORD stringCount;
};

// A static inside a function is built on first use, so Register works even from another file's
// static initialiser, whatever the order.
std::mutex& VersionTablesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The map does not own the resources. A registered resource must outlive every later lookup, since
// the plain pointer is handed out and used after the lock is released.
std::map<std::string, const VersionResource*>& VersionTables()
{
    static std::map<std::string, const VersionResource*> tables;
    return tables;
}

std::string VersionLower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The image a file name names: without folder and without ".dll".
const VersionResource* ResourceOfFile(LPCSTR fileName)
{
    if (!fileName || !*fileName)
        return nullptr;
    std::string base = fileName;
    const size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    // The length test keeps a file named just ".dll" from becoming an empty name. "C:\lib\Foo.DLL"
    // ends up as "Foo".
    if (base.size() > 4 && VersionLower(base.substr(base.size() - 4)) == ".dll")
        base.resize(base.size() - 4);
    std::lock_guard lock(VersionTablesMutex());
    // The keys keep the case they were registered with, so a map lookup would miss "FOO" for
    // "foo". Each key is compared in lower case instead.
    for (const auto& [module, resource] : VersionTables())
        if (VersionLower(module) == VersionLower(base))
            return resource;
    return nullptr;
}

// Two 16-bit parts share one DWORD, the earlier part in the high word: 5.1.2600.3 gives 0x00050001
// here and 0x0A280003 from VersionLow.
DWORD VersionHigh(const std::array<uint16_t, 4>& v) { return (DWORD{v[0]} << 16) | v[1]; }
DWORD VersionLow(const std::array<uint16_t, 4>& v) { return (DWORD{v[2]} << 16) | v[3]; }

std::vector<char> BuildBlock(const VersionResource& resource)
{
    BlockHeader header{};
    // Language 0x0409 with code page 1200 (0x04B0) gives 0x04B00409.
    header.translation = (DWORD{resource.codePage} << 16) | resource.language;
    header.fixed.dwSignature = VS_FFI_SIGNATURE;
    header.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    header.fixed.dwFileVersionMS = VersionHigh(resource.fileVersion);
    header.fixed.dwFileVersionLS = VersionLow(resource.fileVersion);
    header.fixed.dwProductVersionMS = VersionHigh(resource.productVersion);
    header.fixed.dwProductVersionLS = VersionLow(resource.productVersion);
    header.fixed.dwFileOS = VOS_NT_WINDOWS32;
    header.fixed.dwFileType = VFT_DLL;
    header.stringCount = static_cast<DWORD>(resource.strings.size());
    // Room for the header is kept at the front and filled at the end, because the total size is
    // known only after the strings have been added.
    std::vector<char> block(sizeof(header));
    for (const auto& [name, value] : resource.strings) {
        block.insert(block.end(), name.begin(), name.end());
        block.push_back('\0');
        block.insert(block.end(), value.begin(), value.end());
        block.push_back('\0');
    }
    header.size = static_cast<DWORD>(block.size());
    std::memcpy(block.data(), &header, sizeof(header));
    return block;
}

}  // namespace

namespace platform::win32 {

// Registering a module name again replaces the earlier resource.
void VersionResources::Register(const VersionResource* resource)
{
    std::lock_guard lock(VersionTablesMutex());
    VersionTables()[resource->module] = resource;
}

// The match is exact, including case, and expects a bare module name. ResourceOfFile is the lookup
// that accepts paths and any case.
const VersionResource* VersionResources::Find(const std::string& module)
{
    std::lock_guard lock(VersionTablesMutex());
    auto it = VersionTables().find(module);
    return it == VersionTables().end() ? nullptr : it->second;
}

}  // namespace platform::win32

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle)
        *lpdwHandle = 0;
    const VersionResource* resource = ResourceOfFile(lptstrFilename);
    if (!resource) {
        FailWithError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    // The size is that of a block built the same way as in GetFileVersionInfoA, so a buffer of
    // this size is enough for the same resource.
    return static_cast<DWORD>(BuildBlock(*resource).size());
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData)
{
    const VersionResource* resource = ResourceOfFile(lptstrFilename);
    if (!resource) {
        FailWithError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    const std::vector<char> block = BuildBlock(*resource);
    // A buffer larger than the block is accepted, and the bytes after the block are left
    // untouched.
    if (!lpData || dwLen < block.size()) {
        FailWithError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, block.data(), block.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The results point into the caller's block, so they last as long as that buffer does. The block
// must come from GetFileVersionInfoA, as its header is taken as it stands. Failures do not set the
// last error.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen)
{
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen)
        return FALSE;
    auto* bytes = static_cast<char*>(const_cast<void*>(pBlock));
    BlockHeader header;
    // The header is copied out because the caller's buffer may not be aligned for it.
    std::memcpy(&header, bytes, sizeof(header));
    const std::string query = lpSubBlock;
    if (query == "\\") {
        *lplpBuffer = bytes + offsetof(BlockHeader, fixed);
        *puLen = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (query == "\\VarFileInfo\\Translation") {
        *lplpBuffer = bytes + offsetof(BlockHeader, translation);
        *puLen = sizeof(DWORD);
        return TRUE;
    }
    char prefix[40];
    // The path names the language first and then the code page, each as four hex digits:
    // 0x04B00409 gives "\StringFileInfo\040904b0\". That is 25 characters, well within the buffer.
    std::snprintf(prefix, sizeof(prefix), "\\StringFileInfo\\%04x%04x\\", header.translation & 0xFFFFu,
                  header.translation >> 16);
    // The query must name the block's own translation, in either case of letters. A query shorter
    // than the prefix fails here, so the substr below starts within the string.
    if (VersionLower(query.substr(0, std::strlen(prefix))) != VersionLower(prefix))
        return FALSE;
    const std::string name = query.substr(std::strlen(prefix));
    // Entries are read only within the block's own size.
    size_t at = sizeof(BlockHeader);
    // With the header taking 64 bytes, an entry "A" = "xy" has its name at 64 and its value at 66,
    // and the next entry starts at 69.
    for (DWORD i = 0; i < header.stringCount && at < header.size; ++i) {
        const char* entry = bytes + at;
        const size_t nameLength = strnlen(entry, header.size - at);
        const size_t valueAt = at + nameLength + 1;
        if (valueAt >= header.size)
            break;
        const size_t valueLength = strnlen(bytes + valueAt, header.size - valueAt);
        // The length handed back counts the NUL, so "xy" reports 3.
        if (VersionLower(std::string(entry, nameLength)) == VersionLower(name)) {
            *lplpBuffer = bytes + valueAt;
            *puLen = static_cast<UINT>(valueLength + 1);
            return TRUE;
        }
        at = valueAt + valueLength + 1;
    }
    return FALSE;
}
