/*
 * Describes a simulated USB audio device entirely as data: identity, clock and signal topology,
 * streaming alternates, MIDI and DFU. Parts refer to each other by id, so streams name terminals,
 * cluster members name feature units, and terminals name their clock selector and source. Packet
 * sizes are computed from the channel lists, so these have to be filled in first. LayoutOf later
 * assigns interface numbers from this data, and DescriptorBuilder turns it into bytes.
 */
#include "devsim/DefaultDevice.h"

#include <string>

#include "devsim/UsbConstants.h"

namespace devsim {

namespace {

// Decimal digits are plain ASCII, so widening each char to char16_t keeps its value; base "Analog
// In" with n = 3 gives "Analog In 3".
std::u16string Numbered(const std::u16string& base, uint32_t n) {
    std::u16string s = base + u" ";
    for (char c : std::to_string(n)) s.push_back(static_cast<char16_t>(c));
    return s;
}

// One PCM member whose channel names count from 1, not 0.
MemberDesc Analog(const std::u16string& name, uint8_t feature) {
    MemberDesc m{name, MemberKind::Pcm, feature, {}, std::nullopt};
    for (uint32_t i = 1; i <= DefaultDevice::kAnalogChannels; ++i) m.channels.push_back({Numbered(name, i)});
    return m;
}

MemberDesc Spdif(const std::u16string& name, MemberKind kind, uint8_t feature) {
    return {name, kind, feature, {{name + u" L"}, {name + u" R"}}, std::nullopt};
}

// Two rate groups: the same channels up to 96 kHz and up to 192 kHz.
std::vector<AlternateDesc> RateGroups(const std::vector<ClusterDesc>& clusters) {
    std::vector<AlternateDesc> alternates;
    // Ordered from slow to fast. The builder numbers alternates from 1 in list order, so 96 kHz
    // becomes alternate 1 and 192 kHz alternate 2.
    for (uint32_t maxRate : {96000u, 192000u}) {
        AlternateDesc alt;
        alt.clusters = clusters;
        // ChannelCount() sums over alt.clusters, so the clusters must be assigned before this
        // call.
        alt.maxPacketSize = AlternateDesc::PacketSizeFor(alt.ChannelCount(), maxRate, DefaultDevice::kSpareBlocks);
        alternates.push_back(alt);
    }
    return alternates;
}

}  // namespace

DeviceDescription DefaultDevice::Description() {
    using D = DefaultDevice;
    DeviceDescription d;
    d.vendorId = kVendorId;
    d.productId = kProductId;
    // Binary-coded decimal: 0x0102 reads as release 1.02.
    d.bcdDevice = 0x0102;
    d.manufacturer = u"Zelmarco";
    d.product = u"Varnesia 8x8";
    d.serialNumber = u"ZM0001234";

    const auto rates = DiscreteRates({std::begin(kRates), std::end(kRates)});
    auto& ac = d.audio;
    ac.name = u"Varnesia Control";
    ac.clocks = {
        {D::kClockInternal, u"Internal", uac2::kClockInternalProgrammable, 0x07, 0, rates, 48000, true},
        {D::kClockSpdif, u"S/PDIF", uac2::kClockExternal, 0x07, D::kSpdifInTerminal, rates, 48000, true},
        {D::kClockWord, u"Word Clock", uac2::kClockExternal, 0x07, 0, rates, 48000, true},
    };
    ac.selectors = {{D::kClockSelector, {D::kClockInternal, D::kClockSpdif, D::kClockWord}, u"Clock Selector", 0x03, 1}};
    // Inputs give a channel count and no source; outputs give a source unit and leave channels at
    // 0, which the builder does not write for them. All of them run from the clock selector rather
    // than from one clock, so a change of clock source needs no change here.
    ac.terminals = {
        {D::kAnalogInTerminal, true, uac2::kTerminalLineConnector, 0, 0, D::kClockSelector, kAnalogChannels, u"Analog In"},
        {D::kSpdifInTerminal, true, uac2::kTerminalSpdif, 0, 0, D::kClockSelector, kSpdifChannels, u"S/PDIF In"},
        {D::kUsbPlaybackTerminal, true, uac2::kTerminalUsbStreaming, 0, 0, D::kClockSelector, kChannels, u"Playback"},
        {D::kUsbCaptureTerminal, false, uac2::kTerminalUsbStreaming, 0, D::kAnalogInFeature, D::kClockSelector, 0, u"Capture"},
        {D::kAnalogOutTerminal, false, uac2::kTerminalLineConnector, 0, D::kAnalogOutFeature, D::kClockSelector, 0, u"Analog Out"},
        {D::kSpdifOutTerminal, false, uac2::kTerminalSpdif, 0, D::kSpdifOutFeature, D::kClockSelector, 0, u"S/PDIF Out"},
    };
    auto feature = [](uint8_t id, uint8_t source, uint8_t channels, const char16_t* name) {
        FeatureUnitDesc f;
        f.id = id;
        f.sourceId = source;
        f.channels = channels;
        f.name = name;
        return f;
    };
    // The one USB playback terminal feeds both output feature units; each output terminal above
    // then takes its own feature unit as source.
    ac.featureUnits = {
        feature(D::kAnalogInFeature, D::kAnalogInTerminal, kAnalogChannels, u"Analog In Level"),
        feature(D::kSpdifInFeature, D::kSpdifInTerminal, kSpdifChannels, u"S/PDIF In Level"),
        feature(D::kAnalogOutFeature, D::kUsbPlaybackTerminal, kAnalogChannels, u"Analog Out Level"),
        feature(D::kSpdifOutFeature, D::kUsbPlaybackTerminal, kSpdifChannels, u"S/PDIF Out Level"),
    };

    StreamingInterfaceDesc playback;
    playback.endpointAddress = kPlaybackEndpoint;
    playback.terminalLink = kUsbPlaybackTerminal;
    playback.name = u"Varnesia Playback";
    // terminalLink names the USB side of the stream, while each cluster names the physical
    // terminal its channels belong to. Cluster order is also the order in which the descriptor
    // lists the channels.
    playback.alternates = RateGroups({
        {kAnalogOutTerminal, {Analog(u"Analog Out", kAnalogOutFeature)}},
        {kSpdifOutTerminal, {Spdif(u"S/PDIF Out", MemberKind::SpdifTransparent, kSpdifOutFeature)}},
    });
    StreamingInterfaceDesc capture;
    capture.endpointAddress = kCaptureEndpoint;
    capture.terminalLink = kUsbCaptureTerminal;
    capture.name = u"Varnesia Capture";
    capture.alternates = RateGroups({
        {kAnalogInTerminal, {Analog(u"Analog In", kAnalogInFeature)}},
        {kSpdifInTerminal, {Spdif(u"S/PDIF In", MemberKind::SpdifPcm, kSpdifInFeature)}},
    });
    // Order matters: LayoutOf numbers streams by position. With the audio function on, control is
    // 0, playback 1, capture 2, MIDI 3 and DFU 4.
    d.streaming = {playback, capture};

    MidiDesc midi;
    midi.inEndpoint = kMidiInEndpoint;
    midi.outEndpoint = kMidiOutEndpoint;
    // Directions are seen from the host: inJacks end up on the IN endpoint, outJacks on the OUT
    // endpoint.
    midi.inJacks = {u"MIDI In"};
    midi.outJacks = {u"MIDI Out"};
    midi.name = u"Varnesia MIDI";
    d.midi = midi;

    DfuDesc dfu;
    dfu.name = u"Varnesia DFU";
    d.dfu = dfu;
    return d;
}

}  // namespace devsim
