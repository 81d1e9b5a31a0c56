// What the device serves as descriptors: the default device as the driver reads it, devices a
// test describes, and malformed sets.
#include <gtest/gtest.h>

#include <stdexcept>

#include "WireHelpers.h"
#include "devsim/DefaultDevice.h"
#include "devsim/DescriptorEditor.h"

namespace devsim::test {
namespace {

using D = DefaultDevice;

// Reads a string in US English (0x0409) and checks its two-byte header before decoding the
// little-endian UTF-16 units after it. Failures are reported without stopping the caller, which
// then compares against whatever text was decoded.
std::u16string StringOf(AudioDevice& dev, uint8_t index) {
    auto r = GetDescriptor(dev, usb::kDescString, index, 255, 0x0409);
    EXPECT_EQ(r.reply.status, WireStatus::Ok);
    // The expectations above do not return, so a stalled or short answer has to leave here before
    // the header bytes are read.
    if (r.data.size() < 2) return {};
    EXPECT_EQ(r.data[0], r.data.size());
    EXPECT_EQ(r.data[1], usb::kDescString);
    std::u16string s;
    for (size_t i = 2; i + 1 < r.data.size(); i += 2) s.push_back(static_cast<char16_t>(r.data[i] | r.data[i + 1] << 8));
    return s;
}

// Channels of a vendor cluster descriptor, read as the driver reads it.
uint32_t ClusterChannels(const std::vector<uint8_t>& d) {
    // The four-byte header ends with the cluster count. Each cluster has two bytes, entity and
    // member count, and each member four bytes plus three per channel. Eight analog channels thus
    // take 2 + 4 + 24 = 30 bytes and put the next cluster at 34. The counts alone steer the reads,
    // so the descriptor must be well formed.
    uint32_t channels = 0;
    size_t at = 4;
    for (uint8_t c = 0; c < d[3]; ++c) {
        const uint8_t members = d[at + 1];
        at += 2;
        for (uint8_t m = 0; m < members; ++m) {
            const uint8_t n = d[at + 3];
            channels += n;
            at += 4 + 3u * n;
        }
    }
    EXPECT_EQ(at, d.size()) << "cluster descriptor length matches its counts";
    return channels;
}

// Turns wMaxPacketSize into the highest sample rate that fits. Bits 11 and 12 hold the extra
// transactions per microframe and the low eleven bits the size of each; twelve bytes go to the
// packet header, a sample takes four bytes, and there are 8000 microframes a second. With 492
// bytes and 10 channels, 480 * 8000 / 40 gives 96000. The subtraction is unsigned, so p must allow
// at least twelve bytes; no channels give 0.
uint32_t MaxRate(uint16_t p, uint32_t channels) {
    const uint32_t bytes = (((p >> 11) & 3u) + 1u) * (p & 0x7FFu);
    return channels ? (bytes - 12) * 8000 / (channels * 4) : 0;
}

// What a driver needs to choose an alternate. Endpoint 0 means that no endpoint descriptor has
// been met yet, and channels stays 0 until a cluster descriptor follows.
struct Alternate {
    uint8_t number, alternate, endpoint;
    uint16_t maxPacket;
    uint32_t channels;
};

// Streaming alternates (not 0) with their endpoint and cluster, in descriptor order.
std::vector<Alternate> StreamingAlternates(const std::vector<uint8_t>& config) {
    // Descriptors belong to the interface descriptor before them, so each matching interface opens
    // an entry and the endpoint and cluster that follow fill in the latest one.
    std::vector<Alternate> out;
    for (const auto& d : Walk(config)) {
        if (d.type() == usb::kDescInterface && d.bytes[5] == 1 && d.bytes[6] == 2 && d.bytes[3] != 0)
            out.push_back({d.bytes[2], d.bytes[3], 0, 0, 0});
        else if (!out.empty() && d.type() == usb::kDescEndpoint && out.back().endpoint == 0) {
            // Only the first endpoint after the interface is taken. Without that condition the
            // MIDI endpoints later in the set would overwrite the entry of the last capture
            // alternate.
            out.back().endpoint = d.bytes[2];
            out.back().maxPacket = static_cast<uint16_t>(d.bytes[4] | d.bytes[5] << 8);
        } else if (!out.empty() && d.type() == usb::kDescCsInterface && d.subtype() == uac2::kVendorCluster)
            out.back().channels = ClusterChannels(d.bytes);
    }
    return out;
}

std::optional<Desc> Entity(const std::vector<uint8_t>& config, uint8_t id) {
    // Byte 3 is the entity's id only in audio-control descriptors; in a vendor cluster, for one,
    // it is the cluster count. The header is skipped for the same reason, and the offset limit
    // keeps the search near the start of the set. An entity beyond the first 200 bytes is not
    // found.
    for (const auto& d : Walk(config))
        if (d.type() == usb::kDescCsInterface && d.bytes.size() > 3 && d.subtype() != uac2::kHeader && d.bytes[3] == id &&
            d.offset < 200)
            return d;
    return std::nullopt;
}

TEST(DefaultDeviceDescriptors, DeviceDescriptorAndStringsNameTheDevice) {
    auto dev = D::Create();
    auto r = GetDescriptor(*dev, usb::kDescDevice, 0, 64);
    ASSERT_EQ(r.reply.status, WireStatus::Ok);
    ASSERT_EQ(r.data.size(), 18u);  // the device answers its length, not the host's wLength
    EXPECT_EQ(r.data[0], 18);
    EXPECT_EQ(ReadLe16(r.data, 2), 0x0200);
    EXPECT_EQ(ReadLe16(r.data, 8), D::kVendorId);
    EXPECT_EQ(ReadLe16(r.data, 10), D::kProductId);
    EXPECT_EQ(r.data[17], 1);
    // Bytes 14, 15 and 16 are the string indexes of manufacturer, product and serial number, and
    // byte 17 is the number of configurations.
    EXPECT_EQ(StringOf(*dev, r.data[14]), u"Zelmarco");
    EXPECT_EQ(StringOf(*dev, r.data[15]), u"Varnesia 8x8");
    EXPECT_EQ(StringOf(*dev, r.data[16]), u"ZM0001234");

    auto langs = GetDescriptor(*dev, usb::kDescString, 0, 255);
    // String 0 is not text but the list of languages: length 4, type 3 and the single entry
    // 0x0409, low byte first.
    EXPECT_EQ(langs.data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    EXPECT_EQ(GetDescriptor(*dev, usb::kDescString, 200, 255).reply.status, WireStatus::Stall);

    auto shortRead = GetDescriptor(*dev, usb::kDescDevice, 0, 8);
    EXPECT_EQ(shortRead.data.size(), 8u);
    EXPECT_TRUE(dev->IsHighSpeed());
    EXPECT_EQ(GetDescriptor(*dev, usb::kDescDeviceQualifier, 0, 10).data.size(), 10u);
}

TEST(DefaultDeviceDescriptors, ConfigurationHeaderThenWholeSetOfTotalLength) {
    auto dev = D::Create();
    // Reads the set as hosts do: first the nine-byte header for wTotalLength in bytes 2 and 3,
    // then everything.
    auto head = GetDescriptor(*dev, usb::kDescConfiguration, 0, 9);
    ASSERT_EQ(head.data.size(), 9u);
    const uint16_t total = ReadLe16(head.data, 2);
    EXPECT_EQ(head.data[4], 5) << "control, playback, capture, MIDI, DFU";
    // Asks for far more than there is, so the answer's size comes from the device and not from the
    // request.
    auto whole = GetDescriptor(*dev, usb::kDescConfiguration, 0, 0xFFFF);
    ASSERT_EQ(whole.data.size(), total);
    size_t walked = 0;
    for (const auto& d : Walk(whole.data)) walked += d.bytes.size();
    EXPECT_EQ(walked, total) << "bLengths add up to wTotalLength";
    EXPECT_EQ(GetDescriptor(*dev, usb::kDescConfiguration, 1, 9).reply.status, WireStatus::Stall);
    // Three configuration reads were made, but the refused one for index 1 is not counted.
    EXPECT_EQ(dev->ConfigurationReads(), 2u);
}

TEST(DefaultDeviceDescriptors, InterfacesAreNumberedWithoutGaps) {
    auto dev = D::Create();
    const auto config = FullConfiguration(*dev);
    std::vector<std::tuple<int, int, int, int>> seen;  // number, alternate, class, subclass
    for (const auto& d : Walk(config))
        if (d.type() == usb::kDescInterface) seen.emplace_back(d.bytes[2], d.bytes[3], d.bytes[5], d.bytes[6]);
    // Class 1 is audio, with subclass 1 for control, 2 for streaming and 3 for MIDI; 0xFE with 1
    // is DFU. Both streaming interfaces list the empty alternate 0 before their two working ones.
    const std::vector<std::tuple<int, int, int, int>> expected = {
        {0, 0, 1, 1}, {1, 0, 1, 2}, {1, 1, 1, 2}, {1, 2, 1, 2}, {2, 0, 1, 2},
        {2, 1, 1, 2}, {2, 2, 1, 2}, {3, 0, 1, 3}, {4, 0, 0xFE, 1},
    };
    EXPECT_EQ(seen, expected);
}

TEST(DefaultDeviceDescriptors, RateGroupsReach96000And192000WithTenChannels) {
    auto dev = D::Create();
    const auto alts = StreamingAlternates(FullConfiguration(*dev));
    // Two alternates each for playback and capture.
    ASSERT_EQ(alts.size(), 4u);
    for (const auto& a : alts) {
        EXPECT_EQ(a.channels, D::kChannels);
        // Each group's highest rate and a spare data block per microframe.
        EXPECT_EQ(MaxRate(a.maxPacket, a.channels), (a.alternate == 1 ? 96000u : 192000u) + 8000 * D::kSpareBlocks);
        EXPECT_EQ(a.endpoint, a.number == D::kPlaybackInterface ? D::kPlaybackEndpoint : D::kCaptureEndpoint);
    }
    // The smallest alternate that carries 48000 Hz is the 96000 one.
    const Alternate* pick = nullptr;
    // Considers IN endpoints only, marked by bit 7 of the address, and keeps the lowest rate that
    // is still high enough.
    for (const auto& a : alts)
        if ((a.endpoint & 0x80) && MaxRate(a.maxPacket, a.channels) >= 48000 &&
            (!pick || MaxRate(a.maxPacket, a.channels) < MaxRate(pick->maxPacket, pick->channels)))
            pick = &a;
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->alternate, D::kAlternateUpTo96k);
}

TEST(DefaultDeviceDescriptors, ClusterMembersNameKindsFeatureUnitsAndChannels) {
    auto dev = D::Create();
    const auto config = FullConfiguration(*dev);
    std::vector<Desc> clusters;
    for (const auto& d : Walk(config))
        if (d.type() == usb::kDescCsInterface && d.subtype() == uac2::kVendorCluster) clusters.push_back(d);
    ASSERT_EQ(clusters.size(), 4u);
    const auto& capture = clusters[2].bytes;  // capture, alternate 1
    ASSERT_EQ(capture[3], 2);                 // analog and S/PDIF clusters
    EXPECT_EQ(capture[4], D::kAnalogInTerminal);
    EXPECT_EQ(capture[5], 1);
    EXPECT_EQ(StringOf(*dev, capture[6]), u"Analog In");
    EXPECT_EQ(capture[7], static_cast<uint8_t>(MemberKind::Pcm));
    EXPECT_EQ(capture[8], D::kAnalogInFeature);
    EXPECT_EQ(capture[9], 8);
    EXPECT_EQ(StringOf(*dev, capture[10]), u"Analog In 1");
    // The analog channel entries start at byte 10 and take three bytes each, so the S/PDIF cluster
    // begins at 34. The loop at the end uses the same offset for all four descriptors, which holds
    // while each has eight analog channels first.
    const size_t spdif = 10 + 8 * 3;
    EXPECT_EQ(capture[spdif], D::kSpdifInTerminal);
    EXPECT_EQ(capture[spdif + 3], static_cast<uint8_t>(MemberKind::SpdifPcm));
    // The first descriptor belongs to playback, where the S/PDIF member has a different kind from
    // the one in capture.
    EXPECT_EQ(clusters[0].bytes[spdif + 3], static_cast<uint8_t>(MemberKind::SpdifTransparent));
    // Six bytes into the cluster, after its two and the member's four, comes the string index of
    // the first channel.
    EXPECT_EQ(StringOf(*dev, capture[spdif + 6]), u"S/PDIF In L");
    // Every cluster entity exists in the audio-control interface.
    for (const auto& c : clusters) {
        EXPECT_TRUE(Entity(config, c.bytes[4]).has_value());
        EXPECT_TRUE(Entity(config, c.bytes[spdif]).has_value());
    }
}

TEST(DefaultDeviceDescriptors, ClockSelectorNamesItsSources) {
    auto dev = D::Create();
    const auto config = FullConfiguration(*dev);
    auto selector = Entity(config, D::kClockSelector);
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->subtype(), uac2::kClockSelector);
    ASSERT_EQ(selector->bytes[4], 3);
    const std::u16string names[] = {u"Internal", u"S/PDIF", u"Word Clock"};
    for (int pin = 0; pin < 3; ++pin) {
        // Byte 4 is the number of pins and the source ids follow from byte 5. Index 0 here is what
        // the selector requests call position 1.
        auto clock = Entity(config, selector->bytes[5 + pin]);
        ASSERT_TRUE(clock);
        EXPECT_EQ(clock->subtype(), uac2::kClockSource);
        EXPECT_EQ(StringOf(*dev, clock->bytes[7]), names[pin]);
    }
}

TEST(DefaultDeviceDescriptors, MidiEndpointsListEmbeddedJacksWithNames) {
    auto dev = D::Create();
    const auto config = FullConfiguration(*dev);
    const auto all = Walk(config);
    // Finds the MIDI interface by its subclass 3. Jacks are looked up from here on because
    // subtypes 2 and 3 mean input and output terminals in the audio-control part, where an id
    // could match by chance.
    size_t ms = 0;
    while (!(all[ms].type() == usb::kDescInterface && all[ms].bytes[6] == 3)) ++ms;
    auto jack = [&](uint8_t id) -> std::optional<Desc> {
        for (size_t i = ms; i < all.size(); ++i)
            if (all[i].type() == usb::kDescCsInterface && (all[i].subtype() == 2 || all[i].subtype() == 3) &&
                all[i].bytes[4] == id)
                return all[i];
        return std::nullopt;
    };
    int endpoints = 0;
    for (size_t i = ms; i + 1 < all.size(); ++i) {
        if (all[i].type() != usb::kDescEndpoint) continue;
        ++endpoints;
        // The class-specific endpoint descriptor must come directly after its endpoint. Its byte 3
        // is the number of embedded jacks and byte 4 the id of the first.
        const auto& cs = all[i + 1];
        ASSERT_EQ(cs.type(), usb::kDescCsEndpoint);
        ASSERT_EQ(cs.bytes[3], 1);
        auto j = jack(cs.bytes[4]);
        ASSERT_TRUE(j);
        EXPECT_EQ(j->bytes[3], usbmidi::kJackEmbedded);
        // Jack directions are seen from inside the device: what the host reads from the IN
        // endpoint leaves through an embedded OUT jack, and the other way round.
        if (all[i].bytes[2] & 0x80) {
            EXPECT_EQ(all[i].bytes[2], D::kMidiInEndpoint);
            EXPECT_EQ(j->subtype(), usbmidi::kMidiOutJack);
            // An OUT jack lists its sources before the string index, so the index is taken from
            // the end. An IN jack has no such list and keeps it at byte 5.
            EXPECT_EQ(StringOf(*dev, j->bytes.back()), u"MIDI In");
        } else {
            EXPECT_EQ(all[i].bytes[2], D::kMidiOutEndpoint);
            EXPECT_EQ(j->subtype(), usbmidi::kMidiInJack);
            EXPECT_EQ(StringOf(*dev, j->bytes[5]), u"MIDI Out");
        }
    }
    // Makes sure that the checks in the loop ran, once for each direction.
    EXPECT_EQ(endpoints, 2);
}

TEST(DefaultDeviceDescriptors, DfuRuntimeInterfaceCarriesItsFunctionalDescriptor) {
    auto dev = D::Create();
    const auto all = Walk(FullConfiguration(*dev));
    bool found = false;
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].type() != usb::kDescInterface || all[i].bytes[5] != 0xFE) continue;
        found = true;
        EXPECT_EQ(all[i].bytes.size(), 9u);
        EXPECT_EQ(all[i].bytes[2], D::kDfuInterface);
        EXPECT_EQ(all[i].bytes[6], 1);
        EXPECT_EQ(all[i].bytes[7], 1);
        // The functional descriptor must follow the interface at once. Bytes 5 and 6 hold its
        // transfer size, and of the attributes only the download bit is checked.
        const auto& f = all[i + 1];
        EXPECT_EQ(f.type(), usb::kDescDfuFunctional);
        EXPECT_EQ(f.bytes.size(), 9u);
        EXPECT_EQ(f.bytes[2] & dfu::kAttrCanDownload, dfu::kAttrCanDownload);
        EXPECT_EQ(ReadLe16(f.bytes, 5), 1024);
    }
    EXPECT_TRUE(found);
    // Every interface descriptor has bLength 9, as the firmware library insists.
    for (const auto& d : all) {
        if (d.type() == usb::kDescInterface) {
            EXPECT_EQ(d.bytes.size(), 9u);
        }
    }
}

