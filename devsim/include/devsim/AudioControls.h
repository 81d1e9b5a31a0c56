// The UAC2 entities of the audio-control interface that answer requests: clock sources
// (sampling frequency CUR and RANGE, validity), clock selectors (CUR) and feature units
// (mute and volume CUR, volume RANGE), with their state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "devsim/ControlRecord.h"
#include "devsim/DeviceDescription.h"

namespace devsim {

class AudioControls {
public:
    explicit AudioControls(const AudioControlDesc& description);

    // A class request to the audio-control interface; entity = high byte of wIndex. A request
    // the entity does not support, a wrong direction or length, or a value out of range stalls.
    ControlReply Handle(const SetupPacket& setup, std::span<uint8_t> data);

    std::optional<uint32_t> Frequency(uint8_t clockId) const;
    bool SetFrequency(uint8_t clockId, uint32_t hz);  // as the device itself changes it (no range check)
    bool SetValid(uint8_t clockId, bool valid);
    std::optional<uint8_t> SelectorPosition(uint8_t selectorId) const;
    bool SetSelectorPosition(uint8_t selectorId, uint8_t position);  // any value, 0 too
    std::optional<int16_t> Volume(uint8_t unitId, uint8_t channel) const;
    std::optional<bool> Mute(uint8_t unitId, uint8_t channel) const;
    bool SetVolume(uint8_t unitId, uint8_t channel, int16_t value);
    bool SetMute(uint8_t unitId, uint8_t channel, bool mute);

    bool HasEntity(uint8_t id) const;
    std::optional<uint8_t> FirstClock() const;

    // The clock source that clocks an entity (terminal, selector or clock), through selectors.
    std::optional<uint8_t> ClockSourceFor(uint8_t entityId) const;
    // Its frequency; nothing when the chain is broken (a selector on pin 0, an unknown id).
    std::optional<uint32_t> RateFor(uint8_t entityId) const;

private:
    struct Clock {
        ClockSourceDesc desc;
        uint32_t frequency;
        bool valid;
    };
    struct Selector {
        ClockSelectorDesc desc;
        uint8_t position;
    };
    struct Feature {
        FeatureUnitDesc desc;
        std::vector<int16_t> volume;  // per channel, 0 = master
        std::vector<bool> mute;
    };

    ControlReply ClockRequest(Clock& c, const SetupPacket& s, std::span<uint8_t> data);
    ControlReply SelectorRequest(Selector& sel, const SetupPacket& s, std::span<uint8_t> data);
    ControlReply FeatureRequest(Feature& f, const SetupPacket& s, std::span<uint8_t> data);
    uint32_t ControlsOf(const Feature& f, uint8_t channel) const;

    std::map<uint8_t, Clock> clocks_;
    std::map<uint8_t, Selector> selectors_;
    std::map<uint8_t, Feature> features_;
    std::map<uint8_t, uint8_t> terminalClock_;  // terminal id -> clock entity id
};

}  // namespace devsim
