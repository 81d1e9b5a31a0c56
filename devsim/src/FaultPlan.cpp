/*
 * Holds planned faults and finds those that apply to a transfer. Control faults are matched on the
 * setup fields and counted as they are taken, so TakeControl changes the plan. The isochronous and
 * bulk lookups are const and depend on the endpoint and the packet's position, so asking twice
 * gives the same answer.
 */
#include "devsim/FaultPlan.h"

#include "devsim/UsbConstants.h"

namespace devsim {

// An unset field matches anything, and a zero mask does the same for wValue or wIndex. Both sides
// are masked, so pattern bits outside the mask have no effect.
bool RequestMatch::Matches(const SetupPacket& s) const {
    if (requestType && *requestType != s.bmRequestType) return false;
    if (request && *request != s.bRequest) return false;
    if ((s.wValue & valueMask) != (value & valueMask)) return false;
    if ((s.wIndex & indexMask) != (index & indexMask)) return false;
    return true;
}

RequestMatch RequestMatch::Descriptor(uint8_t type, std::optional<uint8_t> index) {
    RequestMatch m;
    m.requestType = usb::kDirectionIn | usb::kTypeStandard | usb::kRecipientDevice;
    m.request = usb::kGetDescriptor;
    m.value = static_cast<uint16_t>(type << 8 | index.value_or(0));
    // Type 3 with index 2 gives 0x0302 under a full mask; without an index the mask accepts 0x0300
    // to 0x03FF.
    m.valueMask = index ? 0xFFFF : 0xFF00;
    return m;
}

RequestMatch RequestMatch::Standard(uint8_t request) {
    RequestMatch m;
    m.request = request;
    return m;
}

RequestMatch RequestMatch::Uac2(uint8_t request, uint8_t entity, std::optional<uint8_t> selector) {
    RequestMatch m;
    m.request = request;
    // The entity sits in the high byte of wIndex and a given selector in that of wValue. The masks
    // leave the low bytes, interface and channel, free.
    m.index = static_cast<uint16_t>(entity << 8);
    m.indexMask = 0xFF00;
    if (selector) {
        m.value = static_cast<uint16_t>(*selector << 8);
        m.valueMask = 0xFF00;
    }
    return m;
}

RequestMatch RequestMatch::Vendor(uint8_t request) {
    RequestMatch m;
    m.request = request;
    return m;
}

bool PacketTrigger::Covers(uint64_t microframe, uint64_t ordinal) const {
    const uint64_t at = by == By::Microframe ? microframe : ordinal;
    // Subtracting after the lower bound is checked avoids an overflow of first + count. First 10
    // and count 3 cover 10, 11 and 12.
    return at >= first && at - first < count;
}

IsoFault IsoFault::Status(uint8_t ep, PacketTrigger when, WireStatus status) {
    return {ep, when, IsoAction::Status, status, 0, 0, 0};
}
IsoFault IsoFault::Short(uint8_t ep, PacketTrigger when, uint32_t bytes) {
    return {ep, when, IsoAction::Short, WireStatus::Ok, bytes, 0, 0};
}
IsoFault IsoFault::Long(uint8_t ep, PacketTrigger when, uint32_t extraBytes) {
    return {ep, when, IsoAction::Long, WireStatus::Ok, extraBytes, 0, 0};
}
IsoFault IsoFault::HeaderByte(uint8_t ep, PacketTrigger when, uint8_t index, uint8_t value) {
    return {ep, when, IsoAction::HeaderByte, WireStatus::Ok, 0, index, value};
}
IsoFault IsoFault::Dbs(uint8_t ep, PacketTrigger when, uint32_t slots) {
    return {ep, when, IsoAction::Dbs, WireStatus::Ok, slots, 0, 0};
}
IsoFault IsoFault::Sfc(uint8_t ep, PacketTrigger when, uint8_t fdf) {
    return {ep, when, IsoAction::Sfc, WireStatus::Ok, fdf, 0, 0};
}
IsoFault IsoFault::DbcJump(uint8_t ep, PacketTrigger when, uint8_t delta) {
    return {ep, when, IsoAction::DbcJump, WireStatus::Ok, delta, 0, 0};
}
IsoFault IsoFault::NoData(uint8_t ep, PacketTrigger when) { return {ep, when, IsoAction::NoData, WireStatus::Ok, 0, 0, 0}; }
IsoFault IsoFault::Empty(uint8_t ep, PacketTrigger when) { return {ep, when, IsoAction::Empty, WireStatus::Ok, 0, 0, 0}; }
IsoFault IsoFault::Vanish(uint8_t ep, PacketTrigger when) { return {ep, when, IsoAction::Vanish, WireStatus::Ok, 0, 0, 0}; }

void FaultPlan::Clear() {
    control_.clear();
    iso_.clear();
    bulk_.clear();
    growth_.reset();
}

std::optional<ControlFault> FaultPlan::TakeControl(const SetupPacket& setup) {
    for (auto& e : control_) {
        if (!e.fault.match.Matches(setup)) continue;
        // seen counts matches and applied counts hits: skip 2 and times 1 hit the third match
        // alone. A skipping or spent entry passes the request on to later entries, while a hit
        // ends the search, so those behind it do not count that request.
        if (e.seen++ < e.fault.skip) continue;
        if (e.fault.times != kAlways && e.applied >= e.fault.times) continue;
        ++e.applied;
        return e.fault;
    }
    return std::nullopt;
}

PacketFaults FaultPlan::TakeIso(uint8_t endpoint, uint64_t microframe, uint64_t ordinal) const {
    PacketFaults p;
    // Overlapping faults combine in one packet: extra bytes and DBC jumps add up, the jump modulo
    // 256, and header bytes gather in plan order. Where two faults set the same other field, the
    // later one wins.
    for (const auto& f : iso_) {
        if (f.endpoint != endpoint || !f.when.Covers(microframe, ordinal)) continue;
        switch (f.action) {
            case IsoAction::Status: p.status = f.status; break;
            case IsoAction::Short: p.shortLength = f.value; break;
            case IsoAction::Long: p.extraBytes += f.value; break;
            case IsoAction::HeaderByte: p.headerBytes.emplace_back(f.byteIndex, f.byteValue); break;
            case IsoAction::Dbs: p.dbs = f.value; break;
            case IsoAction::Sfc: p.fdf = static_cast<uint8_t>(f.value); break;
            case IsoAction::DbcJump: p.dbcJump = static_cast<uint8_t>(p.dbcJump + f.value); break;
            case IsoAction::NoData: p.noData = true; break;
            case IsoAction::Empty: p.empty = true; break;
            case IsoAction::Vanish: p.vanish = true; break;
        }
    }
    return p;
}

std::optional<BulkFault> FaultPlan::TakeBulk(uint8_t endpoint, uint64_t ordinal) const {
    // Bulk faults do not combine: the first one that covers the ordinal is returned.
    for (const auto& f : bulk_)
        if (f.endpoint == endpoint && ordinal >= f.first && ordinal - f.first < f.count) return f;
    return std::nullopt;
}

}  // namespace devsim
