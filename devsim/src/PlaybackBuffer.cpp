/*
 * Holds received playback blocks, one quadlet per slot, and finds the block that plays at a given
 * sample time. Blocks are numbered by a running count, and block n plays at sample start_ + n.
 * Arrive chooses start_ on the first packet, appends the data and drops what is too old; PlayedAt
 * only looks up. While the slot count given to Restart is zero, Arrive ignores its data.
 */
#include "devsim/PlaybackBuffer.h"

namespace devsim {

namespace {
constexpr size_t kCompactQuadlets = 4096;
}  // namespace

void PlaybackBuffer::Restart(uint32_t slots) {
    slots_ = slots;
    aligned_ = false;
    start_ = 0;
    next_ = first_ = 0;
    quadlets_.clear();
    head_ = 0;
}

void PlaybackBuffer::StartOver(SampleClock& clock, uint64_t microframe) {
    // Block next_ plays at the start of microframe m + 1 + kStartMicroframes.
    start_ = static_cast<int64_t>(clock.SamplesAt(microframe + 1 + kStartMicroframes)) - static_cast<int64_t>(next_);
    // The held blocks go but the block count runs on, so sample times from before the new start
    // are no longer found.
    quadlets_.clear();
    head_ = 0;
    first_ = next_;
    aligned_ = true;
}

void PlaybackBuffer::Arrive(SampleClock& clock, uint64_t microframe, const uint32_t* quadlets, uint32_t blocks) {
    if (blocks == 0 || slots_ == 0) return;
    // A second clock serves the upper limit because a clock steps on by one microframe with an
    // addition, while jumping between two positions would cost a long division each time.
    reach_.Set(clock.Rate(), clock.DriftPpm());
    const int64_t arrival = static_cast<int64_t>(clock.SamplesAt(microframe + 1));
    if (!aligned_) {
        StartOver(clock, microframe);
    } else {
        const int64_t due = start_ + static_cast<int64_t>(next_);
        if (due < arrival) {
            ++underruns_;
            StartOver(clock, microframe);
        } else if (due >= static_cast<int64_t>(reach_.SamplesAt(microframe + 1 + kReachMicroframes))) {
            ++overruns_;
            StartOver(clock, microframe);
        }
    }
    quadlets_.insert(quadlets_.end(), quadlets, quadlets + static_cast<size_t>(blocks) * slots_);
    next_ += blocks;
    // What played before now minus the history is not asked for again.
    const int64_t keepFrom = arrival - start_ - static_cast<int64_t>(history_) -
                             static_cast<int64_t>(clock.MostSamplesIn()) - 1;
    while (first_ < next_ && static_cast<int64_t>(first_) < keepFrom) {
        head_ += slots_;
        ++first_;
    }
    // The played part goes once it is as large as what is held.
    if (head_ > kCompactQuadlets && head_ >= quadlets_.size() / 2) {
        quadlets_.erase(quadlets_.begin(), quadlets_.begin() + static_cast<ptrdiff_t>(head_));
        head_ = 0;
    }
}

bool PlaybackBuffer::PlayedAt(uint64_t time, std::span<uint32_t> out) const {
    if (!aligned_) return false;
    const int64_t index = static_cast<int64_t>(time) - start_;
    if (index < static_cast<int64_t>(first_) || index >= static_cast<int64_t>(next_)) return false;
    // head_ is where block first_ lies: with 4 slots, head_ 8 and first_ 10, block 12 starts at 8
    // + 2 x 4 = 16.
    const size_t at = head_ + static_cast<size_t>(index - static_cast<int64_t>(first_)) * slots_;
    const size_t n = out.size() < slots_ ? out.size() : slots_;
    for (size_t i = 0; i < n; ++i) out[i] = quadlets_[at + i];
    return true;
}

}  // namespace devsim
