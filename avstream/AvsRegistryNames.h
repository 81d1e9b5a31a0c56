// The registry places and value names the AVStream driver names its endpoints with.
#pragma once

#include "wdm.h"

namespace quel_avs {

// Values of each device interface key.
inline constexpr const WCHAR* kClsidValue = u"CLSID";
inline constexpr const WCHAR* kFriendlyNameValue = u"FriendlyName";
// The Kernel Streaming proxy, which user-mode audio opens the filter through.
inline constexpr const WCHAR* kKsProxyClsid = u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";

// Endpoint properties under the interface key's "EP\0" (Windows 6.0 or later).
inline constexpr const WCHAR* kEndpointKey = u"EP";
inline constexpr const WCHAR* kEndpointSubkey = u"0";
inline constexpr const WCHAR* kEndpointValue7 = u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},7";
inline constexpr const WCHAR* kEndpointValue2 = u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},2";
inline constexpr const WCHAR* kGuidNullText = u"{00000000-0000-0000-0000-000000000000}";

// The name of the marker value in this driver's device key, before the interface's link name.
inline constexpr const WCHAR* kNamedMarkerPrefix = u"SoundDevNameAlreadySet";
// Characters of a marker value name, prefix included.
inline constexpr ULONG kMarkerNameMaxChars = 512;

// The audio endpoints of the system, one subkey per endpoint.
inline constexpr const WCHAR* kCaptureEndpointsKey =
    u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
inline constexpr const WCHAR* kRenderEndpointsKey =
    u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr const WCHAR* kDeviceStateValue = u"DeviceState";
inline constexpr const WCHAR* kPropertiesKey = u"Properties";
inline constexpr const WCHAR* kInterfacePathValue = u"{233164c8-1b2c-4c7d-bc68-b671687a2567},1";
inline constexpr const WCHAR* kFormFactorValue = u"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0";
inline constexpr const WCHAR* kDisplayNameValue = u"{a45c254e-df1c-4efd-8020-67d146a850e0},2";
// Stored formats holding a WAVEFORMATEXTENSIBLE at kStoredFormatOffset.
inline constexpr const WCHAR* kStoredFormatValues[] = {
    u"{f19f064d-082c-4e27-bc73-6882a1bb8e4c},0",
    u"{e4870e26-3cc5-4cd2-ba46-ca0a9a70ed04},0",
    u"{3d6e1656-2e50-4c4c-8d85-d0acae3c6c68},2",
};
inline constexpr ULONG kStoredFormatOffset = 8;
// A stored format list that may hold one at either of two places.
inline constexpr const WCHAR* kProcessingFormatsValue = u"{a2a3fff4-353f-407c-9d86-1f9dc7d5a606},2";
inline constexpr ULONG kProcessingFormatOffsets[] = {52, 56};

inline constexpr ULONG kEndpointActive = 1;
// Form factors an endpoint of this driver may have: speakers and line level.
inline constexpr ULONG kFormFactorSpeakers = 1;
inline constexpr ULONG kFormFactorLineLevel = 2;

// Access masks of the registry work: read-write without delete, and read.
inline constexpr ACCESS_MASK kKeyReadWrite = 0x2001F;
inline constexpr ACCESS_MASK kKeyRead = KEY_READ;

// Bounds of what is read.
inline constexpr ULONG kMarkerValueMaxBytes = 1024;
inline constexpr ULONG kPathValueMaxBytes = 800;
inline constexpr ULONG kStoredFormatMaxBytes = 8192;
inline constexpr ULONG kSubkeyNameMaxChars = 150;

}  // namespace quel_avs
