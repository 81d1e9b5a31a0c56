// Where the logger reads its settings: a profile of sections and keys. At load it is the
// configuration file beside the library, read through the profile-string calls; the settings are
// a function of the profile's text alone, so a profile in memory serves the same reads.
#pragma once

#include "windows.h"

namespace quel_fwdl {

class ProfileReader {
public:
    // The value of `key` in `section` as GetPrivateProfileString gives it: at most size - 1
    // characters, terminated; empty when missing. Returns the characters written.
    virtual DWORD GetString(const char* section, const char* key, char* out, DWORD size) const = 0;

protected:
    ~ProfileReader() = default;
};

}  // namespace quel_fwdl
