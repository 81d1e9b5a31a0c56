/*
 * Simulates a USB audio device with optional MIDI and firmware update, called by a host side in
 * place of a bus. Control, isochronous and bulk calls first check whether the device is gone, then
 * consult the injected faults, and then go on to the descriptors, audio controls, endpoints, MIDI
 * port or DFU objects. Test code reads and changes the same state through the remaining methods.
 * One mutex guards that state; private helpers expect it to be held, and calls out to the host or
 * to handlers are made after it is released. Streams run only after a configuration and a non-zero
 * alternate setting have been selected.
 */
#include "devsim/AudioDevice.h"

#include <algorithm>

#include "devsim/UsbConstants.h"

namespace devsim {

namespace {

using platform::usb::WireHost;
// A USB address has seven bits, so 127 is the highest.
constexpr uint8_t kAddressMask = 0x7F;
// A descriptor states its own length in one byte.
constexpr size_t kMaxPaddingDescriptor = 255;
// A microframe lasts 125 microseconds.
constexpr uint64_t kMicroframesPerMs = 8;

// Keeps the low byte of each unit, so text beyond 0xFF does not survive: U+0142 becomes 0x42.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

// The step through uint8_t prevents sign extension where char is signed: byte 0xE9 becomes 0x00E9,
// not 0xFFE9.
std::u16string Widen(const std::string& text) {
    std::u16string out;
    for (char c : text) out.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    return out;
}

// A host that asks for less than the whole gets the leading bytes with an Ok status, which is how
// it can read a configuration's header before the rest.
ControlReply Answer(std::span<uint8_t> data, std::span<const uint8_t> bytes) {
    const size_t n = std::min(data.size(), bytes.size());
    std::copy_n(bytes.begin(), n, data.begin());
    return {WireStatus::Ok, n};
}

}  // namespace

// Several initializers read description_ or descriptors_, and members are initialized in the order
// of their declaration, so those two must be declared ahead of the members built from them.
AudioDevice::AudioDevice(DeviceDescription description)
    : description_(std::move(description)),
      descriptors_(DescriptorBuilder::Build(description_)),
      layout_(descriptors_.layout),
      dfuDescriptors_(DescriptorBuilder::Build(DfuModeOf(description_))),
      controls_(description_.audio),
      highSpeed_(description_.highSpeed) {
    // The two DFU objects are created together. Code that finds dfu_ set, or dfuMode_ true, relies
    // on this when it dereferences dfuFirmware_.
    if (description_.dfu && layout_.dfu)
    {
        dfu_.emplace(*layout_.dfu, *description_.dfu, Narrow(description_.serialNumber));
        dfuFirmware_.emplace(description_.dfu->transferSize,
                             (description_.dfu->attributes & dfu::kAttrManifestationTolerant) != 0);
    }
    if (description_.midi && layout_.midi) midi_.emplace(description_.midi->inEndpoint, description_.midi->outEndpoint);
    if (description_.audioFunction) {
        // The index stored here is the position in description_.streaming; RateLocked uses it to
        // find the terminal of an endpoint.
        for (size_t i = 0; i < description_.streaming.size(); ++i) {
            const uint8_t ep = description_.streaming[i].endpointAddress;
            streamingOf_[ep] = i;
            // The direction bit of the address decides the map, so an address is either a capture
            // or a playback endpoint, never both.
            if (ep & usb::kDirectionIn) isoIn_.try_emplace(ep, ep);
            else isoOut_.try_emplace(ep, ep);
        }
    }
    // One entry per interface of the application firmware, each starting at alternate 0.
    alternates_.assign(layout_.count, 0);
}

AudioDevice::~AudioDevice() = default;

// ---------------------------------------------------------------- the wire

void AudioDevice::Connect(WireHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
    // A null host means the device was unplugged, and it falls back to the unaddressed state.
    // Attaching a host changes nothing else; the host is expected to reset the bus itself.
    if (host) return;
    ResetState();
}

bool AudioDevice::IsHighSpeed() const {
    std::lock_guard lock(mutex_);
    return highSpeed_;
}

// Returns the device to its unconfigured state and takes the DFU step that a reset triggers. The
// handler and the host are picked under the lock but called after it, so both may call back into
// the device.
void AudioDevice::BusReset() {
    std::function<void()> handler;
    WireHost* tell = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        ++busResets_;
        ResetState();
        if (dfuMode_) {
            // Read before Reset, which acts on the same firmware object. A start of the new image
            // counts only if the image had manifested and the reset really leaves DFU mode.
            const bool newImage = dfuFirmware_->Manifested();
            if (dfuFirmware_->Reset(dfuBehaviour_)) {
                dfuMode_ = false;
                if (newImage) ++imageStarts_;
            }
        } else if (dfu_ && dfu_->State() == dfu::kStateAppDetach) {
            // Taken while the state still shows the pending detach, since the next call may clear
            // it. The handler also runs when the behaviour keeps the device detached or out of DFU
            // mode.
            handler = dfuResetHandler_;
            RestartAfterDetachLocked();
        }
        // Applies to any bus reset of a device with DFU, whichever branch ran above, not just to
        // one that follows a detach.
        if (dfu_ && !dfuBehaviour_.comesBack) tell = VanishLocked();
    }
    if (tell) tell->DeviceDetached();
    if (handler) handler();
}

