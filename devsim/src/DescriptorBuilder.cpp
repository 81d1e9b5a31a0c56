/*
 * Serializes a DeviceDescription into the device, qualifier and configuration descriptors plus the
 * string table their index bytes refer to. Interface numbers are fixed first by LayoutOf; then
 * each part appends its descriptors to one growing configuration buffer. Headers that carry a
 * total length are written after the content they measure, either into space reserved in advance
 * or by building the body separately. Sizes that do not fit their length field raise
 * std::length_error.
 */
#include "devsim/DescriptorBuilder.h"

#include <stdexcept>
#include <string>

#include "devsim/UsbConstants.h"

namespace devsim {

namespace {

// Version fields are binary-coded decimal, so 0x0200 means USB 2.0.
constexpr uint16_t kUsbVersion = 0x0200;
// High-speed devices must use 64 bytes on endpoint zero.
constexpr uint8_t kMaxPacketSize0 = 64;
constexpr uint8_t kConfigBusPowered = 0x80;  // reserved bit 7, always set
constexpr uint8_t kConfigSelfPowered = 0x40;
constexpr uint16_t kDfuVersion = 0x0110;
constexpr uint8_t kIadProtocolUac2 = 0x20;
constexpr uint8_t kIadSubclassUndefined = 0;
constexpr uint8_t kMiscSubclassCommon = 2;
constexpr uint8_t kMiscProtocolIad = 1;

// Chained little-endian writer for a single descriptor. Start with u8(0) as a placeholder for the
// length byte, append the fields, then call Descriptor() once, which moves the data out.
class Bytes {
public:
    Bytes& u8(uint8_t v) { data_.push_back(v); return *this; }
    // Low byte first, as USB requires: 0x0200 is stored as 00 02.
    Bytes& u16(uint16_t v) { u8(static_cast<uint8_t>(v)); return u8(static_cast<uint8_t>(v >> 8)); }
    Bytes& u32(uint32_t v) { u16(static_cast<uint16_t>(v)); return u16(static_cast<uint16_t>(v >> 16)); }
    Bytes& append(const std::vector<uint8_t>& v) { data_.insert(data_.end(), v.begin(), v.end()); return *this; }
    // Sets byte 0 to the length; a descriptor longer than its length field can say is a
    // description error.
    std::vector<uint8_t> Descriptor(const char* what) {
        if (data_.size() > 255) throw std::length_error(std::string("descriptor too long: ") + what);
        // Overwrites the first byte, so without the u8(0) placeholder a real field would be lost,
        // and an empty buffer is not allowed here.
        data_[0] = static_cast<uint8_t>(data_.size());
        return std::move(data_);
    }
    // Access without the length patch, for the configuration header, which writes its own length
    // byte.
    std::vector<uint8_t>& raw() { return data_; }

private:
    std::vector<uint8_t> data_;
};

// The endpoint count leaves out endpoint zero, so interfaces served by control requests alone pass
// 0. The name is a string index, not text.
std::vector<uint8_t> InterfaceDescriptor(uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls,
                                         uint8_t subclass, uint8_t protocol, uint8_t name) {
    Bytes b;
    b.u8(0).u8(usb::kDescInterface).u8(number).u8(alternate).u8(endpoints).u8(cls).u8(subclass).u8(protocol).u8(name);
    return b.Descriptor("interface");
}

// Holds the state of one build. Run() moves the results out, so an instance serves a single run,
// and the description is held by reference and must outlive it.
class Builder {
public:
    // The string table needs its language ids before the first Str() call.
    explicit Builder(const DeviceDescription& d) : d_(d) { set_.strings = StringTable(d.langIds); }

    DescriptorSet Run() {
        // Must come first: every later step reads its interface numbers from the layout.
        set_.layout = LayoutOf(d_);
        const uint8_t manufacturer = Str(d_.manufacturer);
        const uint8_t product = Str(d_.product);
        // Stored before BuildDevice, which writes this index into the device descriptor.
        set_.serialNumberIndex = Str(d_.serialNumber);
        BuildDevice(manufacturer, product);
        BuildConfiguration();
        return std::move(set_);
    }

private:
    // Registers the text and returns the index that goes into a descriptor's string field, so
    // strings are collected while the descriptors are being built.
    uint8_t Str(const std::u16string& s) { return set_.strings.Add(s); }
    void Put(const std::vector<uint8_t>& v) { config_.insert(config_.end(), v.begin(), v.end()); }

