// The main job's latency table, as a user's round-trip tester makes it: for each stream depth,
// ASIO buffer size and rate, an impulse through the device's loopback (its converters delaying as
// the driver assumes) beside the latencies the ASIO driver reports, and what the driver itself adds.
#pragma once

#include <cstdint>
#include <ostream>

#include "devsim/AudioDevice.h"
#include "platform/machine/Machine.h"

namespace quelsim {

class LatencyTable {
public:
    LatencyTable(platform::Machine& machine, devsim::AudioDevice& device);

    // Prints the table and puts the rate, depth and buffer size back as they were; false when a
    // row could not be measured or the measured round trip differs from the reported latencies.
    bool Run(std::ostream& out);

private:
    struct Row {
        uint32_t rate, depth, requested;
        int32_t buffer = 0, input = 0, output = 0;
        int64_t measured = -1;
    };
    bool Configure(uint32_t rate, uint32_t depth, uint32_t bufferSize);
    void Measure(Row& row);

    platform::Machine& machine_;
    devsim::AudioDevice& device_;
    platform::Process* process_ = nullptr;
};

}  // namespace quelsim