// A device a test describes: the cases the driver's tests need.
DeviceDescription OneStreamDevice(uint16_t maxPacket, uint32_t channels, std::vector<Subrange> ranges,
                                  std::u16string clockName) {
    // The entities form one chain: endpoint 0x81 streams from terminal 0x01, which is clocked by
    // selector 0x06, whose only pin is clock 0x05. The ids have to agree between these lists, and
    // the tests use them as literals.
    DeviceDescription d;
    d.audio.clocks = {{0x05, clockName, uac2::kClockInternalProgrammable, 0x07, 0, std::move(ranges), 48000, true}};
    d.audio.selectors = {{0x06, {0x05}, u"", 0x03, 1}};
    d.audio.terminals = {{0x01, false, uac2::kTerminalUsbStreaming, 0, 0, 0x06, 0, u""}};
    MemberDesc m;
    m.kind = MemberKind::Pcm;
    // The channels keep their default values, since only their number matters to these tests.
    m.channels.resize(channels);
    AlternateDesc alt;
    alt.maxPacketSize = maxPacket;
    alt.clusters = {{0x01, {m}}};
    d.streaming = {{0x81, 0x01, u"", {alt}}};
    return d;
}

TEST(DescribedDevices, ThreeTransactionAlternateWithTwentyFourChannels) {
    AudioDevice dev(OneStreamDevice(0x1400, 24, DiscreteRates({48000}), u"Clock"));
    const auto alts = StreamingAlternates(FullConfiguration(dev));
    ASSERT_EQ(alts.size(), 1u);
    EXPECT_EQ(alts[0].maxPacket, 0x1400);
    EXPECT_EQ(alts[0].channels, 24u);
    // 0x1400 is three transactions of 1024 bytes, 3072 in all. Without the header that leaves 3060
    // * 8000 / 96 = 255000 for 24 channels.
    EXPECT_EQ(MaxRate(alts[0].maxPacket, alts[0].channels), 255000u);
    // PacketSizeFor is the inverse of MaxRate: it adds the header back and splits what exceeds one
    // transaction.
    EXPECT_EQ(AlternateDesc::PacketSizeFor(24, 255000), 0x1400);
    EXPECT_EQ(AlternateDesc::PacketSizeFor(10, 96000), 492);
}

