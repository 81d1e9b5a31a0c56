// Endpoint naming: the device interfaces of a sound device with their names, the Windows audio
// endpoint that belongs to an interface given the sound device's display name, and the stored
// formats of the endpoints kept at the device's rate.
#include "AvsDevice.h"
#include "AvsDriver.h"
#include "AvsPoolTags.h"
#include "AvsRegistry.h"
#include "AvsRegistryNames.h"
#include "AvsStoredFormat.h"

namespace quel_avs {

namespace {

// A NUL-terminated copy of a counted name (paged pool, freed by the caller).
PWSTR CopyName(PCUNICODE_STRING name)
{
    // Length counts bytes without a terminator, so a Length of 10 is 5 characters and the copy
    // takes 12 bytes. MarkerName and the searches in SetEndpointNames stop at a NUL, which a
    // counted string need not have.
    ULONG chars = name->Length / sizeof(WCHAR);
    auto* copy = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (chars + 1) * sizeof(WCHAR), kNameCopyPoolTag));
    if (!copy)
        return nullptr;
    if (chars)  // an empty name may have no buffer at all
        RtlCopyMemory(copy, name->Buffer, chars * sizeof(WCHAR));
    copy[chars] = 0;
    return copy;
}

// The marker value's name: the prefix and the link with every backslash made an underscore, cut
// to kMarkerNameMaxChars characters.
PWSTR MarkerName(PCWSTR link)
{
    // The extra character is for the terminator: both loops stop at kMarkerNameMaxChars, so n can
    // at most equal it and name[n] still lies inside the buffer. The prefix goes in first, so a
    // long link loses its own tail and not the prefix.
    auto* name = static_cast<PWSTR>(
        ExAllocatePoolWithTag(PagedPool, (kMarkerNameMaxChars + 1) * sizeof(WCHAR), kRegistryBufferPoolTag));
    if (!name)
        return nullptr;
    ULONG n = 0;
    for (PCWSTR p = kNamedMarkerPrefix; *p && n < kMarkerNameMaxChars; ++p)
        name[n++] = *p;
    for (PCWSTR p = link; *p && n < kMarkerNameMaxChars; ++p)
        name[n++] = *p == u'\\' ? u'_' : *p;
    name[n] = 0;
    return name;
}

// The size is in bytes, so callers counting characters multiply by sizeof(WCHAR) and add the
// terminator. The text is not initialised, and the paged pool limits callers to IRQLs below
// DISPATCH_LEVEL.
PWSTR AllocateText(ULONG bytes)
{
    return static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kRegistryBufferPoolTag));
}

// Accepts null, so a caller can make several allocations, test them together and free them all on
// one path. The tag must be the one the text was allocated with: kNameCopyPoolTag for CopyName,
// kRegistryBufferPoolTag for the others.
VOID FreeText(PWSTR text, ULONG tag)
{
    if (text)
        ExFreePoolWithTag(text, tag);
}

// Whether the endpoint's "Properties" key records an interface path; the path goes to `path`
// (room for kPathValueMaxBytes).
bool ReadInterfacePath(HANDLE properties, PWSTR path)
{
    // An empty string counts as no path, the same as a value that cannot be read.
    return NT_SUCCESS(ReadString(properties, kInterfacePathValue, path, kPathValueMaxBytes)) && path[0];
}

// What SetEndpointNames does with one endpoint of the direction.
enum class Endpoint { NotOurs, Named, NamedActive };

}  // namespace

