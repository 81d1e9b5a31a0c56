// What the device breaks, and when: control requests (stall, short answer, failure, vanish),
// isochronous packets (bus status, short, long, header fields, DBS or rate-code change, DBC
// jump, NO-DATA, empty, vanish), bulk transfers, and a configuration descriptor whose
// wTotalLength grows between reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/usb/Wire.h"

namespace devsim {

using platform::usb::SetupPacket;
using platform::usb::WireStatus;

constexpr uint32_t kAlways = std::numeric_limits<uint32_t>::max();

struct RequestMatch {
    std::optional<uint8_t> requestType{};  // bmRequestType
    std::optional<uint8_t> request{};      // bRequest
    uint16_t value = 0, valueMask = 0;   // wValue & mask == value & mask
    uint16_t index = 0, indexMask = 0;

    bool Matches(const SetupPacket& setup) const;

    static RequestMatch Any() { return {}; }
    // GET_DESCRIPTOR of a type (and index) from the device.
    static RequestMatch Descriptor(uint8_t type, std::optional<uint8_t> index = std::nullopt);
    static RequestMatch Standard(uint8_t request);
    // A UAC2 request (CUR or RANGE) of either direction to an entity, optionally one selector.
    static RequestMatch Uac2(uint8_t request, uint8_t entity, std::optional<uint8_t> selector = std::nullopt);
    static RequestMatch Vendor(uint8_t request);
};

enum class ControlAction {
    Stall,       // the device answers STALL
    NoResponse,  // no handshake: the request times out on the bus
    DataError,   // the answer arrives damaged
    Short,       // the device answers (or takes) at most `shortLength` bytes
    Vanish,      // the device leaves the bus at this request
};

struct ControlFault {
    RequestMatch match{};
    ControlAction action = ControlAction::Stall;
    size_t shortLength = 0;
    uint32_t skip = 0;        // matching requests let through before the fault starts
    uint32_t times = kAlways; // matching requests that get the fault
};

struct PacketTrigger {
    enum class By { Microframe, Packet };
    By by = By::Packet;
    uint64_t first = 0;
    uint64_t count = 1;

    // Packets of the microframes first .. first + count - 1.
    static PacketTrigger AtMicroframe(uint64_t first, uint64_t count = 1) { return {By::Microframe, first, count}; }
    // Packets number first .. first + count - 1 of the endpoint, counted from 0 since its
    // alternate setting was last selected.
    static PacketTrigger AtPacket(uint64_t first, uint64_t count = 1) { return {By::Packet, first, count}; }
    bool Covers(uint64_t microframe, uint64_t ordinal) const;
};

enum class IsoAction {
    Status,      // the packet arrives with a bus error status (and no data)
    Short,       // cut to `value` bytes (fewer than 12 leaves a broken header)
    Long,        // `value` bytes more than the packet holds (idle quadlet bytes)
    HeaderByte,  // header byte `byteIndex` replaced by `byteValue`
    Dbs,         // built with `value` slots per data block
    Sfc,         // FDF byte `value`
    DbcJump,     // the device's DBC jumps by `value` (modulo 256) from this packet on
    NoData,      // a NO-DATA packet (FDF 0xFF, header only); the microframe's blocks are skipped
    Empty,       // a header-only packet; the microframe's blocks are skipped
    Vanish,      // the device leaves the bus
};

struct IsoFault {
    uint8_t endpoint = 0;
    PacketTrigger when{};
    IsoAction action = IsoAction::Status;
    WireStatus status = WireStatus::DataError;
    uint32_t value = 0;
    uint8_t byteIndex = 0;
    uint8_t byteValue = 0;

    static IsoFault Status(uint8_t ep, PacketTrigger when, WireStatus status);
    static IsoFault Short(uint8_t ep, PacketTrigger when, uint32_t bytes);
    static IsoFault Long(uint8_t ep, PacketTrigger when, uint32_t extraBytes);
    static IsoFault HeaderByte(uint8_t ep, PacketTrigger when, uint8_t index, uint8_t value);
    static IsoFault Dbs(uint8_t ep, PacketTrigger when, uint32_t slots);
    static IsoFault Sfc(uint8_t ep, PacketTrigger when, uint8_t fdf);
    static IsoFault DbcJump(uint8_t ep, PacketTrigger when, uint8_t delta);
    static IsoFault NoData(uint8_t ep, PacketTrigger when);
    static IsoFault Empty(uint8_t ep, PacketTrigger when);
    static IsoFault Vanish(uint8_t ep, PacketTrigger when);
};

// Everything the plan asks of one isochronous packet.
struct PacketFaults {
    std::optional<WireStatus> status{};
    std::optional<size_t> shortLength{};
    size_t extraBytes = 0;
    std::vector<std::pair<uint8_t, uint8_t>> headerBytes{};
    std::optional<uint32_t> dbs{};
    std::optional<uint8_t> fdf{};
    uint8_t dbcJump = 0;
    bool noData = false;
    bool empty = false;
    bool vanish = false;
};

struct BulkFault {
    uint8_t endpoint = 0;
    uint64_t first = 0;  // transfer number of the endpoint since the device was connected, from 0
    uint64_t count = 1;
    bool vanish = false;
    WireStatus status = WireStatus::Stall;
};

struct ConfigurationGrowth {
    uint32_t afterReads = 1;  // configuration descriptor reads served unchanged
    uint16_t extraBytes = 0;  // then wTotalLength is this much larger (vendor padding descriptors)
};

class FaultPlan {
public:
    void Add(const ControlFault& fault) { control_.push_back({fault, 0, 0}); }
    void Add(const IsoFault& fault) { iso_.push_back(fault); }
    void Add(const BulkFault& fault) { bulk_.push_back(fault); }
    void Grow(const ConfigurationGrowth& growth) { growth_ = growth; }
    void Clear();

    // The fault for this request, counting it; nothing when the request goes through.
    std::optional<ControlFault> TakeControl(const SetupPacket& setup);
    PacketFaults TakeIso(uint8_t endpoint, uint64_t microframe, uint64_t ordinal) const;
    std::optional<BulkFault> TakeBulk(uint8_t endpoint, uint64_t ordinal) const;
    const std::optional<ConfigurationGrowth>& Growth() const { return growth_; }

private:
    struct ControlEntry {
        ControlFault fault;
        uint32_t seen;
        uint32_t applied;
    };
    std::vector<ControlEntry> control_{};
    std::vector<IsoFault> iso_{};
    std::vector<BulkFault> bulk_{};
    std::optional<ConfigurationGrowth> growth_{};
};

}  // namespace devsim
