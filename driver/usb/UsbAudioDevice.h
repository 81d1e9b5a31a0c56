// The function device of one USB audio interface: its requests to the USB bus driver below it
// (bus interface, descriptors, class and vendor requests, configuration, alternate settings,
// port cycling), the copy of its configuration descriptor with the lookups over it, its
// interfaces and pipes after a selection, and its audio-function model.
//
// Every operation but QueryBusTime runs at PASSIVE_LEVEL under the driver's global mutex, so the
// configuration copy, the interface list and the language cache need no lock of their own.
#pragma once

#include "audio/AudioFunction.h"
#include "audio/AudioFunctionDevice.h"
#include "framework/IntrusiveList.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "pnp/FunctionDevice.h"
#include "streams/IsoInStream.h"
#include "streams/IsoOutStream.h"
#include "usb.h"
#include "usb/DescriptorSet.h"
#include "usb/UsbInterface.h"
#include "usb/UsbPipe.h"
#include "usbbusif.h"
#include "zelusb/Records.h"

namespace quel_usb {

class RegistryKey;
class UsbAudioDeviceClient;

class UsbAudioDevice : public FunctionDevice, public AudioFunctionDevice {
public:
    // "Any value" of the interface-descriptor lookup and "any byte" of FindDescriptor.
    static constexpr ULONG kAnyValue = DescriptorSet::kAnyValue;
    static constexpr LONG kAnyByte = DescriptorSet::kAnyByte;
    // The driver's single configuration.
    static constexpr UCHAR kConfigurationIndex = 0;
    // The streaming interfaces that ResetStreamingInterfaces returns to zero bandwidth.
    static constexpr UCHAR kFirstStreamingInterface = 1;
    static constexpr UCHAR kSecondStreamingInterface = 2;
    // Every pipe is requested with these.
    static constexpr ULONG kPipeMaximumTransferSize = 0x10000;
    static constexpr ULONG kPipeFlags = USBD_PF_ENABLE_RT_THREAD_ACCESS;
    // The string language until string descriptor 0 has been asked for.
    static constexpr USHORT kLanguageUnknown = 0xFFFF;

    UsbAudioDevice();
    ~UsbAudioDevice() override;

    // ---- Plug and Play ----
    // Registers the two device interfaces (enabled later); always succeeds.
    NTSTATUS OnAttached() override;
    // One listed device at a time; a device without an audio-control interface starts in
    // firmware-download mode. Mutex held.
    NTSTATUS StartDevice() override;
    // A stop leaves the device list, so that the next start is not refused as a second device.
    void StopDevice() override;
    void SurpriseRemoval() override;
    void RemoveDevice() override;
    // The child device of the AVStream driver, from the Child* values of the hardware key.
    NTSTATUS CreateKsChildDevice();
    // Its children are reported gone; Plug and Play then removes them.
    void RemoveKsChildDevice() { ReportChildrenGone(); }
    // Power: going below D0 stops all devices; back in D0 their start is queued.
    void OnPowerUp() override;
    void OnPowerDown(DEVICE_POWER_STATE state) override;
    bool IsFirmwareDownloadMode() const { return mFirmwareDownloadMode != 0; }

    // ---- the device handle: the firmware library opens the device by its interface ----
    // Opens only while the device is started; each open handle gets a client.
    NTSTATUS DispatchCreate(PIRP irp) override;
    NTSTATUS DispatchCleanup(PIRP irp) override;
    NTSTATUS DispatchClose(PIRP irp) override;
    // The device-handle codes, each checked against the code table's rules for this width.
    NTSTATUS DispatchDeviceControl(PIRP irp) override;
    // Open handles (read under the mutex or the driver's spin lock).
    ULONG HandleCount() const { return mHandleCount; }
    // 0 at construction, kChildCreated once the KS child exists, kChildRemoved after removal.
    static constexpr ULONG kChildCreated = 2;
    static constexpr ULONG kChildRemoved = 1;
    ULONG ChildState() const { return mChildState; }
    void SetChildState(ULONG state) { mChildState = state; }

