/*
 * Keeps the current values of an audio function's clocks, clock selectors and feature units, and
 * answers the class requests that read or change them. Handle finds the entity by its id and
 * passes the request to the method for its kind, which checks selector, channel, direction and
 * access bits before it touches a value. The plain getters and setters reach the same values
 * without those checks. ClockSourceFor walks from a terminal through the selectors' current
 * positions to a clock, so a changed position also changes the rate that RateFor reports. Nothing
 * here locks; callers must serialize access.
 */
#include "devsim/AudioControls.h"

#include <algorithm>

#include "devsim/UsbConstants.h"

namespace devsim {

namespace {

// Each control takes two bits of the bitmap: 0 means absent, 1 read-only, 3 readable and writable.
// With controls 0x7, shift 0 gives 3 (writable) and shift 2 gives 1 (read-only).
constexpr uint32_t kControlBits = 0x3;
constexpr uint32_t kReadOnly = 0x1;
constexpr uint32_t kReadWrite = 0x3;
constexpr uint32_t kFreqShift = 0, kValidShift = 2, kSelectorShift = 0, kMuteShift = 0, kVolumeShift = 2;
constexpr int kMaxClockChain = 8;  // selectors may feed selectors; a loop must not hang the device

// Any non-zero pair counts as readable, while Writable below wants both bits, so what is writable
// is also readable.
bool Readable(uint32_t controls, uint32_t shift) { return ((controls >> shift) & kControlBits) != 0; }
bool Writable(uint32_t controls, uint32_t shift) { return ((controls >> shift) & kControlBits) == kReadWrite; }

// Copies a parameter block into the data stage; a shorter wLength gets its first bytes.
ControlReply Answer(std::span<uint8_t> data, const std::vector<uint8_t>& block) {
    const size_t n = std::min(data.size(), block.size());
    std::copy_n(block.begin(), n, data.begin());
    return {WireStatus::Ok, n};
}

// Low byte first, as USB sends its fields: 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// The low half goes first to keep the whole value little-endian: 48000 is 0x0000BB80 and is stored
// as 80 BB 00 00.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x));
    Put16(v, static_cast<uint16_t>(x >> 16));
}
// Reads four bytes without a check, so the caller must have tested the size. Each byte is widened
// before its shift, because shifting a promoted int by 24 could reach the sign bit.
uint32_t Get32(std::span<const uint8_t> d) {
    return static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 | static_cast<uint32_t>(d[2]) << 16 |
           static_cast<uint32_t>(d[3]) << 24;
}

// A clock that states no ranges takes any rate but 0.
bool InRanges(const std::vector<Subrange>& ranges, uint32_t hz) {
    if (ranges.empty()) return hz != 0;
    for (const auto& r : ranges) {
        // This test must come before the subtraction below, which is unsigned and would wrap for a
        // rate under the minimum.
        if (hz < r.min || hz > r.max) continue;
        // A step of 0 accepts the whole span and is tested first to avoid a modulo by zero. For
        // 8000 to 48000 in steps of 8000, 48000 passes (40000 % 8000 is 0) and 44100 does not
        // (36100 % 8000 is 4100).
        if (r.res == 0 || (hz - r.min) % r.res == 0) return true;
    }
    return false;
}

}  // namespace

AudioControls::AudioControls(const AudioControlDesc& d) {
    // The maps are keyed by entity id, so a repeated id within one kind keeps the last
    // description.
    for (const auto& c : d.clocks) clocks_[c.id] = {c, c.frequency, c.valid};
    for (const auto& s : d.selectors) selectors_[s.id] = {s, s.position};
    for (const auto& f : d.featureUnits) {
        // Slot 0 belongs to the master channel and slots 1 to channels to the single ones, so two
        // channels need three slots.
        Feature feature{f, std::vector<int16_t>(f.channels + 1u, f.volume), std::vector<bool>(f.channels + 1u, f.mute)};
        features_[f.id] = std::move(feature);
    }
    // Terminals are kept just for the clock lookup; they hold no controls, and a request to one
    // stalls in Handle.
    for (const auto& t : d.terminals) terminalClock_[t.id] = t.clockId;
}

// The high byte of wIndex is the entity id, so 0x0500 addresses entity 5. If two kinds share an
// id, the clock wins over the selector and the selector over the feature unit.
ControlReply AudioControls::Handle(const SetupPacket& s, std::span<uint8_t> data) {
    const uint8_t entity = static_cast<uint8_t>(s.wIndex >> 8);
    if (auto it = clocks_.find(entity); it != clocks_.end()) return ClockRequest(it->second, s, data);
    if (auto it = selectors_.find(entity); it != selectors_.end()) return SelectorRequest(it->second, s, data);
    if (auto it = features_.find(entity); it != features_.end()) return FeatureRequest(it->second, s, data);
    return kStall;
}

