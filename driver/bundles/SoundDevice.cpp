/*
 * Holds one sound-device record and builds its display name from a template, passing it through
 * three fixed-size buffers before widening it into the record.
 */
#include "bundles/SoundDevice.h"

#include <cstdio>

#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "usb/UsbAudioDevice.h"
#include "util/Strings.h"

namespace quel_usb {

namespace {
// Room for a name of 39 characters and its terminator at each substitution step.
constexpr ULONG kNameRoom = SoundDevice::kNameLength + 1;
}  // namespace

size_t SoundDevice::ListLinkOffset()
{
    return QUEL_LINK_OFFSET(SoundDevice, mLink);
}

SoundDevice::SoundDevice(UsbAudioDevice* device) : mDevice(device), mRecord{} {}

void SoundDevice::SetName(const CHAR* nameTemplate, const Boundle* boundle, const BoundleChannel* channel)
{
    CHAR streamName[ZEL_USB_NAME_LENGTH] = {};
    if (channel)
        channel->GetHardwareWord(streamName, sizeof(streamName));
    if (streamName[0] == 0)
        CopyString(streamName, boundle->GetTypeName(), sizeof(streamName));
    CHAR index[12];
    // The record's index must be set before SetName is called. Twelve characters hold the largest
    // value, 4294967295, and its terminator.
    std::snprintf(index, sizeof(index), "%u", static_cast<unsigned>(mRecord.Index));

    CHAR withStream[kNameRoom];
    CHAR withDevice[kNameRoom];
    CHAR withIndex[kNameRoom];
    SubstituteTemplate(withStream, kNameRoom, nameTemplate, 'N', streamName);
    SubstituteTemplate(withDevice, kNameRoom, withStream, 'D', mDevice ? mDevice->Nickname() : "");
    SubstituteTemplate(withIndex, kNameRoom, withDevice, 'I', index);
    WidenString(mRecord.Name, withIndex, ZEL_USB_SOUND_DEVICE_NAME_LENGTH);
}

}  // namespace quel_usb
