// WAV files of 32-bit integer PCM, for what a person would rather hear than read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelsim {

// Writes the channels (all of one length) interleaved at `rate`; false when the file cannot be
// written.
bool WriteWav(const std::string& path, uint32_t rate, const std::vector<std::vector<int32_t>>& channels);

}  // namespace quelsim