    // ---- the synchronous request path ----
    // Sends one URB down the stack and waits at most `timeoutMs` (0: no limit). A device that is
    // not present, or that the bus reports gone, gives STATUS_DEVICE_NOT_CONNECTED and is no
    // longer present afterwards.
    NTSTATUS SubmitUrb(PURB urb, ULONG timeoutMs);
    // The started flag of the function device: cleared when the bus reports the device gone.
    bool IsPresent() const { return IsStarted(); }

    // ---- the USB bus interface ----
    NTSTATUS GetDirectCallInterfaces();
    void ReleaseDirectCallInterfaces();
    // The current USB frame; also called at DISPATCH_LEVEL by the stream engine. 0 without a bus
    // interface.
    ULONG QueryBusTime();
    PUSB_BUS_INTERFACE_USBDI_V0 BusInterface() const { return mBusInterface; }
    PUSB_BUS_INTERFACE_USBDI_V1 BusInterfaceV1() const { return mBusInterfaceV1; }

    // ---- descriptors ----
    // `length` (may be null: nothing is transferred) holds the buffer size and receives the
    // bytes that came back.
    NTSTATUS GetDescriptor(const ZEL_USB_DESCRIPTOR_REQUEST* request, ULONG* length, PVOID buffer);
    // A NUL-terminated 8-bit text of at most outSize - 1 characters (the low byte of each UTF-16
    // unit). On failure `out` keeps what it held.
    NTSTATUS GetStringDescriptor(UCHAR index, CHAR* out, ULONG outSize) override;
    NTSTATUS GetDeviceDescriptor();
    NTSTATUS GetConfigurationDescriptor(UCHAR index, ULONG* length, PVOID buffer);
    // Replaces the configuration copy (the audio-function model, which points into it, is cleared).
    NTSTATUS ReadConfigurationDescriptor(UCHAR index);

    // ---- class and vendor requests ----
    // The record's wLength is replaced by the bytes transferred.
    NTSTATUS SendControlRequest(ZEL_USB_CONTROL_REQUEST* request, PVOID buffer);
    NTSTATUS Uac2GetRequest(UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel, USHORT length,
                            PVOID buffer, ULONG* count) override;
    NTSTATUS Uac2SetRequest(UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel, USHORT length,
                            PVOID buffer) override;
    // A failed get leaves `*value` as the caller preset it; a failure is returned as it is.
    NTSTATUS GetFeatureVolume(UCHAR unitId, UCHAR channel, SHORT* value);
    NTSTATUS SetFeatureVolume(UCHAR unitId, UCHAR channel, SHORT value);
    NTSTATUS GetFeatureMute(UCHAR unitId, UCHAR channel, UCHAR* value);
    NTSTATUS SetFeatureMute(UCHAR unitId, UCHAR channel, UCHAR value);
    NTSTATUS CyclePort();

    // ---- configuration, interfaces and pipes ----
    NTSTATUS SetConfiguration(UCHAR index);
    NTSTATUS SetAlternateSetting(UCHAR interfaceNumber, UCHAR alternateSetting);
    // The interface object of a selection's returned information, joined to the list; null when
    // it cannot be allocated. At most `pipeRoom` pipe records are read.
    UsbInterface* CreateInterface(const USBD_INTERFACE_INFORMATION& info, PUSB_INTERFACE_DESCRIPTOR descriptor,
                                  ULONG pipeRoom);
    UsbInterface* FindInterface(UCHAR interfaceNumber) const;
    UsbInterface* FirstInterface() const { return mInterfaces.First(); }
    UsbInterface* NextInterface(UsbInterface* iface) const { return mInterfaces.Next(iface); }
    void DeleteInterfaces();
    // Chooses and selects the streaming alternate settings for the rate, the pipes of the two
    // isochronous streams and the MIDI interface with its bulk pipes. Failures are logged.
    NTSTATUS ConfigureForSampleRate(ULONG rate);
    // Zero bandwidth on both streaming interfaces; the status of the second request.
    NTSTATUS ResetStreamingInterfaces();

