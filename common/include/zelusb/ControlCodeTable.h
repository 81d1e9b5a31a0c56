// The table of every control code: its value, its name, and the length rules of the device
// object that answers it, with the record sizes of the width being built. The control device's
// and the device handle's dispatchers select codes and check lengths from this table alone.
#pragma once

#include <cstdint>
#include <span>

namespace zelusb {

// A length the device does not look at (and a buffer it does not use).
inline constexpr uint32_t kLengthNotChecked = 0xFFFFFFFF;

// The control device requires each checked length to equal its record size exactly.
struct ControlDeviceRule {
    bool answered = false;
    uint32_t inputLength = kLengthNotChecked;
    uint32_t outputLength = kLengthNotChecked;
    // Completes with status 0 and the full output length whatever its service reports.
    bool alwaysSucceeds = false;

    bool LengthsMatch(uint32_t input, uint32_t output) const
    {
        return (inputLength == kLengthNotChecked || input == inputLength) &&
               (outputLength == kLengthNotChecked || output == outputLength);
    }
};

// The device handle requires a minimum input length and, for record getters, an exact output
// length. The control request needs its data bytes beyond the minimum; the handler checks those.
struct DeviceHandleRule {
    bool answered = false;
    uint32_t minimumInputLength = 0;
    uint32_t outputLength = kLengthNotChecked;

    bool InputLongEnough(uint32_t input) const { return input >= minimumInputLength; }
    bool OutputLengthMatches(uint32_t output) const
    {
        return outputLength == kLengthNotChecked || output == outputLength;
    }
};

struct ControlCodeInfo {
    uint32_t code;
    const char* name;  // e.g. "IOCTL_ZEL_USB_GET_DRIVER_INFO"
    ControlDeviceRule controlDevice;
    DeviceHandleRule deviceHandle;
};

// Every declared code once, in ascending order of value. The trace-mask codes are listed but
// answered by neither device object of this driver.
std::span<const ControlCodeInfo> ControlCodes();

// The entry of a declared code, or null. A dispatcher still checks its own `answered` flag.
const ControlCodeInfo* FindControlCode(uint32_t code);

}  // namespace zelusb
