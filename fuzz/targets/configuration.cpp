// A configuration descriptor set through the device and its driver: the simulated device, plugged
// once with the driver started on it, serves the input as its configuration descriptor set; the
// driver reads it (the header, then wTotalLength bytes), selects the configuration and builds its
// model, as a device start does, and, when asked, configures the interfaces and pipes for a rate
// and makes the channel bundles and sound devices. The model itself is the `descriptors` target's
// (from bytes, many times faster); this one runs the request path around it. A refused set leaves
// no model; a built model points only into the configuration copy, each descriptor it keeps lies
// wholly inside it, and the streaming interface chosen for a rate is one of the model's; the
// channel bundles made from it name only slots their streams carry.
//
// Input: one byte of flags (bit 0: keep the set's wTotalLength as it stands, else it is made the
// input's length; bit 1: configure for a rate; bit 2: then make the channel bundles and sound
// devices; bit 3: send the clock requests the model addresses), one byte choosing the rate, then
// the set.
// Parser: driver/usb/UsbDescriptorRequests.cpp driver/usb/UsbConfiguration.cpp driver/usb/UsbInterface.cpp driver/bundles/BoundleCreator.cpp
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioModelChecks.h"
#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "audio/AudioFunction.h"
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "bundles/BoundleRegistry.h"
#include "core/RateTable.h"
#include "devsim/AudioDevice.h"
#include "devsim/DefaultDevice.h"
#include "devsim/DescriptorBuilder.h"
#include "usb/UsbAudioDevice.h"

using namespace fuzzsupport;
using quel_usb::AudioFunction;
using quel_usb::UsbAudioDevice;