    void BuildDevice(uint8_t manufacturer, uint8_t product) {
        const bool iad = d_.audioFunction;
        // The miscellaneous/common/IAD triple tells the host that an interface association groups
        // the audio interfaces. Without the audio function there is none, and class 0 leaves the
        // class to each interface.
        const uint8_t cls = iad ? usb::kClassMisc : 0;
        const uint8_t sub = iad ? kMiscSubclassCommon : 0;
        const uint8_t proto = iad ? kMiscProtocolIad : 0;
        Bytes b;
        b.u8(0).u8(usb::kDescDevice).u16(kUsbVersion).u8(cls).u8(sub).u8(proto).u8(kMaxPacketSize0);
        b.u16(d_.vendorId).u16(d_.productId).u16(d_.bcdDevice).u8(manufacturer).u8(product);
        b.u8(set_.serialNumberIndex).u8(1);
        set_.device = b.Descriptor("device");
        Bytes q;
        // Repeats the device's version, class triple and endpoint-zero size; the last two bytes
        // are the configuration count and a reserved zero.
        q.u8(0).u8(usb::kDescDeviceQualifier).u16(kUsbVersion).u8(cls).u8(sub).u8(proto).u8(kMaxPacketSize0).u8(1).u8(0);
        set_.qualifier = q.Descriptor("qualifier");
    }

    void BuildConfiguration() {
        // Reserves the header's place at the front. Its total length is known only after
        // everything else has been appended.
        config_.assign(usb::kConfigurationHeaderLength, 0);
        if (d_.audioFunction) {
            BuildAssociation();
            BuildAudioControl();
            // LayoutOf adds one number per streaming entry in the same order, so index i matches
            // in both lists.
            for (size_t i = 0; i < d_.streaming.size(); ++i) BuildStreaming(d_.streaming[i], set_.layout.streaming[i]);
            if (d_.midi) BuildMidi(*d_.midi, *set_.layout.midi);
        }
        // Outside the audio branch, because a DFU-mode description has DFU without audio. The
        // layout value is set under the same condition, so dereferencing it is valid.
        if (d_.dfu) BuildDfu(*d_.dfu, *set_.layout.dfu);
        // wTotalLength has 16 bits; a larger size would wrap in the cast below.
        if (config_.size() > 0xFFFF) throw std::length_error("configuration descriptor too long");
        Bytes h;
        h.u8(usb::kConfigurationHeaderLength).u8(usb::kDescConfiguration).u16(static_cast<uint16_t>(config_.size()));
        h.u8(set_.layout.count).u8(d_.configurationValue).u8(0);
        // A self-powered device reports 0xC0, since bit 7 stays set in both cases. maxPower is
        // written as is, in the USB unit of 2 mA.
        h.u8(static_cast<uint8_t>(kConfigBusPowered | (d_.selfPowered ? kConfigSelfPowered : 0))).u8(d_.maxPower);
        // Overwrites the reserved zeros, so the header built here must be exactly
        // kConfigurationHeaderLength bytes long.
        std::copy(h.raw().begin(), h.raw().end(), config_.begin());
        set_.configuration = std::move(config_);
    }

    void BuildAssociation() {
        // Covers audio control, each stream and MIDI, but not DFU: two streams plus MIDI give 4.
        // An association describes consecutive interfaces, which holds because LayoutOf numbers
        // these without a gap and puts DFU after them.
        const uint8_t count = static_cast<uint8_t>(1 + d_.streaming.size() + (d_.midi ? 1 : 0));
        Bytes b;
        b.u8(0).u8(usb::kDescInterfaceAssociation).u8(*set_.layout.audioControl).u8(count).u8(usb::kClassAudio);
        b.u8(kIadSubclassUndefined).u8(kIadProtocolUac2).u8(0);
        Put(b.Descriptor("interface association"));
    }

