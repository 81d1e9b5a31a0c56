// How long what the device plays takes to come back on its capture slots in a loopback: a fixed
// number of samples (a digital loopback inside the device), and the delays of its converters, an
// output (DAC) and an input (ADC) delay, in samples or in microseconds. Microseconds become
// samples at the stream's rate, each delay on its own, rounded half up (as the driver converts
// the converter latencies it assumes).
#pragma once

#include <cstdint>

namespace devsim {

struct LoopbackDelay {
    // A real interface's converters: 3.5 ms each way.
    static constexpr uint32_t kConverterMicroseconds = 3500;

    uint64_t samples = 0;
    uint64_t inputSamples = 0, outputSamples = 0;
    uint32_t inputMicroseconds = 0, outputMicroseconds = 0;

    // A digital loopback of `n` samples, without converters.
    static LoopbackDelay Samples(uint64_t n);
    // Through the converters: an output and an input delay in microseconds.
    static LoopbackDelay Converters(uint32_t outputUs = kConverterMicroseconds, uint32_t inputUs = kConverterMicroseconds);
    // The same in samples, whatever the rate.
    static LoopbackDelay ConverterSamples(uint64_t output, uint64_t input);

    // The whole delay in samples at `rate`.
    uint64_t At(uint32_t rate) const;
    // `us` microseconds at `rate`, half up.
    static uint64_t SamplesOf(uint32_t us, uint32_t rate);
};

}  // namespace devsim
