// What the device plays: the data blocks of its playback stream, each on its own tick of the
// sample clock. The first block of a stream plays at the start of the second microframe after
// the one that brought it, every later block one sample after the one before, so a host that
// sends what the clock takes keeps the buffer level steady. A block that comes after its time
// (the host sent too little: underrun) or beyond the buffer's reach (too much: overrun) makes
// the device start over from that block, as the first of a stream; each start-over is counted.
// Played blocks stay readable for `history` samples, for a loopback that hears them later.
#pragma once

#include <cstdint>
#include <vector>
#include <span>

#include "devsim/SampleClock.h"

namespace devsim {

class PlaybackBuffer {
public:
    // Microframe starts from the end of the arriving microframe to the first block's time.
    static constexpr uint64_t kStartMicroframes = 1;
    // How far ahead of its time a block may come: 8 ms.
    static constexpr uint64_t kReachMicroframes = 64;

    // The stream starts again (its alternate setting was selected): nothing queued, no timeline.
    void Restart(uint32_t slots);
    void SetHistory(uint64_t samples) { history_ = samples; }
    uint64_t History() const { return history_; }

    // The data blocks of a packet that arrived in `microframe`, `slots` quadlets each.
    void Arrive(SampleClock& clock, uint64_t microframe, const uint32_t* quadlets, uint32_t blocks);
    // The block that played at sample time `time` (a tick of the sample clock), copied into
    // `out` (the first `out.size()` slots); false when nothing did: before the stream began, in
    // an underrun, or longer ago than the history.
    bool PlayedAt(uint64_t time, std::span<uint32_t> out) const;

    void ClearCounts() { underruns_ = overruns_ = 0; }
    uint64_t Underruns() const { return underruns_; }
    uint64_t Overruns() const { return overruns_; }
    uint64_t Blocks() const { return next_; }  // blocks received since the restart
    uint32_t Slots() const { return slots_; }

private:
    void StartOver(SampleClock& clock, uint64_t microframe);

    uint32_t slots_ = 0;
    uint64_t history_ = 0;
    // The same clock read a reach ahead: each of the two moves one microframe per packet.
    SampleClock reach_;
    bool aligned_ = false;
    int64_t start_ = 0;        // the sample time of block 0 of the stream
    uint64_t next_ = 0;        // index of the next block to arrive
    uint64_t first_ = 0;       // index of the first block still held
    std::vector<uint32_t> quadlets_;  // blocks first_ .. next_ - 1 from quadlet head_ on
    size_t head_ = 0;
    uint64_t underruns_ = 0;
    uint64_t overruns_ = 0;
};

}  // namespace devsim
