// The child device on which Plug and Play loads the AVStream driver, one per started USB audio
// device. It answers the query for the direct-call interface: it keeps the AVStream driver's
// callbacks (IZelUsbAvsClient) and hands out its own table (IZelUsbAvsDevice), through which the
// AVStream driver reads the device information and the sound-device list, opens, starts, stops
// and closes streams on channel bundles, and reads and sets volume and mute.
//
// Every operation runs at PASSIVE_LEVEL under the driver's mutex (the interface table takes it);
// changes of what the streaming side walks also take the driver's spin lock.
#pragma once

#include "framework/IntrusiveList.h"
#include "kschild/AvsDeviceInterface.h"
#include "pnp/ChildDevice.h"
#include "zelusb/DirectCall.h"

namespace quel_usb {

class AvsStreamHandle;
class Boundle;
class UsbAudioDevice;

class KsChildDevice : public ChildDevice {
public:
    // The texts a child gets when the device's registry names none.
    static constexpr const CHAR* kDefaultEnumerator = "ZELUSB_ENUM";
    static constexpr const CHAR* kDefaultDescription = "USB WDM Audio Device";
    // Appended to the device's id text to make the child's device id.
    static constexpr const CHAR* kDeviceIdSuffix = "&AVS";
    // The device id of a child whose configured id is empty.
    static constexpr const CHAR* kFallbackDeviceId = "ZELUSB_AVS";

    explicit KsChildDevice(FunctionDevice* parent);
    // Streams the AVStream driver left open are closed; the parent's link to this child goes.
    ~KsChildDevice() override;

    // The direct-call interface: a record of the caller's width and version with its callbacks
    // gets them kept and the table written in; anything else leaves the record as it was.
    NTSTATUS OnQueryInterface(const GUID* interfaceType, USHORT size, USHORT version, PINTERFACE iface) override;

    // ---- the operations behind the table (mutex held) ----
    void Unregister();
    void FillDeviceInfo(PZEL_USB_AVS_DEVICE_INFO info) const;
    void CopySoundDevices(PZEL_USB_SOUND_DEVICE_LIST list) const;
    // Null when the stream cannot be opened: no bundle with the id; a PCM or S/PDIF stream at
    // another rate than the current one, already open through this child, or whose channels
    // another client holds; a MIDI cable that is taken.
    AvsStreamHandle* OpenStream(const ZEL_USB_STREAM_SELECTOR& selector, PVOID context, ULONG sampleRate);
    // The calls below ignore a handle that this child did not open.
    void CloseStream(AvsStreamHandle* handle);
    void StartStream(AvsStreamHandle* handle, const ZEL_USB_STREAM_FORMAT& format);
    void StopStream(AvsStreamHandle* handle);
    // Each value read is the device's (silence when it does not answer with one, 0 when it refuses).
    NTSTATUS GetVolume(ULONG streamId, ULONG direction, ULONG count, LONG* values);
    NTSTATUS SetVolume(ULONG streamId, ULONG direction, ULONG count, const LONG* values);
    NTSTATUS GetMute(ULONG streamId, ULONG direction, UCHAR* mute);
    NTSTATUS SetMute(ULONG streamId, ULONG direction, ULONG mute);

    // The AVStream driver learns that the device changed: a child with a client gets the device
    // information anew through its DeviceChanged callback (PASSIVE_LEVEL, mutex held).
    void NotifyDeviceChanged();

    IZelUsbAvsClient* Client() const { return mClient; }
    IZelUsbAvsDevice* Interface() { return &mInterface; }
    ULONG OpenStreamCount() const;

private:
    // The parent when it is a USB audio device (the only parent the driver gives a KS child).
    UsbAudioDevice* UsbDevice() const;
    AvsStreamHandle* FindHandle(AvsStreamHandle* handle) const;
    bool HasHandleOn(ULONG streamId) const;
    // The feature unit of the stream's bundle that serves a control, its device in `*device`.
    NTSTATUS FindUnit(ULONG streamId, ULONG direction, bool mute, UsbAudioDevice** device, UCHAR* unit) const;
    // Stops the handle, gives its opens back and frees it.
    void Close(AvsStreamHandle* handle);

    AvsDeviceInterface mInterface;
    IZelUsbAvsClient* mClient;  // null while none is registered
    IntrusiveList<AvsStreamHandle> mStreamHandles;
};

}  // namespace quel_usb