// Registers the interface, then writes its values under the interface's own registry key.
// `linkOut` may be null; when it is given and the call succeeds, the caller owns the link and
// frees it with RtlFreeUnicodeString. On failure `linkOut` is not written.
NTSTATUS AvsDevice::RegisterEndpointInterface(const GUID& category, PCWSTR displayName, PCWSTR referenceString,
                                              PUNICODE_STRING linkOut)
{
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, referenceString);
    UNICODE_STRING link{};
    NTSTATUS status = IoRegisterDeviceInterface(mKsDevice->PhysicalDeviceObject, &category, &reference, &link);
    if (!NT_SUCCESS(status))
        return status;

    HANDLE key = nullptr;
    NTSTATUS result = IoOpenDeviceInterfaceRegistryKey(&link, KEY_ALL_ACCESS, &key);
    // Keeps the first failure and lets the later writes go on, so one value that cannot be written
    // does not hold back the others.
    auto note = [&](NTSTATUS s) {
        if (NT_SUCCESS(result) && !NT_SUCCESS(s))
            result = s;
    };
    if (NT_SUCCESS(result)) {
        note(WriteString(key, kClsidValue, kKsProxyClsid));
        note(WriteString(key, kFriendlyNameValue, displayName));
        if (HasAudioEndpoints()) {
            HANDLE endpoints = nullptr;
            HANDLE first = nullptr;
            // Each step runs only if the one before succeeded, since `first` is opened under
            // `endpoints` and both values go into `first`. The chain then reports one status
            // through `note`.
            NTSTATUS s = OpenSubkey(key, kEndpointKey, KEY_ALL_ACCESS, true, &endpoints);
            if (NT_SUCCESS(s))
                s = OpenSubkey(endpoints, kEndpointSubkey, KEY_ALL_ACCESS, true, &first);
            if (NT_SUCCESS(s))
                s = WriteDword(first, kEndpointValue7, 1);
            if (NT_SUCCESS(s))
                s = WriteString(first, kEndpointValue2, kGuidNullText);
            note(s);
            CloseKey(first);
            CloseKey(endpoints);
        }
        CloseKey(key);
    }
    // The system allocated the link's buffer. It is freed here unless it is handed over, and
    // copying the structure hands over the buffer itself, so it must not be freed after that.
    if (!NT_SUCCESS(result) || !linkOut)
        RtlFreeUnicodeString(&link);
    else
        *linkOut = link;
    return result;
}

// Gives the display name to the Windows endpoints of one interface and patches their stored
// formats. Success means that an active endpoint was named, now or by an earlier call that left
// its marker under the device key. When only inactive endpoints matched, they are renamed but no
// marker is written and the enumeration's closing status is returned, so a later call walks the
// endpoints again.
NTSTATUS AvsDevice::SetEndpointNames(PCUNICODE_STRING link, PCWSTR displayName, PCWSTR enumerator, bool capture,
                                     const ZEL_USB_SOUND_DEVICE& soundDevice)
{
    PWSTR linkText = CopyName(link);
    if (!linkText)
        return STATUS_INSUFFICIENT_RESOURCES;
    HANDLE deviceKey = nullptr;
    NTSTATUS status =
        IoOpenDeviceRegistryKey(mKsDevice->PhysicalDeviceObject, PLUGPLAY_REGKEY_DEVICE, kKeyReadWrite, &deviceKey);
    if (!NT_SUCCESS(status)) {
        FreeText(linkText, kNameCopyPoolTag);
        return status;
    }
    // The five buffers are allocated before any is tested, so that every later outcome runs
    // through the same cleanup at the end.
    PWSTR marker = MarkerName(linkText);
    PWSTR named = AllocateText(kMarkerValueMaxBytes);
    PWSTR name = AllocateText((kSubkeyNameMaxChars + 1) * sizeof(WCHAR));
    PWSTR path = AllocateText(kPathValueMaxBytes);
    PWSTR oldName = AllocateText(kPathValueMaxBytes);
    HANDLE endpoints = nullptr;
    ULONG linkAt = 0;
    const ULONG rate = DeviceInfo().SampleRate;

    if (!marker || !named || !name || !path || !oldName) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else if (NT_SUCCESS(ReadString(deviceKey, marker, named, kMarkerValueMaxBytes)) &&
               TextLength(named) == TextLength(displayName) &&
               RtlEqualMemory(named, displayName, TextLength(displayName) * sizeof(WCHAR))) {
        status = STATUS_SUCCESS;  // named with this name already
    } else if (!linkText[0] || !ContainsIgnoringCase(linkText, enumerator, &linkAt)) {
        status = STATUS_INVALID_PARAMETER;
    } else if (NT_SUCCESS(status = OpenKey(capture ? kCaptureEndpointsKey : kRenderEndpointsKey, kKeyReadWrite,
                                           &endpoints))) {
        // The walk ends when EnumerateSubkey fails, which includes running out of subkeys. That
        // failure stays in `status` and becomes the result unless an active endpoint breaks the
        // loop with success.
        for (ULONG index = 0;; ++index) {
            status = EnumerateSubkey(endpoints, index, name, kSubkeyNameMaxChars + 1);
            if (status == STATUS_BUFFER_OVERFLOW)
                continue;  // a name longer than any endpoint's: not an endpoint of ours
            if (!NT_SUCCESS(status))
                break;
            HANDLE endpoint = nullptr;
            HANDLE properties = nullptr;
            ULONG state = 0;
            ULONG formFactor = 0;
            ULONG pathAt = 0;
            Endpoint found = Endpoint::NotOurs;
            if (NT_SUCCESS(OpenSubkey(endpoints, name, kKeyRead, false, &endpoint)) &&
                NT_SUCCESS(ReadDword(endpoint, kDeviceStateValue, &state)) &&
                NT_SUCCESS(OpenSubkey(endpoint, kPropertiesKey, kKeyReadWrite, false, &properties)) &&
                ReadInterfacePath(properties, path) && ContainsIgnoringCase(path, enumerator, &pathAt)) {
                NTSTATUS formStatus = ReadDword(properties, kFormFactorValue, &formFactor);
                // A form factor that cannot be read does not rule the endpoint out; one that can
                // be read must be speakers or line level.
                bool formFits = !NT_SUCCESS(formStatus) || formFactor == kFormFactorSpeakers ||
                                formFactor == kFormFactorLineLevel;
                if (formFits && EqualIgnoringCase(linkText + linkAt, path + pathAt)) {
                    PatchStoredFormats(properties, soundDevice.Channels, rate);
                    // The old text itself is not used. Reading it shows that the endpoint already
                    // has a display name, and only then is the name replaced.
                    if (NT_SUCCESS(ReadString(properties, kDisplayNameValue, oldName, kPathValueMaxBytes)))
                        WriteString(properties, kDisplayNameValue, displayName);
                    found = state == kEndpointActive ? Endpoint::NamedActive : Endpoint::Named;
                }
            }
            CloseKey(properties);
            CloseKey(endpoint);
            // Both handles are closed by now, so leaving the loop leaks nothing. An endpoint that
            // is merely Named does not end the walk, because an active one for the same interface
            // may still follow.
            if (found == Endpoint::NamedActive) {
                WriteString(deviceKey, marker, displayName);
                status = STATUS_SUCCESS;
                break;
            }
        }
        CloseKey(endpoints);
    }
    FreeText(oldName, kRegistryBufferPoolTag);
    FreeText(path, kRegistryBufferPoolTag);
    FreeText(name, kRegistryBufferPoolTag);
    FreeText(named, kRegistryBufferPoolTag);
    FreeText(marker, kRegistryBufferPoolTag);
    CloseKey(deviceKey);
    FreeText(linkText, kNameCopyPoolTag);
    return status;
}

