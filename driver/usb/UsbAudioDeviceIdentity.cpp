// The USB audio device's identity texts, its registry values, its rank and its device interfaces.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "util/EventLogWriter.h"
#include "util/RegistryKey.h"
#include "util/Strings.h"

namespace quel_usb {

namespace {

// Bytes asked of the lower stack for each id.
constexpr ULONG kDeviceIdQueryBytes = 240;
constexpr ULONG kInstanceIdQueryBytes = 40;

// A device's values lie under Devices, then a key named by its device id text, then one named by
// its instance id, so two units of one model keep separate settings.
constexpr const CHAR* kDevicesKey = "Devices";
constexpr const CHAR* kNicknameValue = "Nickname";
constexpr const CHAR* kSerialNumberValue = "SerialNumber";
constexpr const CHAR* kClockSourceIndexValue = "ClockSourceIndex";
constexpr const CHAR* kRankValue = "Rank";
constexpr const CHAR* kRankGenerationValue = "RankGeneration";
constexpr const CHAR* kInputLatencyValue = "DeviceInputLatency[us]";
constexpr const CHAR* kOutputLatencyValue = "DeviceOutputLatency[us]";
// Matches the pin of a clock source, not its place in the list: ChangeClockSource stores
// source->Pin() in the same value.
constexpr ULONG kDefaultClockSourceIndex = 1;

// The class of the interface every device registers unless the service key says otherwise.
constexpr GUID kDefaultInterfaceClass = {0x49F4A1FF, 0x55DD, 0x4d45, {0x97, 0x43, 0x7B, 0x62, 0x3E, 0xFF, 0x03, 0x61}};

// Registers an interface of `guid` into `name`; a failure or an empty name leaves no name.
bool RegisterInterface(PDEVICE_OBJECT pdo, const GUID& guid, UNICODE_STRING* name)
{
    *name = UNICODE_STRING{};
    // On success the system allocates the name's buffer, which the caller then owns and must
    // release with RtlFreeUnicodeString.
    NTSTATUS status = IoRegisterDeviceInterface(pdo, &guid, nullptr, name);
    if (NT_SUCCESS(status) && name->Buffer && name->Length != 0)
        return true;
    // Also reached when registration succeeded with an empty name, whose buffer would otherwise
    // leak.
    if (name->Buffer)
        RtlFreeUnicodeString(name);
    *name = UNICODE_STRING{};
    return false;
}

}  // namespace

void UsbAudioDevice::LogError(const CHAR* text) { WriteEventLog(mDeviceObject, ZEL_USB_MSG_ERROR, text); }

NTSTATUS UsbAudioDevice::OnAttached()
{
    // Failures are only logged, so a device without interfaces still attaches.
    RegisterInterfaces();
    return STATUS_SUCCESS;
}

void UsbAudioDevice::RegisterInterfaces()
{
    if (gUsbAudioDriver->ReadRegisterDefaultDeviceInterface() != 0 &&
        !RegisterInterface(mPhysicalDeviceObject, kDefaultInterfaceClass, &mFirstInterfaceName))
        LogError("Unable to register default device interface.");
    GUID vendor;
    // An unreadable vendor GUID skips this interface silently; only a failed registration is
    // logged.
    if (NT_SUCCESS(gUsbAudioDriver->ReadVendorInterfaceGuid(&vendor)) &&
        !RegisterInterface(mPhysicalDeviceObject, vendor, &mSecondInterfaceName))
        LogError("Unable to register vendor-specific device interface.");
}

// Must run before anything that calls OpenDeviceKey, since the two ids read here name the registry
// keys. StartDevice calls it ahead of the other reads.
void UsbAudioDevice::ReadIdentity()
{
    WCHAR id[kDeviceIdQueryBytes / sizeof(WCHAR)] = {};
    const WCHAR* afterBus = nullptr;
    if (NT_SUCCESS(QueryLowerId(BusQueryDeviceID, id, sizeof(id)))) {
        // Drops the bus prefix up to the first backslash: USB\VID_1234&PID_5678 becomes
        // VID_1234&PID_5678. An id with no backslash, or with nothing after it, falls back to the
        // unknown text.
        for (const WCHAR* c = id; *c; ++c)
            if (*c == u'\\') {
                afterBus = c + 1;
                break;
            }
    }
    if (afterBus && *afterBus)
        NarrowString(mDeviceIdText, afterBus, sizeof(mDeviceIdText));
    else
        CopyString(mDeviceIdText, kUnknownDeviceIdText, sizeof(mDeviceIdText));
    // The text names a registry key.
    ReplaceWhitespace(mDeviceIdText, '_');

    WCHAR instance[kInstanceIdQueryBytes / sizeof(WCHAR)] = {};
    if (NT_SUCCESS(QueryLowerId(BusQueryInstanceID, instance, sizeof(instance))))
        CopyWideString(mInstanceId, instance, kInstanceIdChars);
    else
        CopyWideString(mInstanceId, kUnknownInstanceId, kInstanceIdChars);
    // The serial number is the instance id narrowed, not a string read from the device's
    // descriptors.
    NarrowString(mSerialNumber, mInstanceId, sizeof(mSerialNumber));
    SetChildInstanceId(mInstanceId);
}

void UsbAudioDevice::ReadDescriptorStrings()
{
    if (!NT_SUCCESS(GetDeviceDescriptor()))
        return;
    // In USB descriptors a string index of 0 means that the device has no such string.
    if (mDeviceDescriptor.iProduct != 0)
        GetStringDescriptor(mDeviceDescriptor.iProduct, mProductString, sizeof(mProductString));
    if (mDeviceDescriptor.iManufacturer != 0)
        GetStringDescriptor(mDeviceDescriptor.iManufacturer, mManufacturerString, sizeof(mManufacturerString));
}

// Creates the model and instance keys when they are absent, so a device seen for the first time
// needs no separate setup.
NTSTATUS UsbAudioDevice::OpenDeviceKey(RegistryKey& key)
{
    key.CloseKey();
    RegistryKey devices;
    NTSTATUS status = gUsbAudioDriver->OpenConfigDbSubkey(kDevicesKey, devices);
    if (!NT_SUCCESS(status))
        return status;
    RegistryKey model;
    status = model.OpenChild(devices.Handle(), mDeviceIdText, RegistryKey::kCreate | RegistryKey::kReadWrite);
    if (!NT_SUCCESS(status))
        return status;
    return key.OpenChildWide(model.Handle(), mInstanceId, RegistryKey::kCreate | RegistryKey::kReadWrite);
}

void UsbAudioDevice::ReadDeviceValues()
{
    // Set before the key is opened, so the nickname is the product string even if the registry
    // fails.
    SetNickname(mProductString);
    RegistryKey key;
    if (!NT_SUCCESS(OpenDeviceKey(key)))
        return;
    // The serial number is rewritten at each start, while a stored nickname wins over the product
    // string.
    key.WriteValue(kSerialNumberValue, mSerialNumber, REG_SZ);
    key.ReadOrCreateString(kNicknameValue, mNickname, sizeof(mNickname), mProductString, REG_SZ);
}

void UsbAudioDevice::AssignRank()
{
    RegistryKey key;
    if (!NT_SUCCESS(OpenDeviceKey(key)))
        return;
    UsbAudioDriver* driver = gUsbAudioDriver;
    ULONG generation = 0;
    ULONG rank = kRankUnassigned;
    // A stored rank counts only within the driver's current generation. With generation 3 and next
    // value 5, a device stored as generation 2, rank 1 gets rank 5, and the next value becomes 6.
    if (NT_SUCCESS(key.ReadDword(kRankGenerationValue, &generation)) &&
        generation == driver->RankGenerationCount() && NT_SUCCESS(key.ReadDword(kRankValue, &rank)) &&
        rank != kRankUnassigned) {
        mRank = rank;
        return;
    }
    // Take the value before the counter moves on, then save both, or a later device could be given
    // the same rank after a restart.
    mRank = driver->RankNextValue();
    driver->SetRankCounters(driver->RankGenerationCount(), driver->RankNextValue() + 1);
    SaveRank();
    driver->SaveRankCounters();
}

void UsbAudioDevice::ReadClockAndLatencies()
{
    RegistryKey key;
    if (NT_SUCCESS(OpenDeviceKey(key)))
        key.ReadOrCreateDword(kClockSourceIndexValue, &mClockSourceIndex, kDefaultClockSourceIndex);
    RegistryKey hardware;
    if (!NT_SUCCESS(OpenHardwareKey(hardware)))
        return;
    UsbAudioDriver* driver = gUsbAudioDriver;
    // The driver's settings serve as defaults for missing values; what the hardware key holds then
    // replaces them in the driver. ReadSettings must therefore have run first.
    ULONG input = driver->DeviceInputLatencyUs();
    ULONG output = driver->DeviceOutputLatencyUs();
    hardware.ReadOrCreateDword(kInputLatencyValue, &input, input);
    hardware.ReadOrCreateDword(kOutputLatencyValue, &output, output);
    driver->SetDeviceLatencies(input, output);
}

NTSTATUS UsbAudioDevice::SaveNickname()
{
    RegistryKey key;
    NTSTATUS status = OpenDeviceKey(key);
    if (!NT_SUCCESS(status))
        return status;
    return key.WriteValue(kNicknameValue, mNickname, REG_SZ);
}

NTSTATUS UsbAudioDevice::SaveRank()
{
    RegistryKey key;
    NTSTATUS status = OpenDeviceKey(key);
    if (!NT_SUCCESS(status))
        return status;
    status = key.WriteDword(kRankValue, mRank);
    // Written even if the rank failed; the first error is the one returned. AssignRank discards a
    // rank whose generation does not match, so the two belong together.
    NTSTATUS generation = key.WriteDword(kRankGenerationValue, gUsbAudioDriver->RankGenerationCount());
    return NT_SUCCESS(status) ? generation : status;
}

NTSTATUS UsbAudioDevice::SaveClockSourceIndex()
{
    RegistryKey key;
    NTSTATUS status = OpenDeviceKey(key);
    if (!NT_SUCCESS(status))
        return status;
    // ReadClockAndLatencies reads this back at the next start.
    return key.WriteDword(kClockSourceIndexValue, mClockSourceIndex);
}

}  // namespace quel_usb