// wValue carries the control selector in its high byte and the channel in its low byte. A clock
// has no channels, hence channel 0 alone is accepted. A stalled request leaves the clock as it
// was.
ControlReply AudioControls::ClockRequest(Clock& c, const SetupPacket& s, std::span<uint8_t> data) {
    const uint8_t selector = static_cast<uint8_t>(s.wValue >> 8);
    const uint8_t channel = static_cast<uint8_t>(s.wValue);
    if (channel != 0) return kStall;
    if (selector == uac2::kCsSamFreq) {
        if (s.bRequest == uac2::kRange) {
            if (!IsIn(s) || !Readable(c.desc.controls, kFreqShift)) return kStall;
            std::vector<uint8_t> block;
            // The block is a 16-bit count followed by 12 bytes per range, so two ranges give 26
            // bytes. A host may ask for 2 bytes first to learn the count, since Answer cuts the
            // block to fit.
            Put16(block, static_cast<uint16_t>(c.desc.ranges.size()));
            for (const auto& r : c.desc.ranges) {
                Put32(block, r.min);
                Put32(block, r.max);
                Put32(block, r.res);
            }
            return Answer(data, block);
        }
        if (s.bRequest != uac2::kCur) return kStall;
        if (IsIn(s)) {
            if (!Readable(c.desc.controls, kFreqShift)) return kStall;
            std::vector<uint8_t> block;
            Put32(block, c.frequency);
            return Answer(data, block);
        }
        // The exact size matters: Get32 reads four bytes unconditionally.
        if (!Writable(c.desc.controls, kFreqShift) || data.size() != 4) return kStall;
        const uint32_t hz = Get32(data);
        if (!InRanges(c.desc.ranges, hz)) return kStall;
        c.frequency = hz;
        return {WireStatus::Ok, 4};
    }
    // Validity can be read but not set over the wire; a write falls through to the stall, and
    // SetValid is the way to change it.
    if (selector == uac2::kCsClockValid && s.bRequest == uac2::kCur && IsIn(s) && Readable(c.desc.controls, kValidShift))
        return Answer(data, {static_cast<uint8_t>(c.valid ? 1 : 0)});
    return kStall;
}

ControlReply AudioControls::SelectorRequest(Selector& sel, const SetupPacket& s, std::span<uint8_t> data) {
    const uint8_t selector = static_cast<uint8_t>(s.wValue >> 8);
    const uint8_t channel = static_cast<uint8_t>(s.wValue);
    if (selector != uac2::kCxClockSelector || channel != 0 || s.bRequest != uac2::kCur) return kStall;
    if (IsIn(s)) {
        if (!Readable(sel.desc.controls, kSelectorShift)) return kStall;
        return Answer(data, {sel.position});
    }
    if (!Writable(sel.desc.controls, kSelectorShift) || data.size() != 1) return kStall;
    // Positions count from 1: with two inputs, 1 and 2 are accepted while 0 and 3 stall.
    // ClockSourceFor subtracts 1 to index the inputs.
    if (data[0] == 0 || data[0] > sel.desc.inputs.size()) return kStall;
    sel.position = data[0];
    return {WireStatus::Ok, 1};
}

// The single channels share one bitmap; only the master has its own.
uint32_t AudioControls::ControlsOf(const Feature& f, uint8_t channel) const {
    return channel == 0 ? f.desc.masterControls : f.desc.channelControls;
}

ControlReply AudioControls::FeatureRequest(Feature& f, const SetupPacket& s, std::span<uint8_t> data) {
    const uint8_t selector = static_cast<uint8_t>(s.wValue >> 8);
    const uint8_t channel = static_cast<uint8_t>(s.wValue);
    // This bound keeps channel inside the mute and volume vectors, which hold channels + 1
    // entries.
    if (channel > f.desc.channels) return kStall;
    const uint32_t controls = ControlsOf(f, channel);
    if (selector == uac2::kFuMute) {
        if (s.bRequest != uac2::kCur) return kStall;
        if (IsIn(s)) {
            if (!Readable(controls, kMuteShift)) return kStall;
            return Answer(data, {static_cast<uint8_t>(f.mute[channel] ? 1 : 0)});
        }
        if (!Writable(controls, kMuteShift) || data.size() != 1) return kStall;
        f.mute[channel] = data[0] != 0;
        return {WireStatus::Ok, 1};
    }
    if (selector == uac2::kFuVolume) {
        // One test serves reads, ranges and writes, as a writable control is readable too.
        if (!Readable(controls, kVolumeShift)) return kStall;
        if (s.bRequest == uac2::kRange) {
            if (!IsIn(s)) return kStall;
            std::vector<uint8_t> block;
            // One subrange of three 16-bit values follows the count, 8 bytes in total.
            Put16(block, 1);
            Put16(block, static_cast<uint16_t>(f.desc.volumeMin));
            Put16(block, static_cast<uint16_t>(f.desc.volumeMax));
            Put16(block, static_cast<uint16_t>(f.desc.volumeRes));
            return Answer(data, block);
        }
        if (s.bRequest != uac2::kCur) return kStall;
        if (IsIn(s)) {
            std::vector<uint8_t> block;
            Put16(block, static_cast<uint16_t>(f.volume[channel]));
            return Answer(data, block);
        }
        if (!Writable(controls, kVolumeShift) || data.size() != 2) return kStall;
        // The cast restores the sign: bytes 00 F6 form 0xF600, which becomes -2560.
        const int16_t value = static_cast<int16_t>(data[0] | data[1] << 8);
        // The silence value is let through whatever the range says. The step volumeRes is reported
        // to the host but not enforced here.
        if (value != uac2::kVolumeSilence && (value < f.desc.volumeMin || value > f.desc.volumeMax)) return kStall;
        f.volume[channel] = value;
        return {WireStatus::Ok, 2};
    }
    return kStall;
}

