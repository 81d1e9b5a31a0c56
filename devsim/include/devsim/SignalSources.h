// What a capture slot carries, as a function of the sample index (data blocks since the
// streaming alternate setting was selected). A source returns the whole quadlet value
// (label in bits 24-31), so PCM, S/PDIF subframes and raw patterns share one form.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "devsim/Iec60958.h"

namespace devsim {

using SlotSource = std::function<uint32_t(uint64_t sampleIndex)>;
using SampleFunction = std::function<int32_t(uint64_t sampleIndex)>;  // 24-bit two's complement

namespace sources {

SlotSource Pcm(SampleFunction samples);
SlotSource Silence();
SlotSource Constant(int32_t sample24);
// start + index x step, wrapped to 24 bits: every sample differs from its neighbours, so a
// lost, repeated or reordered sample shows.
SlotSource Ramp(int32_t start, int32_t step = 1);
// amplitude x sin(2 pi index / period), rounded.
SlotSource Sine(double periodSamples, int32_t amplitude);
// The samples in order, then silence (or again from the start).
SlotSource Sequence(std::vector<int32_t> samples, bool repeat = false);
SlotSource Quadlets(std::vector<uint32_t> quadlets, bool repeat = false);
// IEC 60958 subframes of a 16-bit sample function; the frame index is the sample index
// modulo 192, so block starts fall on sample indexes 0, 192, ...
SlotSource SpdifSubframeA(std::function<uint16_t(uint64_t)> samples, iec60958::ChannelStatus status, bool valid = true);
SlotSource SpdifSubframeB(std::function<uint16_t(uint64_t)> samples, iec60958::ChannelStatus status, bool valid = true);

}  // namespace sources

// The value a Ramp source gives at an index, for checking captured or looped-back data.
int32_t RampValue(int32_t start, int32_t step, uint64_t index);

}  // namespace devsim
