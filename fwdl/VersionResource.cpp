// The library's version resource: file and product version, the API version the exports answer
// (from the same constant as ZELUFWDL_GetApiVersion), the build type and the platform of this
// build's width.
#include <string>

#include "ZeluFwdl.h"
#include "platform/machine/ModuleRegistry.h"
#include "platform/win32/VersionResource.h"

namespace {

constexpr uint16_t kVersionLanguageEnglishUs = 0x0409;
constexpr uint16_t kVersionCodePageUnicode = 1200;
constexpr uint32_t kApiVersionMinorBits = 16;
constexpr uint32_t kApiVersionMinorMask = 0xFFFF;

std::string ApiVersionText()
{
    return std::to_string(ZELUFWDL_API_VERSION >> kApiVersionMinorBits) + "." + std::to_string(ZELUFWDL_API_VERSION & kApiVersionMinorMask);
}

const platform::win32::VersionResource kVersionResource{
    platform::ImageName("quel_usb_fwdl"),
    {6, 17, 0, 0},
    {6, 17, 0, 0},
    kVersionLanguageEnglishUs,
    kVersionCodePageUnicode,
    {
        {"API Version", ApiVersionText()},
        {"BuildType", "release"},
        {"Platform", sizeof(void*) == 8 ? "Windows x64" : "Windows x86"},
    }};

const platform::win32::VersionResourceRegistrar kVersionRegistrar(&kVersionResource);

}  // namespace