std::optional<uint32_t> AudioControls::Frequency(uint8_t clockId) const {
    auto it = clocks_.find(clockId);
    if (it == clocks_.end()) return std::nullopt;
    return it->second.frequency;
}

// Skips the access bits and the stated ranges, so a caller can set a rate the host could not.
// False means the id is no clock.
bool AudioControls::SetFrequency(uint8_t clockId, uint32_t hz) {
    auto it = clocks_.find(clockId);
    if (it == clocks_.end()) return false;
    it->second.frequency = hz;
    return true;
}

bool AudioControls::SetValid(uint8_t clockId, bool valid) {
    auto it = clocks_.find(clockId);
    if (it == clocks_.end()) return false;
    it->second.valid = valid;
    return true;
}

std::optional<uint8_t> AudioControls::SelectorPosition(uint8_t selectorId) const {
    auto it = selectors_.find(selectorId);
    if (it == selectors_.end()) return std::nullopt;
    return it->second.position;
}

// The position is stored unchecked; one outside the inputs leaves ClockSourceFor without a clock.
bool AudioControls::SetSelectorPosition(uint8_t selectorId, uint8_t position) {
    auto it = selectors_.find(selectorId);
    if (it == selectors_.end()) return false;
    it->second.position = position;
    return true;
}

std::optional<int16_t> AudioControls::Volume(uint8_t unitId, uint8_t channel) const {
    auto it = features_.find(unitId);
    if (it == features_.end() || channel >= it->second.volume.size()) return std::nullopt;
    return it->second.volume[channel];
}

std::optional<bool> AudioControls::Mute(uint8_t unitId, uint8_t channel) const {
    auto it = features_.find(unitId);
    if (it == features_.end() || channel >= it->second.mute.size()) return std::nullopt;
    return it->second.mute[channel];
}

bool AudioControls::SetVolume(uint8_t unitId, uint8_t channel, int16_t value) {
    auto it = features_.find(unitId);
    if (it == features_.end() || channel >= it->second.volume.size()) return false;
    it->second.volume[channel] = value;
    return true;
}

bool AudioControls::SetMute(uint8_t unitId, uint8_t channel, bool mute) {
    auto it = features_.find(unitId);
    if (it == features_.end() || channel >= it->second.mute.size()) return false;
    it->second.mute[channel] = mute;
    return true;
}

// Counts terminals too, although Handle does not answer for them.
bool AudioControls::HasEntity(uint8_t id) const {
    return clocks_.count(id) || selectors_.count(id) || features_.count(id) || terminalClock_.count(id);
}

std::optional<uint8_t> AudioControls::FirstClock() const {
    if (clocks_.empty()) return std::nullopt;
    return clocks_.begin()->first;
}

// Accepts a terminal, selector or clock id. If terminal 1 names selector 10, and that stands at
// position 2 with inputs 20 and 21, the result is 21, provided 21 is a clock.
std::optional<uint8_t> AudioControls::ClockSourceFor(uint8_t entityId) const {
    uint8_t id = entityId;
    if (auto t = terminalClock_.find(id); t != terminalClock_.end()) id = t->second;
    // The clock test takes a pass of its own, so at most seven selectors in a row can be resolved;
    // a selector that feeds itself ends with no clock.
    for (int depth = 0; depth < kMaxClockChain; ++depth) {
        if (clocks_.count(id)) return id;
        auto sel = selectors_.find(id);
        if (sel == selectors_.end()) return std::nullopt;
        const uint8_t pos = sel->second.position;
        if (pos == 0 || pos > sel->second.desc.inputs.size()) return std::nullopt;
        id = sel->second.desc.inputs[pos - 1];
    }
    return std::nullopt;
}

// Empty means the path is broken, which differs from a clock whose rate is 0.
std::optional<uint32_t> AudioControls::RateFor(uint8_t entityId) const {
    auto clock = ClockSourceFor(entityId);
    if (!clock) return std::nullopt;
    return Frequency(*clock);
}

}  // namespace devsim
