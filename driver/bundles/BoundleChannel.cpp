/*
 * Keeps one channel's settings, names and counters, and turns them into a registry key, a display
 * name and a record entry. Permissions, slot index and hardware name are set first, then the
 * bundle takes the channel; registry access works only after that, because the channel's key is
 * opened below the bundle's stream key. Loading starts from the hardware name and lets the stored
 * value replace it, while saving writes whatever nickname is in memory. Open limits and counts are
 * only stored and reported here; the bundle's open and close methods act on them.
 */
#include "bundles/BoundleChannel.h"

#include <cstdio>

#include "bundles/Boundle.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AvsStreamHandle.h"
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "util/RegistryKey.h"
#include "util/Strings.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
constexpr const CHAR* kNicknameValue = "Nickname";
constexpr const CHAR* kDisplayNameSeparator = " - ";
// Room for the slot index in decimal; the key name is never longer.
constexpr ULONG kKeyNameChars = 12;
}  // namespace

size_t BoundleChannel::ListLinkOffset()
{
    return QUEL_LINK_OFFSET(BoundleChannel, mLink);
}

// Until SetPermissions runs, no open succeeds: ASIO is disabled, and AVStream, though enabled, has
// a limit of 0 that its open count of 0 already reaches.
BoundleChannel::BoundleChannel(UsbAudioDevice* device, bool capture)
    : mKind(0),
      mChannelId(0),
      mDevice(device),
      mBoundle(nullptr),
      mSlotIndex(0),
      mSlotByte(0),
      mAsioEnabled(0),
      mAvStreamEnabled(1),
      mAsioSharesWithAvStream(0),
      mMidiPortClosed(0),
      mAsioOpenLimit(0),
      mAvStreamOpenLimit(0),
      mAsioOpenCount(0),
      mAvStreamOpenCount(0),
      mAsioBuffers(AsioChannelBuffer::ChannelLinkOffset()),
      mMidiHandles(AvsStreamHandle::MidiLinkOffset()),
      mSamples(0),
      mMidiBytes(0),
      mBadLabels(0),
      mBufferMisses(0),
      mHardwareName{},
      mNickname{},
      mCapture(capture ? 1 : 0),
      mMidiOutCredit(0),
      mMidiCreditTime(0)
{
}

void BoundleChannel::SetPermissions(bool asioEnabled, ULONG asioOpenLimit, bool asioSharesWithAvStream,
                                    ULONG avStreamOpenLimit)
{
    mAsioEnabled = asioEnabled ? 1 : 0;
    mAsioOpenLimit = asioOpenLimit;
    mAsioSharesWithAvStream = asioSharesWithAvStream ? 1 : 0;
    mAvStreamOpenLimit = avStreamOpenLimit;
}

void BoundleChannel::SetSlotIndex(ULONG index)
{
    mSlotIndex = index;
    // The cast keeps the low eight bits: 255 stays 255, but 256 would be reported as 0, so the
    // index must not go above 255.
    mSlotByte = static_cast<UCHAR>(index);
}

void BoundleChannel::SetHardwareName(const CHAR* name)
{
    CopyString(mHardwareName, name, sizeof(mHardwareName));
}

void BoundleChannel::JoinBoundle(Boundle* boundle, ULONG channelId)
{
    mBoundle = boundle;
    mChannelId = channelId;
}

void BoundleChannel::SetNickname(const CHAR* nickname)
{
    CopyString(mNickname, nickname, sizeof(mNickname));
}

void BoundleChannel::GetKeyName(CHAR* buffer, ULONG size) const
{
    if (size == 0)
        return;
    // Slot 7 gives "07" and slot 123 gives "123". Stored nicknames are found by this name, so
    // another format would no longer reach them.
    std::snprintf(buffer, size, "%02u", static_cast<unsigned>(mSlotIndex));
    ReplaceWhitespace(buffer, '_');
}

