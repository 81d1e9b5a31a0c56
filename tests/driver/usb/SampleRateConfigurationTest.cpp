// The interfaces and pipes chosen for a sample rate: the streaming alternate setting per rate
// and direction, the isochronous and MIDI pipes, and each failure with its event-log texts.
#include <string>
#include <vector>

#include "UsbAudioDeviceTest.h"

using namespace usbtest;
using devsim::ControlAction;
using devsim::ControlFault;
using devsim::DefaultDevice;
using devsim::DescriptorEditor;
using devsim::DeviceDescription;
using devsim::RequestMatch;
using quel_usb::UsbPipe;

namespace {

using SampleRateConfigurationTest = UsbAudioDeviceTest;


// SET_INTERFACE to one interface (and, when given, one alternate setting).
RequestMatch SetInterfaceOf(uint8_t number, std::optional<uint8_t> alternate = std::nullopt)
{
    // With no alternate given, the value fields keep the defaults of RequestMatch, and the match
    // is on request and interface alone. The stalls of the capture and playback selections use
    // that form.
    RequestMatch m;
    m.request = devsim::usb::kSetInterface;
    m.index = number;
    // In SET_INTERFACE wIndex carries the interface number and wValue the alternate setting. The
    // full mask compares all 16 bits.
    m.indexMask = 0xFFFF;
    // This tests whether an alternate was given, not its value, so alternate 0 can be asked for
    // too.
    if (alternate) {
        m.value = *alternate;
        m.valueMask = 0xFFFF;
    }
    return m;
}

// Gives every endpoint descriptor of this address other attributes (another transfer type).
std::vector<uint8_t> WithEndpointAttributes(const DeviceDescription& d, uint8_t address, uint8_t attributes)
{
    // The edits go to a copy of the configuration bytes. The caller hands that copy to Plug beside
    // the unchanged description.
    std::vector<uint8_t> bytes = ConfigurationOf(d);
    DescriptorEditor editor(bytes);
    // n counts endpoint descriptors of any address. The loop has no condition of its own and ends
    // when Find has no nth one. It goes on after a hit because an endpoint address comes up again
    // in each alternate setting that uses it.
    for (size_t n = 0;; ++n) {
        auto at = editor.Find(devsim::usb::kDescEndpoint, std::nullopt, n);
        if (!at)
            break;
        // In an endpoint descriptor byte 2 is the address and byte 3 the attributes. Overwriting
        // one byte keeps all lengths, so the offsets of later descriptors stay valid.
        if (bytes[*at + 2] == address)
            editor.SetByte(*at + 3, attributes);
    }
    return bytes;
}

// Values of the transfer type in the low two bits of the attributes byte. They replace the whole
// byte, so the synchronization and usage bits of an isochronous endpoint become zero as well.
constexpr uint8_t kBulk = 0x02;
constexpr uint8_t kInterrupt = 0x03;

// All rates run on one device without a new plug, so each configuration starts from the alternates
// and pipes the previous one left. The last entry goes from alternate 2 back to 1.
TEST_F(SampleRateConfigurationTest, EachRateTakesTheAlternateThatCarriesItWithTheLeastToSpare)
{
    // High-speed USB has 8000 microframes a second. 96000 Hz needs 12 blocks in each, and with one
    // spare 13 * 8000 = 104000. 192000 Hz needs 24, and 25 * 8000 = 200000. 176400 lies above
    // 104000 and so takes alternate 2.
    const struct {
        ULONG rate;
        UCHAR alternate;
        ULONG maxRate;
    } cases[] = {
        // The rate groups' highest rates with the device's spare block per microframe.
        {44100, 1, 104000}, {48000, 1, 104000}, {88200, 1, 104000}, {96000, 1, 104000}, {176400, 2, 200000},
        {192000, 2, 200000}, {48000, 1, 104000},  // and back
    };
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    // Drops what plugging and configuring logged, so that the check after the loop sees only
    // entries from the rate changes.
    TakeLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        AsDriver([&] {
            quel_usb::UsbAudioDevice* usb = Device();
            ASSERT_EQ(usb->ConfigureForSampleRate(c.rate), STATUS_SUCCESS);
            const quel_usb::AudioFunction& f = usb->Function();
            ASSERT_NE(f.CaptureInterface(), nullptr);
            ASSERT_NE(f.PlaybackInterface(), nullptr);
            EXPECT_EQ(f.CaptureInterface()->AlternateSetting(), c.alternate);
            EXPECT_EQ(f.CaptureInterface()->MaximumSampleRate(), c.maxRate);
            EXPECT_TRUE(f.CaptureInterface()->IsCapture());
            EXPECT_EQ(f.PlaybackInterface()->AlternateSetting(), c.alternate);
            EXPECT_FALSE(f.PlaybackInterface()->IsCapture());

            ASSERT_NE(usb->CapturePipe(), nullptr);
            EXPECT_EQ(usb->CapturePipe()->EndpointAddress(), DefaultDevice::kCaptureEndpoint);
            EXPECT_EQ(usb->CapturePipe()->PipeType(), ULONG(UsbdPipeTypeIsochronous));
            // The pipe must belong to the interface object the device lists now, not to one that
            // an earlier pass of the loop selected.
            EXPECT_EQ(usb->CapturePipe()->Interface(), usb->FindInterface(DefaultDevice::kCaptureInterface));
            EXPECT_EQ(usb->CapturePipe()->MaximumPacketSize(), ULONG(f.CaptureInterface()->EndpointDescriptor()->wMaxPacketSize));
            ASSERT_NE(usb->PlaybackPipe(), nullptr);
            EXPECT_EQ(usb->PlaybackPipe()->EndpointAddress(), DefaultDevice::kPlaybackEndpoint);
            ASSERT_NE(usb->MidiInPipe(), nullptr);
            EXPECT_EQ(usb->MidiInPipe()->EndpointAddress(), DefaultDevice::kMidiInEndpoint);
            EXPECT_EQ(usb->MidiInPipe()->PipeType(), ULONG(UsbdPipeTypeBulk));
            ASSERT_NE(usb->MidiOutPipe(), nullptr);
            EXPECT_EQ(usb->MidiOutPipe()->EndpointAddress(), DefaultDevice::kMidiOutEndpoint);
        });
        // Read from the simulated device, this shows that the selection reached the bus. The
        // checks above see only the driver's own view.
        EXPECT_EQ(device->AlternateSetting(DefaultDevice::kCaptureInterface), c.alternate);
        EXPECT_EQ(device->AlternateSetting(DefaultDevice::kPlaybackInterface), c.alternate);
        EXPECT_EQ(device->AlternateSetting(DefaultDevice::kMidiInterface), 0);
    }
    EXPECT_TRUE(TakeLog().empty());
}

