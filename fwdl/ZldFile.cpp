/*
 * Loads a firmware file whole into memory, validates it and serves its header fields, info text
 * and bytes. Both Open forms fill the image and end in Check, which tests the optional DFU suffix,
 * the header and its CRC, and the text's extent. Only a file that passes them all is marked open,
 * which GetFileInfo and Read require. A failure on the way goes through Fail and leaves the object
 * empty, ready for another Open. An open file must be closed before the next one.
 */
#include "ZldFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Crc32.h"
#include "Logger.h"
#include "wincrt.h"

namespace quel_fwdl {

namespace {

constexpr char kMagicV0[4] = {'z', 'E', 'l', 'D'};
constexpr char kMagicV1[4] = {'Z', 'e', 'L', 'd'};
constexpr uint32_t kRequiredFileVersionV1 = 1;
// The DFU suffix: bcdDevice, idProduct, idVendor, bcdDFU, "UFD", bLength, dwCRC.
constexpr uint32_t kSuffixProductOffset = 2;
constexpr uint32_t kSuffixVendorOffset = 4;
constexpr uint32_t kSuffixSignatureOffset = 8;
constexpr uint8_t kSuffixSignature[3] = {'U', 'F', 'D'};
constexpr uint32_t kSuffixCrcLength = 4;

// Bytes are least significant first: 01 02 00 00 gives 0x0201. The top byte is cast before its
// shift because 0x80 shifted by 24 does not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

ZldFile::ZldFile() = default;

ZldFile::~ZldFile()
{
    gLogger.Log(LOG_INFO, "ZldFile::~ZldFile ...\n");
    if (open_)
        Close();
}

uint32_t ZldFile::Open(const char* path)
{
    gLogger.Log(LOG_INFO, "ZldFile::Open ...\n");
    if (open_) {
        gLogger.Log(LOG_ERROR, "ZldFile::Open: file is already open.\n");
        return ZELUFWDL_INTERNAL_ERROR;
    }
    Clear();
    // The null test comes first, so a null path never reaches the system call. A directory counts
    // as not found.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &attributes) ||
        (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        gLogger.Log(LOG_ERROR, "ZldFile::Open: file '%s' could not be found.\n", path ? path : "NULL");
        return ZELUFWDL_FILE_OPEN_FAILED;
    }
    path_ = path;
    if (attributes.nFileSizeHigh != 0) {
        gLogger.Log(LOG_ERROR, "ZldFile::Open: file '%s' is larger than 4 GiB.\n", path);
        return Fail(ZELUFWDL_FILE_READ_FAILED);
    }
    size_ = attributes.nFileSizeLow;
    FILE* stream = nullptr;
    if (fopen_s(&stream, path, "rb") != 0 || !stream) {
        gLogger.Log(LOG_ERROR, "open file '%s' failed\n", path);
        return Fail(ZELUFWDL_FILE_OPEN_FAILED);
    }
    // The whole file, once: the checks below and every later read use these bytes.
    try {
        // The size comes from the file itself, so a huge one can exhaust memory; the stream must
        // be closed on that way out too.
        image_.resize(size_);
    } catch (const std::bad_alloc&) {
        std::fclose(stream);
        gLogger.Log(LOG_ERROR, "ZldFile::Open: no memory for the %u bytes of file '%s'.\n", size_, path);
        return Fail(ZELUFWDL_FILE_READ_FAILED);
    }
    // An empty file skips the read and passes the next test with 0 of 0 bytes; Check then rejects
    // it as too short for a header.
    const size_t read = size_ ? std::fread(image_.data(), 1, size_, stream) : 0;
    const bool failed = read != size_ || std::ferror(stream);
    // Closed before the read result is judged, so both outcomes release the stream. A failed close
    // is only logged, since the bytes are already in memory.
    if (std::fclose(stream) != 0)
        gLogger.Log(LOG_ERROR, "closing file '%s' failed\n", path);
    if (failed) {
        gLogger.Log(LOG_ERROR, "ZldFile::Open: read %u bytes of file '%s', expected %u.\n",
                    static_cast<uint32_t>(read), path, size_);
        return Fail(ZELUFWDL_FILE_READ_FAILED);
    }
    return Check();
}

// Takes the file from memory. The bytes are copied, so the caller's buffer need not outlive the
// call, and the name serves only for messages.
uint32_t ZldFile::Open(const char* name, const uint8_t* data, size_t size)
{
    gLogger.Log(LOG_INFO, "ZldFile::Open ...\n");
    if (open_) {
        gLogger.Log(LOG_ERROR, "ZldFile::Open: file is already open.\n");
        return ZELUFWDL_INTERNAL_ERROR;
    }
    Clear();
    path_ = name ? name : "";
    if (size > UINT32_MAX || (size && !data)) {
        gLogger.Log(LOG_ERROR, "ZldFile::Open: file '%s' is larger than 4 GiB.\n", path_.c_str());
        return Fail(ZELUFWDL_FILE_READ_FAILED);
    }
    size_ = static_cast<uint32_t>(size);
    image_.assign(data, data + size);
    return Check();
}

// Clear also empties path_, so callers must log the path before they call this.
uint32_t ZldFile::Fail(uint32_t code)
{
    Clear();
    return code;
}

// Needs at least kDfuSuffixLength bytes, or the suffix pointer would start before the image. The
// result is 0 both without a suffix and with a valid one; hasSuffix_ tells them apart.
uint32_t ZldFile::CheckDfuSuffix()
{
    const uint8_t* suffix = image_.data() + size_ - kDfuSuffixLength;
    if (std::memcmp(suffix + kSuffixSignatureOffset, kSuffixSignature, sizeof(kSuffixSignature)) != 0) {
        gLogger.Log(LOG_INFO, "ZldFile::Open: no DFU suffix found.\n");
        return 0;
    }
    gLogger.Log(LOG_INFO, "ZldFile::Open: DFU suffix found.\n");
    // The CRC covers everything but its own four bytes: in a file of 1000 bytes, offsets 0 to 995
    // are summed and compared with the value stored at 996.
    const uint32_t crc = Crc32Update(kCrc32Initial, image_.data(), size_ - kSuffixCrcLength);
    if (crc != Le32(image_.data() + size_ - kSuffixCrcLength)) {
        gLogger.Log(LOG_ERROR, "ZldFile::Open: File '%s' is corrupt. Calculated DFU CRC is wrong.\n", path_.c_str());
        return ZELUFWDL_DFU_SUFFIX_CRC_ERROR;
    }
    hasSuffix_ = true;
    suffixProductId_ = Le16(suffix + kSuffixProductOffset);
    suffixVendorId_ = Le16(suffix + kSuffixVendorOffset);
    return 0;
}

// Expects size_, image_ and path_ to be set. Each step relies on the sizes proved by the one
// before, and open_ is set last.
uint32_t ZldFile::Check()
{
    const char* path = path_.c_str();
    // A wrong suffix CRC rejects the file before its header is looked at.
    if (size_ >= kDfuSuffixLength) {
        if (const uint32_t result = CheckDfuSuffix(); result != 0)
            return Fail(result);
    } else {
        gLogger.Log(LOG_INFO, "ZldFile::Open: no DFU suffix found.\n");
    }
    if (size_ < kCommonHeaderSize) {
        gLogger.Log(LOG_ERROR, "reading common file header from file '%s' failed\n", path);
        return Fail(ZELUFWDL_FILE_READ_FAILED);
    }
    // Only the common part is copied at first, because the magic in it decides the format.
    std::memcpy(header_, image_.data(), kCommonHeaderSize);
    if (std::memcmp(header_, kMagicV0, sizeof(kMagicV0)) == 0) {
        format_ = 0;
    } else if (std::memcmp(header_, kMagicV1, sizeof(kMagicV1)) == 0) {
        format_ = 1;
        if (const uint32_t version = Le32(header_ + kFileVersionOffset); version != kRequiredFileVersionV1) {
            gLogger.Log(LOG_ERROR, "file '%s': expected file version = 1, found version = %u\n", path, version);
            return Fail(ZELUFWDL_INVALID_FILE_FORMAT);
        }
    } else {
        gLogger.Log(LOG_ERROR, "unknown file identifier for file '%s' found.\n", path);
        return Fail(ZELUFWDL_INVALID_FILE_FORMAT);
    }
    const uint32_t headerSize = HeaderSize();
    if (size_ < headerSize) {
        gLogger.Log(LOG_ERROR, format_ == 0 ? "reading V0-specific file header from file '%s' failed\n"
                                            : "reading V1-specific file header from file '%s' failed\n",
                    path);
        return Fail(ZELUFWDL_FILE_READ_FAILED);
    }
    // The rest goes directly behind the common part, so offsets into header_ equal offsets in the
    // file.
    std::memcpy(header_ + kCommonHeaderSize, image_.data() + kCommonHeaderSize, headerSize - kCommonHeaderSize);

    // The info text ends at the first offset given: its own, format 0's second one, or the data.
    uint32_t textEnd = Le32(header_ + kInfoTextEndOffset);
    if (textEnd == 0 && format_ == 0)
        textEnd = Le32(header_ + kInfoTextEndOffsetV0);
    if (textEnd == 0)
        textEnd = Le32(header_ + kDataOffset);
    uint32_t textLength = 0;
    // With a 100-byte header, an end offset of 160 gives 60 bytes of text, and 100 gives an empty
    // one. If no offset is set, the file still opens, with an empty text.
    if (textEnd == 0) {
        gLogger.Log(LOG_WARNING, "File '%s' has no data. Therefore length of info text is unknown.\n", path);
    } else if (textEnd < headerSize) {
        gLogger.Log(LOG_ERROR, "File '%s' is corrupt. Info text end offset %u lies inside the header of %u bytes.\n",
                    path, textEnd, headerSize);
        return Fail(ZELUFWDL_INVALID_FILE_FORMAT);
    } else {
        textLength = textEnd - headerSize;
    }

    // The header CRC is computed with its own field as zero. A copy is zeroed, so that header_
    // keeps the stored value for the comparison.
    uint8_t crcHeader[kHeaderSizeV1];
    std::memcpy(crcHeader, header_, headerSize);
    std::memset(crcHeader + kHeaderCrcOffset, 0, 4);
    if (Crc32(crcHeader, headerSize) != Le32(header_ + kHeaderCrcOffset)) {
        gLogger.Log(LOG_ERROR, "Unexpected CRC header value in file '%s'\n", path);
        return Fail(ZELUFWDL_HEADER_CRC_ERROR);
    }

    // Comparing with the bytes left avoids an addition that could overflow; the subtraction cannot
    // wrap, as size_ was checked against headerSize. In a 150-byte file with a 100-byte header, 60
    // bytes of text are refused.
    if (textLength > size_ - headerSize) {
        gLogger.Log(LOG_ERROR, "reading info text of file '%s' failed\n", path);
        return Fail(ZELUFWDL_FILE_READ_FAILED);
    }
    const char* text = reinterpret_cast<const char*>(image_.data() + headerSize);
    // The text stops at its first NUL, or at textLength if it has none.
    infoText_.assign(text, strnlen(text, textLength));
    // Reading starts at the file's first byte, so Read delivers the header and any DFU suffix as
    // well.
    position_ = 0;
    open_ = true;
    return 0;
}

uint32_t ZldFile::GetFileInfo(ZELUFWDL_ZLD_FILE_INFO* info)
{
    gLogger.Log(LOG_INFO, "ZldFile::GetFileInfo ...\n");
    if (!info)
        return ZELUFWDL_INVALID_PARAMETER;
    // Zeroed before the open test, so a failed call leaves no stale data. The zeros also terminate
    // the date, time and info text copied below.
    std::memset(info, 0, sizeof(*info));
    if (!open_) {
        gLogger.Log(LOG_ERROR, "ZldFile::GetFileInfo: no open zld file.\n");
        return ZELUFWDL_INTERNAL_ERROR;
    }
    info->HeaderWord = Le32(header_ + kHeaderWordOffset);
    info->ModelId = Le32(header_ + kModelIdOffset);
    info->SoftwareVersion = Le32(header_ + kSoftwareVersionOffset);
    info->HwId = Le32(header_ + kHwIdOffset);
    std::memcpy(info->SoftwareDate, header_ + kDateOffset, kDateTimeLength);
    std::memcpy(info->SoftwareTime, header_ + kTimeOffset, kDateTimeLength);
    // The file holds these bytes in the opposite order: 01 02 03 becomes 03 02 01.
    info->VendorId[0] = header_[kVendorIdOffset + 2];
    info->VendorId[1] = header_[kVendorIdOffset + 1];
    info->VendorId[2] = header_[kVendorIdOffset];
    size_t length = infoText_.size();
    if (length >= ZELUFWDL_ZLD_FILE_INFO_TEXT_SIZE) {
        gLogger.Log(LOG_WARNING, "Info text of file %s will be truncated.\n", path_.c_str());
        gLogger.Log(LOG_WARNING, "ZELUFWDL_ZLD_FILE_INFO_TEXT_SIZE has to be greater then %u\n",
                    static_cast<uint32_t>(length));
        // A text of 512 characters or more is cut to 511, which keeps the last byte as terminator.
        length = ZELUFWDL_ZLD_FILE_INFO_TEXT_SIZE - 1;
    }
    std::memcpy(info->InfoText, infoText_.data(), length);
    return 0;
}

// Hands out the image in sequence. The end is no error: the result is 0 with a count of 0.
uint32_t ZldFile::Read(void* buffer, uint32_t n, uint32_t* count)
{
    gLogger.Log(LOG_INFO, "ZldFile::Read ...\n");
    if (count)
        *count = 0;
    if (!open_) {
        gLogger.Log(LOG_ERROR, "ZldFile::Read: no open zld file.\n");
        return ZELUFWDL_INTERNAL_ERROR;
    }
    if (!buffer || !count)
        return ZELUFWDL_INVALID_PARAMETER;
    // At position 200 of 250 bytes, a request for 100 gets 50. position_ therefore never passes
    // size_, and the subtraction cannot wrap.
    const uint32_t taken = std::min(n, size_ - position_);
    if (taken)
        std::memcpy(buffer, image_.data() + position_, taken);
    position_ += taken;
    *count = taken;
    return 0;
}

// Succeeds even when no file is open.
uint32_t ZldFile::Close()
{
    gLogger.Log(LOG_INFO, "ZldFile::Close ...\n");
    Clear();
    return 0;
}

// Returns every field to its unopened state, so nothing of one file shows up in the next.
void ZldFile::Clear()
{
    gLogger.Log(LOG_INFO, "ZldFile::Clear ...\n");
    open_ = false;
    size_ = 0;
    path_.clear();
    image_.clear();
    // Clearing alone would keep the capacity; this asks for the image's memory to be released.
    image_.shrink_to_fit();
    position_ = 0;
    std::memset(header_, 0, sizeof(header_));
    format_ = 0;
    infoText_.clear();
    hasSuffix_ = false;
    suffixVendorId_ = 0;
    suffixProductId_ = 0;
}

}  // namespace quel_fwdl
