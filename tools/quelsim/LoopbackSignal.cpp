/*
 * Builds a test signal with a sweep on one channel and a single impulse on another, and checks a
 * recording of it. The impulse gives the delay, and that delay lines up the channels for a
 * sample-by-sample comparison, so a wrong delay would show as mismatches in the sweep.
 */
#include "LoopbackSignal.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace quelsim {

namespace {

constexpr double kSweepFrom = 20.0;     // Hz
constexpr double kSweepTo = 20000.0;    // Hz
constexpr double kSweepLevel = 0.5;     // of full scale
constexpr int32_t kFullScale24 = 0x7FFFFF;
constexpr int kSignificantShift = 8;    // 24 significant bits in bits 8 to 31

// The low eight bits become zero and the sign is kept: 0x7FFFFF gives 0x7FFFFF00, and -1 gives
// -256.
int32_t To32(int32_t sample24) { return static_cast<int32_t>(static_cast<uint32_t>(sample24) << kSignificantShift); }

}  // namespace

LoopbackSignal::LoopbackSignal(uint32_t rate, uint64_t length, uint64_t impulseAt)
    : rate_(rate), length_(length), impulseAt_(impulseAt), sweep_(length)
{
    const double seconds = static_cast<double>(length) / rate;
    const double k = std::log(kSweepTo / kSweepFrom);
    for (uint64_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / rate;
        // The frequency grows exponentially, as 20 x exp(t x k / seconds): 20 Hz at the start,
        // about 632 Hz halfway and close to 20000 Hz at the end.
        const double phase = 2 * std::numbers::pi * kSweepFrom * seconds / k * (std::exp(t * k / seconds) - 1);
        sweep_[n] = To32(static_cast<int32_t>(std::lround(kSweepLevel * kFullScale24 * std::sin(phase))));
    }
}

int32_t LoopbackSignal::Sample(uint32_t channel, uint64_t n) const
{
    // Checked first, so an impulse position at or past the length never sounds.
    if (n >= length_)
        return 0;
    if (channel == kSweepChannel)
        return sweep_[n];
    if (channel == kImpulseChannel)
        return n == impulseAt_ ? To32(kFullScale24) : 0;
    return 0;
}

LoopbackResult CompareLoopback(const LoopbackSignal& signal, const std::vector<std::vector<int32_t>>& played,
                               const std::vector<std::vector<int32_t>>& recorded)
{
    LoopbackResult result;
    const std::vector<int32_t>& impulse = recorded[LoopbackSignal::kImpulseChannel];
    // The loudest recorded sample of the impulse channel, at or after the impulse was played.
    int64_t peak = -1;
    // The strict comparison keeps the earliest of equally loud samples. Starting at the impulse's
    // own position keeps the round trip from being negative.
    for (size_t n = signal.ImpulseAt(); n < impulse.size(); ++n)
        if (peak < 0 || std::llabs(impulse[n]) > std::llabs(impulse[static_cast<size_t>(peak)]))
            peak = static_cast<int64_t>(n);
    if (peak < 0 || impulse[static_cast<size_t>(peak)] == 0)
        return result;
    result.impulseFound = true;
    result.roundTrip = peak - static_cast<int64_t>(signal.ImpulseAt());
    for (uint32_t c = 0; c < LoopbackSignal::kChannels; ++c) {
        for (size_t n = 0; n < played[c].size(); ++n) {
            // With a round trip of 700, played sample 0 is held against recorded sample 700;
            // played samples whose echo lies past the recording's end are not counted.
            const size_t at = n + static_cast<size_t>(result.roundTrip);
            if (at >= recorded[c].size())
                break;
            ++result.compared;
            if (recorded[c][at] != played[c][n])
                ++result.mismatches;
        }
    }
    return result;
}

}  // namespace quelsim
