// The audio-function model built from a simulated device's descriptors: streaming alternate
// settings with their clusters and highest rates, clock sources and the current clock, the
// supported-rate mask, MIDI jacks, and the choice of an alternate setting for a rate.
#include <string>
#include <vector>

#include "usb/UsbAudioDeviceTest.h"

using namespace usbtest;
using devsim::AlternateDesc;
using devsim::ClusterDesc;
using devsim::ControlAction;
using devsim::ControlFault;
using devsim::DefaultDevice;
using devsim::DeviceDescription;
using devsim::MemberDesc;
using devsim::MemberKind;
using devsim::RequestMatch;
using devsim::Subrange;
using quel_usb::AsInterface;
using quel_usb::AudioFunction;
using quel_usb::ClockSource;
using quel_usb::ClusterChannel;
using quel_usb::ClusterMember;
using quel_usb::MidiEndpoint;
using quel_usb::MidiJack;

namespace {

using AudioFunctionTest = UsbAudioDeviceTest;

// A simulated device is described, plugged in and configured; configuring makes the driver build
// its audio-function model, which the tests then walk through linked First/Next calls. Alternate
// settings hold cluster members, which hold channels, while clock sources and MIDI endpoints hang
// directly off the function. The device object records requests and can be told to fail them, so a
// test can tell a refusal by the driver from one by the device. Tests that loop over several
// devices unplug each before plugging in the next.
std::vector<AsInterface*> InterfacesOf(const AudioFunction& function)
{
    std::vector<AsInterface*> list;
    for (AsInterface* i = function.FirstInterface(); i; i = function.NextInterface(i))
        list.push_back(i);
    return list;
}

std::vector<std::string> MemberNames(const AsInterface* iface)
{
    std::vector<std::string> names;
    for (ClusterMember* m = iface->FirstMember(); m; m = iface->NextMember(m))
        names.push_back(m->Name());
    return names;
}

// The interface's own walk crosses from one member to the next, so the list holds the channels of
// all its clusters. Unnamed channels appear as empty strings.
std::vector<std::string> ChannelNames(const AsInterface* iface)
{
    std::vector<std::string> names;
    for (ClusterChannel* c = iface->FirstChannel(); c; c = iface->NextChannel(c))
        names.push_back(c->Name());
    return names;
}

std::vector<std::string> JackNames(const MidiEndpoint* endpoint)
{
    std::vector<std::string> names;
    for (MidiJack* j = endpoint->FirstJack(); j; j = endpoint->NextJack(j))
        names.push_back(j->Name());
    return names;
}

// Numbers start at 1: a base of "Analog Out" and a count of 8 give "Analog Out 1" to "Analog Out
// 8".
std::vector<std::string> Numbered(const std::string& base, int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(base + " " + std::to_string(i));
    return names;
}

// Device() is left out on purpose, since the link to the device outlives a cleared model.
bool IsEmpty(const AudioFunction& f)
{
    return !f.FirstInterface() && !f.FirstClockSource() && !f.ClockSelector() && !f.CurrentClockSource() &&
           !f.MidiIn() && !f.MidiOut() && !f.CaptureInterface() && !f.PlaybackInterface();
}

// The default device with the capture alternates replaced.
DeviceDescription WithCaptureAlternates(std::vector<AlternateDesc> alternates)
{
    // Entry 1 of the streaming list is capture. Playback keeps its two alternates, so in the model
    // the replaced ones start at index 2.
    DeviceDescription d = DefaultDevice::Description();
    d.streaming[1].alternates = std::move(alternates);
    return d;
}

// One cluster with one member and unnamed channels. The packet size goes in as given and is not
// matched to the channel count, which lets a test describe an alternate too small for a single
// sample.
AlternateDesc PcmAlternate(uint32_t channels, uint16_t maxPacketSize, uint8_t entity = DefaultDevice::kAnalogInTerminal)
{
    AlternateDesc alt;
    MemberDesc member;
    member.channels.resize(channels);
    alt.clusters = {ClusterDesc{entity, {member}}};
    alt.maxPacketSize = maxPacketSize;
    return alt;
}

TEST_F(AudioFunctionTest, TheDefaultDeviceGivesItsClocksStreamsClustersAndMidiJacks)
{
    PlugDefault();
    // The build runs as part of configuring, so the model can be inspected only after this
    // succeeds.
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        const AudioFunction& f = Device()->Function();
        EXPECT_EQ(f.Device(), Device());

        // Clock sources in selector input order, named by their strings.
        ASSERT_NE(f.ClockSelector(), nullptr);
        // In class-specific audio descriptors byte 2 is the subtype and byte 3, for clocks and
        // terminals, the entity's ID. The checks on raw descriptor bytes below rely on this
        // layout.
        EXPECT_EQ(f.ClockSelector()[3], DefaultDevice::kClockSelector);
        EXPECT_EQ(f.ClockSelectorInputs(), 3);
        std::vector<std::tuple<std::string, UCHAR, UCHAR>> clocks;
        for (ClockSource* c = f.FirstClockSource(); c; c = f.NextClockSource(c)) {
            clocks.emplace_back(c->Name(), c->Id(), c->Pin());
            // An ASSERT inside the lambda leaves only the lambda. That is enough to keep the next
            // lines from reading through a null pointer, but code after AsDriver would still run.
            ASSERT_NE(c->Entity(), nullptr);
            EXPECT_EQ(c->Entity()[2], 0x0A);
            EXPECT_EQ(c->Entity()[3], c->Id());
        }
        EXPECT_EQ(clocks, (std::vector<std::tuple<std::string, UCHAR, UCHAR>>{
                              {"Internal", DefaultDevice::kClockInternal, 1},
                              {"S/PDIF", DefaultDevice::kClockSpdif, 2},
                              {"Word Clock", DefaultDevice::kClockWord, 3}}));
        ASSERT_NE(f.CurrentClockSource(), nullptr);
        EXPECT_EQ(f.CurrentClockSource()[3], DefaultDevice::kClockInternal);

        // Streaming alternate settings in descriptor order: playback 1 and 2, capture 1 and 2.
        auto interfaces = InterfacesOf(f);
        ASSERT_EQ(interfaces.size(), 4u);
        // With 8000 microframes a second, 96000 Hz is 12 blocks per microframe; one spare block
        // makes 13, or 104000. Likewise 192000 Hz is 24 blocks, and 25 give 200000.
        const struct {
            UCHAR number, alternate, endpoint;
            ULONG maxRate;
        } expected[] = {
            // Each rate group's highest rate with the device's spare block per microframe.
            {DefaultDevice::kPlaybackInterface, 1, DefaultDevice::kPlaybackEndpoint, 104000},
            {DefaultDevice::kPlaybackInterface, 2, DefaultDevice::kPlaybackEndpoint, 200000},
            {DefaultDevice::kCaptureInterface, 1, DefaultDevice::kCaptureEndpoint, 104000},
            {DefaultDevice::kCaptureInterface, 2, DefaultDevice::kCaptureEndpoint, 200000},
        };
        for (size_t i = 0; i < interfaces.size(); ++i) {
            SCOPED_TRACE(i);
            AsInterface* a = interfaces[i];
            EXPECT_EQ(a->InterfaceNumber(), expected[i].number);
            EXPECT_EQ(a->AlternateSetting(), expected[i].alternate);
            EXPECT_EQ(a->EndpointAddress(), expected[i].endpoint);
            EXPECT_EQ(a->IsCapture(), expected[i].endpoint == DefaultDevice::kCaptureEndpoint);
            EXPECT_EQ(a->ChannelCount(), DefaultDevice::kChannels);
            EXPECT_EQ(a->MaximumSampleRate(), expected[i].maxRate);
            EXPECT_EQ(a->GeneralDescriptor()[2], 0x01);
            EXPECT_EQ(a->ClusterDescriptor()[2], 0xF0);
            EXPECT_EQ(a->EndpointDescriptor()->bEndpointAddress, expected[i].endpoint);
            EXPECT_EQ(a->Device(), Device());
        }

        // Members and channels, named by the device's strings.
        AsInterface* playback = interfaces[0];
        EXPECT_EQ(MemberNames(playback), (std::vector<std::string>{"Analog Out", "S/PDIF Out"}));
        // A member's name is extended by a number for the eight analog channels, while the S/PDIF
        // pair ends in L and R.
        std::vector<std::string> channels = Numbered("Analog Out", 8);
        channels.push_back("S/PDIF Out L");
        channels.push_back("S/PDIF Out R");
        EXPECT_EQ(ChannelNames(playback), channels);
        ClusterMember* analog = playback->FirstMember();
        EXPECT_EQ(analog->ChannelCount(), 8);
        EXPECT_EQ(analog->Kind(), ClusterMember::kKindPcm);
        EXPECT_EQ(analog->VolumeUnitId(), DefaultDevice::kAnalogOutFeature);
        EXPECT_EQ(analog->MuteUnitId(), DefaultDevice::kAnalogOutFeature);
        ASSERT_NE(analog->Entity(), nullptr);
        EXPECT_EQ(analog->Entity()[3], DefaultDevice::kAnalogOutTerminal);
        // Channel numbers count from 1 within a member and not across the interface; the S/PDIF
        // member below starts at 1 again.
        UCHAR number = 1;
        for (ClusterChannel* c = analog->FirstChannel(); c; c = analog->NextChannel(c))
            EXPECT_EQ(c->Number(), number++);
        ClusterMember* spdif = playback->NextMember(analog);
        EXPECT_EQ(spdif->Kind(), ClusterMember::kKindSpdifTransparent);
        EXPECT_EQ(spdif->ChannelCount(), 2);
        EXPECT_EQ(spdif->FirstChannel()->Number(), 1);
        // Index 2 is the first capture alternate, after the two of playback.
        AsInterface* capture = interfaces[2];
        EXPECT_EQ(MemberNames(capture), (std::vector<std::string>{"Analog In", "S/PDIF In"}));
        EXPECT_EQ(capture->NextMember(capture->FirstMember())->Kind(), ClusterMember::kKindSpdifPcm);
        EXPECT_EQ(capture->FirstMember()->VolumeUnitId(), DefaultDevice::kAnalogInFeature);

        // MIDI: the IN endpoint carries the device's cables, each named by its jack.
        ASSERT_NE(f.MidiIn(), nullptr);
        ASSERT_NE(f.MidiOut(), nullptr);
        EXPECT_TRUE(f.MidiIn()->IsIn());
        EXPECT_FALSE(f.MidiOut()->IsIn());
        EXPECT_EQ(f.MidiIn()->EndpointDescriptor()->bEndpointAddress, DefaultDevice::kMidiInEndpoint);
        EXPECT_EQ(f.MidiOut()->EndpointDescriptor()->bEndpointAddress, DefaultDevice::kMidiOutEndpoint);
        EXPECT_EQ(f.MidiIn()->ClassEndpointDescriptor()[1], 0x25);
        EXPECT_EQ(f.MidiIn()->InterfaceDescriptor()->bInterfaceNumber, DefaultDevice::kMidiInterface);
        EXPECT_EQ(f.MidiIn()->JackCount(), 1u);
        EXPECT_EQ(JackNames(f.MidiIn()), (std::vector<std::string>{"MIDI In"}));
        EXPECT_EQ(JackNames(f.MidiOut()), (std::vector<std::string>{"MIDI Out"}));
        EXPECT_EQ(f.MidiIn()->FirstJack()->Index(), 0);
        EXPECT_EQ(f.MidiIn()->FirstJack()->Descriptor()[2], 0x03);   // the IN endpoint's jacks are OUT jacks
        EXPECT_EQ(f.MidiOut()->FirstJack()->Descriptor()[2], 0x02);  // and the OUT endpoint's IN jacks

        // Nothing chosen until a rate is configured.
        EXPECT_EQ(f.CaptureInterface(), nullptr);
        EXPECT_EQ(f.PlaybackInterface(), nullptr);
    });
}