TEST(DescribedDevices, AlternateWithFewerThanTwelveBytesPerMicroframe) {
    AudioDevice dev(OneStreamDevice(8, 2, DiscreteRates({48000}), u"Clock"));
    const auto alts = StreamingAlternates(FullConfiguration(dev));
    ASSERT_EQ(alts.size(), 1u);
    EXPECT_EQ(alts[0].maxPacket, 8) << "served as described, too small for a packet header";
    SetConfiguration(dev);
    SetInterface(dev, 1, 1);
    std::vector<uint8_t> buffer(1024);
    size_t length = 0;
    EXPECT_EQ(dev.IsoIn(0x81, 0, buffer, &length), WireStatus::Ok);
    // At 48000 Hz a microframe holds six samples per channel, so the packet is 12 + 48 = 60 bytes.
    // It is sent whole although the endpoint declares only 8, and the statistics count it as too
    // large.
    EXPECT_EQ(length, 12u + 6 * 2 * 4);
    EXPECT_EQ(dev.CaptureStats(0x81).overMaxPacket, 1u) << "the device shows that it sent more than it allows";
}

TEST(DescribedDevices, ClockWithoutStringAndRangeAnswers) {
    struct Case {
        const char* what;
        std::vector<Subrange> ranges;
        uint16_t answerBytes;
    };
    std::vector<Subrange> ten;
    // Ten single rates from 32000 to 41000, each a subrange of its own, give a nearly full answer.
    for (uint32_t i = 0; i < 10; ++i) ten.push_back({32000 + i * 1000, 32000 + i * 1000, 0});
    const Case cases[] = {
        {"ten subranges fill 122 of 128 bytes", ten, 2 + 10 * 12},
        {"one subrange 44100..48000", {{44100, 48000, 3900}}, 2 + 12},
        {"no subranges", {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDevice dev(OneStreamDevice(0x100, 2, c.ranges, u""));
        const auto config = FullConfiguration(dev);
        auto clock = Entity(config, 0x05);
        ASSERT_TRUE(clock);
        EXPECT_EQ(clock->bytes[7], 0) << "no string";
        SetConfiguration(dev);
        // The request asks for 128 bytes in every case, so the size of the answer follows from the
        // number of subranges alone. With none, just the two-byte count of 0 comes back.
        auto r = Uac2Get(dev, uac2::kRange, 0x05, uac2::kCsSamFreq, 0, 128);
        ASSERT_EQ(r.reply.status, WireStatus::Ok);
        ASSERT_EQ(r.data.size(), c.answerBytes);
        ASSERT_EQ(ReadLe16(r.data, 0), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(ReadLe32(r.data, 2 + 12 * i), c.ranges[i].min);
            EXPECT_EQ(ReadLe32(r.data, 6 + 12 * i), c.ranges[i].max);
            EXPECT_EQ(ReadLe32(r.data, 10 + 12 * i), c.ranges[i].res);
        }
    }
}

TEST(DescribedDevices, DeviceWithoutAudioFunctionLooksLikeFirmwareMode) {
    DeviceDescription d;
    d.audioFunction = false;
    d.dfu = DfuDesc{};
    // Protocol 2 stands for DFU mode, whereas the default device's runtime interface reports 1.
    d.dfu->protocol = 2;
    AudioDevice dev(d);
    const auto all = Walk(FullConfiguration(dev));
    ASSERT_EQ(all.size(), 3u);  // configuration, DFU interface, functional descriptor
    // Without the audio interfaces the DFU interface moves up to number 0.
    EXPECT_EQ(all[1].bytes[2], 0);
    EXPECT_EQ(all[1].bytes[5], 0xFE);
    EXPECT_EQ(all[1].bytes[7], 2);
    EXPECT_EQ(GetDescriptor(dev, usb::kDescDevice, 0, 18).data[4], 0) << "no interface association class";
}

TEST(DescribedDevices, DescriptorsThatCannotBeEncodedAreRefused) {
    auto d = OneStreamDevice(0x400, 90, {}, u"");  // 90 channels: a cluster of 4 + 2 + 4 + 270 bytes
    // The cluster would need 280 bytes, but a descriptor's length is a single byte. In this layout
    // 81 channels still fit with 253 bytes. The constructor throws, so no such device ever exists.
    EXPECT_THROW(AudioDevice{d}, std::length_error);
}

TEST(MalformedDescriptors, EditedBytesAreServedAsTheyStand) {
    auto dev = D::Create();
    // The edits go to a local copy, and the device serves them only after ReplaceConfiguration.
    auto bytes = dev->ConfigurationBytes();
    DescriptorEditor ed(bytes);
    auto cluster = ed.Find(usb::kDescCsInterface, uac2::kVendorCluster);
    ASSERT_TRUE(cluster);
    // SetByte moves nothing, so the offsets found here still hold for the checks on the served
    // bytes below.
    ed.SetByte(*cluster + 3, 9);  // nine clusters claimed, two present: the counts run past the end
    auto selector = ed.FindEntity(D::kClockSelector);
    ASSERT_TRUE(selector);
    ed.SetByte(*selector + 4, 40);  // 40 input pins in a 10-byte descriptor
    auto dfuFunctional = ed.Find(usb::kDescDfuFunctional);
    ASSERT_TRUE(dfuFunctional);
    // This is the last edit because a walk cannot get past a descriptor of length 0.
    ed.SetByte(*dfuFunctional, 0);  // bLength 0
    dev->ReplaceConfiguration(bytes);

    const auto served = FullConfiguration(*dev);
    EXPECT_EQ(served, bytes);
    EXPECT_EQ(served[*cluster + 3], 9);
    EXPECT_EQ(served[*selector + 4], 40);
    EXPECT_EQ(served[*dfuFunctional], 0);
    const auto all = Walk(served);
    // The last descriptor reached ends exactly where the one with length 0 begins.
    EXPECT_EQ(all.back().offset + all.back().bytes.size(), *dfuFunctional) << "a walk stops at bLength 0";
}

TEST(MalformedDescriptors, EditorReplacesInsertsAndCuts) {
    auto dev = D::Create();
    auto bytes = dev->ConfigurationBytes();
    const size_t original = bytes.size();
    DescriptorEditor ed(bytes);
    auto clock = ed.FindEntity(D::kClockWord);
    ASSERT_TRUE(clock);
    // A clock source of ten bytes in place of the usual eight. The two extra bytes are the growth
    // expected of both the buffer and wTotalLength.
    const std::vector<uint8_t> bigger = {10, 0x24, 0x0A, D::kClockWord, 0, 0, 0, 0, 0xAA, 0xBB};
    ed.Replace(*clock, bigger);
    EXPECT_EQ(bytes.size(), original + 2);
    EXPECT_EQ(ReadLe16(bytes, 2), original + 2);
    // Inserting at the very end appends; three more bytes bring the growth to five.
    ed.Insert(bytes.size(), std::vector<uint8_t>{3, 0xFF, 0});
    EXPECT_EQ(ReadLe16(bytes, 2), original + 5);
    // Unlike the other edits, a cut leaves wTotalLength alone, which is how a test gets a set
    // shorter than it claims.
    ed.Truncate(100);
    EXPECT_EQ(bytes.size(), 100u);
    EXPECT_EQ(ReadLe16(bytes, 2), original + 5) << "wTotalLength still claims the whole set";
    // Interface 4 comes last in the set and was cut off, while interface 0 lies within the first
    // 100 bytes.
    EXPECT_FALSE(ed.FindInterface(4, 0).has_value());
    EXPECT_TRUE(ed.FindInterface(0, 0).has_value());
}

}  // namespace
}  // namespace devsim::test
