// The firmware library's image file reader: any bytes as a .zld file, checked in memory as the
// library checks a file it has read, and read once more as a file on drive C: through the
// library's own file reading (a machine is made once, for its drive; none is booted). A file is
// either refused, leaving the reader closed and empty, or accepted with a known format, a header
// inside the file, an info text that lies between the header and the end of the file, and its
// whole image kept unchanged; its information record holds the info text, cut to the record's
// room and terminated, and keeps the reserved byte 0. Read in pieces the open file gives back its
// bytes and then nothing. The file on the drive gives the same answer as the bytes in memory, a
// second check of the same bytes too; an open reader refuses a second open and stays open, a
// closed one answers no record and no read.
//
// Input: the file's bytes.
// Parser: fwdl/ZldFile.cpp fwdl/Crc32.cpp
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "ZldFile.h"
#include "ZldImage.h"

using namespace fuzzsupport;
using quel_fwdl::ZldFile;

namespace {

FuzzMachine* gMachine = nullptr;
// The input as a file on the machine's drive C:.
constexpr const char* kFilePath = "C:\\fuzz.zld";
// The host file behind it, open for the whole run: rewritten in place, never truncated to
// nothing and closed, which would make the host's file system flush it every input.
int gHostFile = -1;

void SetUp()
{
    gMachine = new FuzzMachine();
    const std::string root = gMachine->Machine().DriveRoot();
    gHostFile = open((root + "/fuzz.zld").c_str(), O_RDWR | O_CREAT, 0600);
    if (gHostFile < 0)
        FuzzMachine::Fail("cannot make the file on drive C:");
    // The machine lives as long as the run: its drive's folder goes with the process.
    static const std::string folder = root;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

FUZZ_HARNESS void WriteHostFile(const uint8_t* data, size_t size)
{
    if ((size && pwrite(gHostFile, data, size, 0) != static_cast<ssize_t>(size)) ||
        ftruncate(gHostFile, static_cast<off_t>(size)) != 0)
        FuzzMachine::Fail("cannot write the file on drive C:");
}

// A refused file, or a closed reader: nothing kept, no record, no read.
void CheckClosed(ZldFile& file)
{
    FUZZ_CHECK(!file.IsOpen());
    FUZZ_CHECK(file.Image().empty());
    FUZZ_CHECK(file.InfoText().empty());
    ZELUFWDL_ZLD_FILE_INFO info;
    FUZZ_CHECK(file.GetFileInfo(&info) == ZELUFWDL_INTERNAL_ERROR);
    uint8_t byte = 0;
    uint32_t count = 1;
    FUZZ_CHECK(file.Read(&byte, 1, &count) == ZELUFWDL_INTERNAL_ERROR && count == 0);
}

// The open file read back in pieces of `piece` bytes.
FUZZ_HARNESS void CheckReads(ZldFile& file, const uint8_t* data, size_t size, uint32_t piece)
{
    std::vector<uint8_t> buffer(piece);
    size_t at = 0;
    for (;;) {
        uint32_t count = 0xFFFFFFFF;
        FUZZ_CHECK(file.Read(buffer.data(), piece, &count) == 0);
        FUZZ_CHECK(count <= piece && count <= size - at);
        if (count == 0)
            break;
        FUZZ_CHECK(std::memcmp(buffer.data(), data + at, count) == 0);
        at += count;
    }
    FUZZ_CHECK(at == size);
    uint32_t count = 0;
    FUZZ_CHECK(file.Read(nullptr, 1, &count) == ZELUFWDL_INVALID_PARAMETER && count == 0);
    FUZZ_CHECK(file.Read(buffer.data(), 1, nullptr) == ZELUFWDL_INVALID_PARAMETER);
}

void RunOne(const uint8_t* data, size_t size)
{
    ZldFile file;
    const uint32_t result = file.Open("fuzz.zld", data, size);

    WriteHostFile(data, size);
    ZldFile fromDrive;
    FUZZ_CHECK(fromDrive.Open(kFilePath) == result);
    FUZZ_CHECK(fromDrive.IsOpen() == (result == 0));
    FUZZ_CHECK(fromDrive.InfoText() == file.InfoText() && fromDrive.Image() == file.Image());

    if (result != 0) {
        CheckClosed(file);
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
    const size_t shown = std::min(file.InfoText().size(), sizeof(info.InfoText) - 1);
    FUZZ_CHECK(strnlen(info.InfoText, sizeof(info.InfoText)) == shown);
    FUZZ_CHECK(std::memcmp(info.InfoText, file.InfoText().data(), shown) == 0);
    FUZZ_CHECK(info.Reserved == 0);
    FUZZ_CHECK(info.SoftwareDate[8] == 0 && info.SoftwareTime[8] == 0);
    FUZZ_CHECK(file.GetFileInfo(nullptr) == ZELUFWDL_INVALID_PARAMETER);
    const std::string text = file.InfoText();

    // An open reader refuses another file and keeps its own.
    FUZZ_CHECK(file.Open("other.zld", data, size) == ZELUFWDL_INTERNAL_ERROR && file.IsOpen());
    FUZZ_CHECK(file.Open(kFilePath) == ZELUFWDL_INTERNAL_ERROR && file.IsOpen());
    // Pieces of a size the file's length picks, so that the last one is short as often as not.
    CheckReads(file, data, size, 1 + static_cast<uint32_t>(size % 97));
    FUZZ_CHECK(file.Close() == 0);
    CheckClosed(file);

    ZldFile again;
    FUZZ_CHECK(again.Open("fuzz.zld", data, size) == 0 && again.InfoText() == text);
}

// Both formats with and without a DFU suffix, as a vendor's build makes them; info texts longer
// than the information record holds, cut by a NUL, ending at the header, or with no end given
// (no data); and files the reader refuses only past their header CRC or by their suffix's CRC,
// which the fuzzer does not find by itself.
void WriteSeeds(SeedWriter& out)
{
    auto seed = [&](const std::string& name, const zldimage::Spec& spec, size_t flip = 0) {
        std::vector<uint8_t> bytes = zldimage::Build(spec);
        if (flip)
            bytes[flip] ^= 0x01;
        out.Seed(name, Bytes(bytes.begin(), bytes.end()));
    };
    for (int format : {0, 1})
        for (bool suffix : {false, true}) {
            zldimage::Spec spec;
            spec.format = format;
            spec.suffix = suffix;
            spec.suffixVendor = 0x1234;
            spec.suffixProduct = 0x5678;
            spec.data.assign(64, 0x5A);
            const std::string v = "v" + std::to_string(format);
            seed(v + (suffix ? "-suffix" : "") + ".zld", spec);
            spec.infoText = std::string(600, 'i');
            seed(v + (suffix ? "-suffix" : "") + "-long-text.zld", spec);
        }
    zldimage::Spec spec;
    spec.data.assign(32, 0x11);
    spec.infoText = std::string("cut") + '\0' + "after the NUL";
    seed("text-with-nul.zld", spec);
    spec.infoText.clear();
    seed("no-text.zld", spec);
    // Offsets: the text ends inside the header; none given (no data); format 0's second one.
    spec.ownOffsets = true;
    spec.textEnd = 20;
    seed("text-end-in-header.zld", spec);
    spec.textEnd = 0;
    spec.dataOffset = 0;
    seed("no-data.zld", spec);
    spec.format = 0;
    spec.textEndV0 = zldimage::kHeaderSizeV0 + 8;
    spec.infoText = "format 0 text";
    seed("v0-second-text-end.zld", spec);
    spec.textEndV0 = 0x7FFFFFFF;
    seed("text-end-past-file.zld", spec);
    // A file version format 1 does not know; a header CRC off by one bit; a suffix CRC likewise.
    zldimage::Spec version;
    version.fileVersion = 2;
    seed("v1-version-2.zld", version);
    seed("header-crc-wrong.zld", zldimage::Spec{}, 8);
    zldimage::Spec suffixed;
    suffixed.suffix = true;
    const size_t length = zldimage::Build(suffixed).size();
    seed("suffix-crc-wrong.zld", suffixed, length - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunOne(data, size);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