// Shows which objects get a made-up name when the device supplies none. Clocks, jacks and members
// do; channels keep an empty name.
TEST_F(AudioFunctionTest, UnnamedEntitiesGetTheirNumberedNames)
{
    DeviceDescription d = DefaultDevice::Description();
    for (auto& clock : d.audio.clocks)
        clock.name.clear();
    // Only the middle clock has a name. The third must still become "Clock Source 3", so the
    // number is the clock's position and not a count of the unnamed ones.
    d.audio.clocks[1].name = u"S/PDIF";
    d.midi->inJacks = {u"", u""};
    d.midi->outJacks = {u"", u"Synth"};
    // One cluster of two members, the first with three unnamed channels.
    AlternateDesc alt = d.streaming[1].alternates[0];
    MemberDesc plain;
    plain.featureUnit = 0;
    // The two numbers after each name come back as Extra1 and Extra2; the second channel is
    // checked for 9 and 10.
    plain.channels = {{u"", 7, 8}, {u"", 9, 10}, {u"", 11, 12}};
    MemberDesc second;
    second.name = u"Line";
    second.kind = MemberKind::SpdifPcm;
    second.channels = {{u"Left"}, {u""}};
    // The generated member names carry two numbers, the cluster and the member within it. The
    // unnamed member opens both clusters, giving "Cluster11" and "Cluster21", with "Line" between
    // them. The channels add up to 3 + 2 + 3 = 8.
    alt.clusters = {ClusterDesc{DefaultDevice::kAnalogInTerminal, {plain, second}},
                    ClusterDesc{DefaultDevice::kSpdifInTerminal, {plain}}};
    // Computed from the alternate's channel count, so it has to follow the assignment of the
    // clusters.
    alt.maxPacketSize = AlternateDesc::PacketSizeFor(alt.ChannelCount(), 96000);
    d.streaming[1].alternates = {alt};
    Plug(d);
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        const AudioFunction& f = Device()->Function();
        std::vector<std::string> clocks;
        for (ClockSource* c = f.FirstClockSource(); c; c = f.NextClockSource(c))
            clocks.push_back(c->Name());
        EXPECT_EQ(clocks, (std::vector<std::string>{"Clock Source 1", "S/PDIF", "Clock Source 3"}));

        EXPECT_EQ(JackNames(f.MidiIn()), (std::vector<std::string>{"Midi IN 1", "Midi IN 2"}));
        EXPECT_EQ(JackNames(f.MidiOut()), (std::vector<std::string>{"Midi OUT 1", "Synth"}));
        EXPECT_EQ(f.MidiIn()->NextJack(f.MidiIn()->FirstJack())->Index(), 1);
        EXPECT_EQ(f.MidiIn()->JackCount(), 2u);

        // The last interface is the sole capture alternate, since playback comes first in the
        // descriptors.
        AsInterface* capture = InterfacesOf(f).back();
        EXPECT_EQ(MemberNames(capture), (std::vector<std::string>{"Cluster11", "Line", "Cluster21"}));
        EXPECT_EQ(ChannelNames(capture), (std::vector<std::string>{"", "", "", "Left", "", "", "", ""}));
        EXPECT_EQ(capture->ChannelCount(), 8u);
        ClusterMember* first = capture->FirstMember();
        EXPECT_EQ(first->ChannelCount(), 3);
        EXPECT_EQ(first->VolumeUnitId(), 0);  // the member's byte, 0 for none
        ClusterChannel* channel = first->NextChannel(first->FirstChannel());
        EXPECT_EQ(channel->Number(), 2);
        EXPECT_EQ(channel->Extra1(), 9);
        EXPECT_EQ(channel->Extra2(), 10);
    });
}

