// Firmware image files (.zld) as a vendor's build would make them, for tests, fuzz seeds and the
// main job: either format, any header field, info text, data, and an optional DFU suffix. Its own
// bitwise CRC-32, so a test reads the library against an independent writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zldimage {

inline constexpr uint32_t kHeaderSizeV0 = 96;
inline constexpr uint32_t kHeaderSizeV1 = 112;
inline constexpr uint32_t kSuffixLength = 16;
inline constexpr uint16_t kAnyId = 0xFFFF;

struct Spec {
    int format = 1;  // 0: "zElD", 1: "ZeLd"
    uint32_t headerWord = 0x00000200;
    std::string date = "20240115";  // 8 characters
    std::string time = "102030";    // up to 8 bytes
    uint32_t modelId = 0x5678;
    uint32_t softwareVersion = 0x00060013;
    uint32_t hwId = 3;
    uint32_t vendorId = 0x123456;  // 24 bits
    uint32_t fileVersion = 1;
    std::string infoText = "Quellmar firmware";
    std::vector<uint8_t> data = std::vector<uint8_t>(256, 0xA5);
    // The info-text end (offset 48) and data (offset 80) offsets follow the text and the data
    // unless set here.
    bool ownOffsets = false;
    uint32_t textEnd = 0;
    uint32_t textEndV0 = 0;  // offset 64, format 0
    uint32_t dataOffset = 0;
    bool suffix = false;
    uint16_t suffixVendor = kAnyId;
    uint16_t suffixProduct = kAnyId;
};

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t CrcRegister(uint32_t crc, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

inline uint32_t HeaderSize(int format) { return format == 0 ? kHeaderSizeV0 : kHeaderSizeV1; }

// Writes the header CRC over the header with its CRC field zero.
inline void SealHeader(std::vector<uint8_t>& b, int format)
{
    Put32(b, 44, 0);
    Put32(b, 44, ~CrcRegister(0xFFFFFFFF, b.data(), HeaderSize(format)));
}

// Appends a DFU suffix naming `vendor` and `product`, with its CRC over everything before it.
inline void AppendSuffix(std::vector<uint8_t>& b, uint16_t vendor, uint16_t product)
{
    const uint8_t suffix[12] = {0x00, 0x01, static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8),
                                static_cast<uint8_t>(vendor), static_cast<uint8_t>(vendor >> 8), 0x10, 0x01,
                                'U', 'F', 'D', 16};
    b.insert(b.end(), suffix, suffix + sizeof(suffix));
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, CrcRegister(0xFFFFFFFF, b.data(), b.size() - 4));
}

inline std::vector<uint8_t> Build(const Spec& s)
{
    const uint32_t headerSize = HeaderSize(s.format);
    std::vector<uint8_t> b(headerSize, 0);
    const char* magic = s.format == 0 ? "zElD" : "ZeLd";
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(magic[i]);
    Put32(b, 4, s.headerWord);
    for (size_t i = 0; i < 8 && i < s.date.size(); ++i)
        b[8 + i] = static_cast<uint8_t>(s.date[i]);
    for (size_t i = 0; i < 8 && i < s.time.size(); ++i)
        b[16 + i] = static_cast<uint8_t>(s.time[i]);
    Put32(b, 24, s.modelId);
    Put32(b, 28, s.softwareVersion);
    Put32(b, 32, s.hwId);
    b[36] = static_cast<uint8_t>(s.vendorId);
    b[37] = static_cast<uint8_t>(s.vendorId >> 8);
    b[38] = static_cast<uint8_t>(s.vendorId >> 16);
    Put32(b, 40, s.fileVersion);
    const uint32_t textEnd = headerSize + static_cast<uint32_t>(s.infoText.size());
    Put32(b, 48, s.ownOffsets ? s.textEnd : textEnd);
    if (s.format == 0)
        Put32(b, 64, s.ownOffsets ? s.textEndV0 : 0);
    Put32(b, 80, s.ownOffsets ? s.dataOffset : (s.data.empty() ? 0 : textEnd));
    SealHeader(b, s.format);
    b.insert(b.end(), s.infoText.begin(), s.infoText.end());
    b.insert(b.end(), s.data.begin(), s.data.end());
    if (s.suffix)
        AppendSuffix(b, s.suffixVendor, s.suffixProduct);
    return b;
}

}  // namespace zldimage
