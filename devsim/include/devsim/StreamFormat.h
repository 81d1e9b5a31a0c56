// The layout of an isochronous stream of one alternate setting: its endpoint, its packet size
// limit and what each slot of a data block carries (taken from the cluster members).
#pragma once

#include <cstdint>
#include <vector>

#include "devsim/DeviceDescription.h"

namespace devsim {

// The kind byte of a slot that carries the MIDI multiplex.
constexpr uint8_t kMidiSlotKind = static_cast<uint8_t>(MemberKind::Midi);

struct SlotInfo {
    uint8_t kind = 0;       // member kind byte
    uint32_t member = 0;    // index of the member in the alternate setting, clusters flattened
    uint32_t position = 0;  // channel position within its member (the MIDI multiplex port)
};

struct StreamFormat {
    uint8_t endpoint = 0;
    uint16_t maxPacketSize = 0;
    uint32_t bytesPerMicroframe = 0;
    std::vector<SlotInfo> slots{};

    uint32_t Channels() const { return static_cast<uint32_t>(slots.size()); }
    static StreamFormat From(uint8_t endpoint, const AlternateDesc& alternate);
};

}  // namespace devsim