    void BuildAudioControl() {
        const AudioControlDesc& ac = d_.audio;
        Put(InterfaceDescriptor(*set_.layout.audioControl, 0, 0, usb::kClassAudio, usb::kSubclassAudioControl,
                                usb::kProtocolUac2, Str(ac.name)));
        // Collected apart from config_, because the class header goes in front and states the size
        // of everything in this body.
        std::vector<uint8_t> body;
        auto add = [&body](const std::vector<uint8_t>& v) { body.insert(body.end(), v.begin(), v.end()); };
        for (const auto& c : ac.clocks) {
            Bytes b;
            b.u8(0).u8(usb::kDescCsInterface).u8(uac2::kClockSource).u8(c.id).u8(c.attributes).u8(c.controls);
            b.u8(c.assocTerminal).u8(Str(c.name));
            add(b.Descriptor("clock source"));
        }
        for (const auto& s : ac.selectors) {
            Bytes b;
            b.u8(0).u8(usb::kDescCsInterface).u8(uac2::kClockSelector).u8(s.id).u8(static_cast<uint8_t>(s.inputs.size()));
            // Pins are numbered from 1 in this order, so reordering the inputs changes which clock
            // a selector value picks.
            for (uint8_t in : s.inputs) b.u8(in);
            b.u8(s.controls).u8(Str(s.name));
            add(b.Descriptor("clock selector"));
        }
        for (const auto& t : ac.terminals) {
            Bytes b;
            // The two kinds share their fields up to the associated terminal. An input then gives
            // clock and channel count, an output its source unit and clock.
            if (t.input) {
                b.u8(0).u8(usb::kDescCsInterface).u8(uac2::kInputTerminal).u8(t.id).u16(t.type).u8(t.assocTerminal);
                b.u8(t.clockId).u8(t.channels).u32(0).u8(0).u16(0).u8(Str(t.name));
            } else {
                b.u8(0).u8(usb::kDescCsInterface).u8(uac2::kOutputTerminal).u8(t.id).u16(t.type).u8(t.assocTerminal);
                b.u8(t.sourceId).u8(t.clockId).u16(0).u8(Str(t.name));
            }
            add(b.Descriptor("terminal"));
        }
        for (const auto& f : ac.featureUnits) {
            Bytes b;
            b.u8(0).u8(usb::kDescCsInterface).u8(uac2::kFeatureUnit).u8(f.id).u8(f.sourceId).u32(f.masterControls);
            // One 32-bit control map per channel follows the master map, so the length is 6 + 4 *
            // (channels + 1): 42 bytes for 8 channels. 61 channels still fit in 255 bytes; 62 need
            // 258 and throw.
            for (uint8_t ch = 0; ch < f.channels; ++ch) b.u32(f.channelControls);
            b.u8(Str(f.name));
            add(b.Descriptor("feature unit"));
        }
        constexpr size_t kHeaderLength = 9;
        // Counts the class header itself and the body, but not the standard interface descriptor
        // before them.
        const size_t total = kHeaderLength + body.size();
        if (total > 0xFFFF) throw std::length_error("audio-control descriptors too long");
        Bytes h;
        h.u8(0).u8(usb::kDescCsInterface).u8(uac2::kHeader).u16(uac2::kAdcVersion).u8(uac2::kCategoryIoBox);
        h.u16(static_cast<uint16_t>(total)).u8(0);
        Put(h.Descriptor("audio-control header"));
        Put(body);
    }

    // Nested layout with a count before each list: 4 bytes of header, 2 per cluster, 4 per member
    // and 3 per channel. Two clusters with one member each, of 8 and 2 channels, take 4 + 30 + 12
    // = 46 bytes. A raw descriptor replaces all this and is emitted unchanged, with no length fix
    // or string registration.
    std::vector<uint8_t> ClusterDescriptor(const AlternateDesc& alt) {
        if (alt.rawClusterDescriptor) return *alt.rawClusterDescriptor;
        Bytes b;
        b.u8(0).u8(usb::kDescCsInterface).u8(uac2::kVendorCluster).u8(static_cast<uint8_t>(alt.clusters.size()));
        for (const auto& cluster : alt.clusters) {
            b.u8(cluster.entityId).u8(static_cast<uint8_t>(cluster.members.size()));
            for (const auto& m : cluster.members) {
                // rawKind, when present, overrides the enum, so a description can carry a kind
                // byte that MemberKind does not define.
                b.u8(Str(m.name)).u8(m.rawKind ? *m.rawKind : static_cast<uint8_t>(m.kind)).u8(m.featureUnit);
                b.u8(static_cast<uint8_t>(m.channels.size()));
                for (const auto& ch : m.channels) b.u8(Str(ch.name)).u8(ch.extra1).u8(ch.extra2);
            }
        }
        return b.Descriptor("cluster");
    }