    // The pipes that the last ConfigureForSampleRate chose (null before, and once the interface
    // they belong to has been replaced or deleted).
    UsbPipe* CapturePipe() const { return mCapturePipe; }
    UsbPipe* PlaybackPipe() const { return mPlaybackPipe; }
    UsbPipe* MidiInPipe() const { return mMidiInPipe; }
    UsbPipe* MidiOutPipe() const { return mMidiOutPipe; }

    // ---- MIDI ports ----
    // On the MIDI pipes; opened by each rate configuration of a device with MIDI.
    MidiInPort& MidiIn() { return mMidiInPort; }
    MidiOutPort& MidiOut() { return mMidiOutPort; }
    // Guards the bulk pipes' completion processing and resubmission; taken at up to
    // DISPATCH_LEVEL, before the driver's spin lock.
    void AcquireDeviceLock();
    void ReleaseDeviceLock();

    // ---- isochronous streams ----
    // On the capture and the playback pipe; configured for a rate once the device is.
    IsoInStream& CaptureStream() { return mCaptureStream; }
    IsoOutStream& PlaybackStream() { return mPlaybackStream; }

    // ---- lookups over the configuration copy ----
    // Empty until a configuration descriptor is read.
    const DescriptorSet& Descriptors() const override { return mDescriptors; }

    // ---- what the start of all devices has done for this device (mutex held) ----
    // Interfaces and pipes set for the current rate, and the clock running at it.
    bool IsConfigured() const { return mConfigured != 0; }
    void SetConfigured(bool configured) { mConfigured = configured ? 1 : 0; }
    // Streams configured, their transfers allocated and registered with the stream engine.
    bool AreStreamsConfigured() const { return mStreamsConfigured != 0; }
    void SetStreamsConfigured(bool configured) { mStreamsConfigured = configured ? 1 : 0; }
    // The KS child step is done (a child exists, or it is disabled).
    bool IsKsChildCreated() const { return mKsChildCreated != 0; }
    void SetKsChildCreated(bool created) { mKsChildCreated = created ? 1 : 0; }
    // The rates the current clock supports (one range request).
    ULONG GetRateMask() { return mAudioFunction.GetSampleRateMask(); }

    // ---- channel bundles ----
    // The device's bundles exist: marked by the start that creates them, cleared when one of them
    // cannot be made (so a later full start tries again) and when they are deleted.
    bool AreBoundlesCreated() const { return mBoundlesCreated != 0; }
    void SetBoundlesCreated(bool created) { mBoundlesCreated = created ? 1 : 0; }
    // One bundle per cluster member of the chosen streaming interfaces and one per MIDI jack
    // (BoundleCreator); reports nothing: a bundle that cannot be made clears the mark.
    void CreateBoundles();

    // ---- the driver's device list ----
    // The rank of a device whose start has not assigned one: it sorts last.
    static constexpr ULONG kRankUnassigned = 0xFFFFFFFF;
    // The device's place in the driver's device order (ascending).
    ULONG Rank() const { return mRank; }
    void SetRank(ULONG rank) { mRank = rank; }
    bool IsListed() const { return mDeviceListLink.IsLinked(); }
    static size_t DeviceListLinkOffset();

    // ---- identity ----
    // Driver-unique, from NewUniqueId at construction.
    ULONG DeviceId() const { return mDeviceId; }
    // The device's display name (`Nickname`); empty until the start reads it.
    const CHAR* Nickname() const { return mNickname; }
    // Bounded to the name's room, always terminated.
    void SetNickname(const CHAR* nickname);
    // The device's Plug and Play device key, opened for reading, writing and creating subkeys. On
    // failure the holder stays empty and the status is returned.
    NTSTATUS OpenHardwareKey(RegistryKey& key);
    // ConfigDB\Devices\<device id text>\<instance id>, created when missing.
    NTSTATUS OpenDeviceKey(RegistryKey& key);
    // The text fallbacks of an unreadable device id and instance id.
    static constexpr const CHAR* kUnknownDeviceIdText = "zelmarco_XX__Varnesia&Unknown";
    static constexpr const WCHAR* kUnknownInstanceId = u"0000000000";
    static constexpr ULONG kDeviceIdTextChars = 120;
    static constexpr ULONG kInstanceIdChars = 20;
    // The registry key name of the device model: the Plug and Play device id after its bus prefix.
    const CHAR* DeviceIdText() const { return mDeviceIdText; }
    PCWSTR InstanceId() const { return mInstanceId; }
    const CHAR* SerialNumberText() const { return mSerialNumber; }
    const CHAR* ProductString() const { return mProductString; }
    const CHAR* ManufacturerString() const { return mManufacturerString; }
    ULONG ClockSourceIndex() const { return mClockSourceIndex; }
    // The stored rank while its generation is current; otherwise the next free one, stored.
    void AssignRank();
    NTSTATUS SaveNickname();
    NTSTATUS SaveRank();
    NTSTATUS SaveClockSourceIndex();