// Follows one device through rate changes, clock switches and failures. The steps build on each
// other: the word clock selected in the middle is the one that must survive the refused and
// stalled selections after it.
TEST_F(AudioFunctionTest, TheCurrentClockReadsAndSetsItsRateAndTheSelectorSwitchesClocks)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        AudioFunction& f = Device()->Function();
        EXPECT_EQ(f.GetCurrentSampleRate(), 48000u);
        ASSERT_EQ(f.SetCurrentSampleRate(96000), STATUS_SUCCESS);
        EXPECT_EQ(device->ClockFrequency(DefaultDevice::kClockInternal), 96000u);
        EXPECT_EQ(f.GetCurrentSampleRate(), 96000u);
        // A rate outside the clock's ranges is refused by the device.
        EXPECT_EQ(f.SetCurrentSampleRate(12345), STATUS_UNSUCCESSFUL);

        ClockSource* word = f.FindClockSourceById(DefaultDevice::kClockWord);
        ASSERT_NE(word, nullptr);
        EXPECT_EQ(word->Pin(), 3);
        EXPECT_EQ(f.FindClockSourceByPin(2)->Id(), DefaultDevice::kClockSpdif);
        EXPECT_EQ(f.FindClockSourceById(0x7F), nullptr);
        EXPECT_EQ(f.FindClockSourceByPin(4), nullptr);

        // Pins count from 1, and pin 3 leads to the word clock. Its rate reads 48000 although the
        // internal clock was just set to 96000, because rate requests go to whichever clock is
        // current.
        ASSERT_TRUE(f.SelectClockSource(3));
        EXPECT_EQ(f.CurrentClockSource(), word->Entity());
        EXPECT_EQ(f.GetCurrentSampleRate(), 48000u);  // the word clock's own rate
        // With the log emptied here, finding it still empty shows that pins 0 and 4 were turned
        // down without asking the device.
        device->ClearRequests();
        EXPECT_FALSE(f.SelectClockSource(0));
        EXPECT_FALSE(f.SelectClockSource(4));
        EXPECT_TRUE(device->Requests().empty());
        // Here the pin is valid and the device refuses the request. The current clock must then
        // stay as it was, not move to a clock the device never switched to.
        device->Inject(ControlFault{RequestMatch::Uac2(1, DefaultDevice::kClockSelector), ControlAction::Stall});
        EXPECT_FALSE(f.SelectClockSource(1));
        EXPECT_EQ(f.CurrentClockSource(), word->Entity());
        // The device's position is read back as the current clock.
        device->ClearFaults();
        // Moves the selector on the device's side, behind the driver's back. GetCurrentClockSource
        // asks the device and brings the model into line.
        device->SetSelectorPosition(DefaultDevice::kClockSelector, 2);
        EXPECT_TRUE(f.GetCurrentClockSource());
        EXPECT_EQ(f.CurrentClockSource()[3], DefaultDevice::kClockSpdif);
        // A clock that cannot be read has no rate.
        device->Inject(ControlFault{RequestMatch::Uac2(1, DefaultDevice::kClockSpdif), ControlAction::Stall});
        // Zero stands for failure here, as the function returns a rate and no status.
        EXPECT_EQ(f.GetCurrentSampleRate(), 0u);
    });
    EXPECT_EQ(device->SelectorPosition(DefaultDevice::kClockSelector), 2);
}

