// One control transfer as the device saw it, and small readers of a setup packet.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "devsim/UsbConstants.h"
#include "platform/usb/Wire.h"

namespace devsim {

using platform::usb::ControlReply;
using platform::usb::kStall;
using platform::usb::SetupPacket;
using platform::usb::WireStatus;

struct ControlRecord {
    SetupPacket setup{};
    std::vector<uint8_t> data{};  // OUT: the data stage the host sent; IN: the bytes answered
    ControlReply reply{};
};

// A test's own answer to class and vendor requests; nothing lets the device answer itself.
using RequestHandler = std::function<std::optional<ControlReply>(const SetupPacket&, std::span<uint8_t>)>;

inline bool IsIn(const SetupPacket& s) { return (s.bmRequestType & usb::kDirectionIn) != 0; }
inline uint8_t TypeOf(const SetupPacket& s) { return s.bmRequestType & usb::kTypeMask; }
inline uint8_t RecipientOf(const SetupPacket& s) { return s.bmRequestType & usb::kRecipientMask; }

}  // namespace devsim
