// The test signal that the ASIO host plays through the device's loopback, and what it finds in
// the recording: an exponential sine sweep on one channel, a single impulse on another, both in
// the 24 significant bits that the wire carries (bits 8 to 31), so that the loopback returns them
// bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace quelsim {

class LoopbackSignal {
public:
    static constexpr uint32_t kSweepChannel = 0;
    static constexpr uint32_t kImpulseChannel = 1;
    static constexpr uint32_t kChannels = 2;

    // A signal of `length` samples at `rate`, the impulse `impulseAt` samples in.
    LoopbackSignal(uint32_t rate, uint64_t length, uint64_t impulseAt);

    // Sample `n` of `channel`; 0 beyond the signal's end.
    int32_t Sample(uint32_t channel, uint64_t n) const;
    uint64_t Length() const { return length_; }
    uint64_t ImpulseAt() const { return impulseAt_; }

private:
    uint32_t rate_;
    uint64_t length_;
    uint64_t impulseAt_;
    std::vector<int32_t> sweep_;
};

// What the recording shows against what was played.
struct LoopbackResult {
    bool impulseFound = false;
    int64_t roundTrip = 0;      // samples from playing the impulse to recording it
    uint64_t compared = 0;      // samples compared, all channels
    uint64_t mismatches = 0;    // of those, samples that differ
};

// Finds the impulse in the recorded impulse channel and compares every played sample of both
// channels with the recorded one a round trip later (where the recording reaches).
LoopbackResult CompareLoopback(const LoopbackSignal& signal, const std::vector<std::vector<int32_t>>& played,
                               const std::vector<std::vector<int32_t>>& recorded);

}  // namespace quelsim