// Sets the device's current rate in the stored formats of its endpoints in one direction. Unlike
// SetEndpointNames it looks for the enumerator and the device id anywhere in the path, so it
// reaches endpoints of the device whatever their interface, state or form factor, and it changes
// no names.
VOID AvsDevice::UpdateEndpointFormats(bool capture)
{
    const ZEL_USB_AVS_DEVICE_INFO info = DeviceInfo();
    const WCHAR* enumerator = info.Enumerator;
    const WCHAR* deviceId = info.DeviceId;
    if (!enumerator[0])
        return;
    HANDLE endpoints = nullptr;
    if (!NT_SUCCESS(OpenKey(capture ? kCaptureEndpointsKey : kRenderEndpointsKey, kKeyReadWrite, &endpoints)))
        return;
    PWSTR name = AllocateText((kSubkeyNameMaxChars + 1) * sizeof(WCHAR));
    PWSTR path = AllocateText(kPathValueMaxBytes);
    // If either buffer is missing the loop body never runs, and the cleanup below still frees the
    // other one and closes the key.
    for (ULONG index = 0; name && path; ++index) {
        NTSTATUS status = EnumerateSubkey(endpoints, index, name, kSubkeyNameMaxChars + 1);
        if (status == STATUS_BUFFER_OVERFLOW)
            continue;
        if (!NT_SUCCESS(status))
            break;
        HANDLE endpoint = nullptr;
        HANDLE properties = nullptr;
        if (NT_SUCCESS(OpenSubkey(endpoints, name, kKeyRead, false, &endpoint)) &&
            NT_SUCCESS(OpenSubkey(endpoint, kPropertiesKey, kKeyReadWrite, false, &properties)) &&
            ReadInterfacePath(properties, path) && ContainsIgnoringCase(path, enumerator, nullptr) &&
            ContainsIgnoringCase(path, deviceId, nullptr))
            PatchStoredFormatRates(properties, info.SampleRate);
        CloseKey(properties);
        CloseKey(endpoint);
    }
    FreeText(path, kRegistryBufferPoolTag);
    FreeText(name, kRegistryBufferPoolTag);
    CloseKey(endpoints);
}

}  // namespace quel_avs