TEST_F(AudioFunctionTest, ASelectorInputThatIsNoClockSourceIsNotSelected)
{
    // Pin 2 leads to an entity that does not exist, pin 3 to a terminal.
    DeviceDescription d = DefaultDevice::Description();
    // Pin 1 stays a proper clock, so the configuration succeeds with the selector at its starting
    // position.
    d.audio.selectors[0].inputs = {DefaultDevice::kClockInternal, 0x7E, DefaultDevice::kAnalogInTerminal};
    Plug(d);
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        AudioFunction& f = Device()->Function();
        const PUCHAR internal = f.CurrentClockSource();
        ASSERT_NE(internal, nullptr);
        for (UCHAR pin : {2, 3}) {
            SCOPED_TRACE(pin);
            // The model has an object for each of these pins although neither leads to a clock
            // source. Finding one by pin is therefore not proof that it can be selected;
            // SelectClockSource makes that check itself.
            ASSERT_NE(f.FindClockSourceByPin(pin), nullptr);
            device->ClearRequests();
            EXPECT_FALSE(f.SelectClockSource(pin));
            // The refusal comes before any request, so the device's selector is still at 1 at the
            // end.
            EXPECT_TRUE(device->Requests().empty());
            EXPECT_EQ(f.CurrentClockSource(), internal);
        }
        // The rate still goes to the clock that is current.
        EXPECT_EQ(f.SetCurrentSampleRate(96000), STATUS_SUCCESS);
        EXPECT_EQ(device->ClockFrequency(DefaultDevice::kClockInternal), 96000u);
    });
    EXPECT_EQ(device->SelectorPosition(DefaultDevice::kClockSelector), 1);
}

