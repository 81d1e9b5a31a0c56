// The host's processing of a user's round-trip latency tester: silence on one output but a single
// full-scale impulse, and one input searched for it. The round trip is counted in the host's own
// samples: from the position where it wrote the impulse to the position where it read it back,
// which is what the host compensates with the driver's input and output latencies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "AsioHost.h"

namespace asiohost {

class RoundTripProbe {
public:
    // Full scale in the 24 significant bits (bits 8 to 31) that the wire carries.
    static constexpr int32_t kImpulse = 0x7FFFFF00;

    // `input` and `output` index the host's buffers (AsioHost::Buffers); the impulse goes out
    // `impulseAt` samples after the first buffer switch.
    RoundTripProbe(AsioHost& host, size_t input, size_t output, uint64_t impulseAt);

    // Makes this the host's processing (before start).
    void Install();
    // After the host stopped: the samples from writing the impulse to reading it, if it came back.
    std::optional<int64_t> RoundTrip() const { return roundTrip_; }
    // The host's samples so far.
    uint64_t Position() const { return position_; }

private:
    void Process(int32_t index);

    AsioHost& host_;
    size_t input_, output_;
    uint64_t impulseAt_;
    uint64_t position_ = 0;
    std::optional<int64_t> roundTrip_;
};

}  // namespace asiohost
