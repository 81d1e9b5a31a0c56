// The system's audio endpoint service as the AVStream driver meets it: it watches audio filters
// arrive (a device interface of KSCATEGORY_RENDER or KSCATEGORY_CAPTURE beside one of
// KSCATEGORY_AUDIO under the same reference string) and keeps one endpoint per filter and
// direction in the MMDevices\Audio\Render and Capture keys: its state, the audio interface's path,
// the form factor, a display name and the stored formats. An endpoint stays in the registry when
// its filter goes (state "not present") and is active again when the filter comes back.
//
// The service makes an endpoint when the filter arrives, or later, or never, as a test tells it
// for the filter's reference string. A delayed endpoint is made by a system work item after the
// delay of machine time.
//
// Which values exist and how they look is this service's own choice, except for the keys and
// values the AVStream driver reads and writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/Clock.h"
#include "wdm.h"

namespace platform {
class Machine;
}

namespace platform::ks {

class AudioEndpointService {
public:
    static constexpr const char16_t* kRenderKey =
        u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
    static constexpr const char16_t* kCaptureKey =
        u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";

    // Values of an endpoint key and of its "Properties" subkey.
    static constexpr const char16_t* kDeviceState = u"DeviceState";
    static constexpr const char16_t* kProperties = u"Properties";
    static constexpr const char16_t* kInterfacePath = u"{233164c8-1b2c-4c7d-bc68-b671687a2567},1";
    static constexpr const char16_t* kFormFactor = u"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0";
    static constexpr const char16_t* kDisplayName = u"{a45c254e-df1c-4efd-8020-67d146a850e0},2";
    static constexpr const char16_t* kDeviceFormat = u"{f19f064d-082c-4e27-bc73-6882a1bb8e4c},0";
    static constexpr const char16_t* kOemFormat = u"{e4870e26-3cc5-4cd2-ba46-ca0a9a70ed04},0";
    static constexpr const char16_t* kEngineFormat = u"{3d6e1656-2e50-4c4c-8d85-d0acae3c6c68},2";
    static constexpr const char16_t* kProcessingFormats = u"{a2a3fff4-353f-407c-9d86-1f9dc7d5a606},2";

    static constexpr ULONG kStateActive = 1;
    static constexpr ULONG kStateNotPresent = 4;
    static constexpr ULONG kFormFactorSpeakers = 1;
    static constexpr ULONG kFormFactorLineLevel = 2;

    // Where the stored formats hold their WAVEFORMATEXTENSIBLE: after an 8-byte header, and in the
    // processing formats after a further 44 bytes.
    static constexpr size_t kFormatOffset = 8;
    static constexpr size_t kProcessingFormatOffset = 52;
    // The format a new endpoint stores: 2 channels at 44100 Hz, 24 bits in 32.
    static constexpr uint16_t kInitialChannels = 2;
    static constexpr uint32_t kInitialRate = 44100;

    struct Policy {
        bool create = true;
        Time delay = 0;  // machine time after the filter's arrival
    };

    explicit AudioEndpointService(Machine& machine);
    ~AudioEndpointService();
    AudioEndpointService(const AudioEndpointService&) = delete;
    AudioEndpointService& operator=(const AudioEndpointService&) = delete;

    // For filters whose reference string is `referenceString` (compared ignoring case), and for
    // all others.
    void SetPolicy(const std::u16string& referenceString, Policy policy);
    void SetDefaultPolicy(Policy policy);

    struct Endpoint {
        std::u16string key;  // the endpoint's key, absolute
        bool render = false;
        std::u16string interfacePath;
        ULONG state = 0;
    };
    // Every endpoint in the registry, render first, each direction in the registry's order.
    std::vector<Endpoint> Endpoints() const;
    // The endpoint of the filter with this reference string in a direction, if there is one.
    std::optional<Endpoint> Find(const std::u16string& referenceString, bool render) const;

    // A stored-format value: `offset` bytes of header, then a WAVEFORMATEXTENSIBLE.
    static std::vector<uint8_t> StoredFormat(size_t offset, uint16_t channels, uint32_t rate);
    // The interface path an endpoint records for an audio interface link.
    static std::u16string InterfacePathOf(const std::u16string& symbolicLink);

private:
    struct Core;

    std::shared_ptr<Core> core_;
};

}  // namespace platform::ks
