#include "WavFile.h"

#include <fstream>

namespace quelsim {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kBitsPerSample = 32;
constexpr uint32_t kFormatChunkBytes = 16;
// RIFF size field: "WAVE", the format chunk with its header, the data chunk header.
constexpr uint32_t kHeaderBytesInRiff = 4 + (8 + kFormatChunkBytes) + 8;

void Put16(std::ofstream& out, uint16_t v)
{
    const char bytes[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

void Put32(std::ofstream& out, uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

}  // namespace

bool WriteWav(const std::string& path, uint32_t rate, const std::vector<std::vector<int32_t>>& channels)
{
    const uint16_t count = static_cast<uint16_t>(channels.size());
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const uint32_t blockAlign = count * (kBitsPerSample / 8);
    const uint32_t dataBytes = static_cast<uint32_t>(frames * blockAlign);

    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    out.write("RIFF", 4);
    Put32(out, kHeaderBytesInRiff + dataBytes);
    out.write("WAVEfmt ", 8);
    Put32(out, kFormatChunkBytes);
    Put16(out, kFormatPcm);
    Put16(out, count);
    Put32(out, rate);
    Put32(out, rate * blockAlign);
    Put16(out, static_cast<uint16_t>(blockAlign));
    Put16(out, kBitsPerSample);
    out.write("data", 4);
    Put32(out, dataBytes);
    for (size_t i = 0; i < frames; ++i)
        for (const std::vector<int32_t>& channel : channels)
            Put32(out, static_cast<uint32_t>(i < channel.size() ? channel[i] : 0));
    return static_cast<bool>(out);
}

}  // namespace quelsim