// Completes a detach, after either a bus reset or the device leaving the bus by itself. With
// staysDetached the DFU state is left as it is; without entersDfuMode the device resumes as the
// application.
void AudioDevice::RestartAfterDetachLocked() {
    if (dfuBehaviour_.staysDetached) return;
    dfu_->Reset();
    if (dfuBehaviour_.entersDfuMode) {
        dfuMode_ = true;
        dfuFirmware_->Enter(false);
    }
}

// Undoes what a host has set up on the bus. Clock rates, volumes, mutes, the request log and the
// transfer counts survive.
void AudioDevice::ResetState() {
    address_ = 0;
    configuration_ = 0;
    // Going through ApplyAlternate rather than filling the vector also stops the running
    // isochronous endpoints.
    for (uint8_t i = 0; i < alternates_.size(); ++i) ApplyAlternate(i, 0);
    halted_.clear();
}

// Marks the device as gone and returns the host that must be told, or null if there is none or it
// was told before. The caller must release the mutex and then call DeviceDetached on the result.
// No method here brings a gone device back.
WireHost* AudioDevice::VanishLocked() {
    if (gone_) return nullptr;
    gone_ = true;
    if (detachNotified_ || !host_) return nullptr;
    detachNotified_ = true;
    return host_;
}

ControlReply AudioDevice::Control(const SetupPacket& s, std::span<uint8_t> data) {
    // The data stage is bounded by both sizes: a wLength of 255 with an 18-byte buffer gives 18
    // bytes.
    const auto stage = data.first(std::min<size_t>(s.wLength, data.size()));
    RequestHandler handler;
    std::optional<ControlFault> fault;
    {
        std::unique_lock lock(mutex_);
        if (gone_) return {WireStatus::DeviceGone, 0};
        // Faults come first, so a request that is made to fail reaches neither the handler nor
        // Dispatch and changes no device state. A Short fault is the exception: it needs the real
        // reply and is applied further down.
        fault = faults_.TakeControl(s);
        if (fault && fault->action != ControlAction::Short) {
            // Stall is the result for an action that none of the tests below replaces.
            ControlReply reply{WireStatus::Stall, 0};
            if (fault->action == ControlAction::NoResponse) reply.status = WireStatus::NoResponse;
            if (fault->action == ControlAction::DataError) reply.status = WireStatus::DataError;
            WireHost* tell = nullptr;
            if (fault->action == ControlAction::Vanish) {
                reply.status = WireStatus::DeviceGone;
                tell = VanishLocked();
            }
            // The log is shared state, so the entry is made before the unlock. An IN request is
            // logged without data because none was returned.
            requests_.push_back({s, IsIn(s) ? std::vector<uint8_t>{} : std::vector<uint8_t>(stage.begin(), stage.end()), reply});
            lock.unlock();
            if (tell) tell->DeviceDetached();
            return reply;
        }
        const uint8_t type = TypeOf(s);
        // The handler is copied so that it can run without the lock, even while another thread
        // replaces it. Standard requests do not go to it.
        if (type == usb::kTypeClass || type == usb::kTypeVendor) handler = handler_;
    }
    std::optional<ControlReply> answer;
    // An empty result hands the request back to the device's own handling.
    if (handler) answer = handler(s, stage);

    std::unique_lock lock(mutex_);
    // The lock was released for the handler, so the device may have vanished in between. Such a
    // request is answered but not logged.
    if (gone_) return {WireStatus::DeviceGone, 0};
    // Comparing this count after Dispatch shows whether this very request caused the detach.
    const uint32_t detaches = dfu_ ? dfu_->Detaches() : 0;
    ControlReply reply = answer ? *answer : Dispatch(s, stage);
    if (reply.status != WireStatus::Ok) reply.length = 0;
    // A handler may report more than the stage holds; without this limit, taking the first
    // reply.length bytes below would run past the span. A Short fault then cuts further: an
    // 18-byte descriptor with shortLength 8 is answered with 8 bytes.
    reply.length = std::min(reply.length, stage.size());
    if (fault) reply.length = std::min(reply.length, fault->shortLength);
    // IN requests log the bytes returned. OUT requests log the full data sent, even when the reply
    // is a stall.
    const auto recorded = IsIn(s) ? stage.first(reply.length) : stage;
    requests_.push_back({s, std::vector<uint8_t>(recorded.begin(), recorded.end()), reply});

    // A device that detaches itself leaves the bus once the detach request is done and attaches
    // again with its DFU firmware, without a reset from the host.
    const bool detached = dfu_ && dfu_->Detaches() != detaches;
    // Without the will-detach attribute or leavesBus, the device stays and waits for the host's
    // reset, which BusReset then handles.
    if (!detached || !(description_.dfu->attributes & dfu::kAttrWillDetach) || !dfuBehaviour_.leavesBus)
        return reply;
    ResetState();
    RestartAfterDetachLocked();
    // At most one of the two pointers is set: the device either vanishes for good or announces its
    // return.
    WireHost* vanished = dfuBehaviour_.comesBack ? nullptr : VanishLocked();
    WireHost* reattaching = dfuBehaviour_.comesBack ? host_ : nullptr;
    // Widened before the multiplication so that long times do not overflow 32 bits. 500 ms become
    // 4000 microframes.
    const uint64_t away = static_cast<uint64_t>(dfuBehaviour_.awayMs) * kMicroframesPerMs;
    lock.unlock();
    if (vanished) vanished->DeviceDetached();
    if (reattaching) reattaching->DeviceReattaching(away);
    return reply;
}

