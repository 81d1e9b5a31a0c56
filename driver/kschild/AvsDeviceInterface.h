// The direct-call interface table that a KS child device hands the AVStream driver: each function
// finds its child through the object it is called on, takes the locks its operation needs and
// runs the child's operation. GetPosition and KickMidiOut serve the driver as a whole.
#pragma once

#include "wdm.h"
#include "zelusb/DirectCall.h"

namespace quel_usb {

class KsChildDevice;

class AvsDeviceInterface final : public IZelUsbAvsDevice {
public:
    explicit AvsDeviceInterface(KsChildDevice* child) : mChild(child) {}
    AvsDeviceInterface(const AvsDeviceInterface&) = delete;
    AvsDeviceInterface& operator=(const AvsDeviceInterface&) = delete;

    uint32_t GetVersion() override;
    void Unregister() override;
    void GetDeviceInfo(PZEL_USB_AVS_DEVICE_INFO info) override;
    void GetSoundDeviceList(PZEL_USB_SOUND_DEVICE_LIST list) override;
    PZEL_USB_AVS_STREAM OpenStream(PZEL_USB_STREAM_SELECTOR selector, void* streamContext,
                                   uint32_t sampleRate) override;
    void CloseStream(PZEL_USB_AVS_STREAM stream) override;
    void StartStream(PZEL_USB_AVS_STREAM stream, PZEL_USB_STREAM_FORMAT format) override;
    void StopStream(PZEL_USB_AVS_STREAM stream) override;
    uint64_t GetPosition() override;
    int32_t GetVolume(uint32_t streamId, uint32_t direction, uint32_t count, int32_t* values) override;
    int32_t SetVolume(uint32_t streamId, uint32_t direction, uint32_t count, const int32_t* values) override;
    int32_t GetMute(uint32_t streamId, uint32_t direction, uint8_t* mute) override;
    int32_t SetMute(uint32_t streamId, uint32_t direction, uint32_t mute) override;
    void KickMidiOut() override;

private:
    KsChildDevice* mChild;
};

}  // namespace quel_usb