// Bits follow the ascending rates from 22050 (bit 0) through 44100 (bit 3) to 192000 (bit 8). The
// six default rates fill bits 3 to 8, which is 0x1F8. Only a subrange's minimum counts, so
// 44100..48000 sets bit 3 alone, and it must match exactly: 47999 sets nothing.
TEST_F(AudioFunctionTest, TheRateMaskHasTheBitOfEachSubrangeMinimum)
{
    const struct Case {
        const char* what;
        std::vector<Subrange> ranges;
        ULONG mask;
    } cases[] = {
        {"the default rates", devsim::DiscreteRates({44100, 48000, 88200, 96000, 176400, 192000}), 0x1F8},
        {"one subrange 44100..48000", {{44100, 48000, 3900}}, 1u << 3},
        {"the rates without a table row", devsim::DiscreteRates({22050, 24000, 32000}), 0x7},
        {"nine subranges",
         devsim::DiscreteRates({22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000}), 0x1FF},
        {"ten subranges",
         devsim::DiscreteRates({22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 44100}), 0},
        {"rates of no list", devsim::DiscreteRates({8000, 47999}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceDescription d = DefaultDevice::Description();
        d.audio.clocks[0].ranges = c.ranges;
        // Starts the clock at a rate its replaced ranges contain.
        d.audio.clocks[0].frequency = c.ranges[0].min;
        Plug(d);
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        // Drops the requests made while configuring, so the single one counted below belongs to
        // the mask.
        device->ClearRequests();
        AsDriver([&] { EXPECT_EQ(Device()->Function().GetSampleRateMask(), c.mask); });
        auto requests = device->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].setup.bRequest, 2);  // RANGE
        EXPECT_EQ(requests[0].setup.wValue, 0x0100);
        // A range answer is a 2-byte count followed by 12 bytes per subrange. Nine subranges take
        // 110 bytes and ten take 122, so both fit, and the zero expected for ten does not come
        // from a cut answer.
        EXPECT_EQ(requests[0].setup.wLength, 128);
        // Each pass plugs in a device of its own, so this one has to go first, and port must not
        // keep pointing at it.
        controller->Unplug(*port);
        port = nullptr;
    }
}

