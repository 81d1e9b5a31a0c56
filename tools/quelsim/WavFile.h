// WAV files of 32-bit integer PCM, for what a person would rather hear than read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelsim {

// Writes the channels (all of one length) interleaved at `rate`; false when the file cannot be
// written.
bool WriteWav(const std::string& path, uint32_t rate, const std::vector<std::vector<int32_t>>& channels);

// Reads a PCM WAV file of 16, 24 or 32 bits into channels of 32-bit samples (left-justified);
// false with the reason in `error` for anything else.
bool ReadWav(const std::string& path, uint32_t* rate, std::vector<std::vector<int32_t>>* channels, std::string* error);

}  // namespace quelsim
