#include "devsim/SampleClock.h"

#include <algorithm>
#include <bit>

#include "devsim/Am824Format.h"

namespace devsim {

namespace {

constexpr uint64_t kPartsPerMillion = 1000000;
// Samples per microframe are rate x (1e6 + ppm) / kDenominator.
constexpr uint64_t kDenominator = uint64_t{am824::kMicroframesPerSecond} * kPartsPerMillion;

struct Quotient {
    uint64_t quotient;
    uint64_t remainder;
};

// floor(a x b / c) and its remainder for b < c < 2^62, without a wider type (the 32-bit build
// has none): binary long multiplication that keeps the remainder below c.
Quotient MulDiv(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t q = 0, r = 0;
    for (int bit = static_cast<int>(std::bit_width(a)) - 1; bit >= 0; --bit) {
        q <<= 1;
        r <<= 1;
        if (r >= c) {
            r -= c;
            q |= 1;
        }
        if ((a >> bit) & 1) {
            r += b;
            if (r >= c) {
                r -= c;
                ++q;
            }
        }
    }
    return {q, r};
}

}  // namespace

void SampleClock::Set(uint32_t rate, int32_t driftPpm) {
    driftPpm = std::clamp(driftPpm, -kMaxDriftPpm, kMaxDriftPpm);
    if (rate == rate_ && driftPpm == ppm_) return;
    rate_ = rate;
    ppm_ = driftPpm;
    const uint64_t perSecond = uint64_t{rate} * static_cast<uint64_t>(static_cast<int64_t>(kPartsPerMillion) + driftPpm);
    whole_ = perSecond / kDenominator;
    fraction_ = perSecond % kDenominator;
    microframe_ = samples_ = remainder_ = 0;
}

void SampleClock::Seek(uint64_t microframe) {
    if (microframe == microframe_) return;
    if (microframe == microframe_ + 1) {
        samples_ += whole_;
        remainder_ += fraction_;
        if (remainder_ >= kDenominator) {
            remainder_ -= kDenominator;
            ++samples_;
        }
    } else {
        const Quotient part = MulDiv(microframe, fraction_, kDenominator);
        samples_ = microframe * whole_ + part.quotient;
        remainder_ = part.remainder;
    }
    microframe_ = microframe;
}

uint64_t SampleClock::SamplesAt(uint64_t microframe) {
    Seek(microframe);
    return samples_;
}

uint64_t SampleClock::TicksOfSample(uint64_t sample) const {
    // sample / samples-per-second seconds, in ticks: sample x ticks-per-second / samples-per-second.
    const uint64_t perSecond = uint64_t{rate_} * static_cast<uint64_t>(static_cast<int64_t>(kPartsPerMillion) + ppm_);
    if (perSecond == 0) return 0;
    const uint64_t ticksPerSecond = uint64_t{am824::kTicksPerSecond} * kPartsPerMillion;
    return sample * (ticksPerSecond / perSecond) + MulDiv(sample, ticksPerSecond % perSecond, perSecond).quotient;
}

}  // namespace devsim