    // ---- the records of the control codes ----
    // The whole record is written (zeroed first); the product and manufacturer strings are read
    // from the device again.
    void FillDeviceProperties(ZEL_USB_DEVICE_PROPERTIES* record);
    // Takes the record's rank and nickname (bounded, terminated); true when the rank changed.
    // Nothing is saved.
    bool SetRankAndNickname(const ZEL_USB_DEVICE_PROPERTIES& record);
    void GetStreamStatus(ZEL_USB_DEVICE_STREAM_STATUS* record) const;
    // Zeroed first; the first ZEL_USB_MAX_CLOCK_SOURCES sources of the audio function.
    void GetSynchModeInfo(ZEL_USB_DEVICE_SYNCH_MODE_INFO* record) const;
    // Selects the clock source whose entity id is the low byte of the record's current clock id
    // and saves its selector input as the device's choice. Only the record's first
    // ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH bytes are read. An unknown id is
    // ZEL_USB_STATUS_INVALID_PARAMETER; a selection the device refuses is ZEL_USB_STATUS_FAILURE
    // and leaves the saved choice as it was. Mutex held.
    NTSTATUS ChangeClockSource(const ZEL_USB_DEVICE_SYNCH_MODE_INFO& record);

    // ---- the KS child device ----
    // The AVStream driver of the bound child (the one whose interface was taken last) learns that
    // the device changed. Mutex held, PASSIVE_LEVEL.
    void ReportDeviceChanged();
    // Runs the MIDI OUT port's transmitter, up to DISPATCH_LEVEL; a device without a MIDI OUT port
    // has nothing to send.
    void KickMidiOut() { mMidiOutPort.Transmit(); }

    // ---- state ----
    AudioFunction& Function() { return mAudioFunction; }
    const AudioFunction& Function() const { return mAudioFunction; }
    const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const { return mDeviceDescriptor; }
    USHORT StringLanguage() const { return mStringLanguage; }
    PUCHAR Configuration() const { return mDescriptors.Begin(); }
    PUCHAR ConfigurationEnd() const { return mDescriptors.End(); }
    ULONG ConfigurationSize() const { return mDescriptors.Size(); }
    PUSB_INTERFACE_DESCRIPTOR AudioControlInterface() const { return mDescriptors.AudioControlInterface(); }
    PUCHAR AudioControlEnd() const { return mDescriptors.AudioControlEnd(); }
    bool IsUsbConfigured() const { return mUsbConfigured != 0; }
    USBD_CONFIGURATION_HANDLE ConfigurationHandle() const { return mConfigurationHandle; }

private:
    // Start steps 3 to 7; their failures leave the defaults.
    void ReadIdentity();
    void ReadDescriptorStrings();
    void ReadDeviceValues();
    void ReadClockAndLatencies();
    // Reads the configuration descriptor; `*firmwareMode` is set when it has no audio-control
    // interface.
    NTSTATUS DetectFirmwareDownloadMode(bool* firmwareMode);
    void RegisterInterfaces();
    void LogError(const CHAR* text);

