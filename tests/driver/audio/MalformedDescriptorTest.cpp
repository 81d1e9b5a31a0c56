// Malformed descriptors from the device: counts that run past a descriptor's end, lengths of 0,
// descriptors cut off by the end of the set, descriptors too short for their fields, and an
// alternate setting whose own descriptors are missing. Each gives its error or is dropped, and
// nothing of the model lies outside the configuration copy (the sanitizer build checks every
// read).
#include <functional>
#include <string>
#include <vector>

#include "usb/UsbAudioDeviceTest.h"

using namespace usbtest;
using devsim::DefaultDevice;
using devsim::DescriptorEditor;
using devsim::DeviceDescription;
using quel_usb::AsInterface;
using quel_usb::AudioFunction;
using quel_usb::ClockSource;
using quel_usb::ClusterMember;
using quel_usb::MidiJack;

namespace {

using MalformedDescriptorTest = UsbAudioDeviceTest;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCsInterface = 0x24;
constexpr uint8_t kCsEndpoint = 0x25;
constexpr uint8_t kCluster = 0xF0;
constexpr uint8_t kAsGeneral = 0x01;
constexpr uint8_t kClockSelector = 0x0B;

// The first descriptor of a type (and subtype) after the one at `start`.
size_t After(const Bytes& bytes, size_t start, uint8_t type, std::optional<uint8_t> subtype = std::nullopt)
{
    for (size_t p = start + bytes[start]; p + 2 < bytes.size() && bytes[p] >= 2; p += bytes[p])
        if (bytes[p + 1] == type && (!subtype || bytes[p + 2] == *subtype))
            return p;
    ADD_FAILURE() << "no descriptor of type " << int(type) << " after " << start;
    return 0;
}

size_t Interface(const Bytes& bytes, uint8_t number, uint8_t alternate)
{
    Bytes copy = bytes;
    auto at = DescriptorEditor(copy).FindInterface(number, alternate);
    EXPECT_TRUE(at.has_value());
    return at.value_or(0);
}

size_t Endpoint(const Bytes& bytes, uint8_t address)
{
    for (size_t p = 0; p + 2 < bytes.size() && bytes[p] >= 2; p += bytes[p])
        if (bytes[p + 1] == devsim::usb::kDescEndpoint && bytes[p + 2] == address)
            return p;
    ADD_FAILURE() << "no endpoint " << int(address);
    return 0;
}

size_t CaptureAlternate(const Bytes& b, uint8_t alternate)
{
    return Interface(b, DefaultDevice::kCaptureInterface, alternate);
}

size_t ClusterOf(const Bytes& b, size_t interfaceAt) { return After(b, interfaceAt, kCsInterface, kCluster); }

// Everything the model points to lies wholly inside the configuration copy.
void ExpectInsideCopy(const quel_usb::UsbAudioDevice* usb)
{
    auto inside = [&](const void* p, const char* what) {
        if (!p)
            return;
        auto* d = static_cast<const UCHAR*>(p);
        EXPECT_TRUE(d >= usb->Configuration() && d + d[0] <= usb->ConfigurationEnd()) << what;
    };
    const AudioFunction& f = usb->Function();
    inside(f.ClockSelector(), "clock selector");
    inside(f.CurrentClockSource(), "current clock");
    for (AsInterface* a = f.FirstInterface(); a; a = f.NextInterface(a)) {
        inside(a->InterfaceDescriptor(), "interface");
        inside(a->GeneralDescriptor(), "general");
        inside(a->EndpointDescriptor(), "endpoint");
        inside(a->ClusterDescriptor(), "cluster");
        for (ClusterMember* m = a->FirstMember(); m; m = a->NextMember(m)) {
            inside(m->Entity(), "entity");
            const UCHAR* cluster = a->ClusterDescriptor();
            EXPECT_TRUE(m->Record() >= cluster && m->Record() + 4 + 3 * m->ChannelCount() <= cluster + cluster[0]);
        }
    }
    for (ClockSource* c = f.FirstClockSource(); c; c = f.NextClockSource(c))
        inside(c->Entity(), "clock");
    for (auto* e : {f.MidiIn(), f.MidiOut()}) {
        if (!e)
            continue;
        inside(e->EndpointDescriptor(), "MIDI endpoint");
        inside(e->ClassEndpointDescriptor(), "MIDI class endpoint");
        for (MidiJack* j = e->FirstJack(); j; j = e->NextJack(j))
            inside(j->Descriptor(), "jack");
    }
}

struct Shape {
    size_t interfaces;
    size_t clocks;
    std::optional<size_t> midiInJacks;  // nothing: no MIDI endpoints
};

Shape ShapeOf(const AudioFunction& f)
{
    Shape s{0, 0, std::nullopt};
    for (AsInterface* a = f.FirstInterface(); a; a = f.NextInterface(a))
        ++s.interfaces;
    for (ClockSource* c = f.FirstClockSource(); c; c = f.NextClockSource(c))
        ++s.clocks;
    if (f.MidiIn())
        s.midiInJacks = f.MidiIn()->JackCount();
    return s;
}

struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    NTSTATUS status;  // of the configuration and the model's build
    Shape shape;      // of the model after it
};

