/*
 * Bounded queue of sample blocks that drops the oldest when full and, while not primed, holds
 * output back until latency_ blocks are waiting.
 */
#include "devsim/LoopbackBuffer.h"

namespace devsim {

void LoopbackBuffer::Push(std::vector<uint32_t> block) {
    if (capacity_ == 0) {
        ++overruns_;
        return;
    }
    if (blocks_.size() >= capacity_) {
        blocks_.pop_front();
        ++overruns_;
    }
    blocks_.push_back(std::move(block));
}

std::optional<std::vector<uint32_t>> LoopbackBuffer::Pop() {
    if (!primed_) {
        if (blocks_.empty() || blocks_.size() < latency_) return std::nullopt;
        primed_ = true;
    }
    if (blocks_.empty()) {
        // Running dry clears primed_, so the latency has to build up again.
        ++underruns_;
        primed_ = false;
        return std::nullopt;
    }
    auto block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
}

}  // namespace devsim