TEST_F(AudioFunctionTest, ARangeRequestThatFailsGivesNoRates)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    device->Inject(ControlFault{RequestMatch::Uac2(2, DefaultDevice::kClockInternal), ControlAction::Stall});
    AsDriver([&] { EXPECT_EQ(Device()->Function().GetSampleRateMask(), 0u); });
    // A range answer cut inside the first subrange's MIN states no rate.
    device->ClearFaults();
    // The minimum of the first subrange occupies bytes 2 to 5. Five bytes cut it short and give no
    // rate; six complete it, and 44100 alone sets bit 3 even without the maximum and step.
    device->Inject(ControlFault{RequestMatch::Uac2(2, DefaultDevice::kClockInternal), ControlAction::Short, 5});
    AsDriver([&] { EXPECT_EQ(Device()->Function().GetSampleRateMask(), 0u); });
    device->ClearFaults();
    device->Inject(ControlFault{RequestMatch::Uac2(2, DefaultDevice::kClockInternal), ControlAction::Short, 6});
    AsDriver([&] { EXPECT_EQ(Device()->Function().GetSampleRateMask(), 1u << 3); });
}

// Configuring must report the failed build, and what was built up to that point must be gone. A
// missing selector gives a different status from one that is unreadable or points to no usable
// clock.
TEST_F(AudioFunctionTest, ABadSelectorOrClockFailsTheBuildAndLeavesTheModelEmpty)
{
    struct Case {
        const char* what;
        // Changes the description before plugging in, for faults that sit in the descriptors or
        // the starting position; the fault member covers requests that fail later.
        void (*edit)(DeviceDescription&);
        std::optional<ControlFault> fault;
        NTSTATUS status;
    } cases[] = {
        {"selector position 0", [](DeviceDescription& d) { d.audio.selectors[0].position = 0; }, std::nullopt,
         Status(ZEL_USB_STATUS_FAILURE)},
        {"selector position above its inputs", [](DeviceDescription& d) { d.audio.selectors[0].position = 4; },
         std::nullopt, Status(ZEL_USB_STATUS_FAILURE)},
        {"selector input that is no clock source",
         [](DeviceDescription& d) {
             d.audio.selectors[0].inputs[0] = DefaultDevice::kAnalogInTerminal;
         },
         std::nullopt, Status(ZEL_USB_STATUS_FAILURE)},
        {"selector position unreadable", [](DeviceDescription&) {},
         ControlFault{RequestMatch::Uac2(1, DefaultDevice::kClockSelector), ControlAction::Stall},
         Status(ZEL_USB_STATUS_FAILURE)},
        {"no clock selector", [](DeviceDescription& d) { d.audio.selectors.clear(); }, std::nullopt,
         STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceDescription d = DefaultDevice::Description();
        c.edit(d);
        Plug(d);
        // The fault goes in after Plug, which provides the device, and before Configure, whose
        // build sends the request it has to hit.
        if (c.fault)
            device->Inject(*c.fault);
        EXPECT_EQ(Configure(), c.status);
        AsDriver([&] {
            EXPECT_TRUE(IsEmpty(Device()->Function()));
            EXPECT_EQ(Device()->Function().GetSampleRateMask(), 0u);
            EXPECT_EQ(Device()->Function().GetCurrentSampleRate(), 0u);
            // Without a current clock there is nothing to set, and that is no success.
            size_t before = device->Requests().size();
            // The request count before and after shows that the failure is decided without
            // contacting the device.
            EXPECT_EQ(Device()->Function().SetCurrentSampleRate(48000), Status(ZEL_USB_STATUS_FAILURE));
            EXPECT_EQ(device->Requests().size(), before);
        });
        controller->Unplug(*port);
        port = nullptr;
    }
}

// The results fit (bytes - 12) * 8000 / (4 * channels), where bytes is the low 11 bits of the
// packet size times one plus the two bits above. For 492 bytes and 10 channels that is 480 * 8000
// / 40 = 96000. Sizes up to the 12-byte header and a channel count of zero must give 0 instead of
// wrapping or dividing by zero.
TEST_F(AudioFunctionTest, TheHighestRateComesFromThePacketSizeAndTheChannels)
{
    const struct {
        ULONG packetSize;
        ULONG channels;
        ULONG rate;
    } cases[] = {
        {0x1400, 24, 255000},  // 3 x 1024 bytes
        {492, 10, 96000},
        {972, 10, 192000},
        {0x0800 | 600, 10, 237600},  // 2 x 600 bytes
        {12, 2, 0},                  // room for the header only
        {11, 2, 0},                  // not even that: no wrap-around
        {0, 2, 0},
        {1024, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AsInterface::MaximumRateFor(c.packetSize, c.channels), c.rate)
            << std::hex << c.packetSize << " " << std::dec << c.channels;
}

// A maximum equal to the rate is enough: 104000 still gets alternate 1, 104001 needs alternate 2,
// and 200001 is beyond both. A rate of 0 gets the smallest alternate. Capture and playback are
// searched separately.
TEST_F(AudioFunctionTest, TheAlternateSettingForARateIsTheOneThatExceedsItLeast)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    const struct {
        ULONG rate;
        ULONG direction;
        bool found;
        UCHAR number;
        UCHAR alternate;
    } cases[] = {
        {44100, AudioFunction::kDirectionIn, true, 2, 1},   {48000, AudioFunction::kDirectionIn, true, 2, 1},
        {104000, AudioFunction::kDirectionIn, true, 2, 1},  {104001, AudioFunction::kDirectionIn, true, 2, 2},
        {176400, AudioFunction::kDirectionIn, true, 2, 2},  {200000, AudioFunction::kDirectionIn, true, 2, 2},
        {200001, AudioFunction::kDirectionIn, false, 0, 0}, {48000, AudioFunction::kDirectionOut, true, 1, 1},
        {192000, AudioFunction::kDirectionOut, true, 1, 2}, {200001, AudioFunction::kDirectionOut, false, 0, 0},
        {0, AudioFunction::kDirectionOut, true, 1, 1},
    };
    AsDriver([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.rate << (c.direction ? " in" : " out"));
            // Start values that match no row, so outputs the function failed to write would show
            // up in the comparisons.
            UCHAR number = 0xEE, alternate = 0xEE;
            AsInterface* found = nullptr;
            ASSERT_EQ(Device()->Function().GetInterfaceForSamplerate(c.rate, c.direction, &number, &alternate, &found),
                      c.found);
            if (!c.found)
                continue;
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(alternate, c.alternate);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->AlternateSetting(), c.alternate);
            EXPECT_EQ(found->IsCapture(), c.direction == AudioFunction::kDirectionIn);
        }
    });
}