// Serves one capture packet. An endpoint that is unknown, unconfigured or stopped gives no
// response, and the fault plan is not consulted for it.
WireStatus AudioDevice::IsoIn(uint8_t ep, uint64_t microframe, std::span<uint8_t> buffer, size_t* length) {
    *length = 0;
    std::unique_lock lock(mutex_);
    if (gone_) return WireStatus::DeviceGone;
    IsoInEndpoint* e = FindIn(ep);
    if (!e || !configuration_ || dfuMode_ || !e->Active()) return WireStatus::NoResponse;
    const PacketFaults faults = faults_.TakeIso(ep, microframe, e->Ordinal());
    if (faults.vanish) {
        WireHost* tell = VanishLocked();
        lock.unlock();
        if (tell) tell->DeviceDetached();
        return WireStatus::DeviceGone;
    }
    // The rate is looked up for each packet, so a clock or selector change takes effect with the
    // next one. A broken clock path yields 0.
    const uint32_t rate = RateLocked(ep).value_or(0);
    LoopbackSource loop;
    if (loopbackIn_ == ep && loopbackOut_)
        if (IsoOutEndpoint* out = FindOut(*loopbackOut_); out && out->Active()) {
            // The source points into the playback endpoint's own data, which stays valid because
            // the lock is held through Produce. A delay that depends on the rate can outgrow the
            // history reserved by EnableLoopback, so it is extended here.
            loop = {&out->Played(), loopbackDelay_.At(rate)};
            // What plays now is heard that much later.
            if (out->Played().History() < loop.delay) out->KeepHistory(loop.delay);
        }
    return e->Produce(microframe, rate, driftPpm_, buffer, length, faults, loop);
}

// The playback counterpart of IsoIn, with the same checks in the same order. When the device
// vanishes on a packet, that packet is not consumed.
WireStatus AudioDevice::IsoOut(uint8_t ep, uint64_t microframe, std::span<const uint8_t> data) {
    std::unique_lock lock(mutex_);
    if (gone_) return WireStatus::DeviceGone;
    IsoOutEndpoint* e = FindOut(ep);
    if (!e || !configuration_ || dfuMode_ || !e->Active()) return WireStatus::NoResponse;
    const PacketFaults faults = faults_.TakeIso(ep, microframe, e->Ordinal());
    if (faults.vanish) {
        WireHost* tell = VanishLocked();
        lock.unlock();
        if (tell) tell->DeviceDetached();
        return WireStatus::DeviceGone;
    }
    return e->Consume(microframe, RateLocked(ep).value_or(0), driftPpm_, data, faults);
}

WireStatus AudioDevice::BulkIn(uint8_t ep, std::span<uint8_t> buffer, size_t* length) {
    *length = 0;
    std::unique_lock lock(mutex_);
    if (gone_) return WireStatus::DeviceGone;
    // MidiUsable must be tested first: it is what guarantees that midi_ exists for the endpoint
    // comparison.
    if (!MidiUsable() || ep != midi_->InEndpoint()) return WireStatus::NoResponse;
    // A halted endpoint answers before the fault lookup, so these calls neither advance the
    // transfer count nor use up a fault.
    if (halted_[ep]) return WireStatus::Stall;
    // Transfers are numbered from 0 for each endpoint, and those answered by a fault count as
    // well.
    if (auto fault = faults_.TakeBulk(ep, bulkTransfers_[ep]++)) {
        if (fault->vanish) {
            WireHost* tell = VanishLocked();
            lock.unlock();
            if (tell) tell->DeviceDetached();
            return WireStatus::DeviceGone;
        }
        if (fault->status == WireStatus::Stall) halted_[ep] = true;  // stays halted until CLEAR_FEATURE
        return fault->status;
    }
    return midi_->Read(buffer, length);
}

// Works like BulkIn for the other direction. A transfer answered by a fault never reaches the MIDI
// port, so its bytes are not recorded there.
WireStatus AudioDevice::BulkOut(uint8_t ep, uint64_t microframe, std::span<const uint8_t> data) {
    std::unique_lock lock(mutex_);
    if (gone_) return WireStatus::DeviceGone;
    if (!MidiUsable() || ep != midi_->OutEndpoint()) return WireStatus::NoResponse;
    if (halted_[ep]) return WireStatus::Stall;
    if (auto fault = faults_.TakeBulk(ep, bulkTransfers_[ep]++)) {
        if (fault->vanish) {
            WireHost* tell = VanishLocked();
            lock.unlock();
            if (tell) tell->DeviceDetached();
            return WireStatus::DeviceGone;
        }
        if (fault->status == WireStatus::Stall) halted_[ep] = true;
        return fault->status;
    }
    return midi_->Write(microframe, data);
}

// ---------------------------------------------------------------- requests

ControlReply AudioDevice::Dispatch(const SetupPacket& s, std::span<uint8_t> data) {
    const uint8_t type = TypeOf(s);
    // Standard requests take this way in DFU mode too.
    if (type == usb::kTypeStandard) return Standard(s, data);
    if (type == usb::kTypeClass || type == usb::kTypeVendor) return ClassOrVendor(s, data);
    return kStall;
}

bool AudioDevice::MidiUsable() const {
    if (!midi_ || !configuration_ || dfuMode_) return false;
    // With alternateOne the MIDI interface carries data at alternate 1 only; otherwise being
    // configured is enough. layout_.midi can be dereferenced because midi_ is created only when it
    // is set.
    return !description_.midi->alternateOne || alternates_[*layout_.midi] == 1;
}

