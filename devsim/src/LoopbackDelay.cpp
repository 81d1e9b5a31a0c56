/*
 * Describes a loopback delay in samples, converter times or converter samples, and adds them all
 * up as samples at a given rate.
 */
#include "devsim/LoopbackDelay.h"

namespace devsim {

namespace {
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
}  // namespace

LoopbackDelay LoopbackDelay::Samples(uint64_t n) {
    LoopbackDelay d;
    d.samples = n;
    return d;
}

LoopbackDelay LoopbackDelay::Converters(uint32_t outputUs, uint32_t inputUs) {
    LoopbackDelay d;
    d.outputMicroseconds = outputUs;
    d.inputMicroseconds = inputUs;
    return d;
}

LoopbackDelay LoopbackDelay::ConverterSamples(uint64_t output, uint64_t input) {
    LoopbackDelay d;
    d.outputSamples = output;
    d.inputSamples = input;
    return d;
}

uint64_t LoopbackDelay::SamplesOf(uint32_t us, uint32_t rate) {
    // Adding half the divisor rounds to the nearest sample: 40 us at 44100 Hz is 1.764 and gives
    // 2. The product is 64 bits wide and cannot overflow.
    return (uint64_t{rate} * us + kMicrosecondsPerSecond / 2) / kMicrosecondsPerSecond;
}

uint64_t LoopbackDelay::At(uint32_t rate) const {
    return samples + inputSamples + outputSamples + SamplesOf(inputMicroseconds, rate) + SamplesOf(outputMicroseconds, rate);
}

}  // namespace devsim
