// File names as the library builds them.
#pragma once

#include <string>

namespace quel_fwdl {

// Windows paths hold at most this many characters (MAX_PATH without the terminating zero).
inline constexpr size_t kMaxPathChars = 259;

// `path` with its extension (after the last '.' of its file name) replaced by `extension`, or
// with ".extension" added when it has none; drive, folder and name are kept. False when the
// result would not fit kMaxPathChars.
bool ReplaceExtension(const std::string& path, const char* extension, std::string* result);

}  // namespace quel_fwdl