// 200001 is one above the 200000 that the larger alternate carries, so the search fails at its
// first step, the capture direction.
TEST_F(SampleRateConfigurationTest, ARateNoAlternateCarriesFailsWithItsMessages)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    TakeLog();
    // Forgets the requests of Configure. The empty list at the end then proves that the failure
    // came before any SET_INTERFACE was sent.
    device->ClearRequests();
    AsDriver([&] {
        EXPECT_EQ(Device()->ConfigureForSampleRate(200001), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Device()->CapturePipe(), nullptr);
        EXPECT_EQ(Device()->PlaybackPipe(), nullptr);
        // Null here because no rate was configured before. After an earlier success the old
        // interface would still be set.
        EXPECT_EQ(Device()->Function().CaptureInterface(), nullptr);
    });
    // The entries are read before TakeLog, which empties the log.
    auto entries = Kernel().GetEventLog().Entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries)
        EXPECT_EQ(static_cast<uint32_t>(entry.errorCode), 0xE0070003u);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"GetInterfaceForSamplerate IN failed.", kExitFailed}));
    EXPECT_TRUE(device->Requests().empty());
}

TEST_F(SampleRateConfigurationTest, AWideAlternateCarriesRatesUpTo255000)
{
    // Both directions get a third alternate of 24 channels in three 1024-byte transactions.
    DeviceDescription d = DefaultDevice::Description();
    for (auto& streaming : d.streaming) {
        // Starting from a copy of the first alternate keeps its endpoint and other settings. Only
        // the channel cluster and the packet size change.
        devsim::AlternateDesc wide = streaming.alternates[0];
        devsim::MemberDesc member;
        member.channels.resize(24);
        wide.clusters = {devsim::ClusterDesc{wide.clusters[0].entityId, {member}}};
        wide.maxPacketSize = devsim::AlternateDesc::PacketSizeFor(24, 255000);
        // Bits 12 and 11 of wMaxPacketSize give the additional transactions per microframe, the
        // low 11 bits the bytes in each. 0x1400 holds 2 and 0x400, so 3 * 1024 = 3072 bytes.
        ASSERT_EQ(wide.maxPacketSize, 0x1400);
        streaming.alternates.push_back(wide);
    }
    Plug(d);
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    TakeLog();
    // The rates sit on both sides of each limit: 200001 is the first that needs alternate 3, and
    // 255001 the first that nothing carries. The failing rate must stay last, since the checks
    // after the loop read the state it leaves. Its alternate 0 is not compared.
    const struct {
        ULONG rate;
        NTSTATUS status;
        UCHAR alternate;
    } cases[] = {
        {48000, STATUS_SUCCESS, 1}, {192000, STATUS_SUCCESS, 2},        {200001, STATUS_SUCCESS, 3},
        {255000, STATUS_SUCCESS, 3}, {255001, STATUS_UNSUCCESSFUL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        AsDriver([&] {
            ASSERT_EQ(Device()->ConfigureForSampleRate(c.rate), c.status);
            if (!NT_SUCCESS(c.status))
                return;
            EXPECT_EQ(Device()->Function().CaptureInterface()->AlternateSetting(), c.alternate);
            EXPECT_EQ(Device()->Function().PlaybackInterface()->AlternateSetting(), c.alternate);
            // Both sides are the raw descriptor value. For alternate 3 that is 0x1400 with its
            // transaction bits, not 3072 bytes.
            EXPECT_EQ(Device()->CapturePipe()->MaximumPacketSize(),
                      ULONG(Device()->Function().CaptureInterface()->EndpointDescriptor()->wMaxPacketSize));
        });
    }
    // A rate that finds no alternate keeps the interfaces chosen before, not their pipes.
    AsDriver([&] {
        EXPECT_EQ(Device()->Function().CaptureInterface()->AlternateSetting(), 3);
        EXPECT_EQ(Device()->CapturePipe(), nullptr);
    });
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"GetInterfaceForSamplerate IN failed.", kExitFailed}));
}

