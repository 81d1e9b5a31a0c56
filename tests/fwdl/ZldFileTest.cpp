// The firmware image file reader: both formats with and without DFU suffix read back with their
// fields, and a table of bad files each refused with its code before any text is trusted; files
// on drive C: and in memory alike.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FwdlHost.h"
#include "MachineTest.h"
#include "ZldFile.h"
#include "ZldImage.h"

using namespace fwdltest;
using quel_fwdl::ZldFile;

namespace {

// Exercises ZldFile by building images in memory with zldimage::Build, spoiling some of them on
// purpose, and checking the result code and what the reader then returns. A Spec describes an
// image, Build turns it into bytes, and the bytes reach the reader either through a file written
// to the folder below or directly from memory. ZldFile calls are made inside host->Run on the
// library host, which must be loaded first and is unloaded before the machine is torn down. A
// result of 0 means success; refusals are compared with their exact ZELUFWDL code, so the kind of
// damage matters as well as the failure.
const std::string kFolder = "C:\\Firmware\\";

// The range constructor keeps zero bytes; building the string from a plain char pointer would cut
// a binary image at its first NUL.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class ZldFileTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        host = std::make_unique<LibraryHost>(machine);
        host->Load();
    }
    void TearDown() override
    {
        // The library host was built on the machine, so it is unloaded while the machine still
        // stands; the base teardown comes last.
        host->Unload();
        MachineTest::TearDown();
    }
    // Writes the bytes as a file on drive C: and opens it with a new reader.
    uint32_t OpenFile(const std::vector<uint8_t>& bytes, ZELUFWDL_ZLD_FILE_INFO* info = nullptr,
                      std::string* text = nullptr)
    {
        WriteFile(kFolder + "image.zld", Text(bytes));
        // Starts at a value other than 0, so a Run that never reached Open could not pass for a
        // success.
        uint32_t result = 99;
        host->Run([&] {
            ZldFile file;
            result = file.Open((kFolder + "image.zld").c_str());
            // The reader lives only inside this lambda, so the details and the text are taken out
            // here. After a refusal both outputs keep what the caller put in them.
            if (result == 0 && info) {
                EXPECT_EQ(file.GetFileInfo(info), 0u);
            }
            if (result == 0 && text)
                *text = file.InfoText();
            // Checked on each use of this helper: the reader is open exactly when Open returned 0.
            EXPECT_EQ(file.IsOpen(), result == 0);
        });
        return result;
    }

    std::unique_ptr<LibraryHost> host;
};

// A file changed on disk between the reader's checks and its reads: the bytes read are the ones
// checked (a download never sends bytes no check has seen).
TEST_F(ZldFileTest, ReadsGiveTheCheckedBytesEvenWhenTheFileChangesAfterTheChecks)
{
    zldimage::Spec spec;
    spec.suffix = true;
    spec.data.assign(300, 0x5A);
    const std::vector<uint8_t> checked = zldimage::Build(spec);
    WriteFile(kFolder + "image.zld", Text(checked));
    host->Run([&] {
        ZldFile file;
        ASSERT_EQ(file.Open((kFolder + "image.zld").c_str()), 0u);
        // Same length, other bytes: a reader that went back to the disk would not notice.
        std::vector<uint8_t> other = checked;
        // The complement differs from the original in each byte, so even a single byte fetched
        // from the disk again would break the comparison with the checked image.
        for (auto& b : other)
            b = static_cast<uint8_t>(~b);
        WriteFile(kFolder + "image.zld", Text(other));
        std::vector<uint8_t> read(checked.size());
        uint32_t count = 0;
        ASSERT_EQ(file.Read(read.data(), static_cast<uint32_t>(read.size()), &count), 0u);
        EXPECT_EQ(count, checked.size());
        EXPECT_EQ(read, checked);
        file.Close();
    });
}