TEST_F(AudioFunctionTest, ManyChannelsInThreeTransactionsReach255000AndTheFirstOfEqualAlternatesWins)
{
    // 0x1400 is 1024 bytes with two additional transactions, 3072 in all. Less the 12-byte header
    // that leaves 3060, and 3060 * 8000 / 96 is 255000.
    uint16_t packetSize = AlternateDesc::PacketSizeFor(24, 255000);
    ASSERT_EQ(packetSize, 0x1400);
    Plug(WithCaptureAlternates({PcmAlternate(24, packetSize), PcmAlternate(24, packetSize), PcmAlternate(2, 8)}));
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        auto interfaces = InterfacesOf(Device()->Function());
        // Two playback alternates and three for capture, which take indices 2 to 4.
        ASSERT_EQ(interfaces.size(), 5u);
        EXPECT_EQ(interfaces[2]->MaximumSampleRate(), 255000u);
        EXPECT_EQ(interfaces[2]->ChannelCount(), 24u);
        // 8 bytes a microframe: no room for a sample, and no wrap to a huge rate.
        EXPECT_EQ(interfaces[4]->MaximumSampleRate(), 0u);
        UCHAR number, alternate;
        AsInterface* found;
        ASSERT_TRUE(Device()->Function().GetInterfaceForSamplerate(200000, 1, &number, &alternate, &found));
        // Alternates 1 and 2 have the same maximum, so only the search order separates them. The
        // third has a maximum of 0 and must not be picked although it has the smallest value.
        EXPECT_EQ(alternate, 1);
        ASSERT_TRUE(Device()->Function().GetInterfaceForSamplerate(255000, 1, &number, &alternate, &found));
        EXPECT_EQ(found, interfaces[2]);
        EXPECT_FALSE(Device()->Function().GetInterfaceForSamplerate(255001, 1, &number, &alternate, &found));
    });
}

