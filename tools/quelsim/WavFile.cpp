#include "WavFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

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

uint32_t Get(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

// The sizes of a file that anyone could hand over are checked before they are used.
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxChannels = 32;

}  // namespace

bool ReadWav(const std::string& path, uint32_t* rate, std::vector<std::vector<int32_t>>* channels, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) {
        *error = "not a RIFF WAVE file";
        return false;
    }
    uint16_t tag = 0, count = 0, bits = 0;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = Get(b, at + 4, 4);
        const size_t body = at + 8;
        if (size > b.size() - body) {
            *error = "a chunk runs past the end of the file";
            return false;
        }
        if (!std::memcmp(b.data() + at, "fmt ", 4) && size >= kFormatChunkBytes) {
            tag = static_cast<uint16_t>(Get(b, body, 2));
            count = static_cast<uint16_t>(Get(b, body + 2, 2));
            *rate = Get(b, body + 4, 4);
            bits = static_cast<uint16_t>(Get(b, body + 14, 2));
            haveFormat = true;
        } else if (!std::memcmp(b.data() + at, "data", 4)) {
            if (!haveFormat || (tag != kFormatPcm && tag != kFormatExtensible) || count == 0 || count > kMaxChannels ||
                (bits != 16 && bits != 24 && bits != 32)) {
                *error = "only PCM of 16, 24 or 32 bits in 1 to 32 channels is played";
                return false;
            }
            const int bytes = bits / 8;
            const size_t frames = size / (size_t(bytes) * count);
            channels->assign(count, std::vector<int32_t>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (uint16_t c = 0; c < count; ++c)
                    (*channels)[c][f] = static_cast<int32_t>(Get(b, body + (f * count + c) * bytes, bytes)
                                                             << (32 - bits));
            return true;
        }
        at = body + size + (size & 1);
    }
    *error = "no data chunk";
    return false;
}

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
