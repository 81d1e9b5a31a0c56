// WAV files through libsndfile: 32-bit integer PCM written for what a person would rather hear
// than read, and the WAV files a user has read for playing (16-, 24- or 32-bit PCM, 32- or 64-bit
// float), as 32-bit samples left-justified.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelsim {

// Writes the channels (all of one length) interleaved at `rate`, every sample as it is; false when
// the file cannot be written.
bool WriteWav(const std::string& path, uint32_t rate, const std::vector<std::vector<int32_t>>& channels);

struct WavContents {
    uint32_t rate = 0;
    std::string encoding;  // "16-bit PCM", "32-bit float", ...
    std::vector<std::vector<int32_t>> channels;
};

// Reads a WAV file; false with the reason in `error` for anything else (another container, an
// encoding it cannot take, a damaged file).
bool ReadWav(const std::string& path, WavContents* contents, std::string* error);

}  // namespace quelsim