// Streams are optional for the build: clocks and MIDI must appear without them, and the search for
// a rate finds nothing instead of failing on an empty list.
TEST_F(AudioFunctionTest, AFunctionWithoutStreamingAlternatesBuildsItsClocksAndMidi)
{
    DeviceDescription d = DefaultDevice::Description();
    d.streaming[0].alternates.clear();
    d.streaming[1].alternates.clear();
    Plug(d);
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        const AudioFunction& f = Device()->Function();
        EXPECT_EQ(f.FirstInterface(), nullptr);
        EXPECT_NE(f.FirstClockSource(), nullptr);
        EXPECT_NE(f.MidiIn(), nullptr);
        UCHAR number, alternate;
        AsInterface* found;
        EXPECT_FALSE(f.GetInterfaceForSamplerate(48000, 1, &number, &alternate, &found));
    });
}

TEST_F(AudioFunctionTest, ClearingAndRebuildingGiveTheSameModel)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        AudioFunction& f = Device()->Function();
        f.ClearAudioFunction();
        EXPECT_TRUE(IsEmpty(f));
        // Clearing drops the contents but keeps the device link, which the rebuild on the next
        // line works from.
        EXPECT_EQ(f.Device(), Device());
        ASSERT_EQ(f.BuildAudioFunction(), STATUS_SUCCESS);
        EXPECT_EQ(InterfacesOf(f).size(), 4u);
        // Built again with no clear in between. Still four interfaces, not eight, so a build
        // replaces the old contents instead of adding to them.
        ASSERT_EQ(f.BuildAudioFunction(), STATUS_SUCCESS);
        EXPECT_EQ(InterfacesOf(f).size(), 4u);
        EXPECT_EQ(JackNames(f.MidiIn()), (std::vector<std::string>{"MIDI In"}));
    });
}

// Makes one allocation at a time fail at chosen points of the build. Apart from a lost jack, any
// of these failures must undo the whole model, not leave a partial one.
TEST_F(AudioFunctionTest, AnAllocationFailureEmptiesTheModel)
{
    PlugDefault();
    // From here the build is called directly, so the skip counts cover its own allocations.
    AsDriver([&] { ASSERT_EQ(Device()->SetConfiguration(0), STATUS_SUCCESS); });
    // The model's objects in the order of creation: per alternate setting the interface, then
    // each member followed by its channels (13 objects), then the 3 clock sources, then per MIDI
    // endpoint the endpoint and its jack.
    for (int skip : {0, 1, 2, 20, 51, 52, 55, 57}) {
        SCOPED_TRACE(skip);
        Kernel().GetPool().FailAllocations(1, PoolTag("wen_"), skip);
        AsDriver([&] {
            EXPECT_EQ(Device()->Function().BuildAudioFunction(), Status(ZEL_USB_STATUS_NO_MEMORY));
            EXPECT_TRUE(IsEmpty(Device()->Function()));
        });
        // Disarms the failure before the next skip count is set.
        Kernel().GetPool().ClearFailures();
    }
    // A jack that cannot be allocated costs only that jack.
    Kernel().GetPool().FailAllocations(1, PoolTag("wen_"), 56);
    AsDriver([&] {
        ASSERT_EQ(Device()->Function().BuildAudioFunction(), STATUS_SUCCESS);
        EXPECT_EQ(Device()->Function().MidiIn()->JackCount(), 0u);
        EXPECT_EQ(Device()->Function().MidiOut()->JackCount(), 1u);
    });
    Kernel().GetPool().ClearFailures();
    // With the failures cleared the same object builds again, so an earlier failure leaves nothing
    // behind that blocks it.
    AsDriver([&] { EXPECT_EQ(Device()->Function().BuildAudioFunction(), STATUS_SUCCESS); });
}

}  // namespace
