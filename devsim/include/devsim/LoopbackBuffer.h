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
    // Capture takes blocks only once `latencyBlocks` have gathered (and again after running
    // dry), so the varying blocks per microframe never starve it: what comes back is the played
    // stream delayed by a fixed number of blocks. The default is the largest SYT interval, more
    // than one microframe at any rate. Beyond `capacityBlocks` the oldest blocks go.
    explicit LoopbackBuffer(size_t latencyBlocks = kDefaultLatency, size_t capacityBlocks = 192000)
        : latency_(latencyBlocks), capacity_(capacityBlocks) {}
    static constexpr size_t kDefaultLatency = 32;

    void Push(std::vector<uint32_t> block);
    std::optional<std::vector<uint32_t>> Pop();
    void Clear() {
        blocks_.clear();
        primed_ = false;
    }

    size_t Blocks() const { return blocks_.size(); }
    uint64_t Overruns() const { return overruns_; }   // blocks dropped because the buffer was full
    uint64_t Underruns() const { return underruns_; } // blocks asked for after it ran dry

private:
    size_t latency_;
    size_t capacity_;
    bool primed_ = false;
    std::deque<std::vector<uint32_t>> blocks_;
    uint64_t overruns_ = 0;
    uint64_t underruns_ = 0;
};

}  // namespace devsim
