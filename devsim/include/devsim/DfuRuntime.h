// The DFU runtime interface of the normal firmware and the device's vendor requests around a
// firmware download: status and state (appIDLE, appDETACH after a detach), the vendor detach,
// and the serial number read and written as 8-bit text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "devsim/ControlRecord.h"
#include "devsim/DeviceDescription.h"

namespace devsim {

class DfuRuntime {
public:
    DfuRuntime(uint8_t interfaceNumber, const DfuDesc& description, std::string serialNumber);

    // Nothing when the request is not one of these; a malformed one stalls.
    std::optional<ControlReply> Handle(const SetupPacket& setup, std::span<uint8_t> data);
    // The serial-number vendor requests addressed to `interfaceNumber` (the DFU interface of the
    // firmware that runs); nothing for any other request.
    std::optional<ControlReply> HandleSerialNumber(const SetupPacket& setup, std::span<uint8_t> data,
                                                   uint8_t interfaceNumber);
    // A bus reset: true when it followed a detach (the device now starts its DFU firmware).
    bool Reset();

    uint8_t State() const { return state_; }
    uint32_t Detaches() const { return detaches_; }
    uint16_t LastDetachTimeout() const { return lastTimeout_; }
    const std::string& SerialNumber() const { return serial_; }
    bool SerialChanged() const { return serialChanged_; }
    void AcknowledgeSerial() { serialChanged_ = false; }

    // A serial number must fit a string descriptor.
    static constexpr size_t kMaxSerialLength = 126;

private:
    void Detach(uint16_t timeout);

    uint8_t interface_;
    DfuDesc desc_;
    std::string serial_;
    bool serialChanged_ = false;
    uint8_t state_;
    uint32_t detaches_ = 0;
    uint16_t lastTimeout_ = 0;
};

}  // namespace devsim