ControlReply AudioDevice::Standard(const SetupPacket& s, std::span<uint8_t> data) {
    const bool in = IsIn(s);
    switch (RecipientOf(s)) {
        case usb::kRecipientDevice:
            switch (s.bRequest) {
                case usb::kGetStatus: {
                    if (!in) return kStall;
                    const uint8_t status[2] = {static_cast<uint8_t>(description_.selfPowered ? 1 : 0), 0};
                    return Answer(data, status);
                }
                case usb::kClearFeature:
                // Device features are acknowledged without any effect.
                case usb::kSetFeature:
                    return in ? kStall : ControlReply{WireStatus::Ok, 0};
                case usb::kSetAddress:
                    if (in || s.wValue > kAddressMask) return kStall;
                    // The address is kept for Address to report; the transfer methods here do not
                    // compare it with anything.
                    address_ = static_cast<uint8_t>(s.wValue);
                    return {WireStatus::Ok, 0};
                case usb::kGetDescriptor:
                    return in ? GetDescriptor(s, data) : kStall;
                case usb::kGetConfiguration: {
                    if (!in) return kStall;
                    const uint8_t value[1] = {configuration_};
                    return Answer(data, value);
                }
                case usb::kSetConfiguration:
                    // Checked before the value is narrowed, or 0x0101 would pass as configuration
                    // 1.
                    if (in || s.wValue > 0xFF) return kStall;
                    return SetConfiguration(static_cast<uint8_t>(s.wValue));
                default:
                    return kStall;
            }
        case usb::kRecipientInterface: {
            const uint8_t number = static_cast<uint8_t>(s.wIndex);
            // Interfaces exist only once configured, and the bound matters because number indexes
            // alternates_ below.
            if (!configuration_ || number >= Running().count) return kStall;
            switch (s.bRequest) {
                case usb::kGetStatus: {
                    if (!in) return kStall;
                    const uint8_t status[2] = {0, 0};
                    return Answer(data, status);
                }
                case usb::kGetInterface: {
                    if (!in) return kStall;
                    const uint8_t value[1] = {alternates_[number]};
                    return Answer(data, value);
                }
                case usb::kSetInterface:
                    if (in || s.wValue > 0xFF) return kStall;
                    return SetInterface(number, static_cast<uint8_t>(s.wValue));
                default:
                    return kStall;
            }
        }
        case usb::kRecipientEndpoint: {
            const uint8_t ep = static_cast<uint8_t>(s.wIndex);
            // Endpoint zero is known in both directions, as 0x00 and 0x80, and answers before a
            // configuration is selected.
            const bool known = (ep & 0x0F) == 0 || isoIn_.count(ep) || isoOut_.count(ep) ||
                               (midi_ && (ep == midi_->InEndpoint() || ep == midi_->OutEndpoint()));
            if (!known || (!configuration_ && (ep & 0x0F) != 0)) return kStall;
            switch (s.bRequest) {
                case usb::kGetStatus: {
                    if (!in) return kStall;
                    const uint8_t status[2] = {static_cast<uint8_t>(halted_[ep] ? 1 : 0), 0};
                    return Answer(data, status);
                }
                case usb::kClearFeature:
                case usb::kSetFeature:
                    if (in || s.wValue != usb::kFeatureEndpointHalt) return kStall;
                    // A halt on endpoint zero is accepted but not stored. For the others it shows
                    // in GET_STATUS, and the bulk calls honour it; the isochronous calls do not
                    // look at it.
                    if ((ep & 0x0F) != 0) halted_[ep] = s.bRequest == usb::kSetFeature;
                    return {WireStatus::Ok, 0};
                default:
                    return kStall;
            }
        }
        default:
            return kStall;
    }
}

std::vector<uint8_t> AudioDevice::ServedConfiguration() const {
    // A copy, so the padding below never gets into the stored descriptor.
    std::vector<uint8_t> bytes = Served().configuration;
    const auto& growth = faults_.Growth();
    // GetDescriptor has already counted the current read. With afterReads 1, the first read is
    // served unchanged and the second one grown.
    if (!growth || configurationReads_ <= growth->afterReads || growth->extraBytes == 0) return bytes;
    size_t remaining = growth->extraBytes;
    while (remaining > 0) {
        size_t chunk = std::min(remaining, kMaxPaddingDescriptor);
        // For 256 extra bytes the first chunk would be 255 and leave a single byte, so it becomes
        // 254 and the last chunk gets 2.
        if (remaining - chunk == 1) --chunk;  // a descriptor has at least 2 bytes
        // Reached only when extraBytes is 1, as the line above never leaves a lone byte. A bare
        // zero is added then.
        if (chunk < 2) {
            bytes.push_back(0);
            --remaining;
            continue;
        }
        // A chunk is a length byte, a type byte and zeros: 254 gives 0xFE, the type and 252 zeros.
        bytes.push_back(static_cast<uint8_t>(chunk));
        bytes.push_back(usb::kDescVendorPadding);
        bytes.insert(bytes.end(), chunk - 2, 0);
        remaining -= chunk;
    }
    // Bytes 2 and 3 of a configuration hold its total length, and a host reads only as much as
    // they state. 200 bytes grown by 256 make 456, or 0x01C8, stored as C8 01. The field cannot
    // hold more than 0xFFFF.
    if (bytes.size() > 3) {
        const uint16_t total = static_cast<uint16_t>(std::min<size_t>(bytes.size(), 0xFFFF));
        bytes[2] = static_cast<uint8_t>(total);
        bytes[3] = static_cast<uint8_t>(total >> 8);
    }
    return bytes;
}

