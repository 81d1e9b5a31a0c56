/*
 * Counts its own sample position across the host's buffer switches, writes a single impulse at a
 * set position on one output and waits for the same value on one input.
 */
#include "RoundTripProbe.h"

#include <vector>

namespace asiohost {

RoundTripProbe::RoundTripProbe(AsioHost& host, size_t input, size_t output, uint64_t impulseAt)
    : host_(host), input_(input), output_(output), impulseAt_(impulseAt)
{
}

void RoundTripProbe::Install()
{
    host_.OnSwitch([this](int32_t index) { Process(index); });
}

void RoundTripProbe::Process(int32_t index)
{
    const auto samples = static_cast<uint64_t>(host_.BufferSize());
    std::vector<ASIOBufferInfo>& buffers = host_.Buffers();
    auto* out = static_cast<int32_t*>(buffers[output_].buffers[index]);
    const auto* in = static_cast<const int32_t*>(buffers[input_].buffers[index]);
    for (uint64_t i = 0; i < samples; ++i) {
        const uint64_t at = position_ + i;
        if (out)
            out[i] = at == impulseAt_ ? kImpulse : 0;
        // Only the first match at or after impulseAt_ is kept: with impulseAt_ 1000, a match at
        // 1600 gives 600.
        if (in && !roundTrip_ && at >= impulseAt_ && in[i] == kImpulse)
            roundTrip_ = static_cast<int64_t>(at - impulseAt_);
    }
    position_ += samples;
}

}  // namespace asiohost