TEST_F(ZldFileTest, AFormatOneFileReadsBackWithItsFields)
{
    zldimage::Spec spec;
    spec.date = "20240115";
    spec.time = "102030";
    spec.vendorId = 0x123456;  // file bytes 56 34 12
    spec.headerWord = 0xCAFE0102;
    spec.modelId = 0x11223344;
    spec.softwareVersion = 0x00060013;
    spec.hwId = 7;
    spec.infoText = "Version 6.19 for the Quellmar interfaces";
    ZELUFWDL_ZLD_FILE_INFO info;
    // Filled with a non-zero pattern so that a field the reader leaves untouched shows up, the
    // zero padding and Reserved included.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(OpenFile(zldimage::Build(spec), &info), 0u);
    EXPECT_EQ(info.HeaderWord, 0xCAFE0102u);
    EXPECT_EQ(info.ModelId, 0x11223344u);
    EXPECT_EQ(info.SoftwareVersion, 0x00060013u);
    EXPECT_EQ(info.HwId, 7u);
    // Compares all 12 bytes, not just the text: 8 digits must be followed by 4 zeros, and in the
    // time below 6 digits by 6 zeros. The explicit length is needed because the literal contains
    // NULs.
    EXPECT_EQ(std::string(info.SoftwareDate, 12), std::string("20240115\0\0\0\0", 12));
    EXPECT_EQ(std::string(info.SoftwareTime, 12), std::string("102030\0\0\0\0\0\0", 12));
    // The record holds the vendor id with its highest byte first, the reverse of the order in the
    // file: 56 34 12 becomes 12 34 56.
    EXPECT_EQ(info.VendorId[0], 0x12);
    EXPECT_EQ(info.VendorId[1], 0x34);
    EXPECT_EQ(info.VendorId[2], 0x56);
    EXPECT_STREQ(info.InfoText, spec.infoText.c_str());
    EXPECT_EQ(info.Reserved, 0);
}

TEST_F(ZldFileTest, BothFormatsWithAndWithoutSuffixAreAccepted)
{
    for (int format : {0, 1})
        for (bool suffix : {false, true}) {
            SCOPED_TRACE("format " + std::to_string(format) + (suffix ? " with suffix" : ""));
            zldimage::Spec spec;
            spec.format = format;
            // Version 77 must pass in format 0, while format 1 needs 1; the bad-file table has a
            // format 1 image with version 2 that is refused.
            spec.fileVersion = format == 0 ? 77 : 1;  // format 0 does not examine it
            spec.suffix = suffix;
            const std::vector<uint8_t> bytes = zldimage::Build(spec);
            std::string text;
            EXPECT_EQ(OpenFile(bytes, nullptr, &text), 0u);
            EXPECT_EQ(text, spec.infoText);
            host->Run([&] {
                ZldFile file;
                ASSERT_EQ(file.Open("memory", bytes.data(), bytes.size()), 0u);
                EXPECT_EQ(file.Format(), static_cast<uint32_t>(format));
                EXPECT_EQ(file.HasDfuSuffix(), suffix);
                EXPECT_EQ(file.Image(), bytes) << "the whole file, suffix included";
                // Reads come from the checked bytes, with a short count at the end.
                std::vector<uint8_t> read(bytes.size() + 10);
                uint32_t count = 0;
                ASSERT_EQ(file.Read(read.data(), static_cast<uint32_t>(read.size()), &count), 0u);
                EXPECT_EQ(count, bytes.size());
                // The buffer was 10 bytes longer than the image, so the unused tail is dropped
                // before the comparison.
                read.resize(count);
                EXPECT_EQ(read, bytes);
            });
        }
}

// One choice of offsets and the text length it must give. An offset of 0 counts as not given; the
// candidates are tried in the order textEnd, textEndV0 (format 0 only), dataOffset, and the length
// is the chosen offset less the header size.
struct InfoTextCase {
    const char* name;
    int format;
    bool ownOffsets;
    uint32_t textEnd, textEndV0, dataOffset;
    size_t expectedLength;
};

TEST_F(ZldFileTest, TheInfoTextEndsAtTheFirstOffsetGiven)
{
    // Worked through: in format 0 the header takes 96 bytes, so an end at 160 leaves 64
    // characters. In format 1 the same 160 is passed over and the data offset, 10 past the header,
    // gives 10. An end equal to the header size is a given offset and yields an empty text; it
    // does not fall through to the next candidate.
    const InfoTextCase cases[] = {
        {"end equal to header: empty", 1, true, zldimage::kHeaderSizeV1, 0, 0, 0},
        {"no offsets at all: empty", 1, true, 0, 0, 0, 0},
        {"format 0, second candidate 160", 0, true, 0, 160, 0, 64},
        {"format 1 ignores offset 64, takes data", 1, true, 0, 160, zldimage::kHeaderSizeV1 + 10, 10},
        {"the data offset", 0, true, 0, 0, zldimage::kHeaderSizeV0 + 20, 20},
    };
    for (const InfoTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        zldimage::Spec spec;
        spec.format = c.format;
        spec.ownOffsets = c.ownOffsets;
        spec.textEnd = c.textEnd;
        spec.textEndV0 = c.textEndV0;
        spec.dataOffset = c.dataOffset;
        // Longer than any expected length, so the sizes checked below come from the offsets and
        // not from the text running out.
        spec.infoText = std::string(100, 'x');
        // Five characters, a length no case expects, so a text that was never filled in cannot
        // pass.
        std::string text = "unset";
        ASSERT_EQ(OpenFile(zldimage::Build(spec), nullptr, &text), 0u);
        EXPECT_EQ(text.size(), c.expectedLength);
    }
}