ControlReply AudioDevice::GetDescriptor(const SetupPacket& s, std::span<uint8_t> data) {
    const uint8_t type = static_cast<uint8_t>(s.wValue >> 8);
    const uint8_t index = static_cast<uint8_t>(s.wValue);
    switch (type) {
        case usb::kDescDevice:
            return Answer(data, Served().device);
        case usb::kDescConfiguration: {
            // Index 0 is the device's own configuration; index 1 is the first one passed to
            // AddConfiguration. DFU mode offers none of the added ones.
            if (index != 0) {
                if (dfuMode_ || index > moreConfigurations_.size()) return kStall;
                return Answer(data, moreConfigurations_[index - 1]);
            }
            // Must precede ServedConfiguration, which compares this count. Short reads of just the
            // header count as well.
            ++configurationReads_;
            return Answer(data, ServedConfiguration());
        }
        case usb::kDescString: {
            auto bytes = Served().strings.Descriptor(index);
            return bytes ? Answer(data, *bytes) : kStall;
        }
        case usb::kDescDeviceQualifier:
            // The qualifier describes the other speed of a high-speed device; at full speed the
            // stall tells the host there is none.
            return highSpeed_ ? Answer(data, Served().qualifier) : kStall;
        default:
            return kStall;
    }
}

ControlReply AudioDevice::SetConfiguration(uint8_t value) {
    // Only the described configuration, or 0 to deconfigure, can be selected. Configurations from
    // AddConfiguration can be read, but adding one does not make its value selectable.
    if (value != 0 && value != description_.configurationValue) return kStall;
    // Happens even if the same value is selected again, so a repeated request stops the streams
    // and clears the halts.
    for (uint8_t i = 0; i < alternates_.size(); ++i) ApplyAlternate(i, 0);
    halted_.clear();
    configuration_ = value;
    return {WireStatus::Ok, 0};
}

// Gives the highest alternate setting, not the number of settings: with two described formats, 0,
// 1 and 2 are valid. An interface without alternates gives 0, so SetInterface accepts just 0 for
// it.
uint8_t AudioDevice::AlternateCount(uint8_t number) const {
    for (size_t i = 0; i < layout_.streaming.size(); ++i)
        if (layout_.streaming[i] == number) return static_cast<uint8_t>(description_.streaming[i].alternates.size());
    if (layout_.midi && *layout_.midi == number) return description_.midi->alternateOne ? 1 : 0;
    return 0;
}

ControlReply AudioDevice::SetInterface(uint8_t number, uint8_t alternate) {
    if (alternate > AlternateCount(number)) return kStall;
    ApplyAlternate(number, alternate);
    return {WireStatus::Ok, 0};
}

// Stores the setting and starts or stops the interface's isochronous endpoint to match. The caller
// must have checked both numbers, as they are used as indexes unchecked.
void AudioDevice::ApplyAlternate(uint8_t number, uint8_t alternate) {
    alternates_[number] = alternate;
    for (size_t i = 0; i < layout_.streaming.size(); ++i) {
        if (layout_.streaming[i] != number) continue;
        const auto& streaming = description_.streaming[i];
        const uint8_t ep = streaming.endpointAddress;
        // Selecting a setting clears the halt of its streaming endpoint. The MIDI endpoints are
        // not in this list and keep theirs.
        halted_.erase(ep);
        if (IsoInEndpoint* in = FindIn(ep)) {
            // Alternate 0 carries no stream. Alternate n uses entry n - 1, so alternate 1 is the
            // first described format.
            if (alternate == 0) in->Stop();
            else in->Start(StreamFormat::From(ep, streaming.alternates[alternate - 1]));
        }
        if (IsoOutEndpoint* out = FindOut(ep)) {
            if (alternate == 0) out->Stop();
            else out->Start(StreamFormat::From(ep, streaming.alternates[alternate - 1]));
        }
    }
}

ControlReply AudioDevice::ClassOrVendor(const SetupPacket& s, std::span<uint8_t> data) {
    // In DFU mode the application's audio controls are out of reach.
    if (dfuMode_) return DfuModeRequest(s, data);
    // Requests to an interface exist only in the configured state.
    if (RecipientOf(s) == usb::kRecipientInterface && !configuration_) return kStall;
    if (dfu_) {
        // The DFU part is asked before the audio controls; an empty result means the request was
        // not for it. The serial number may have been written by the request, so the strings are
        // updated before the reply goes out.
        if (auto reply = dfu_->Handle(s, data)) {
            SerialNumberFollows();
            return *reply;
        }
    }
    // The low byte of wIndex names the interface; the high byte is left for AudioControls to use
    // as the entity.
    if (TypeOf(s) == usb::kTypeClass && RecipientOf(s) == usb::kRecipientInterface && layout_.audioControl &&
        static_cast<uint8_t>(s.wIndex) == *layout_.audioControl)
        return controls_.Handle(s, data);
    return kStall;
}

