// One Windows sound or MIDI device that the AVStream driver makes for a USB device: the record it
// is handed (type, channels, index, stream ids, MIDI port, control ids, display name), kept in the
// bundle registry's sound-device list with the device it belongs to.
#pragma once

#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "zelusb/DirectCall.h"

namespace quel_usb {

class Boundle;
class BoundleChannel;
class UsbAudioDevice;

class SoundDevice : public PoolObject {
public:
    // The characters a display name keeps before its terminator.
    static constexpr ULONG kNameLength = ZEL_USB_SOUND_DEVICE_NAME_LENGTH - 1;

    explicit SoundDevice(UsbAudioDevice* device);
    ~SoundDevice() override = default;

    // The display name from the bundle's template: "$N" becomes the stream name (the channel's
    // hardware word, or the bundle's type name when that is empty or there is no channel), then
    // "$D" the device's nickname, then "$I" the index in decimal; each step keeps 39 characters.
    // Other "$" sequences stay. Stored widened byte by byte.
    void SetName(const CHAR* nameTemplate, const Boundle* boundle, const BoundleChannel* channel);

    UsbAudioDevice* Device() const { return mDevice; }
    ZEL_USB_SOUND_DEVICE& Record() { return mRecord; }
    const ZEL_USB_SOUND_DEVICE& Record() const { return mRecord; }

    static size_t ListLinkOffset();

private:
    ListLink mLink;  // in the bundle registry's sound-device list
    UsbAudioDevice* mDevice;
    ZEL_USB_SOUND_DEVICE mRecord;
};

}  // namespace quel_usb