// Each case plugs a fresh device, breaks one step and configures 48000 Hz. The order of the cases
// follows the order of the steps after the capture search: playback search, selections, streaming
// pipes, then MIDI.
TEST_F(SampleRateConfigurationTest, EachFailingStepLogsItsTextAndEndsTheConfiguration)
{
    DeviceDescription base = DefaultDevice::Description();
    DeviceDescription noPlayback = base;
    noPlayback.streaming[0].alternates.clear();
    DeviceDescription midiOnAlternateOne = base;
    midiOnAlternateOne.midi->alternateOne = true;

    struct Case {
        const char* what;
        DeviceDescription description;
        std::vector<uint8_t> configuration;  // empty: as described
        std::optional<ControlFault> fault;
        // A stalled capture or playback selection passes on the status of the request itself. A
        // stalled MIDI selection gives STATUS_UNSUCCESSFUL instead, as a pipe that is not found
        // does.
        NTSTATUS status;
        const char* message;
    } cases[] = {
        {"no playback alternate", noPlayback, {}, std::nullopt, STATUS_UNSUCCESSFUL,
         "GetInterfaceForSamplerate OUT failed."},
        {"capture selection stalled", base, {}, ControlFault{SetInterfaceOf(DefaultDevice::kCaptureInterface)},
         kStalled, "SetAlternateSetting IN failed."},
        {"playback selection stalled", base, {}, ControlFault{SetInterfaceOf(DefaultDevice::kPlaybackInterface)},
         kStalled, "SetAlternateSetting out failed."},
        {"capture endpoint not isochronous", base, WithEndpointAttributes(base, DefaultDevice::kCaptureEndpoint, kBulk),
         std::nullopt, STATUS_UNSUCCESSFUL, "FindPipe ino in failed."},
        {"playback endpoint not isochronous", base,
         WithEndpointAttributes(base, DefaultDevice::kPlaybackEndpoint, kBulk), std::nullopt, STATUS_UNSUCCESSFUL,
         "FindPipe out failed."},
        {"MIDI alternate 1 stalled", midiOnAlternateOne, {},
         ControlFault{SetInterfaceOf(DefaultDevice::kMidiInterface, 1)}, STATUS_UNSUCCESSFUL,
         "Set AS for Midi failed."},
        {"MIDI IN endpoint not bulk", base, WithEndpointAttributes(base, DefaultDevice::kMidiInEndpoint, kInterrupt),
         std::nullopt, STATUS_UNSUCCESSFUL, "FindPipe Midi in failed."},
        {"MIDI OUT endpoint not bulk", base,
         WithEndpointAttributes(base, DefaultDevice::kMidiOutEndpoint, kInterrupt), std::nullopt, STATUS_UNSUCCESSFUL,
         "FindPipe Midi in failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Null means that the configuration bytes are made from the description.
        Plug(c.description, c.configuration.empty() ? nullptr : &c.configuration);
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        TakeLog();
        // Injected only after Configure has succeeded, so that the stall meets a selection made
        // for the rate.
        if (c.fault)
            device->Inject(*c.fault);
        AsDriver([&] { EXPECT_EQ(Device()->ConfigureForSampleRate(48000), c.status); });
        // Exactly two texts: the failed step's own and the common exit text. Had a later step
        // still run and failed, its text would stand between them.
        EXPECT_EQ(TakeLog(), (std::vector<std::string>{c.message, kExitFailed}));
        controller->Unplug(*port);
        port = nullptr;
    }
}

// 48000 and 96000 both use streaming alternate 1, yet each pass expects three requests. So the
// selections are sent again even when the alternate does not change.
TEST_F(SampleRateConfigurationTest, AMidiInterfaceWithAlternateOneIsSwitchedToItAtEachRate)
{
    DeviceDescription d = DefaultDevice::Description();
    d.midi->alternateOne = true;
    Plug(d);
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    for (ULONG rate : {48000u, 96000u}) {
        device->ClearRequests();
        AsDriver([&] {
            ASSERT_EQ(Device()->ConfigureForSampleRate(rate), STATUS_SUCCESS);
            ASSERT_NE(Device()->MidiInPipe(), nullptr);
            ASSERT_NE(Device()->MidiOutPipe(), nullptr);
            EXPECT_EQ(Device()->FindInterface(DefaultDevice::kMidiInterface)->AlternateSetting(), 1);
            EXPECT_EQ(Device()->MidiInPipe()->Interface(), Device()->FindInterface(DefaultDevice::kMidiInterface));
        });
        auto requests = device->Requests();
        // An assertion that ends the test, because the lines below index the third request. The
        // streaming interfaces come first and MIDI last.
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[2].setup.wIndex, DefaultDevice::kMidiInterface);
        EXPECT_EQ(requests[2].setup.wValue, 1);
        EXPECT_EQ(device->AlternateSetting(DefaultDevice::kMidiInterface), 1);
    }
    // MIDI flows only on alternate 1 of this device: the pipe reset reaches the endpoint.
    AsDriver([&] { EXPECT_EQ(Device()->MidiInPipe()->ResetPipe(), STATUS_SUCCESS); });
}