// The DFU firmware answers its one interface also before a configuration is selected: the driver
// selects none for a device in firmware-download mode.
ControlReply AudioDevice::DfuModeRequest(const SetupPacket& s, std::span<uint8_t> data) {
    // Dereferenced without a test, since dfuMode_ is set only on a device that has its DFU
    // objects.
    const uint8_t dfuInterface = *dfuDescriptors_.layout.dfu;
    const bool toDfu = RecipientOf(s) == usb::kRecipientInterface && (s.wIndex & 0xFF) == dfuInterface;
    if (toDfu)
        if (auto reply = dfuFirmware_->Handle(s, data, dfuBehaviour_)) return *reply;
    // Serial number requests are answered by the application's dfu_ object in both modes, so there
    // is one copy of the number to keep current.
    if (auto reply = dfu_->HandleSerialNumber(s, data, dfuInterface)) {
        SerialNumberFollows();
        return *reply;
    }
    return kStall;
}

// The serial-number string of both firmwares carries what was last written.
void AudioDevice::SerialNumberFollows() {
    if (!dfu_->SerialChanged()) return;
    const std::u16string text = Widen(dfu_->SerialNumber());
    descriptors_.strings.Replace(descriptors_.serialNumberIndex, text);
    dfuDescriptors_.strings.Replace(dfuDescriptors_.serialNumberIndex, text);
    // Clears the change mark once both strings are replaced; while the mark stands, each call
    // would replace them again.
    dfu_->AcknowledgeSerial();
}

std::optional<uint32_t> AudioDevice::RateLocked(uint8_t ep) const {
    auto it = streamingOf_.find(ep);
    if (it == streamingOf_.end()) return std::nullopt;
    const uint8_t link = description_.streaming[it->second].terminalLink;
    // A description without a clock path for the terminal streams at its first clock's rate.
    if (!controls_.HasEntity(link)) {
        auto first = controls_.FirstClock();
        return first ? controls_.Frequency(*first) : std::nullopt;
    }
    return controls_.RateFor(link);
}

// The result is null for an unknown or playback address. It points into the map, so use it only
// while the mutex is held.
IsoInEndpoint* AudioDevice::FindIn(uint8_t ep) {
    auto it = isoIn_.find(ep);
    return it == isoIn_.end() ? nullptr : &it->second;
}

IsoOutEndpoint* AudioDevice::FindOut(uint8_t ep) {
    auto it = isoOut_.find(ep);
    return it == isoOut_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- test side

std::vector<uint8_t> AudioDevice::DeviceDescriptorBytes() const {
    // These are the application's bytes, also while the device is in DFU mode.
    std::lock_guard lock(mutex_);
    return descriptors_.device;
}

std::vector<uint8_t> AudioDevice::ConfigurationBytes() const {
    // The stored bytes, without any injected growth.
    std::lock_guard lock(mutex_);
    return descriptors_.configuration;
}

void AudioDevice::ReplaceDeviceDescriptor(std::vector<uint8_t> bytes) {
    // The new bytes are served as given and not parsed, so the device itself goes on working from
    // its description.
    std::lock_guard lock(mutex_);
    descriptors_.device = std::move(bytes);
}

void AudioDevice::ReplaceConfiguration(std::vector<uint8_t> bytes) {
    // Interfaces, endpoints and alternates still follow the original description, which lets the
    // bytes disagree with the behaviour. Injected growth is added on top of the new bytes.
    std::lock_guard lock(mutex_);
    descriptors_.configuration = std::move(bytes);
}

std::optional<std::u16string> AudioDevice::StringText(uint8_t index) const {
    std::lock_guard lock(mutex_);
    return descriptors_.strings.Text(index);
}

// Descriptors are not rebuilt; the change shows in IsHighSpeed and in the answer to a qualifier
// request.
void AudioDevice::SetHighSpeed(bool highSpeed) {
    std::lock_guard lock(mutex_);
    highSpeed_ = highSpeed;
}

bool AudioDevice::Configured() const {
    std::lock_guard lock(mutex_);
    return configuration_ != 0;
}

uint8_t AudioDevice::ConfigurationValue() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

uint8_t AudioDevice::Address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

uint8_t AudioDevice::AlternateSetting(uint8_t number) const {
    std::lock_guard lock(mutex_);
    // An unknown interface reads as 0, just like an idle one.
    return number < alternates_.size() ? alternates_[number] : 0;
}

std::optional<uint32_t> AudioDevice::ClockFrequency(uint8_t clockId) const {
    std::lock_guard lock(mutex_);
    return controls_.Frequency(clockId);
}

std::optional<uint8_t> AudioDevice::SelectorPosition(uint8_t selectorId) const {
    std::lock_guard lock(mutex_);
    return controls_.SelectorPosition(selectorId);
}

std::optional<int16_t> AudioDevice::Volume(uint8_t unitId, uint8_t channel) const {
    std::lock_guard lock(mutex_);
    return controls_.Volume(unitId, channel);
}

std::optional<bool> AudioDevice::Mute(uint8_t unitId, uint8_t channel) const {
    std::lock_guard lock(mutex_);
    return controls_.Mute(unitId, channel);
}

std::optional<uint32_t> AudioDevice::StreamRate(uint8_t ep) const {
    std::lock_guard lock(mutex_);
    // The nominal rate of the clock, without the drift that is applied to packets.
    return RateLocked(ep);
}

std::vector<ControlRecord> AudioDevice::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void AudioDevice::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

uint32_t AudioDevice::BusResets() const {
    std::lock_guard lock(mutex_);
    return busResets_;
}

uint32_t AudioDevice::ConfigurationReads() const {
    std::lock_guard lock(mutex_);
    return configurationReads_;
}

uint8_t AudioDevice::DfuState() const {
    std::lock_guard lock(mutex_);
    // Two state machines exist, and the mode decides which one is current. A device without DFU
    // reports the idle application state.
    if (dfuMode_) return dfuFirmware_->State();
    return dfu_ ? dfu_->State() : dfu::kStateAppIdle;
}

bool AudioDevice::InDfuMode() const {
    std::lock_guard lock(mutex_);
    return dfuMode_;
}

std::vector<uint8_t> AudioDevice::DownloadedImage() const {
    std::lock_guard lock(mutex_);
    return dfuFirmware_ ? dfuFirmware_->Image() : std::vector<uint8_t>{};
}

uint32_t AudioDevice::ImageStarts() const {
    std::lock_guard lock(mutex_);
    // Counts resets that left DFU mode with a manifested image, not downloads.
    return imageStarts_;
}

uint32_t AudioDevice::DownloadBlocks() const {
    std::lock_guard lock(mutex_);
    return dfuFirmware_ ? dfuFirmware_->Blocks() : 0;
}

void AudioDevice::SetDfuBehaviour(const DfuBehaviour& behaviour) {
    std::lock_guard lock(mutex_);
    // Changes no current state; the next detach, reset or DFU request works with the new settings.
    dfuBehaviour_ = behaviour;
}

void AudioDevice::AddConfiguration(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    moreConfigurations_.push_back(std::move(bytes));
}

uint32_t AudioDevice::DfuDetaches() const {
    std::lock_guard lock(mutex_);
    return dfu_ ? dfu_->Detaches() : 0;
}

std::string AudioDevice::SerialNumber() const {
    std::lock_guard lock(mutex_);
    // With DFU this is the number last written; otherwise it is the described one, reduced to
    // bytes.
    return dfu_ ? dfu_->SerialNumber() : Narrow(description_.serialNumber);
}

void AudioDevice::SetClockFrequency(uint8_t clockId, uint32_t hz) {
    std::lock_guard lock(mutex_);
    // Bypasses the ranges a host must keep to, and the host is not notified. An unknown clock is
    // silently ignored.
    controls_.SetFrequency(clockId, hz);
}

void AudioDevice::SetClockValid(uint8_t clockId, bool valid) {
    std::lock_guard lock(mutex_);
    controls_.SetValid(clockId, valid);
}

void AudioDevice::SetSelectorPosition(uint8_t selectorId, uint8_t position) {
    std::lock_guard lock(mutex_);
    // A position without an input is accepted and breaks the clock path, so streams that depend on
    // it are handed a rate of 0.
    controls_.SetSelectorPosition(selectorId, position);
}

void AudioDevice::SetVolume(uint8_t unitId, uint8_t channel, int16_t value) {
    std::lock_guard lock(mutex_);
    controls_.SetVolume(unitId, channel, value);
}

void AudioDevice::SetMute(uint8_t unitId, uint8_t channel, bool mute) {
    std::lock_guard lock(mutex_);
    controls_.SetMute(unitId, channel, mute);
}

void AudioDevice::SetRequestHandler(RequestHandler handler) {
    std::lock_guard lock(mutex_);
    // A Control call that has already copied the old handler may still run it once after this
    // returns.
    handler_ = std::move(handler);
}

void AudioDevice::SetDfuResetHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    dfuResetHandler_ = std::move(handler);
}

