// A simulated high-speed USB Audio Class 2.0 device on the wire. It serves the descriptors that
// its description builds, answers the standard requests, the UAC2 clock, selector and feature
// unit requests and the DFU runtime and vendor requests, hands other class and vendor requests
// to a test's handler, streams on its isochronous endpoints and carries USB-MIDI on its bulk
// endpoints. Everything it does is a function of the microframe numbers and of its state, and a
// test can read back what the host set and injected faults make it misbehave.
//
// All methods lock the device, so the host controller may call it from its own threads while a
// test reads it. Signal sources and the request handler run while the wire call is in
// progress and must not call back into the device (the request handler runs unlocked and may).
// WireHost::DeviceDetached, DeviceReattaching and EndpointReady are called after the device
// dropped its lock, on the thread whose call made the device leave or queued the data.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devsim/AudioControls.h"
#include "devsim/ControlRecord.h"
#include "devsim/DescriptorBuilder.h"
#include "devsim/DfuFirmware.h"
#include "devsim/DfuRuntime.h"
#include "devsim/FaultPlan.h"
#include "devsim/IsoInEndpoint.h"
#include "devsim/IsoOutEndpoint.h"
#include "devsim/LoopbackDelay.h"
#include "devsim/UsbMidiPort.h"
#include "platform/usb/Wire.h"

namespace devsim {

class AudioDevice : public platform::usb::WireDevice {
public:
    explicit AudioDevice(DeviceDescription description);
    ~AudioDevice() override;

    // --- the wire ---
    void Connect(platform::usb::WireHost* host) override;
    bool IsHighSpeed() const override;
    void BusReset() override;
    ControlReply Control(const SetupPacket& setup, std::span<uint8_t> data) override;
    WireStatus IsoIn(uint8_t endpointAddress, uint64_t microframe, std::span<uint8_t> buffer, size_t* length) override;
    WireStatus IsoOut(uint8_t endpointAddress, uint64_t microframe, std::span<const uint8_t> data) override;
    WireStatus BulkIn(uint8_t endpointAddress, std::span<uint8_t> buffer, size_t* length) override;
    WireStatus BulkOut(uint8_t endpointAddress, uint64_t microframe, std::span<const uint8_t> data) override;

    // --- what it is ---
    const DeviceDescription& Description() const { return description_; }
    const InterfaceLayout& Layout() const { return layout_; }
    std::vector<uint8_t> DeviceDescriptorBytes() const;
    std::vector<uint8_t> ConfigurationBytes() const;
    // Serve other bytes from now on (see DescriptorEditor); the device's behaviour still follows
    // its description.
    void ReplaceDeviceDescriptor(std::vector<uint8_t> bytes);
    void ReplaceConfiguration(std::vector<uint8_t> bytes);
    // Serve these bytes as configuration descriptor 1, 2, ... of the normal firmware (the device
    // descriptor's bNumConfigurations is the test's to set).
    void AddConfiguration(std::vector<uint8_t> bytes);
    std::optional<std::u16string> StringText(uint8_t index) const;
    void SetHighSpeed(bool highSpeed);

    // --- what the host set ---
    bool Configured() const;
    uint8_t ConfigurationValue() const;  // 0 when not configured
    uint8_t Address() const;
    uint8_t AlternateSetting(uint8_t interfaceNumber) const;
    std::optional<uint32_t> ClockFrequency(uint8_t clockId) const;
    std::optional<uint8_t> SelectorPosition(uint8_t selectorId) const;
    std::optional<int16_t> Volume(uint8_t unitId, uint8_t channel = 0) const;
    std::optional<bool> Mute(uint8_t unitId, uint8_t channel = 0) const;
    // The rate the stream of an isochronous endpoint runs at now (its terminal's clock through
    // the selectors); nothing when the clock chain is broken.
    std::optional<uint32_t> StreamRate(uint8_t endpointAddress) const;
    std::vector<ControlRecord> Requests() const;  // every control transfer, in order
    void ClearRequests();
    uint32_t BusResets() const;
    uint32_t ConfigurationReads() const;  // GET_DESCRIPTOR(configuration) requests answered
    // The DFU state of the firmware that runs (the normal one's runtime state, or the DFU
    // firmware's).
    uint8_t DfuState() const;
    uint32_t DfuDetaches() const;
    std::string SerialNumber() const;
    // True while the DFU firmware runs (entered by a bus reset after a detach).
    bool InDfuMode() const;
    // The image of the last download that the DFU firmware manifested, and the normal firmware's
    // starts with a new image.
    std::vector<uint8_t> DownloadedImage() const;
    uint32_t ImageStarts() const;
    // The current download's blocks so far (cleared by manifestation).
    uint32_t DownloadBlocks() const;