    NTSTATUS QueryBusInterface(USHORT version);
    void FreeConfiguration();
    // Takes the interface out of the list, forgets any chosen pipe of it and deletes it.
    void DeleteInterface(UsbInterface* iface);
    NTSTATUS Uac2Request(UCHAR direction, UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel,
                         USHORT length, PVOID buffer, ULONG* count);
    NTSTATUS FeatureGet(UCHAR unitId, UCHAR controlSelector, UCHAR channel, USHORT length, PVOID value);
    NTSTATUS FeatureSet(UCHAR unitId, UCHAR controlSelector, UCHAR channel, USHORT length, PVOID value);
    // A log entry with the message and then the exit message of the rate configuration.
    NTSTATUS FailRateConfiguration(const CHAR* message, NTSTATUS status);
    NTSTATUS ConfigureMidiInterface();
    // One device-handle code whose lengths the table has passed; the request is completed by the
    // caller with the bytes set here, unless the code pends it (STATUS_PENDING).
    NTSTATUS ServeHandleCode(PIRP irp, UsbAudioDeviceClient* client, ULONG code, ULONG_PTR* information);
    NTSTATUS ServeControlRequest(PIRP irp, ULONG_PTR* information);
    // Driver's spin lock taken inside.
    void AddHandleClient(UsbAudioDeviceClient* client);
    void RemoveHandleClient(UsbAudioDeviceClient* client);

    // The four plug blocks of the stream status record, set once at construction: the capture
    // stream's, the playback stream's, the (never started) second capture stream's and the
    // synch-in block.
    enum PlugBlock : ULONG { kCapturePlug, kPlaybackPlug, kSecondCapturePlug, kSynchInPlug, kPlugBlocks };

    ListLink mDeviceListLink;  // in the driver's device list; to itself while not listed
    UCHAR mBoundlesCreated;
    UCHAR mConfigured;
    UCHAR mStreamsConfigured;
    UCHAR mKsChildCreated;
    ULONG mDeviceId;
    ULONG mRank;
    CHAR mNickname[ZEL_USB_NAME_LENGTH];
    ULONG mChildState;
    UCHAR mFirmwareDownloadMode;
    CHAR mProductString[ZEL_USB_NAME_LENGTH];
    CHAR mManufacturerString[ZEL_USB_NAME_LENGTH];
    ULONG mClockSourceIndex;  // 1-based input of the clock selector
    CHAR mDeviceIdText[kDeviceIdTextChars];
    WCHAR mInstanceId[kInstanceIdChars];
    CHAR mSerialNumber[ZEL_USB_NAME_LENGTH];

    // The bus interface as the bus driver filled it (room for either version).
    USB_BUS_INTERFACE_USBDI_V1 mBusInterfaceRecord;
    PUSB_BUS_INTERFACE_USBDI_V0 mBusInterface;
    PUSB_BUS_INTERFACE_USBDI_V1 mBusInterfaceV1;  // only when version 1 was obtained

    USB_DEVICE_DESCRIPTOR mDeviceDescriptor;
    USHORT mStringLanguage;  // kLanguageUnknown until string descriptor 0 was asked for

    // The whole configuration descriptor set (pool), and the lookups over it.
    PUCHAR mConfiguration;
    DescriptorSet mDescriptors;

    USBD_CONFIGURATION_HANDLE mConfigurationHandle;
    BOOLEAN mUsbConfigured;
    IntrusiveList<UsbInterface> mInterfaces;

    AudioFunction mAudioFunction;
    UsbPipe* mCapturePipe;
    UsbPipe* mPlaybackPipe;
    UsbPipe* mMidiInPipe;
    UsbPipe* mMidiOutPipe;
    IsoInStream mCaptureStream;
    IsoOutStream mPlaybackStream;
    KSPIN_LOCK mDeviceLock;
    KIRQL mDeviceLockIrql;
    MidiInPort mMidiInPort;
    MidiOutPort mMidiOutPort;
    ZEL_USB_PLUG_STATUS mPlugStatus[kPlugBlocks];
    IntrusiveList<UsbAudioDeviceClient> mHandleClients;  // open order
    ULONG mHandleCount;
};

}  // namespace quel_usb