namespace {

constexpr uint8_t kKeepTotalLength = 0x01;
constexpr uint8_t kConfigureForRate = 0x02;
constexpr uint8_t kCreateBoundles = 0x04;
constexpr uint8_t kClockRequests = 0x08;
constexpr ULONG kTransferMicroframes = 8;
constexpr size_t kTotalLengthOffset = 2;
// The two rates no row of the rate table has, besides the table's own.
constexpr ULONG kOtherRates[] = {0, 22050, 1000000};

FuzzMachine* gMachine = nullptr;
devsim::AudioDevice* gDevice = nullptr;
UsbAudioDevice* gUsb = nullptr;

// As the start goes on from the interfaces of a rate: both streams configured for the chosen
// interfaces' channel counts, the channel bundles made from the model, the sound-device list made
// from them. Every channel names a slot its stream carries (a MIDI cable one of its endpoint's
// jacks); then the device's bundles and records go again, as at its removal.
void CreateAndCheckBoundles(UsbAudioDevice& usb, ULONG rate)
{
    const AudioFunction& f = usb.Function();
    if (!NT_SUCCESS(usb.CaptureStream().Configure(rate, f.CaptureInterface()->ChannelCount(), kTransferMicroframes)) ||
        !NT_SUCCESS(usb.PlaybackStream().Configure(rate, f.PlaybackInterface()->ChannelCount(), kTransferMicroframes)))
        return;
    usb.SetBoundlesCreated(true);
    usb.CreateBoundles();
    quel_usb::BoundleRegistry& registry = quel_usb::gUsbAudioDriver->Boundles();
    for (quel_usb::Boundle* b = registry.FirstBoundle(); b; b = registry.NextBoundle(b)) {
        const bool midi = b->Type() == ZEL_USB_BUNDLE_TYPE_MIDI;
        ULONG limit = b->IsCapture() ? f.CaptureInterface()->ChannelCount() : f.PlaybackInterface()->ChannelCount();
        if (midi) {
            const quel_usb::MidiEndpoint* e = b->IsCapture() ? f.MidiIn() : f.MidiOut();
            limit = std::max(limit, e ? e->JackCount() : 0);
        }
        ULONG channels = 0;
        for (quel_usb::BoundleChannel* c = b->FirstChannel(); c; c = b->NextChannel(c), ++channels)
            FUZZ_CHECK(c->SlotIndex() < limit);
        FUZZ_CHECK(channels == b->ChannelCount());
    }
    registry.RebuildSoundDevices(&usb);
    ZEL_USB_CHANNEL_LISTS lists{};
    registry.GetChannelLists(&lists);
    FUZZ_CHECK(lists.NumberOfInputChannels <= ZEL_USB_MAX_CHANNELS_PER_DIRECTION &&
               lists.NumberOfOutputChannels <= ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
    registry.DeleteSoundDevices(&usb);
    registry.OrphanDeviceBoundles(&usb);
    FUZZ_CHECK(registry.FirstBoundle() == nullptr);
}

void SetUp()
{
    gMachine = new FuzzMachine();
    gDevice = new devsim::AudioDevice(devsim::DefaultDevice::Description());
    gUsb = gMachine->PlugDevice(*gDevice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t flags = in.U8();
    const uint8_t rateChoice = in.U8();
    std::vector<uint8_t> set = in.Rest();
    if (!(flags & kKeepTotalLength) && set.size() >= kTotalLengthOffset + 2 && set.size() <= 0xFFFF) {
        set[kTotalLengthOffset] = static_cast<uint8_t>(set.size());
        set[kTotalLengthOffset + 1] = static_cast<uint8_t>(set.size() >> 8);
    }
    gDevice->ReplaceConfiguration(set);

    gMachine->AsDriver([&] {
        UsbAudioDevice& usb = *gUsb;
        NTSTATUS status = usb.SetConfiguration(UsbAudioDevice::kConfigurationIndex);
        if (NT_SUCCESS(status))
            status = usb.Function().BuildAudioFunction();
        if (!NT_SUCCESS(status)) {
            CheckNoModel(usb.Function());
            return;
        }
        // The copy is what the device served (its wTotalLength bytes when they are fewer).
        FUZZ_CHECK(usb.Configuration() && usb.ConfigurationSize() <= set.size());
        FUZZ_CHECK(std::memcmp(usb.Configuration(), set.data(), usb.ConfigurationSize()) == 0);
        const AudioFunction& f = usb.Function();
        CheckModelInside(f, usb.Configuration(), usb.ConfigurationEnd());
        FUZZ_CHECK(f.ClockSelectorInputs() <= f.ClockSelector()[0]);
        CheckInterfacesForRates(f);
        if (flags & kClockRequests) {
            // The clock requests the model addresses by the entities it read: the rates of the
            // current clock, every selector input chosen in turn, a rate set on each.
            AudioFunction& function = usb.Function();
            function.GetSampleRateMask();
            function.GetCurrentSampleRate();
            for (ULONG pin = 0; pin <= f.ClockSelectorInputs() + 1u; ++pin) {
                const bool selected = function.SelectClockSource(static_cast<UCHAR>(pin));
                FUZZ_CHECK(!selected || (function.CurrentClockSource() &&
                                         function.CurrentClockSource() == function.FindClockSourceByPin(
                                                                              static_cast<UCHAR>(pin))->Entity()));
                if (selected)
                    function.SetCurrentSampleRate(quel_usb::kRateTable[rateChoice % quel_usb::kRateTableRows].rate);
            }
            CheckModelInside(f, usb.Configuration(), usb.ConfigurationEnd());
        }
        if (flags & kConfigureForRate) {
            const ULONG choice = rateChoice % (quel_usb::kRateTableRows + std::size(kOtherRates));
            const ULONG rate = choice < quel_usb::kRateTableRows ? quel_usb::kRateTable[choice].rate
                                                                : kOtherRates[choice - quel_usb::kRateTableRows];
            if (NT_SUCCESS(usb.ConfigureForSampleRate(rate))) {
                FUZZ_CHECK(usb.CapturePipe() && usb.PlaybackPipe());
                FUZZ_CHECK(Listed(f, f.CaptureInterface()) && Listed(f, f.PlaybackInterface()));
                if (flags & kCreateBoundles)
                    CreateAndCheckBoundles(usb, rate);
            }
        }
    });
    // What the run keeps of each input (the device's record of its requests, the event log with
    // the failures of a rate configuration) is not what is fuzzed here, and would only grow.
    gDevice->ClearRequests();
    // ... nor what the clock requests set on the device: every input starts from the same device.
    gDevice->SetSelectorPosition(devsim::DefaultDevice::kClockSelector, 1);
    for (const auto& clock : gDevice->Description().audio.clocks)
        gDevice->SetClockFrequency(clock.id, clock.frequency);
    gMachine->Kernel().GetEventLog().Clear();
    return 0;
}

namespace {

std::vector<uint8_t> Seed(uint8_t flags, uint8_t rate, const devsim::DeviceDescription& description)
{
    InputWriter w;
    w.U8(flags).U8(rate).Raw(devsim::DescriptorBuilder::Build(description).configuration);
    return w.Get();
}

// Every model of the simulated device (DeviceModels), each once as it is read, once configured
// for a rate with its bundles made.
void WriteSeeds(SeedWriter& out)
{
    for (const auto& [name, description] : DeviceModels()) {
        out.Seed(name, Seed(kClockRequests, 0, description));
        out.Seed(name + "-48k", Seed(kConfigureForRate | kCreateBoundles, 2, description));
    }
}

}  // namespace

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