    // --- changes the device makes by itself ---
    void SetClockFrequency(uint8_t clockId, uint32_t hz);
    void SetClockValid(uint8_t clockId, bool valid);
    void SetSelectorPosition(uint8_t selectorId, uint8_t position);  // 0 and out-of-range too
    void SetVolume(uint8_t unitId, uint8_t channel, int16_t value);
    void SetMute(uint8_t unitId, uint8_t channel, bool mute);
    void SetRequestHandler(RequestHandler handler);
    // Called (unlocked) after a bus reset that followed a DFU detach.
    void SetDfuResetHandler(std::function<void()> handler);
    // How the DFU side behaves from now on (see DfuBehaviour); a device that does not come back
    // leaves the bus at the next port cycle. One whose DFU functional descriptor has WillDetach
    // leaves the bus by itself right after a detach request and attaches again with its DFU
    // firmware (WireHost::DeviceReattaching), without a reset from the host.
    void SetDfuBehaviour(const DfuBehaviour& behaviour);

    // --- faults ---
    void Inject(const ControlFault& fault);
    void Inject(const IsoFault& fault);
    void Inject(const BulkFault& fault);
    // Transfers the bulk endpoint has answered since the device was connected: the number a
    // BulkFault's `first` gives for the next one.
    uint64_t BulkTransfers(uint8_t endpoint) const;
    void Inject(const ConfigurationGrowth& growth);
    void ClearFaults();
    // Leaves the bus: every wire call answers DeviceGone from now on and the host hears
    // DeviceDetached once.
    void Vanish();
    bool Gone() const;

    // --- isochronous streams ---
    void SetSource(uint8_t inEndpoint, uint32_t slot, SlotSource source);
    void ClearSources(uint8_t inEndpoint);
    void QueueIsoMidi(uint8_t inEndpoint, uint32_t slot, std::span<const uint8_t> bytes);
    void SetMidiBytesPerQuadlet(uint8_t inEndpoint, uint32_t bytes);
    void SetLeadCorrection(uint8_t inEndpoint, uint8_t a, uint8_t b);
    // The device's crystal runs this many parts per million off the bus clock (at most
    // SampleClock::kMaxDriftPpm either way): every stream's samples per second follow it.
    void SetClockDrift(int32_t ppm);
    int32_t ClockDrift() const;
    // What the OUT endpoint plays comes back on the IN endpoint, quadlet for quadlet on the
    // slots both have: each capture sample carries the block that played `delaySamples` ticks of
    // the sample clock before it (see PlaybackBuffer for when blocks play). The other slots, and
    // all of them while nothing plays, carry their sources.
    static constexpr uint64_t kDefaultLoopbackDelay = 32;
    void EnableLoopback(uint8_t outEndpoint, uint8_t inEndpoint, uint64_t delaySamples = kDefaultLoopbackDelay);
    // The same through the device's converters (or any other delay), at the rate the capture
    // stream runs.
    void EnableLoopback(uint8_t outEndpoint, uint8_t inEndpoint, const LoopbackDelay& delay);
    void DisableLoopback();
    IsoInStats CaptureStats(uint8_t inEndpoint) const;
    IsoOutRecord PlaybackRecord(uint8_t outEndpoint) const;
    void ClearPlaybackRecord(uint8_t outEndpoint);
    void SetRecordingLimits(const RecordingLimits& limits);