const Shape kEmpty{0, 0, std::nullopt};
const Shape kWhole{4, 3, 1u};

TEST_F(MalformedDescriptorTest, EachMalformedDescriptorGivesItsErrorOrIsDropped)
{
    const NTSTATUS kIncomplete = Status(ZEL_USB_STATUS_FAILURE);
    auto replaceCluster = [](size_t alternate, Bytes cluster) {
        return [alternate, cluster](Bytes& b) {
            DescriptorEditor(b).Replace(ClusterOf(b, CaptureAlternate(b, static_cast<uint8_t>(alternate))), cluster);
        };
    };
    const Case cases[] = {
        {"as served", [](Bytes&) {}, STATUS_SUCCESS, kWhole},
        // The last alternate setting examined decides the result; a failed build leaves nothing.
        {"cluster count past the end", replaceCluster(2, {4, kCsInterface, kCluster, 9}), kIncomplete, kEmpty},
        {"member count past the end", replaceCluster(2, {6, kCsInterface, kCluster, 1, DefaultDevice::kAnalogInTerminal, 2}),
         kIncomplete, kEmpty},
        {"channel count past the end",
         replaceCluster(2, {10, kCsInterface, kCluster, 1, DefaultDevice::kAnalogInTerminal, 1, 0, 0, 0, 5}), kIncomplete,
         kEmpty},
        {"a channel entry cut short",
         replaceCluster(2, {12, kCsInterface, kCluster, 1, DefaultDevice::kAnalogInTerminal, 1, 0, 0, 0, 1, 0, 0}),
         kIncomplete, kEmpty},
        {"cluster shorter than its header", replaceCluster(2, {3, kCsInterface, kCluster}), kIncomplete, kEmpty},
        {"cluster naming no entity",
         replaceCluster(2, {10, kCsInterface, kCluster, 1, 0x77, 1, 0, 0, 0, 1, 0, 0, 0}), kIncomplete, kEmpty},
        // ... while an earlier bad alternate setting is only dropped.
        {"the first capture alternate bad", replaceCluster(1, {4, kCsInterface, kCluster, 9}), STATUS_SUCCESS,
         {3, 3, 1u}},
        {"no general descriptor",
         [](Bytes& b) { b[After(b, CaptureAlternate(b, 2), kCsInterface, kAsGeneral) + 2] = 0x7F; }, kIncomplete,
         kEmpty},
        {"endpoint shorter than 7 bytes",
         [](Bytes& b) {
             size_t at = After(b, CaptureAlternate(b, 2), devsim::usb::kDescEndpoint);
             DescriptorEditor(b).Replace(at, Bytes{5, devsim::usb::kDescEndpoint, DefaultDevice::kCaptureEndpoint, 5, 0});
         },
         kIncomplete, kEmpty},
        // An alternate setting's own descriptors end at the next interface descriptor: the next
        // alternate's cluster is not taken for the missing one.
        {"cluster only in the next alternate",
         [](Bytes& b) { b[ClusterOf(b, Interface(b, DefaultDevice::kPlaybackInterface, 1)) + 1] = 0xFF; },
         STATUS_SUCCESS, {3, 3, 1u}},
        {"an interface descriptor too short to be one ends the alternate",
         [](Bytes& b) {
             size_t at = After(b, CaptureAlternate(b, 2), kCsInterface, kAsGeneral);
             DescriptorEditor(b).Insert(at, Bytes{4, devsim::usb::kDescInterface, 9, 9});
         },
         kIncomplete, kEmpty},
        // Walks stop at a length of 0: nothing after it exists, the clock selector included.
        {"bLength 0 inside the audio-control interface",
         [](Bytes& b) { b[*DescriptorEditor(b).FindEntity(DefaultDevice::kClockSelector)] = 0; },
         STATUS_INVALID_PARAMETER, kEmpty},
        // The set ends inside the last alternate's cluster: it runs past the end of the copy.
        {"a descriptor running past the end of the set",
         [](Bytes& b) {
             DescriptorEditor editor(b);
             editor.Truncate(ClusterOf(b, CaptureAlternate(b, 2)) + 5);
             editor.FixTotalLength();
         },
         kIncomplete, kEmpty},
        // Counts of the audio-control interface are cut to what the descriptor holds.
        {"selector inputs past the end",
         [](Bytes& b) { b[*DescriptorEditor(b).FindEntity(DefaultDevice::kClockSelector) + 4] = 200; },
         STATUS_SUCCESS, kWhole},
        {"selector too short for any input",
         [](Bytes& b) {
             DescriptorEditor editor(b);
             editor.Replace(*editor.FindEntity(DefaultDevice::kClockSelector),
                            Bytes{6, kCsInterface, kClockSelector, DefaultDevice::kClockSelector, 3,
                                  DefaultDevice::kClockInternal});
         },
         kIncomplete, kEmpty},
        {"clock source without its string byte",
         [](Bytes& b) {
             DescriptorEditor editor(b);
             editor.Replace(*editor.FindEntity(DefaultDevice::kClockInternal),
                            Bytes{7, kCsInterface, 0x0A, DefaultDevice::kClockInternal, 3, 7, 0});
         },
         STATUS_SUCCESS, kWhole},
        // MIDI endpoints keep the jacks made up to the first that is missing.
        {"MIDI jack count past the end",
         [](Bytes& b) {
             size_t at = After(b, Endpoint(b, DefaultDevice::kMidiInEndpoint), kCsEndpoint);
             DescriptorEditor(b).Replace(at, Bytes{5, kCsEndpoint, 1, 4, b[at + 4]});
         },
         STATUS_SUCCESS, {4, 3, 1u}},
        {"MIDI jack id without a jack",
         [](Bytes& b) { b[After(b, Endpoint(b, DefaultDevice::kMidiInEndpoint), kCsEndpoint) + 4] = 0x55; },
         STATUS_SUCCESS, {4, 3, 0u}},
        {"MIDI class endpoint missing",
         [](Bytes& b) { b[After(b, Endpoint(b, DefaultDevice::kMidiInEndpoint), kCsEndpoint) + 1] = 0xFF; },
         STATUS_SUCCESS, {4, 3, 0u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceDescription description = DefaultDevice::Description();
        Bytes bytes = ConfigurationOf(description);
        c.edit(bytes);
        Plug(description, &bytes);
        EXPECT_EQ(Configure(), c.status);
        AsDriver([&] {
            // The bus took every one of these sets: what failed is the model.
            EXPECT_TRUE(Device()->IsUsbConfigured());
            Shape shape = ShapeOf(Device()->Function());
            EXPECT_EQ(shape.interfaces, c.shape.interfaces);
            EXPECT_EQ(shape.clocks, c.shape.clocks);
            EXPECT_EQ(shape.midiInJacks, c.shape.midiInJacks);
            ExpectInsideCopy(Device());
        });
        controller->Unplug(*port);
        port = nullptr;
    }
}

TEST_F(MalformedDescriptorTest, CountsCutToTheDescriptorLeaveUsableEntries)
{
    DeviceDescription description = DefaultDevice::Description();
    Bytes bytes = ConfigurationOf(description);
    size_t selector = *DescriptorEditor(bytes).FindEntity(DefaultDevice::kClockSelector);
    bytes[selector + 4] = 200;
    size_t clock = *DescriptorEditor(bytes).FindEntity(DefaultDevice::kClockInternal);
    DescriptorEditor(bytes).Replace(clock, Bytes{7, kCsInterface, 0x0A, DefaultDevice::kClockInternal, 3, 7, 0});
    Plug(description, &bytes);
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        const AudioFunction& f = Device()->Function();
        EXPECT_EQ(f.ClockSelectorInputs(), 3);
        std::vector<std::string> names;
        for (ClockSource* c = f.FirstClockSource(); c; c = f.NextClockSource(c))
            names.push_back(c->Name());
        // The shortened clock has no string byte: its numbered name stands.
        EXPECT_EQ(names, (std::vector<std::string>{"Clock Source 1", "S/PDIF", "Word Clock"}));
        EXPECT_EQ(f.FindClockSourceByPin(4), nullptr);
        EXPECT_FALSE(Device()->Function().SelectClockSource(4));
        EXPECT_EQ(Device()->ConfigureForSampleRate(48000), STATUS_SUCCESS);
    });
}

}  // namespace