void AudioDevice::Inject(const ControlFault& fault) {
    std::lock_guard lock(mutex_);
    faults_.Add(fault);
}

void AudioDevice::Inject(const IsoFault& fault) {
    std::lock_guard lock(mutex_);
    faults_.Add(fault);
}

void AudioDevice::Inject(const BulkFault& fault) {
    std::lock_guard lock(mutex_);
    faults_.Add(fault);
}

void AudioDevice::Inject(const ConfigurationGrowth& growth) {
    std::lock_guard lock(mutex_);
    faults_.Grow(growth);
}

void AudioDevice::ClearFaults() {
    std::lock_guard lock(mutex_);
    // Removes planned faults but not their effects: an endpoint halted by one stays halted until
    // the host clears it, selects a setting that clears it, or resets the bus.
    faults_.Clear();
}

void AudioDevice::Vanish() {
    WireHost* tell;
    {
        std::lock_guard lock(mutex_);
        // A second call finds the device gone and gets null, so the host hears of it once.
        tell = VanishLocked();
    }
    if (tell) tell->DeviceDetached();
}

bool AudioDevice::Gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

void AudioDevice::SetSource(uint8_t ep, uint32_t slot, SlotSource source) {
    std::lock_guard lock(mutex_);
    // Playback and unknown addresses are ignored here, as in the other capture setters below.
    if (IsoInEndpoint* e = FindIn(ep)) e->SetSource(slot, std::move(source));
}

void AudioDevice::ClearSources(uint8_t ep) {
    std::lock_guard lock(mutex_);
    if (IsoInEndpoint* e = FindIn(ep)) e->ClearSources();
}

void AudioDevice::QueueIsoMidi(uint8_t ep, uint32_t slot, std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (IsoInEndpoint* e = FindIn(ep)) e->QueueMidi(slot, bytes);
}

void AudioDevice::SetMidiBytesPerQuadlet(uint8_t ep, uint32_t bytes) {
    std::lock_guard lock(mutex_);
    if (IsoInEndpoint* e = FindIn(ep)) e->SetMidiBytesPerQuadlet(bytes);
}

