// Carries the data blocks that a playback endpoint received to a capture endpoint, quadlet for
// quadlet, so what is played comes back on capture bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace devsim {

class LoopbackBuffer {
public:
    // One second of blocks at the highest rate by default; beyond it the oldest blocks go.
    explicit LoopbackBuffer(size_t capacityBlocks = 192000) : capacity_(capacityBlocks) {}

    void Push(std::vector<uint32_t> block);
    std::optional<std::vector<uint32_t>> Pop();
    void Clear() { blocks_.clear(); }

    size_t Blocks() const { return blocks_.size(); }
    uint64_t Overruns() const { return overruns_; }   // blocks dropped because the buffer was full
    uint64_t Underruns() const { return underruns_; } // blocks asked for while empty

private:
    size_t capacity_;
    std::deque<std::vector<uint32_t>> blocks_;
    uint64_t overruns_ = 0;
    uint64_t underruns_ = 0;
};

}  // namespace devsim
