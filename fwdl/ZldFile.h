// The reader of a firmware image file (.zld): format 0 ("zElD", 96-byte header) or format 1
// ("ZeLd", 112-byte header), the header CRC, the optional 16-byte DFU suffix with its CRC, and the
// info text behind the header. The file is read once into memory and checked there; what a caller
// reads or sends afterwards are exactly the checked bytes. One reader serves one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZeluFwdl.h"

namespace quel_fwdl {

class ZldFile {
public:
    static constexpr uint32_t kCommonHeaderSize = 48;
    static constexpr uint32_t kHeaderSizeV0 = 96;
    static constexpr uint32_t kHeaderSizeV1 = 112;
    static constexpr uint32_t kDfuSuffixLength = 16;
    // Header offsets.
    static constexpr uint32_t kHeaderWordOffset = 4;
    static constexpr uint32_t kDateOffset = 8;
    static constexpr uint32_t kTimeOffset = 16;
    static constexpr uint32_t kDateTimeLength = 8;
    static constexpr uint32_t kModelIdOffset = 24;
    static constexpr uint32_t kSoftwareVersionOffset = 28;
    static constexpr uint32_t kHwIdOffset = 32;
    static constexpr uint32_t kVendorIdOffset = 36;
    static constexpr uint32_t kFileVersionOffset = 40;
    static constexpr uint32_t kHeaderCrcOffset = 44;
    static constexpr uint32_t kInfoTextEndOffset = 48;
    static constexpr uint32_t kInfoTextEndOffsetV0 = 64;
    static constexpr uint32_t kDataOffset = 80;

    ZldFile();
    ~ZldFile();
    ZldFile(const ZldFile&) = delete;
    ZldFile& operator=(const ZldFile&) = delete;

    // Reads the file at `path` (a Windows path) and checks it: 0, or 1 (already open), 3 (not
    // found or not opened), 4 (short read), 5 (no known format), 6 (header CRC), 48 (DFU suffix
    // CRC). On success the reader holds the file, positioned at offset 0.
    uint32_t Open(const char* path);
    // The same checks on a file already in memory (`name` only names it in the log).
    uint32_t Open(const char* name, const uint8_t* data, size_t size);
    uint32_t GetFileInfo(ZELUFWDL_ZLD_FILE_INFO* info);
    // Up to `n` bytes from the current position; a short count at the end.
    uint32_t Read(void* buffer, uint32_t n, uint32_t* count);
    uint32_t Close();
    void Clear();

    bool IsOpen() const { return open_; }
    uint32_t Size() const { return size_; }
    uint32_t Format() const { return format_; }
    uint32_t HeaderSize() const { return format_ == 1 ? kHeaderSizeV1 : kHeaderSizeV0; }
    const std::string& InfoText() const { return infoText_; }
    const std::vector<uint8_t>& Image() const { return image_; }
    // The DFU suffix's ids when the file has one (0xFFFF stands for any).
    bool HasDfuSuffix() const { return hasSuffix_; }
    uint16_t SuffixVendorId() const { return suffixVendorId_; }
    uint16_t SuffixProductId() const { return suffixProductId_; }

private:
    uint32_t Check();
    uint32_t CheckDfuSuffix();
    uint32_t Fail(uint32_t code);

    bool open_ = false;
    uint32_t size_ = 0;
    std::string path_;
    std::vector<uint8_t> image_;
    uint32_t position_ = 0;
    uint8_t header_[kHeaderSizeV1] = {};
    uint32_t format_ = 0;
    std::string infoText_;
    bool hasSuffix_ = false;
    uint16_t suffixVendorId_ = 0;
    uint16_t suffixProductId_ = 0;
};

}  // namespace quel_fwdl
