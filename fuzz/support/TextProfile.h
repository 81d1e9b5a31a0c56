// The firmware library's settings reader over a .cfg text in memory: what the profile-string calls
// would read from the file, without the file.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "Logger.h"
#include "platform/win32/ProfileText.h"

namespace fuzzsupport {

class TextProfile final : public quel_fwdl::ProfileReader {
public:
    explicit TextProfile(std::string_view text) : text_(text) {}
    FUZZ_HARNESS DWORD GetString(const char* section, const char* key, char* out, DWORD size) const override
    {
        std::string value;
        if (!text_.Find(section, key, &value))
            value.clear();
        if (size == 0)
            return 0;
        const DWORD n = static_cast<DWORD>(std::min<size_t>(value.size(), size - 1));
        std::memcpy(out, value.data(), n);
        out[n] = '\0';
        return n;
    }

private:
    platform::win32::ProfileText text_;
};

}  // namespace fuzzsupport
