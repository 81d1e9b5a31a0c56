// The device's sample clock: a crystal of its own that runs `driftPpm` parts per million off the
// bus clock. It counts samples from bus microframe 0 whether or not anybody listens, so the
// samples of a microframe depend only on its number: at the start of microframe m the clock has
// counted floor(m x rate x (1e6 + ppm) / (8000 x 1e6)) samples. At 0 ppm every 8000 microframes
// in a row carry exactly `rate` samples (48 kHz: 6 in each; 44.1 kHz: 5 or 6).
#pragma once

#include <cstdint>

namespace devsim {

class SampleClock {
public:
    // The drift a crystal of this device may have, either way.
    static constexpr int32_t kMaxDriftPpm = 1000;

    // A rate of 0 counts nothing; the drift is held within kMaxDriftPpm.
    void Set(uint32_t rate, int32_t driftPpm);
    uint32_t Rate() const { return rate_; }
    int32_t DriftPpm() const { return ppm_; }

    // Samples counted before microframe m begins. Consecutive microframes cost an addition.
    uint64_t SamplesAt(uint64_t microframe);
    uint32_t SamplesIn(uint64_t microframe) { return static_cast<uint32_t>(SamplesAt(microframe + 1) - SamplesAt(microframe)); }
    // No microframe has more.
    uint32_t MostSamplesIn() const { return static_cast<uint32_t>(whole_ + 1); }

    // The bus time of sample number `sample`, in ticks of the 24.576 MHz cycle timer since
    // microframe 0 (the time its sample clock edge comes, rounded down).
    uint64_t TicksOfSample(uint64_t sample) const;

private:
    void Seek(uint64_t microframe);

    uint32_t rate_ = 0;
    int32_t ppm_ = 0;
    // Samples per microframe as whole part and remainder over kDenominator.
    uint64_t whole_ = 0;
    uint64_t fraction_ = 0;
    // The last microframe asked for, its samples and its remainder.
    uint64_t microframe_ = 0;
    uint64_t samples_ = 0;
    uint64_t remainder_ = 0;
};

}  // namespace devsim
