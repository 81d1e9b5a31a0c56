// The driver settings in the registry: ConfigDB\Settings and ConfigDB\Devices below the service key.
#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "util/RegistryKey.h"
#include "util/Strings.h"

namespace quel_usb {

namespace {

// Moves the driver's settings and rank counters between the registry and the members of
// UsbAudioDriver. The read methods offer each member's present value as the default, so the
// initial values of DriverSettings and the constructor serve until the registry supplies others.
// Values without a validity rule are loaded raw, and the InUse methods bound four of them at the
// point of use, leaving the stored figure as found. Two further values sit directly in the service
// key and are read on request without being kept in a member.
constexpr const CHAR* kConfigDbKey = "ConfigDB";
constexpr const CHAR* kSettingsKey = "Settings";
constexpr const CHAR* kDevicesKey = "Devices";
constexpr const CHAR* kRegisterDefaultDeviceInterface = "RegisterDefaultDeviceInterface";
constexpr const CHAR* kVendorSpecificInterfaceGuid = "VendorSpecificInterfaceGuid";
// Its 8-bit form with the terminator must fit: at most 78 characters.
constexpr ULONG kVendorInterfaceBytes = 80;

// A value that is taken only when it passes its rule; otherwise the field keeps its value and the
// registry keeps what it holds.
void ReadOrCreateIf(RegistryKey& key, const CHAR* name, ULONG* field, bool (*valid)(ULONG))
{
    ULONG value;
    key.ReadOrCreateDword(name, &value, *field);
    // With a registry value of 5 for SampleRateSelectionMode, IsZeroOrOne fails and a field
    // holding 0 stays 0. The 5 lasts in the registry only until SaveSettings next writes the field
    // over it.
    if (valid(value))
        *field = value;
}

// Refuses 0 as well as rates such as 22050, which has a mask bit but no table row.
bool IsTableRate(ULONG value) { return FindRate(value) != nullptr; }
bool IsZeroOrOne(ULONG value) { return value <= 1; }

}  // namespace

NTSTATUS UsbAudioDriver::OpenServiceKey(RegistryKey& key)
{
    // Depends on the path copy made by OnDriverEntry; until then the buffer pointer is null.
    return key.OpenPath(mRegistryPath.Buffer, RegistryKey::kReadWrite);
}

NTSTATUS UsbAudioDriver::OpenConfigKey(const CHAR* name, RegistryKey& key)
{
    RegistryKey service;
    NTSTATUS status = OpenServiceKey(service);
    if (!NT_SUCCESS(status))
        return status;
    RegistryKey configDb;
    // Both levels below the service key are opened with kCreate, so the first access on a new
    // installation can succeed. The service key itself must already exist.
    status = configDb.OpenChild(service.Handle(), kConfigDbKey, RegistryKey::kCreate | RegistryKey::kReadWrite);
    if (!NT_SUCCESS(status))
        return status;
    return key.OpenChild(configDb.Handle(), name, RegistryKey::kCreate | RegistryKey::kReadWrite);
}

NTSTATUS UsbAudioDriver::ReadSettings()
{
    // If the key cannot be opened, the method returns before touching any field, and mSettings
    // stays usable with its earlier values.
    RegistryKey key;
    NTSTATUS status = OpenConfigKey(kSettingsKey, key);
    if (!NT_SUCCESS(status))
        return status;
    DriverSettings& s = mSettings;
    ReadOrCreateIf(key, "SampleRate[Hz]", &s.sampleRateHz, &IsTableRate);
    ReadOrCreateIf(key, "SampleRateSelectionMode", &s.sampleRateSelectionMode, &IsZeroOrOne);
    ReadOrCreateIf(key, "DomainSynchMode", &s.domainSynchMode, &IsZeroOrOne);
    // From here on numbers are taken unchecked. A depth of 40 ms stays 40 in mSettings, and
    // IsoStreamBufferDepthInUse turns it into 16 for its callers.
    key.ReadOrCreateDword("IsoStreamBufferDepth[ms]", &s.isoStreamBufferDepthMs, s.isoStreamBufferDepthMs);
    key.ReadOrCreateDword("AsioBufferSamples", &s.asioBufferSamples, s.asioBufferSamples);
    key.ReadOrCreateDword("KsBufferDepth[us]", &s.ksBufferDepthUs, s.ksBufferDepthUs);
    key.ReadOrCreateDword("PrependDeviceNameToDisplayName", &s.prependDeviceNameToDisplayName,
                          s.prependDeviceNameToDisplayName);
    key.ReadOrCreateDword("RequestTimeout[ms]", &s.requestTimeoutMs, s.requestTimeoutMs);
    key.ReadOrCreateDword("MidiOutBufferSize", &s.midiOutBufferSize, s.midiOutBufferSize);
    key.ReadOrCreateDword("MidiTransmitRate", &s.midiTransmitRate, s.midiTransmitRate);
    // The field is a bool while the registry holds a DWORD, so the value goes through a local; any
    // nonzero number enables the control.
    ULONG latencyControl;
    key.ReadOrCreateDword("EnableLatencyControl", &latencyControl, s.enableLatencyControl ? 1 : 0);
    s.enableLatencyControl = latencyControl != 0;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::SaveSettings()
{
    RegistryKey key;
    NTSTATUS status = OpenConfigKey(kSettingsKey, key);
    if (!NT_SUCCESS(status))
        return status;
    const DriverSettings& s = mSettings;
    // Names must match those in ReadSettings exactly, or a saved value would not be found again.
    // The time-out, the two MIDI values and the latency control are not written here, so a change
    // to them in memory is not saved.
    const struct {
        const CHAR* name;
        ULONG value;
    } values[] = {
        {"SampleRate[Hz]", s.sampleRateHz},
        {"SampleRateSelectionMode", s.sampleRateSelectionMode},
        {"DomainSynchMode", s.domainSynchMode},
        {"IsoStreamBufferDepth[ms]", s.isoStreamBufferDepthMs},
        {"AsioBufferSamples", s.asioBufferSamples},
        {"KsBufferDepth[us]", s.ksBufferDepthUs},
        {"PrependDeviceNameToDisplayName", s.prependDeviceNameToDisplayName},
    };
    NTSTATUS first = STATUS_SUCCESS;
    // One failed write does not stop the others: if the second and fifth fail, the remaining five
    // are still attempted and the second's status is returned.
    for (const auto& v : values) {
        NTSTATUS written = key.WriteDword(v.name, v.value);
        if (!NT_SUCCESS(written) && NT_SUCCESS(first))
            first = written;
    }
    return first;
}

NTSTATUS UsbAudioDriver::ReadRankCounters()
{
    RegistryKey key;
    NTSTATUS status = OpenConfigKey(kDevicesKey, key);
    if (!NT_SUCCESS(status))
        return status;
    // On a first run the constructor's figures, generation 1 and next value 0, are the defaults
    // offered.
    key.ReadOrCreateDword("RankGenerationCount", &mRankGenerationCount, mRankGenerationCount);
    key.ReadOrCreateDword("RankNextValue", &mRankNextValue, mRankNextValue);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::SaveRankCounters()
{
    RegistryKey key;
    NTSTATUS status = OpenConfigKey(kDevicesKey, key);
    if (!NT_SUCCESS(status))
        return status;
    // The second counter is written even when the first write fails, so the stored pair can end up
    // half updated; the first error takes precedence in the result.
    NTSTATUS first = key.WriteDword("RankGenerationCount", mRankGenerationCount);
    NTSTATUS second = key.WriteDword("RankNextValue", mRankNextValue);
    return NT_SUCCESS(first) ? second : first;
}

ULONG UsbAudioDriver::ReadRegisterDefaultDeviceInterface()
{
    // Stays 1 when the service key cannot be opened, so a failed read counts as enabled.
    ULONG value = 1;
    RegistryKey key;
    if (NT_SUCCESS(OpenServiceKey(key)))
        key.ReadOrCreateDword(kRegisterDefaultDeviceInterface, &value, 1);
    return value;
}

NTSTATUS UsbAudioDriver::ReadVendorInterfaceString(WCHAR* buffer, ULONG sizeInChars)
{
    RegistryKey key;
    NTSTATUS status = OpenServiceKey(key);
    if (!NT_SUCCESS(status))
        return status;
    CHAR text[kVendorInterfaceBytes];
    status = key.ReadString(kVendorSpecificInterfaceGuid, text, sizeof(text));
    if (!NT_SUCCESS(status))
        return status;
    // Reached only after a successful read; on an error the caller's buffer is left unwritten.
    WidenString(buffer, text, sizeInChars);
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::ReadVendorInterfaceGuid(GUID* guid)
{
    *guid = GUID{};
    WCHAR text[kVendorInterfaceBytes];
    NTSTATUS status = ReadVendorInterfaceString(text, kVendorInterfaceBytes);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING string;
    // The UNICODE_STRING only points into the local text, which must therefore outlive the parse.
    // RtlGUIDFromString expects the form with braces and fails without them.
    RtlInitUnicodeString(&string, text);
    return RtlGUIDFromString(&string, guid);
}

ULONG UsbAudioDriver::IsoStreamBufferDepthInUse() const
{
    // Limits the raw setting to 1 to 16 ms: 0 gives 1, 2 stays 2 and 40 gives 16.
    ULONG depth = mSettings.isoStreamBufferDepthMs;
    if (depth < kMinIsoStreamBufferDepthMs)
        return kMinIsoStreamBufferDepthMs;
    return depth > kMaxIsoStreamBufferDepthMs ? kMaxIsoStreamBufferDepthMs : depth;
}

ULONG UsbAudioDriver::AsioBufferSamplesInUse() const
{
    ULONG samples = mSettings.asioBufferSamples;
    // Zero is replaced by the default of 1024, not by the minimum of 1 that SetAsioBufferSamples
    // applies. At the other end, 40000 becomes 32768.
    if (samples == 0)
        return DriverSettings{}.asioBufferSamples;  // a period of 0 samples would never end
    return samples > kMaxAsioBufferSamples ? kMaxAsioBufferSamples : samples;
}

// A stored 0 yields the default 1000 ms; other values pass through without an upper limit.
ULONG UsbAudioDriver::RequestTimeoutInUse() const
{
    // No time-out would let a request that never completes hang the driver.
    return mSettings.requestTimeoutMs ? mSettings.requestTimeoutMs : DriverSettings{}.requestTimeoutMs;
}

// A stored 0 yields the default 31000, so callers can divide by the result.
ULONG UsbAudioDriver::MidiTransmitRateInUse() const
{
    // The rate divides the credit arithmetic.
    return mSettings.midiTransmitRate ? mSettings.midiTransmitRate : DriverSettings{}.midiTransmitRate;
}

}  // namespace quel_usb