// Removing the MIDI part from the description leaves two selections to send. The missing MIDI
// pipes stay null and do not make the configuration fail.
TEST_F(SampleRateConfigurationTest, WithoutMidiTheResultIsThatOfThePlaybackSelection)
{
    DeviceDescription d = DefaultDevice::Description();
    d.midi.reset();
    Plug(d);
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    device->ClearRequests();
    AsDriver([&] {
        ASSERT_EQ(Device()->ConfigureForSampleRate(96000), STATUS_SUCCESS);
        EXPECT_NE(Device()->CapturePipe(), nullptr);
        EXPECT_NE(Device()->PlaybackPipe(), nullptr);
        EXPECT_EQ(Device()->MidiInPipe(), nullptr);
        EXPECT_EQ(Device()->MidiOutPipe(), nullptr);
    });
    // Capture first, then playback.
    auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].setup.wIndex, DefaultDevice::kCaptureInterface);
    EXPECT_EQ(requests[1].setup.wIndex, DefaultDevice::kPlaybackInterface);
}

TEST_F(SampleRateConfigurationTest, ChosenPipesAreForgottenWhenTheirInterfaceIsReplaced)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        quel_usb::UsbAudioDevice* usb = Device();
        ASSERT_EQ(usb->ConfigureForSampleRate(48000), STATUS_SUCCESS);
        // Selecting an alternate directly, outside a rate configuration, drops only the pipe of
        // that interface. The playback pipe stays.
        ASSERT_EQ(usb->SetAlternateSetting(DefaultDevice::kCaptureInterface, 2), STATUS_SUCCESS);
        EXPECT_EQ(usb->CapturePipe(), nullptr);
        EXPECT_NE(usb->PlaybackPipe(), nullptr);
        EXPECT_EQ(usb->ResetStreamingInterfaces(), STATUS_SUCCESS);
        EXPECT_EQ(usb->PlaybackPipe(), nullptr);
        // Resetting the streaming interfaces leaves the MIDI pipe alone.
        EXPECT_NE(usb->MidiInPipe(), nullptr);
        // A failed configuration forgets everything chosen before it.
        ASSERT_EQ(usb->ConfigureForSampleRate(192000), STATUS_SUCCESS);
        // 384000 exceeds the 200000 of the larger alternate, so this fails at the capture search.
        // The MIDI step is not reached, yet its pipe is null afterwards: the old pipes are
        // forgotten even for steps that do not run.
        EXPECT_EQ(usb->ConfigureForSampleRate(384000), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(usb->CapturePipe(), nullptr);
        EXPECT_EQ(usb->MidiInPipe(), nullptr);
        // Comes last because the checks above still need the interfaces.
        usb->DeleteInterfaces();
        EXPECT_EQ(usb->FirstInterface(), nullptr);
    });
}

}  // namespace