NTSTATUS BoundleChannel::OpenKey(RegistryKey& key)
{
    if (!mBoundle)
        return ZEL_USB_STATUS_NO_DEVICE;
    RegistryKey streamKey;
    NTSTATUS status = mBoundle->OpenStreamKey(streamKey);
    if (!NT_SUCCESS(status))
        return status;
    CHAR name[kKeyNameChars];
    GetKeyName(name, sizeof(name));
    return key.OpenChild(streamKey.Handle(), name, RegistryKey::kCreate | RegistryKey::kReadWrite);
}

NTSTATUS BoundleChannel::LoadNickname()
{
    // Done before the key is opened, so the early return below leaves the hardware name and not an
    // older nickname.
    SetNickname(mHardwareName);
    RegistryKey key;
    NTSTATUS status = OpenKey(key);
    if (!NT_SUCCESS(status))
        return status;
    // One byte more than the name's room: the read keeps a byte free beyond the value's own
    // terminator, and a nickname of the full 39 characters must still be read back.
    CHAR stored[ZEL_USB_NAME_LENGTH + 1];
    // A failed write of the default is not reported: the nickname in memory is right either way.
    key.ReadOrCreateString(kNicknameValue, stored, sizeof(stored), mHardwareName, REG_SZ);
    SetNickname(stored);
    return STATUS_SUCCESS;
}

NTSTATUS BoundleChannel::SaveNickname()
{
    RegistryKey key;
    NTSTATUS status = OpenKey(key);
    if (!NT_SUCCESS(status))
        return status;
    return key.WriteValue(kNicknameValue, mNickname, REG_SZ);
}

void BoundleChannel::GetDisplayName(CHAR* buffer, ULONG size) const
{
    if (size == 0)
        return;
    buffer[0] = 0;
    ULONG used = 0;
    // ForgetDevice clears the pointer, after which the nickname stands alone. With the setting on,
    // device "Desk" and nickname "Mic 1" give "Desk - Mic 1".
    if (mDevice && gUsbAudioDriver->Settings().prependDeviceNameToDisplayName) {
        used += CopyString(buffer + used, mDevice->Nickname(), size - used);
        used += CopyString(buffer + used, kDisplayNameSeparator, size - used);
    }
    CopyString(buffer + used, mNickname, size - used);
}

void BoundleChannel::GetHardwareWord(CHAR* buffer, ULONG size) const
{
    if (size == 0)
        return;
    ULONG n = 0;
    // Testing n + 1 keeps the last byte for the terminator: "Line In" gives "Line" in 16 bytes and
    // "Li" in 3. A name that starts with a blank gives an empty word.
    while (n + 1 < size && mHardwareName[n] && mHardwareName[n] != ' ' && mHardwareName[n] != '\t') {
        buffer[n] = mHardwareName[n];
        ++n;
    }
    buffer[n] = 0;
}

void BoundleChannel::ResetCounters()
{
    mSamples = 0;
    mMidiBytes = 0;
    mBadLabels = 0;
    mBufferMisses = 0;
}

void BoundleChannel::FillRecordEntry(ZEL_USB_BUNDLE_CHANNEL* entry, bool active) const
{
    *entry = ZEL_USB_BUNDLE_CHANNEL{};
    // The whole entry was zeroed above, so the reserved words read as 0 without being written
    // here.
    entry->ChannelId = mChannelId;
    entry->ChannelKind = mKind;
    entry->AsioOpenCount = mAsioOpenCount;
    entry->AvsOpenCount = mAvStreamOpenCount;
    entry->StreamStarted = active ? 1 : 0;
    entry->StreamChannelIndex = mSlotByte;
    entry->ChannelIndex = mSlotIndex;
    // Words 7 to 13 of the entry: samples, MIDI bytes, three reserved words, bad labels, misses.
    entry->ChannelState[0] = mSamples;
    entry->ChannelState[1] = mMidiBytes;
    entry->ChannelState[5] = mBadLabels;
    entry->ChannelState[6] = mBufferMisses;
}

}  // namespace quel_usb