void AudioDevice::SetLeadCorrection(uint8_t ep, uint8_t a, uint8_t b) {
    std::lock_guard lock(mutex_);
    if (IsoInEndpoint* e = FindIn(ep)) e->SetLeadCorrection(a, b);
}

void AudioDevice::SetClockDrift(int32_t ppm) {
    std::lock_guard lock(mutex_);
    // Limited equally in both directions; ClockDrift returns the limited value.
    driftPpm_ = std::clamp(ppm, -SampleClock::kMaxDriftPpm, SampleClock::kMaxDriftPpm);
}

int32_t AudioDevice::ClockDrift() const {
    std::lock_guard lock(mutex_);
    return driftPpm_;
}

void AudioDevice::EnableLoopback(uint8_t outEndpoint, uint8_t inEndpoint, uint64_t delaySamples) {
    // Takes no lock, because the overload it calls does.
    EnableLoopback(outEndpoint, inEndpoint, LoopbackDelay::Samples(delaySamples));
}

void AudioDevice::EnableLoopback(uint8_t outEndpoint, uint8_t inEndpoint, const LoopbackDelay& delay) {
    std::lock_guard lock(mutex_);
    if (IsoOutEndpoint* out = FindOut(outEndpoint)) {
        const std::optional<uint32_t> rate = RateLocked(outEndpoint);
        // Reserves the past samples now, so that the delay is already covered when capture starts.
        // With an unknown rate the delay is computed for 0, and IsoIn extends the history later.
        out->KeepHistory(delay.At(rate.value_or(0)));
    }
    // There is one loopback at a time. Endpoints that do not exist are stored as well, and IsoIn
    // then finds no source for them.
    loopbackOut_ = outEndpoint;
    loopbackIn_ = inEndpoint;
    loopbackDelay_ = delay;
}

void AudioDevice::DisableLoopback() {
    std::lock_guard lock(mutex_);
    // The history must be released before the endpoint number is forgotten.
    if (loopbackOut_)
        if (IsoOutEndpoint* out = FindOut(*loopbackOut_)) out->KeepHistory(0);
    loopbackOut_.reset();
    loopbackIn_.reset();
}

IsoInStats AudioDevice::CaptureStats(uint8_t ep) const {
    std::lock_guard lock(mutex_);
    // An unknown endpoint gives default statistics, the same as one without any traffic.
    auto it = isoIn_.find(ep);
    return it == isoIn_.end() ? IsoInStats{} : it->second.Stats();
}

IsoOutRecord AudioDevice::PlaybackRecord(uint8_t ep) const {
    std::lock_guard lock(mutex_);
    auto it = isoOut_.find(ep);
    return it == isoOut_.end() ? IsoOutRecord{} : it->second.Snapshot();
}

void AudioDevice::ClearPlaybackRecord(uint8_t ep) {
    std::lock_guard lock(mutex_);
    if (IsoOutEndpoint* e = FindOut(ep)) e->ClearRecord();
}

void AudioDevice::SetRecordingLimits(const RecordingLimits& limits) {
    std::lock_guard lock(mutex_);
    // Reaches the playback endpoints that exist, and their set is fixed at construction.
    for (auto& [ep, e] : isoOut_) e.SetLimits(limits);
}

void AudioDevice::SendMidi(uint8_t cable, std::span<const uint8_t> midiBytes) {
    WireHost* tell = nullptr;
    uint8_t ep = 0;
    {
        std::lock_guard lock(mutex_);
        if (!midi_) return;
        ep = midi_->InEndpoint();
        // The data goes to the port even if the device is gone, but then no host is told.
        if (midi_->Send(cable, midiBytes) && !gone_) tell = host_;
    }
    // Called without the lock, as a host may answer at once by reading through BulkIn.
    if (tell) tell->EndpointReady(ep);
}

void AudioDevice::SendMidiPackets(std::span<const uint8_t> eventPackets) {
    WireHost* tell = nullptr;
    uint8_t ep = 0;
    {
        std::lock_guard lock(mutex_);
        if (!midi_) return;
        ep = midi_->InEndpoint();
        // Same path as SendMidi, but the bytes are already USB-MIDI event packets, so no cable
        // number is needed.
        if (midi_->SendPackets(eventPackets) && !gone_) tell = host_;
    }
    if (tell) tell->EndpointReady(ep);
}

uint64_t AudioDevice::BulkTransfers(uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    // Uses find because the method is const. The count includes transfers answered by a fault but
    // not calls to a halted endpoint.
    auto it = bulkTransfers_.find(endpoint);
    return it == bulkTransfers_.end() ? 0 : it->second;
}

size_t AudioDevice::PendingMidiIn() const {
    std::lock_guard lock(mutex_);
    return midi_ ? midi_->PendingBytes() : 0;
}

std::vector<uint8_t> AudioDevice::ReceivedMidiPackets() const {
    std::lock_guard lock(mutex_);
    return midi_ ? midi_->Received() : std::vector<uint8_t>{};
}

std::vector<UsbMidiPort::OutTransfer> AudioDevice::ReceivedMidiTransfers() const {
    std::lock_guard lock(mutex_);
    return midi_ ? midi_->Transfers() : std::vector<UsbMidiPort::OutTransfer>{};
}

std::vector<uint8_t> AudioDevice::ReceivedMidi(uint8_t cable) const {
    std::lock_guard lock(mutex_);
    return midi_ ? midi_->ReceivedBytes(cable) : std::vector<uint8_t>{};
}

}  // namespace devsim