    // --- bulk MIDI ---
    void SendMidi(uint8_t cable, std::span<const uint8_t> midiBytes);
    void SendMidiPackets(std::span<const uint8_t> eventPackets);
    size_t PendingMidiIn() const;
    std::vector<uint8_t> ReceivedMidiPackets() const;
    std::vector<uint8_t> ReceivedMidi(uint8_t cable) const;
    // Every OUT transfer the MIDI sink took, zero-length packets included, with its microframe.
    std::vector<UsbMidiPort::OutTransfer> ReceivedMidiTransfers() const;

private:
    ControlReply Dispatch(const SetupPacket& setup, std::span<uint8_t> data);
    ControlReply Standard(const SetupPacket& setup, std::span<uint8_t> data);
    ControlReply GetDescriptor(const SetupPacket& setup, std::span<uint8_t> data);
    ControlReply SetConfiguration(uint8_t value);
    ControlReply SetInterface(uint8_t number, uint8_t alternate);
    ControlReply ClassOrVendor(const SetupPacket& setup, std::span<uint8_t> data);
    ControlReply DfuModeRequest(const SetupPacket& setup, std::span<uint8_t> data);
    // The restart that follows a detach: the DFU firmware runs unless the behaviour says otherwise.
    void RestartAfterDetachLocked();
    void SerialNumberFollows();
    uint8_t AlternateCount(uint8_t interfaceNumber) const;  // alternates besides 0
    void ApplyAlternate(uint8_t interfaceNumber, uint8_t alternate);
    void ResetState();
    platform::usb::WireHost* VanishLocked();  // the host to tell, if it has not heard yet
    std::optional<uint32_t> RateLocked(uint8_t endpointAddress) const;
    bool MidiUsable() const;
    std::vector<uint8_t> ServedConfiguration() const;
    IsoInEndpoint* FindIn(uint8_t ep);
    IsoOutEndpoint* FindOut(uint8_t ep);

    mutable std::mutex mutex_;
    const DeviceDescription description_;
    DescriptorSet descriptors_;
    InterfaceLayout layout_;
    // The DFU firmware's descriptors, and whether it runs; the layout of the firmware that runs.
    DescriptorSet dfuDescriptors_;
    std::optional<DfuFirmware> dfuFirmware_;
    DfuBehaviour dfuBehaviour_;
    bool dfuMode_ = false;
    uint32_t imageStarts_ = 0;
    std::vector<std::vector<uint8_t>> moreConfigurations_;
    const DescriptorSet& Served() const { return dfuMode_ ? dfuDescriptors_ : descriptors_; }
    const InterfaceLayout& Running() const { return Served().layout; }
    AudioControls controls_;
    std::optional<DfuRuntime> dfu_;
    std::optional<UsbMidiPort> midi_;
    std::map<uint8_t, IsoInEndpoint> isoIn_;
    std::map<uint8_t, IsoOutEndpoint> isoOut_;
    std::map<uint8_t, size_t> streamingOf_;  // endpoint address -> index in description.streaming
    std::optional<uint8_t> loopbackOut_, loopbackIn_;
    LoopbackDelay loopbackDelay_{};
    int32_t driftPpm_ = 0;
    FaultPlan faults_;
    RequestHandler handler_;
    std::function<void()> dfuResetHandler_;
    platform::usb::WireHost* host_ = nullptr;
    bool highSpeed_;
    bool gone_ = false;
    bool detachNotified_ = false;
    uint8_t address_ = 0;
    uint8_t configuration_ = 0;
    std::vector<uint8_t> alternates_;
    std::vector<ControlRecord> requests_;
    uint32_t busResets_ = 0;
    uint32_t configurationReads_ = 0;
    std::map<uint8_t, uint64_t> bulkTransfers_;
    std::map<uint8_t, bool> halted_;
};

}  // namespace devsim