TEST_F(ZldFileTest, AnInfoTextOf512CharactersIsCutTo511WithTwoWarnings)
{
    // 511 is the longest text kept whole; 512 is the first to lose a character, and 2000 is cut to
    // the same 511. The terminating NUL has to fit behind them.
    for (size_t length : {511u, 512u, 2000u}) {
        zldimage::Spec spec;
        spec.infoText = std::string(length, 't');
        ZELUFWDL_ZLD_FILE_INFO info;
        ASSERT_EQ(OpenFile(zldimage::Build(spec), &info), 0u);
        EXPECT_EQ(std::strlen(info.InfoText), std::min<size_t>(length, 511));
        EXPECT_EQ(info.Reserved, 0);
    }
    // A NUL inside the text ends it.
    zldimage::Spec spec;
    // The length 10 counts 5 letters, the NUL and 4 more letters; without it the string would end
    // at "short" and the case would test nothing.
    spec.infoText = std::string("short\0rest", 10);
    std::string text;
    ASSERT_EQ(OpenFile(zldimage::Build(spec), nullptr, &text), 0u);
    EXPECT_EQ(text, "short");
}

struct BadFile {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t expected;
};

// Works on its own copy, so the caller's image stays good for the next case. The header CRC is not
// recomputed, which is why a changed header byte ends in a CRC error unless Resealed follows; at()
// throws if the position lies outside the image.
std::vector<uint8_t> WithByte(std::vector<uint8_t> bytes, size_t at, uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

// Recomputes the header CRC after a change, so that a refusal must come from the changed field
// itself and not from the checksum.
std::vector<uint8_t> Resealed(std::vector<uint8_t> bytes, int format)
{
    zldimage::SealHeader(bytes, format);
    return bytes;
}

// Each entry departs from a valid image in one respect, so that its expected code points to one
// check. The cut images stop at several lengths within the header; 95 bytes is one short of the
// whole format 0 header.
std::vector<BadFile> BadFiles()
{
    zldimage::Spec good;
    const std::vector<uint8_t> v1 = zldimage::Build(good);
    zldimage::Spec v0spec = good;
    v0spec.format = 0;
    const std::vector<uint8_t> v0 = zldimage::Build(v0spec);
    zldimage::Spec suffixed = good;
    suffixed.suffix = true;
    const std::vector<uint8_t> withSuffix = zldimage::Build(suffixed);

    zldimage::Spec beyond = good;
    beyond.ownOffsets = true;
    // Far past the end of the small image, yet above the header size, so it is refused as a failed
    // read and not as a bad format.
    beyond.textEnd = 0x7FFFFFF0;
    zldimage::Spec inside = good;
    inside.ownOffsets = true;
    inside.textEnd = 20;  // below the header size: would wrap
    zldimage::Spec inside0 = v0spec;
    inside0.ownOffsets = true;
    // The nearest wrong value: 95 less the 96 header bytes would be -1, which in unsigned
    // arithmetic becomes a huge length.
    inside0.textEndV0 = zldimage::kHeaderSizeV0 - 1;
    zldimage::Spec version2 = good;
    version2.fileVersion = 2;

    std::vector<uint8_t> wrongSuffixCrc = withSuffix;
    // The suffix CRC sits in the last four bytes of the file, so this spoils the stored checksum;
    // the copy below keeps the checksum and spoils a byte it covers. The header stays valid in
    // both.
    wrongSuffixCrc.back() ^= 0x01;
    std::vector<uint8_t> suffixByteFlipped = withSuffix;
    suffixByteFlipped[suffixByteFlipped.size() - 16] ^= 0x01;  // bcdDevice, covered by the CRC

    return {
        {"empty", {}, ZELUFWDL_FILE_READ_FAILED},
        {"15 bytes", std::vector<uint8_t>(v1.begin(), v1.begin() + 15), ZELUFWDL_FILE_READ_FAILED},
        {"47 bytes", std::vector<uint8_t>(v1.begin(), v1.begin() + 47), ZELUFWDL_FILE_READ_FAILED},
        {"format 1 header cut", std::vector<uint8_t>(v1.begin(), v1.begin() + 100), ZELUFWDL_FILE_READ_FAILED},
        {"format 0 header cut", std::vector<uint8_t>(v0.begin(), v0.begin() + 95), ZELUFWDL_FILE_READ_FAILED},
        {"magic ZELD", Resealed(WithByte(v1, 1, 'E'), 1), ZELUFWDL_INVALID_FILE_FORMAT},
        {"format 1 version 2", zldimage::Build(version2), ZELUFWDL_INVALID_FILE_FORMAT},
        {"header CRC wrong", WithByte(v1, 44, v1[44] ^ 0x80), ZELUFWDL_HEADER_CRC_ERROR},
        {"reserved byte 39 flipped", WithByte(v1, 39, 0x01), ZELUFWDL_HEADER_CRC_ERROR},
        {"reserved byte 100 flipped", WithByte(v1, 100, 0x01), ZELUFWDL_HEADER_CRC_ERROR},
        {"format 0 reserved byte 90 flipped", WithByte(v0, 90, 0x01), ZELUFWDL_HEADER_CRC_ERROR},
        {"suffix CRC wrong, header valid", wrongSuffixCrc, ZELUFWDL_DFU_SUFFIX_CRC_ERROR},
        {"suffix byte 0 flipped", suffixByteFlipped, ZELUFWDL_DFU_SUFFIX_CRC_ERROR},
        {"info text beyond the file", zldimage::Build(beyond), ZELUFWDL_FILE_READ_FAILED},
        {"info text end inside the header", zldimage::Build(inside), ZELUFWDL_INVALID_FILE_FORMAT},
        {"format 0 second offset inside the header", zldimage::Build(inside0), ZELUFWDL_INVALID_FILE_FORMAT},
    };
}

TEST_F(ZldFileTest, BadFilesAreRefusedWithTheirCodeAndLeaveTheReaderClosed)
{
    for (const BadFile& bad : BadFiles()) {
        SCOPED_TRACE(bad.name);
        // The same bytes are opened from disk here and from memory below, and both ways must give
        // the same code.
        EXPECT_EQ(OpenFile(bad.bytes), bad.expected);
        host->Run([&] {
            ZldFile file;
            // For the empty case data() may be null with a size of 0, and the reader must still
            // answer with its normal code.
            EXPECT_EQ(file.Open("memory", bad.bytes.data(), bad.bytes.size()), bad.expected);
            EXPECT_FALSE(file.IsOpen());
            EXPECT_TRUE(file.Image().empty());
            ZELUFWDL_ZLD_FILE_INFO info;
            std::memset(&info, 0xEE, sizeof(info));
            EXPECT_EQ(file.GetFileInfo(&info), ZELUFWDL_INTERNAL_ERROR);
            EXPECT_EQ(info.InfoText[0], 0) << "the record is zeroed first";
            // A refused file does not spoil the reader for a good one.
            const std::vector<uint8_t> goodBytes = zldimage::Build(zldimage::Spec{});
            // Uses the same reader object that has just refused the bad bytes, with no Close in
            // between.
            EXPECT_EQ(file.Open("memory", goodBytes.data(), goodBytes.size()), 0u);
        });
    }
}

TEST_F(ZldFileTest, WithoutTheSignatureAWrongSuffixIsPlainData)
{
    zldimage::Spec spec;
    spec.suffix = true;
    std::vector<uint8_t> bytes = zldimage::Build(spec);
    // The signature starts 8 bytes before the end, ahead of one length byte and the four CRC
    // bytes. Changing it also makes the suffix CRC wrong, but without the signature the last 16
    // bytes are not taken as a suffix and that CRC does not count.
    bytes[bytes.size() - 8] = 'X';  // 'U' of "UFD"
    EXPECT_EQ(OpenFile(bytes), 0u);
}

TEST_F(ZldFileTest, AMissingFileAndASecondOpenAndReadsWithoutAFile)
{
    host->Run([&] {
        ZldFile file;
        EXPECT_EQ(file.Open("C:\\Firmware\\missing.zld"), ZELUFWDL_FILE_OPEN_FAILED);
        EXPECT_EQ(file.Open("C:\\Firmware"), ZELUFWDL_FILE_OPEN_FAILED) << "a folder is no file";
        uint8_t buffer[4];
        // Starts at 7 to show that a refused Read sets the count to 0 and does not leave the old
        // value.
        uint32_t count = 7;
        EXPECT_EQ(file.Read(buffer, sizeof(buffer), &count), ZELUFWDL_INTERNAL_ERROR);
        EXPECT_EQ(count, 0u);
        const std::vector<uint8_t> bytes = zldimage::Build(zldimage::Spec{});
        ASSERT_EQ(file.Open("memory", bytes.data(), bytes.size()), 0u);
        // An open reader must be closed before it can take another file, even the same one.
        EXPECT_EQ(file.Open("memory", bytes.data(), bytes.size()), ZELUFWDL_INTERNAL_ERROR);
        EXPECT_TRUE(file.IsOpen()) << "the refused second open leaves the first";
        file.Close();
        EXPECT_FALSE(file.IsOpen());
    });
}

}  // namespace
