/*
 * Swaps a path's extension by text search alone, without touching the file system.
 */
#include "PathNames.h"

namespace quel_fwdl {

bool ReplaceExtension(const std::string& path, const char* extension, std::string* result)
{
    const size_t nameStart = path.find_last_of("\\/:");
    const size_t dot = path.find_last_of('.');
    // A folder's dot does not count: "C:\a.b\lib" becomes "C:\a.b\lib.cfg".
    const bool hasExtension = dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart);
    std::string replaced = (hasExtension ? path.substr(0, dot) : path) + "." + extension;
    if (replaced.size() > kMaxPathChars)
        return false;
    *result = std::move(replaced);
    return true;
}

}  // namespace quel_fwdl
