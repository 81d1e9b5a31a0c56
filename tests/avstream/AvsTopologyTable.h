// What the filter of each sound-device kind must show a Windows audio client: pins with their data
// flow, communication, category, name and data ranges, nodes and the connections between pins and
// nodes; and the checks of each part, whether it was read from the filter descriptor or back
// through property requests. One table serves both readings.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "AvsFixture.h"
#include "ksmedia.h"

namespace avstest {

// The names pins carry.
inline constexpr GUID kCaptureBridgeName = {0x185fedf9, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};
// The three pin names differ only in the last byte of the first field (f9, f7, ff), so a mix-up
// between them is easy to miss when editing.
inline constexpr GUID kRenderBridgeName = {0x185fedf7, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};
inline constexpr GUID kRenderStreamName = {0x185fedff, 0x9905, 0x11d1, {0x95, 0xa9, 0x00, 0xc0, 0x4f, 0xb9, 0x25, 0xd3}};
// As an expected pin name this is not the same as std::nullopt: kNull wants a descriptor that
// points at an all-zero GUID, std::nullopt wants no pointer at all. CheckFraming also uses it as
// the expected bus type.
inline constexpr GUID kNull = {};
// Wave subtype GUID with the format tag 0x92 in its first field; the rest is the fixed tail that
// wave subtypes share, as in KSDATAFORMAT_SUBTYPE_PCM with tag 1.
inline constexpr GUID kAc3 = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Expected pin flags of the PCM and S/PDIF pins. The MIDI value lacks bit 0x10 and is otherwise
// the same; both are compared for equality, so one extra flag on a pin fails the test too.
inline constexpr ULONG kAudioFlags = 0x410011;
inline constexpr ULONG kMidiFlags = 0x410001;
// Short form for the connection tables: a connection end with F as its node is a pin of the filter
// itself, and the number after it is then an index into the filter's pins. With any other node the
// number is a pin of that node.
inline constexpr ULONG F = KSFILTER_NODE;

// Selects the expected data ranges, interfaces, flags, instance count and framing of a pin. A new
// value needs its own case in CheckRanges and in CheckPin, as neither switch has a default;
// InterfacesOf would give it an empty list.
enum class Range { Bridge, Pcm, Spdif, Midi };

// One expected pin. Rows are filled by position, so a new field belongs at the end or every row
// must be changed.
struct Pin {
    KSPIN_DATAFLOW flow;
    KSPIN_COMMUNICATION communication;
    // Points at a constant of the KS headers; the checks compare the GUIDs behind the pointers, so
    // the driver's descriptor may point at a copy of its own.
    const GUID* category;
    std::optional<GUID> name;  // none: no name
    Range range;
};

// One expected node. Its place in Filter::nodes is the node number that the connections use.
struct Node {
    const GUID* type;
    std::optional<GUID> name;
};

struct Filter {
    const char16_t* reference;
    // The first category is KSCATEGORY_AUDIO for every kind and is therefore checked as a
    // constant, not kept here.
    const GUID* second;  // the second category
    // When false, the descriptor must have no reference GUID at all.
    bool referenceName;  // KSNAME_Filter as reference GUID
    std::vector<Pin> pins;
    std::vector<Node> nodes;
    // Each entry reads from-node, from-pin, to-node, to-pin. The order counts, since
    // CheckConnections compares entry by entry.
    std::vector<KSTOPOLOGY_CONNECTION> connections;
};

// The analog end of a capture filter: sound flows into the filter here, and communication NONE
// means that no client can open the pin.
inline const Pin kBridgeIn = {KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_LINE_CONNECTOR,
                              kCaptureBridgeName, Range::Bridge};
inline const Pin kBridgeOut = {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPEAKER, kRenderBridgeName,
                               Range::Bridge};
// Captured sound leaves the filter here, so the data flow is OUT; its communication is BOTH, while
// the render pins that clients write to are SINK.
inline const Pin kPcmOut = {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &KSCATEGORY_AUDIO, std::nullopt, Range::Pcm};
// Has no name, unlike the stream pin of the S/PDIF filter, which differs from it only in carrying
// kRenderStreamName and is therefore spelled out in its row.
inline const Pin kPcmIn = {KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, std::nullopt, Range::Pcm};
// Mute and volume carry a name; the converter, sum and S/PDIF nodes below must have a null name
// pointer.
inline const Node kMute = {&KSNODETYPE_MUTE, KSAUDFNAME_MASTER_MUTE};
inline const Node kVolume = {&KSNODETYPE_VOLUME, KSAUDFNAME_MASTER_VOLUME};
inline const Node kAdc = {&KSNODETYPE_ADC, std::nullopt};
inline const Node kDac = {&KSNODETYPE_DAC, std::nullopt};
inline const Node kSum = {&KSNODETYPE_SUM, std::nullopt};
inline const Node kSpdif = {&KSNODETYPE_SPDIF_INTERFACE, std::nullopt};

// The filters of AvsEveryKindFixture::MakeEveryKind, in the order of its sound devices.
inline std::vector<Filter> EveryKindFilters()
{
    // In these rows a node takes its input on pin 1 and gives its output on pin 0. The first row
    // holds two separate paths: filter pin 0 through mute (0), volume (1) and DAC (2) to filter
    // pin 1, and filter pin 2 through the S/PDIF node (3) to filter pin 3. So {2, 0, F, 1} is the
    // DAC's output going to the speaker pin.
    return {
        {u"SpdifPcmOut01",
         &KSCATEGORY_RENDER,
         true,
         {{KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, kRenderStreamName, Range::Pcm},
          kBridgeOut,
          {KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, std::nullopt, Range::Spdif},
          {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPDIF_INTERFACE, kNull, Range::Bridge}},
         {kMute, kVolume, kDac, kSpdif},
         {{F, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, F, 1}, {F, 2, 3, 1}, {3, 0, F, 3}}},
        {u"Pcm2In01",
         &KSCATEGORY_CAPTURE,
         false,
         {kBridgeIn, kPcmOut},
         {kMute, kVolume, kAdc, kSum},
         {{F, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1}, {3, 0, F, 1}}},
        {u"Pcm2Out01", &KSCATEGORY_RENDER, true, {kPcmIn, kBridgeOut}, {kDac}, {{F, 0, 0, 1}, {0, 0, F, 1}}},
        {u"MidiIn01",
         &KSCATEGORY_CAPTURE,
         false,
         {{KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_LINE_CONNECTOR, kNull, Range::Bridge},
          {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &KSCATEGORY_AUDIO, std::nullopt, Range::Midi}},
         {kSum},
         {{F, 0, 0, 1}, {0, 0, F, 1}}},
        {u"MidiOut01",
         &KSCATEGORY_RENDER,
         false,
         {{KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, kRenderStreamName, Range::Midi},
          {KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPEAKER, kNull, Range::Bridge}},
         {kSum},
         {{F, 0, 0, 1}, {0, 0, F, 1}}},
    };
}

// ---- checks of one part, whatever it was read from ----

// The data ranges of a pin of kind `kind` on the sound device `entry` at the device's `rate`.
inline void CheckRanges(Range kind, const std::vector<const KSDATARANGE*>& ranges, const ZEL_USB_SOUND_DEVICE& entry,
                        ULONG rate)
{
    // An ASSERT in here returns from this function only, and the caller goes on with the pin's
    // other checks. Each case asserts the count first, so that the indexing after it stays in
    // bounds.
    switch (kind) {
    case Range::Bridge: {
        ASSERT_EQ(ranges.size(), 1u);
        const KSDATARANGE& r = *ranges[0];
        // The size of a plain KSDATARANGE: four ULONGs and three GUIDs, 16 + 48 = 64.
        EXPECT_EQ(r.FormatSize, 64u);
        EXPECT_EQ(r.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
        EXPECT_EQ(r.SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG);
        EXPECT_EQ(r.Specifier, KSDATAFORMAT_SPECIFIER_NONE);
        break;
    }
    case Range::Pcm: {
        // The same format is offered twice, once for each specifier, and in this order.
        ASSERT_EQ(ranges.size(), 2u);
        const GUID* specifiers[] = {&KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, &KSDATAFORMAT_SPECIFIER_DSOUND};
        for (ULONG i = 0; i < 2; ++i) {
            // The cast holds because KSDATARANGE_AUDIO begins with its KSDATARANGE.
            const auto& r = *reinterpret_cast<const KSDATARANGE_AUDIO*>(ranges[i]);
            // 64 bytes of KSDATARANGE and five ULONGs make 84, padded to 88 for the structure's
            // 8-byte alignment.
            EXPECT_EQ(r.DataRange.FormatSize, 88u);
            EXPECT_EQ(r.DataRange.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
            EXPECT_EQ(r.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
            EXPECT_EQ(r.DataRange.Specifier, *specifiers[i]);
            // Taken from the sound device, so one case serves stereo and multichannel pins.
            EXPECT_EQ(r.MaximumChannels, entry.Channels);
            EXPECT_EQ(r.MinimumBitsPerSample, 24u);
            EXPECT_EQ(r.MaximumBitsPerSample, 32u);
            // Only the current rate from Windows 6.0 on.
            EXPECT_EQ(r.MinimumSampleFrequency, rate);
            EXPECT_EQ(r.MaximumSampleFrequency, rate);
        }
        break;
    }
    case Range::Spdif: {
        // Two subtypes times two specifiers, AC-3 first. The AC-3 pair stays at 48000 whatever the
        // device's rate is; the PCM pair follows `rate`.
        ASSERT_EQ(ranges.size(), 4u);
        struct R {
            const GUID* subtype;
            const GUID* specifier;
            ULONG minRate, maxRate;
        } expected[] = {{&kAc3, &KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 48000, 48000},
                        {&kAc3, &KSDATAFORMAT_SPECIFIER_DSOUND, 48000, 48000},
                        {&KSDATAFORMAT_SUBTYPE_PCM, &KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, rate, rate},
                        {&KSDATAFORMAT_SUBTYPE_PCM, &KSDATAFORMAT_SPECIFIER_DSOUND, rate, rate}};
        for (ULONG i = 0; i < 4; ++i) {
            const auto& r = *reinterpret_cast<const KSDATARANGE_AUDIO*>(ranges[i]);
            EXPECT_EQ(r.DataRange.FormatSize, 88u);
            EXPECT_EQ(r.DataRange.SubFormat, *expected[i].subtype) << i;
            EXPECT_EQ(r.DataRange.Specifier, *expected[i].specifier) << i;
            // Channels and sample size are fixed here and do not come from `entry`, whose PCM pin
            // has its own limits.
            EXPECT_EQ(r.MaximumChannels, 2u);
            EXPECT_EQ(r.MinimumBitsPerSample, 16u);
            EXPECT_EQ(r.MaximumBitsPerSample, 16u);
            EXPECT_EQ(r.MinimumSampleFrequency, expected[i].minRate);
            EXPECT_EQ(r.MaximumSampleFrequency, expected[i].maxRate);
        }
        break;
    }
    case Range::Midi: {
        ASSERT_EQ(ranges.size(), 1u);
        const auto& r = *reinterpret_cast<const KSDATARANGE_MUSIC*>(ranges[0]);
        // 64 bytes of KSDATARANGE, a 16-byte GUID and three ULONGs make 92, padded to 96.
        EXPECT_EQ(r.DataRange.FormatSize, 96u);
        EXPECT_EQ(r.DataRange.MajorFormat, KSDATAFORMAT_TYPE_MUSIC);
        EXPECT_EQ(r.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_MIDI);
        EXPECT_EQ(r.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_NONE);
        EXPECT_EQ(r.Technology, KSMUSIC_TECHNOLOGY_PORT);
        EXPECT_EQ(r.Channels, 0u);
        EXPECT_EQ(r.Notes, 0u);
        // All bits set, so no MIDI channel is left out.
        EXPECT_EQ(r.ChannelMask, 0xFFFFFFFFu);
        break;
    }
    }
}

// The interfaces a pin of the kind lists itself (bridge and PCM pins none).
inline std::vector<KSPIN_INTERFACE> InterfacesOf(Range kind)
{
    // The order within a list counts, as CheckInterfaces pairs the entries by index. An empty list
    // is an expectation as well: the pin must then report none.
    switch (kind) {
    case Range::Spdif:
        return {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
                {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
    case Range::Midi:
        return {{KSINTERFACESETID_Media, KSINTERFACE_MEDIA_MUSIC, 0},
                {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
    default: return {};
    }
}

inline void CheckInterfaces(const std::vector<KSPIN_INTERFACE>& actual, const std::vector<KSPIN_INTERFACE>& expected)
{
    // Also keeps expected[i] in bounds below.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].Set, expected[i].Set) << i;
        EXPECT_EQ(actual[i].Id, expected[i].Id) << i;
        EXPECT_EQ(actual[i].Flags, expected[i].Flags) << i;
    }
}

// Takes GUIDs rather than descriptors, so that types read in any way can be passed. Node names are
// not compared here; the caller checks them.
inline void CheckNodeTypes(const std::vector<GUID>& types, const std::vector<Node>& expected)
{
    ASSERT_EQ(types.size(), expected.size());
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(types[i], *expected[i].type) << "node " << i;
}

inline void CheckConnections(const std::vector<KSTOPOLOGY_CONNECTION>& actual,
                             const std::vector<KSTOPOLOGY_CONNECTION>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const KSTOPOLOGY_CONNECTION& a = actual[i];
        const KSTOPOLOGY_CONNECTION& x = expected[i];
        // The four fields are compared as one, so that a wrong connection gives a single message
        // with the actual values. A filter end prints as 4294967295, the value of KSFILTER_NODE.
        EXPECT_TRUE(a.FromNode == x.FromNode && a.FromNodePin == x.FromNodePin && a.ToNode == x.ToNode &&
                    a.ToNodePin == x.ToNodePin)
            << "connection " << i << ": " << a.FromNode << "/" << a.FromNodePin << " -> " << a.ToNode << "/"
            << a.ToNodePin;
    }
}

// A device whose sound devices are one of every kind (see EveryKindFilters).
class AvsEveryKindFixture : public AvsFixture {
protected:
    // PCM in 2 ch with volume and mute, PCM out 2 ch without, the S/PDIF pair (S/PDIF transparent
    // with a 6-channel output that has volume and mute), MIDI in and out. The pair comes first.
    void MakeEveryKind()
    {
        using quel_usb::InBoundle;
        using quel_usb::OutBoundle;
        // Given to the line input and the 6-channel output only; these are the two whose filters
        // have the mute and volume nodes in EveryKindFilters.
        const quel_usb::BoundleFeatureUnits controls{1, 1, 0, 0};
        // Six bundles are added but five sound devices result, because the 6-channel and the
        // S/PDIF output become one. The list is rebuilt after the last bundle is in, and only then
        // copied.
        AsDriver([&] {
            Add(bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(),
                                                   bundletest::Names("Line In", 2), 0, controls));
            Add(bundletest::MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(),
                                                    bundletest::Names("Main Out", 2), 0));
            // The number after the names equals the audio output channels added before: 0 for the
            // main output, 2 here, and 2 + 6 = 8 for S/PDIF.
            Add(bundletest::MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Device(),
                                                    bundletest::Names("Surround", 6), 2, controls));
            Add(bundletest::MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, Device(),
                                                    bundletest::Names("S/PDIF", 2), 8));
            Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"MIDI In"}, 0);
            Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"MIDI Out"}, 0);
            Driver()->Boundles().RebuildSoundDevices(Device());
            // The tests compare the filters with this copy by index, so it must be taken after the
            // rebuild.
            Driver()->Boundles().CopySoundDevices(Device(), &soundDevices);
        });
        // Comes last, so that the driver's start finds the finished list.
        StartChild();
    }
    // Must run as driver code, inside AsDriver. It leaves the sound-device list as it is: the
    // caller rebuilds it once after all additions.
    void Add(quel_usb::Boundle* boundle)
    {
        boundle->LoadCreateSoundDevice();
        Driver()->Boundles().AddBoundle(boundle);
    }
};

}  // namespace avstest
