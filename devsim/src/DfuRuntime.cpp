/*
 * Answers DFU requests while the device runs its normal application, where a detach prepares the
 * switch to DFU mode. The class and the vendor form of detach both just set the state; the
 * following Reset returns whether one was pending, which tells the caller to switch. Vendor
 * requests also read and replace the serial number, and nullopt goes back for requests that are
 * not handled here.
 */
#include "devsim/DfuRuntime.h"

#include <algorithm>

#include "devsim/UsbConstants.h"

namespace devsim {

namespace {
}

DfuRuntime::DfuRuntime(uint8_t interfaceNumber, const DfuDesc& description, std::string serialNumber)
    : interface_(interfaceNumber), desc_(description), serial_(std::move(serialNumber)), state_(dfu::kStateAppIdle) {}

// The timeout is recorded but not counted down here: the detached state lasts until Reset.
void DfuRuntime::Detach(uint16_t timeout) {
    state_ = dfu::kStateAppDetach;
    lastTimeout_ = timeout;
    ++detaches_;
}

bool DfuRuntime::Reset() {
    const bool detached = state_ == dfu::kStateAppDetach;
    state_ = dfu::kStateAppIdle;
    return detached;
}

std::optional<ControlReply> DfuRuntime::Handle(const SetupPacket& s, std::span<uint8_t> data) {
    const uint8_t type = TypeOf(s);
    const uint8_t recipient = RecipientOf(s);
    // Only the low byte of wIndex names the interface, so 0x0103 addresses interface 3.
    const bool toInterface = recipient == usb::kRecipientInterface && (s.wIndex & 0xFF) == interface_;

    if (type == usb::kTypeClass && toInterface) {
        switch (s.bRequest) {
            case dfu::kDetach:
                if (IsIn(s)) return kStall;
                Detach(s.wValue);
                return ControlReply{WireStatus::Ok, 0};
            case dfu::kGetStatus: {
                if (!IsIn(s)) return kStall;
                const uint8_t answer[dfu::kStatusAnswerLength] = {dfu::kStatusOk, 0, 0, 0, state_, 0};
                const size_t n = std::min(data.size(), sizeof answer);
                std::copy_n(answer, n, data.begin());
                return ControlReply{WireStatus::Ok, n};
            }
            case dfu::kClrStatus:
                return IsIn(s) ? kStall : ControlReply{WireStatus::Ok, 0};
            case dfu::kGetState:
                if (!IsIn(s) || data.empty()) return kStall;
                data[0] = state_;
                return ControlReply{WireStatus::Ok, 1};
            default:
                return kStall;  // download, upload and abort belong to the DFU firmware
        }
    }
    if (type != usb::kTypeVendor) return std::nullopt;
    if (s.bRequest == dfu::kVendorDetach && recipient == usb::kRecipientDevice && !IsIn(s)) {
        Detach(s.wValue);
        return ControlReply{WireStatus::Ok, 0};
    }
    return HandleSerialNumber(s, data, interface_);
}

// Tests type, recipient and interface itself, since Handle passes on every vendor request other
// than a device detach.
std::optional<ControlReply> DfuRuntime::HandleSerialNumber(const SetupPacket& s, std::span<uint8_t> data,
                                                          uint8_t interfaceNumber) {
    if (TypeOf(s) != usb::kTypeVendor || RecipientOf(s) != usb::kRecipientInterface ||
        (s.wIndex & 0xFF) != interfaceNumber)
        return std::nullopt;
    if (s.bRequest == dfu::kVendorSetSerialNumber && !IsIn(s)) {
        // Refused before serial_ is touched, so the old number survives an empty or overlong one.
        if (data.empty() || data.size() > kMaxSerialLength) return kStall;
        serial_.assign(data.begin(), data.end());
        serialChanged_ = true;
        return ControlReply{WireStatus::Ok, data.size()};
    }
    if (s.bRequest == dfu::kVendorGetSerialNumber && IsIn(s)) {
        // A host buffer shorter than the number gets its first bytes, and the reply length says
        // how many.
        const size_t n = std::min(data.size(), serial_.size());
        std::copy_n(serial_.begin(), n, data.begin());
        return ControlReply{WireStatus::Ok, n};
    }
    return std::nullopt;
}

}  // namespace devsim
