// The bundle's registry key below the device's hardware key, and the values in it that shape the
// Windows sound device made from the bundle.
#include <cstdio>

#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "bundles/BoundleTypes.h"
#include "usb/UsbAudioDevice.h"
#include "util/RegistryKey.h"
#include "util/Strings.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

constexpr const CHAR* kCreateSoundDeviceValue = "CreateSoundDevice";
constexpr const CHAR* kSoundDeviceNameValue = "SoundDeviceName";
constexpr ULONG kCreateSoundDeviceDefault = 1;
constexpr ULONG kMidiSoundDeviceHandles = 1;  // one AVStream handle per MIDI cable
constexpr const CHAR* kNoChannelSlot = "XX";
// The most of a sound-device name template that is read (the names made from it have 40).
constexpr ULONG kMaxSoundDeviceNameSize = 128;

// Characters that registry key names or the sound-device templates cannot carry.
void SanitizeKeyName(CHAR* name)
{
    ReplaceWhitespace(name, '_');
    ReplaceChar(name, '\\', '/');
    ReplaceChar(name, ';', '_');
    ReplaceChar(name, '"', '_');
    ReplaceChar(name, '%', '_');
    ReplaceChar(name, '$', '_');
}

}  // namespace

void Boundle::GetStreamKeyName(CHAR* buffer, ULONG size) const
{
    if (size == 0)
        return;
    if (size > kStreamKeyNameSize)
        size = kStreamKeyNameSize;
    CHAR word[ZEL_USB_NAME_LENGTH] = {};
    CHAR slot[16];
    std::snprintf(slot, sizeof(slot), "%s", kNoChannelSlot);
    if (BoundleChannel* first = mChannels.First()) {
        first->GetHardwareWord(word, sizeof(word));
        std::snprintf(slot, sizeof(slot), "%02u", static_cast<unsigned>(first->SlotIndex()));
    }
    if (word[0] == 0)
        CopyString(word, BoundleKindWord(mType), sizeof(word));
    std::snprintf(buffer, size, "%s&%s&%s", mCapture ? "In" : "Out", word, slot);
    SanitizeKeyName(buffer);
}

NTSTATUS Boundle::OpenStreamKey(RegistryKey& key)
{
    key.CloseKey();
    if (!mDevice)
        return ZEL_USB_STATUS_NO_DEVICE;
    RegistryKey hardwareKey;
    NTSTATUS status = mDevice->OpenHardwareKey(hardwareKey);
    if (!NT_SUCCESS(status))
        return status;
    CHAR name[kStreamKeyNameSize];
    GetStreamKeyName(name, sizeof(name));
    return key.OpenChild(hardwareKey.Handle(), name, RegistryKey::kCreate | RegistryKey::kReadWrite);
}

NTSTATUS Boundle::LoadCreateSoundDevice()
{
    RegistryKey key;
    NTSTATUS status = OpenStreamKey(key);
    if (!NT_SUCCESS(status))
        return status;
    ULONG value = kCreateSoundDeviceDefault;
    key.ReadOrCreateDword(kCreateSoundDeviceValue, &value, kCreateSoundDeviceDefault);
    mCreateSoundDevice = value != 0 ? 1 : 0;
    if (mType == ZEL_USB_BUNDLE_TYPE_MIDI && mCreateSoundDevice)
        for (BoundleChannel* channel = mChannels.First(); channel; channel = mChannels.Next(channel))
            channel->SetAvStreamOpenLimit(kMidiSoundDeviceHandles);
    return STATUS_SUCCESS;
}

void Boundle::LoadSoundDeviceName(CHAR* buffer, ULONG size)
{
    CopyString(buffer, kDefaultSoundDeviceName, size);
    if (size == 0)
        return;
    RegistryKey key;
    if (!NT_SUCCESS(OpenStreamKey(key)))
        return;
    // One byte more than the caller's room: the read keeps a byte free beyond the value's own
    // terminator, and a template that fills the room exactly must not be replaced by the default.
    CHAR stored[kMaxSoundDeviceNameSize + 1];
    const ULONG room = size < kMaxSoundDeviceNameSize ? size : kMaxSoundDeviceNameSize;
    key.ReadOrCreateString(kSoundDeviceNameValue, stored, room + 1, kDefaultSoundDeviceName, REG_SZ);
    CopyString(buffer, stored, size);
}

}  // namespace quel_usb
