// A library's version resource as a table in code, registered under the library's image name
// (file name without ".dll"; 64-bit images carry _x64). GetFileVersionInfo and VerQueryValue read
// it: the fixed part (file and product version) and the string entries of one language and code
// page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::win32 {

struct VersionResource {
    std::string module;
    std::array<uint16_t, 4> fileVersion;     // major, minor, build, revision
    std::array<uint16_t, 4> productVersion;
    uint16_t language;  // 0x0409: English (United States)
    uint16_t codePage;  // 1200: Unicode
    std::vector<std::pair<std::string, std::string>> strings;  // name, value
};

class VersionResources {
public:
    // A table lives as long as the program (a static of the library's image).
    static void Register(const VersionResource* resource);
    static const VersionResource* Find(const std::string& module);
};

struct VersionResourceRegistrar {
    explicit VersionResourceRegistrar(const VersionResource* resource) { VersionResources::Register(resource); }
};

}  // namespace platform::win32
