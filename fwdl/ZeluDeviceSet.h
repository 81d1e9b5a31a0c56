// The present devices of a device-interface class, as the device-setup functions list them: the
// list handle of the last enumeration, its class and its device count (0 until one succeeds).
#pragma once

#include <cstdint>

#include "setupapi.h"

namespace quel_fwdl {

class ZeluDeviceSet {
public:
    // Counting stops here: a set that reaches it reports this many devices.
    static constexpr uint32_t kMaxDevices = 10000;
    // A class text is read up to this many characters.
    static constexpr size_t kMaxClassTextChars = 99;

    ZeluDeviceSet() = default;
    virtual ~ZeluDeviceSet();
    ZeluDeviceSet(const ZeluDeviceSet&) = delete;
    ZeluDeviceSet& operator=(const ZeluDeviceSet&) = delete;

    // Destroys the list; the result of that (0 or the Win32 error).
    virtual uint32_t Clear();
    // 0, a Win32 error or a status code: the set is replaced, and empty after a failure.
    virtual uint32_t Enumerate(const GUID& interfaceClass);
    // The class as text in braces ("{xxxxxxxx-...}").
    virtual uint32_t Enumerate(const char* interfaceClass);

    HDEVINFO List() const { return list_; }
    const GUID& InterfaceClass() const { return interfaceClass_; }
    uint32_t DeviceCount() const { return deviceCount_; }

private:
    HDEVINFO list_ = INVALID_HANDLE_VALUE;
    GUID interfaceClass_{};
    uint32_t deviceCount_ = 0;
};

}  // namespace quel_fwdl