    void BuildStreaming(const StreamingInterfaceDesc& s, uint8_t number) {
        const uint8_t name = Str(s.name);
        // Alternate 0 has no endpoint and so takes no isochronous bandwidth; the host selects it
        // to stop the stream.
        Put(InterfaceDescriptor(number, 0, 0, usb::kClassAudio, usb::kSubclassAudioStreaming, usb::kProtocolUac2, name));
        const bool in = (s.endpointAddress & usb::kDirectionIn) != 0;
        for (size_t i = 0; i < s.alternates.size(); ++i) {
            const AlternateDesc& alt = s.alternates[i];
            // Described alternates start at 1, since 0 is the idle one. The descriptors up to the
            // next interface descriptor belong to this alternate, so they must stay together in
            // this order.
            Put(InterfaceDescriptor(number, static_cast<uint8_t>(i + 1), 1, usb::kClassAudio,
                                    usb::kSubclassAudioStreaming, usb::kProtocolUac2, name));
            Bytes g;
            g.u8(0).u8(usb::kDescCsInterface).u8(uac2::kAsGeneral).u8(s.terminalLink).u8(0).u8(uac2::kFormatTypeI);
            // The count comes from alt.clusters even when a raw cluster descriptor is used.
            g.u32(uac2::kFormatPcm).u8(static_cast<uint8_t>(alt.ChannelCount())).u32(0).u8(0);
            Put(g.Descriptor("AS general"));
            Bytes f;
            f.u8(0).u8(usb::kDescCsInterface).u8(uac2::kFormatType).u8(uac2::kFormatTypeI).u8(alt.subslotSize);
            f.u8(alt.bitResolution);
            Put(f.Descriptor("format type"));
            Put(ClusterDescriptor(alt));
            Bytes e;
            e.u8(0).u8(usb::kDescEndpoint).u8(s.endpointAddress);
            // The direction bit of the address picks the attributes: asynchronous for IN, the
            // implicit-feedback kind for OUT.
            e.u8(in ? usb::kEndpointIsoAsync : usb::kEndpointIsoImplicitFeedback).u16(alt.maxPacketSize).u8(alt.interval);
            Put(e.Descriptor("endpoint"));
            Bytes c;
            c.u8(0).u8(usb::kDescCsEndpoint).u8(uac2::kEpGeneral).u8(0).u8(0).u8(0).u16(0);
            Put(c.Descriptor("CS endpoint"));
        }
    }

