// The firmware library's image file reader: any bytes as a .zld file, checked in memory as the
// library checks a file it has read (no machine is booted). A file is either refused, leaving the
// reader closed and empty, or accepted with a known format, a header inside the file, an info
// text that lies between the header and the end of the file, and its whole image kept unchanged;
// its information record ends its text within the record and keeps the reserved byte 0. A second
// check of the same bytes gives the same answer.
//
// Input: the file's bytes.
// Parser: fwdl/ZldFile.cpp fwdl/Crc32.cpp
#include <cstring>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "ZldFile.h"
#include "ZldImage.h"

using namespace fuzzsupport;
using quel_fwdl::ZldFile;

namespace {

void SetUp() {}

void RunOne(const uint8_t* data, size_t size)
{
    ZldFile file;
    const uint32_t result = file.Open("fuzz.zld", data, size);
    if (result != 0) {
        FUZZ_CHECK(!file.IsOpen());
        FUZZ_CHECK(file.Image().empty());
        FUZZ_CHECK(file.InfoText().empty());
        return;
    }
    FUZZ_CHECK(file.IsOpen());
    FUZZ_CHECK(file.Format() <= 1);
    FUZZ_CHECK(file.HeaderSize() <= size);
    FUZZ_CHECK(file.InfoText().size() <= size - file.HeaderSize());
    FUZZ_CHECK(file.InfoText().find('\0') == std::string::npos);
    FUZZ_CHECK(file.Image().size() == size && (size == 0 || std::memcmp(file.Image().data(), data, size) == 0));
    ZELUFWDL_ZLD_FILE_INFO info;
    std::memset(&info, 0xEE, sizeof(info));
    FUZZ_CHECK(file.GetFileInfo(&info) == 0);
    FUZZ_CHECK(std::memchr(info.InfoText, 0, sizeof(info.InfoText)) != nullptr);
    FUZZ_CHECK(info.Reserved == 0);
    FUZZ_CHECK(info.SoftwareDate[8] == 0 && info.SoftwareTime[8] == 0);

    ZldFile again;
    FUZZ_CHECK(again.Open("fuzz.zld", data, size) == 0 && again.InfoText() == file.InfoText());
}

// Both formats with and without a DFU suffix, as a vendor's build makes them.
void WriteSeeds(SeedWriter& out)
{
    for (int format : {0, 1})
        for (bool suffix : {false, true}) {
            zldimage::Spec spec;
            spec.format = format;
            spec.suffix = suffix;
            spec.suffixVendor = 0x1234;
            spec.suffixProduct = 0x5678;
            spec.data.assign(64, 0x5A);
            const std::vector<uint8_t> bytes = zldimage::Build(spec);
            out.Seed("v" + std::to_string(format) + (suffix ? "-suffix" : "") + ".zld", Bytes(bytes.begin(), bytes.end()));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunOne(data, size);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
