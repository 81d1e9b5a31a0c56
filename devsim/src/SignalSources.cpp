/*
 * Builds test signals as functions from a sample index to an encoded quadlet. The value depends on
 * the index alone, so indexes can be asked for in any order or twice, as long as a sample function
 * passed in allows it too. PCM values go through am824::PcmQuadlet and S/PDIF ones through
 * iec60958::Encode, while Quadlets hands out ready-made words unchanged.
 */
#include "devsim/SignalSources.h"

#include <cmath>
#include <memory>

#include "devsim/Am824Format.h"

namespace devsim {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr int32_t kMax24 = 0x7FFFFF;
constexpr int32_t kMin24 = -0x800000;
}  // namespace

int32_t RampValue(int32_t start, int32_t step, uint64_t index) {
    // Unsigned arithmetic wraps instead of overflowing, and the low 24 bits stay right even for an
    // index cut to 32 bits, since 2^24 divides 2^32. From 0x7FFFFF with step 1, index 1 gives
    // 0x800000.
    const uint32_t raw = static_cast<uint32_t>(start) + static_cast<uint32_t>(step) * static_cast<uint32_t>(index);
    return am824::Sample24(raw & 0x00FFFFFF);
}

namespace sources {

SlotSource Pcm(SampleFunction samples) {
    return [samples = std::move(samples)](uint64_t i) { return am824::PcmQuadlet(samples(i)); };
}

SlotSource Silence() { return Constant(0); }

SlotSource Constant(int32_t sample24) {
    const uint32_t q = am824::PcmQuadlet(sample24);
    return [q](uint64_t) { return q; };
}

SlotSource Ramp(int32_t start, int32_t step) {
    return [start, step](uint64_t i) { return am824::PcmQuadlet(RampValue(start, step, i)); };
}

SlotSource Sine(double periodSamples, int32_t amplitude) {
    return [periodSamples, amplitude](uint64_t i) {
        // Reducing the index to one period first keeps the sine's argument small, so precision
        // holds for large indexes. With a period of 48, index 12 gives phase 0.25, the positive
        // peak.
        const double phase = std::fmod(static_cast<double>(i), periodSamples) / periodSamples;
        double v = std::round(amplitude * std::sin(kTwoPi * phase));
        // An amplitude of 0x800000 would peak one above the highest 24-bit value, so it is cut to
        // 0x7FFFFF.
        if (v > kMax24) v = kMax24;
        if (v < kMin24) v = kMin24;
        return am824::PcmQuadlet(static_cast<int32_t>(v));
    };
}

SlotSource Sequence(std::vector<int32_t> samples, bool repeat) {
    std::vector<uint32_t> quadlets;
    quadlets.reserve(samples.size());
    for (int32_t s : samples) quadlets.push_back(am824::PcmQuadlet(s));
    auto q = Quadlets(std::move(quadlets), repeat);
    const uint32_t silence = am824::PcmQuadlet(0);
    const size_t n = samples.size();
    return [q, silence, n, repeat](uint64_t i) { return (repeat || i < n) ? q(i) : silence; };
}

SlotSource Quadlets(std::vector<uint32_t> quadlets, bool repeat) {
    // Copies of the returned function share this one constant vector instead of duplicating it.
    auto shared = std::make_shared<const std::vector<uint32_t>>(std::move(quadlets));
    const uint32_t silence = am824::PcmQuadlet(0);
    return [shared, repeat, silence](uint64_t i) {
        // This must come before the modulo below, which would divide by zero; an empty list is
        // silent even when repeating.
        if (shared->empty()) return silence;
        if (i < shared->size()) return (*shared)[i];
        return repeat ? (*shared)[i % shared->size()] : silence;
    };
}

namespace {
SlotSource Spdif(std::function<uint16_t(uint64_t)> samples, iec60958::ChannelStatus status, bool valid, bool subframeA) {
    return [samples = std::move(samples), status, valid, subframeA](uint64_t i) {
        const uint32_t frame = static_cast<uint32_t>(i % iec60958::kFramesPerBlock);
        iec60958::Subframe s;
        // The 16-bit sample takes the top of the 24-bit field: 0x1234 becomes 0x123400.
        s.data = static_cast<uint32_t>(samples(i)) << 8;
        s.validity = valid;
        s.channelStatus = status.bits[frame];
        // B marks the first frame of a channel-status block, M the other A subframes, and W each B
        // subframe.
        s.preamble = subframeA ? (frame == 0 ? iec60958::Preamble::B : iec60958::Preamble::M) : iec60958::Preamble::W;
        return iec60958::Encode(s);
    };
}
}  // namespace

SlotSource SpdifSubframeA(std::function<uint16_t(uint64_t)> samples, iec60958::ChannelStatus status, bool valid) {
    return Spdif(std::move(samples), status, valid, true);
}

SlotSource SpdifSubframeB(std::function<uint16_t(uint64_t)> samples, iec60958::ChannelStatus status, bool valid) {
    return Spdif(std::move(samples), status, valid, false);
}

}  // namespace sources
}  // namespace devsim