    void BuildMidi(const MidiDesc& m, uint8_t number) {
        const uint8_t name = Str(m.name);
        const uint8_t endpoints = 2;
        // With alternateOne set, alternate 0 is left without endpoints, and the jacks and
        // endpoints below belong to alternate 1. Otherwise everything sits on alternate 0.
        if (m.alternateOne) {
            Put(InterfaceDescriptor(number, 0, 0, usb::kClassAudio, usb::kSubclassMidiStreaming, 0, name));
            Put(InterfaceDescriptor(number, 1, endpoints, usb::kClassAudio, usb::kSubclassMidiStreaming, 0, name));
        } else {
            Put(InterfaceDescriptor(number, 0, endpoints, usb::kClassAudio, usb::kSubclassMidiStreaming, 0, name));
        }
        std::vector<uint8_t> body;
        auto add = [&body](const std::vector<uint8_t>& v) { body.insert(body.end(), v.begin(), v.end()); };
        // Both loops share this counter, because jack ids must be unique within the interface and
        // 0 is not a valid id. One output and one input give embedded 1, external 2, external 3,
        // embedded 4.
        uint8_t nextJack = 1;
        std::vector<uint8_t> outEmbedded;  // host -> device: embedded MIDI IN jacks
        std::vector<uint8_t> inEmbedded;   // device -> host: embedded MIDI OUT jacks
        for (const auto& jackName : m.outJacks) {
            const uint8_t embedded = nextJack++;
            const uint8_t external = nextJack++;
            Bytes in;
            in.u8(0).u8(usb::kDescCsInterface).u8(usbmidi::kMidiInJack).u8(usbmidi::kJackEmbedded).u8(embedded).u8(Str(jackName));
            add(in.Descriptor("MIDI IN jack"));
            Bytes out;
            out.u8(0).u8(usb::kDescCsInterface).u8(usbmidi::kMidiOutJack).u8(usbmidi::kJackExternal).u8(external);
            // One input pin, fed by pin 1 of the embedded jack, and no name: the embedded jack
            // carries it.
            out.u8(1).u8(embedded).u8(1).u8(0);
            add(out.Descriptor("MIDI OUT jack"));
            outEmbedded.push_back(embedded);
        }
        for (const auto& jackName : m.inJacks) {
            const uint8_t external = nextJack++;
            const uint8_t embedded = nextJack++;
            Bytes in;
            // Declared before the embedded jack that takes it as source; the name goes to the
            // embedded jack here too.
            in.u8(0).u8(usb::kDescCsInterface).u8(usbmidi::kMidiInJack).u8(usbmidi::kJackExternal).u8(external).u8(0);
            add(in.Descriptor("MIDI IN jack"));
            Bytes out;
            out.u8(0).u8(usb::kDescCsInterface).u8(usbmidi::kMidiOutJack).u8(usbmidi::kJackEmbedded).u8(embedded);
            out.u8(1).u8(external).u8(1).u8(Str(jackName));
            add(out.Descriptor("MIDI OUT jack"));
            inEmbedded.push_back(embedded);
        }
        auto endpoint = [&](uint8_t address, const std::vector<uint8_t>& jacks) {
            Bytes e;
            // Nine bytes rather than the usual seven: MIDI streaming follows the older audio
            // class, whose endpoints end in refresh and sync-address bytes.
            e.u8(0).u8(usb::kDescEndpoint).u8(address).u8(usb::kEndpointBulk).u16(m.maxPacketSize).u8(0).u8(0).u8(0);
            add(e.Descriptor("MIDI endpoint"));
            Bytes c;
            c.u8(0).u8(usb::kDescCsEndpoint).u8(usbmidi::kMsGeneral).u8(static_cast<uint8_t>(jacks.size()));
            for (uint8_t id : jacks) c.u8(id);
            add(c.Descriptor("MIDI CS endpoint"));
        };
        // Must run after both loops, because each endpoint lists the embedded jack ids they
        // gathered.
        endpoint(m.outEndpoint, outEmbedded);
        endpoint(m.inEndpoint, inEmbedded);
        constexpr size_t kHeaderLength = 7;
        // Unlike the audio-control total, this one includes the endpoint descriptors, which are
        // part of the body.
        const size_t total = kHeaderLength + body.size();
        if (total > 0xFFFF) throw std::length_error("MIDI descriptors too long");
        Bytes h;
        h.u8(0).u8(usb::kDescCsInterface).u8(usbmidi::kMsHeader).u16(usbmidi::kMscVersion).u16(static_cast<uint16_t>(total));
        Put(h.Descriptor("MS header"));
        Put(body);
    }

    // DFU works through endpoint zero, hence no endpoints. The functional descriptor is 9 bytes
    // with the version field and 7 without.
    void BuildDfu(const DfuDesc& dfu, uint8_t number) {
        Put(InterfaceDescriptor(number, 0, 0, usb::kClassApplication, usb::kSubclassDfu, dfu.protocol, Str(dfu.name)));
        Bytes f;
        f.u8(0).u8(usb::kDescDfuFunctional).u8(dfu.attributes).u16(dfu.detachTimeout).u16(dfu.transferSize);
        // The first DFU revision (protocol 0) had no version field.
        if (dfu.protocol != 0) f.u16(kDfuVersion);
        Put(f.Descriptor("DFU functional"));
    }

    const DeviceDescription& d_;
    DescriptorSet set_;
    // Grows in wire order; BuildConfiguration moves it into the result at the end.
    std::vector<uint8_t> config_;
};

}  // namespace

// Each call uses a fresh Builder, so no strings or bytes carry over between builds.
DescriptorSet DescriptorBuilder::Build(const DeviceDescription& description) {
    return Builder(description).Run();
}

}  // namespace devsim
