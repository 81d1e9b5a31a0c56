// USB descriptors to the audio-function model, from bytes: the input's configuration descriptor
// set, in a buffer of exactly its length, is the device the model is built from (the lookups walk
// it in memory); the device's string descriptors are short names, and its answers to the clock
// requests come from the input. No device, bus or request path is involved (the `configuration`
// target has those): the machine is there only for the kernel pool the model allocates from.
//
// Checked: a refused set leaves no model; a built model points only into the set, each
// descriptor it keeps lies wholly inside it, its members' channels add up to its interfaces'
// counts and lie inside their cluster descriptor, its names are terminated within their room;
// the streaming interface chosen for a rate is one of the model's and carries the rate; the clock
// selector's inputs lie inside its descriptor, and a selected input is a clock source whose
// entity becomes the current clock.
//
// Input: the selector position the device answers (0xFF: the request fails), a byte of flags
// (bit 0: send the clock requests the model addresses), the answer to the rate-range request (a
// 16-bit length and its bytes), then the set.
// Parser: driver/usb/DescriptorSet.cpp driver/audio/AudioFunction.cpp driver/audio/AudioFunctionClock.cpp driver/audio/AsInterface.cpp driver/audio/MidiEndpoint.cpp
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioModelChecks.h"
#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "audio/AudioFunction.h"
#include "audio/AudioFunctionDevice.h"
#include "audio/Uac2Codes.h"
#include "devsim/DescriptorBuilder.h"

using namespace fuzzsupport;
using quel_usb::AudioFunction;
using quel_usb::DescriptorSet;

namespace {

constexpr uint8_t kClockRequests = 0x01;
constexpr uint8_t kRequestFails = 0xFF;
// What the device answers for the current clock's rate.
constexpr ULONG kCurrentRate = 48000;

FuzzMachine* gMachine = nullptr;

// The device the model reads: the set in memory, names made from the string index, requests
// answered from the input. Odd string indexes are strings the device does not have.
class MemoryAudioDevice final : public quel_usb::AudioFunctionDevice {
public:
    // `range` stays the caller's while the device lives.
    FUZZ_HARNESS MemoryAudioDevice(const uint8_t* set, size_t size, uint8_t selectorPosition, const uint8_t* range,
                                   size_t rangeSize)
        : bytes_(new UCHAR[size ? size : 1]),
          selectorPosition_(selectorPosition),
          range_(range),
          rangeSize_(rangeSize)
    {
        if (size)
            std::memcpy(bytes_.get(), set, size);
        attached_ = descriptors_.Attach(bytes_.get(), static_cast<ULONG>(size));
    }

    bool HasAudioControl() const { return attached_; }
    const DescriptorSet& Descriptors() const override { return descriptors_; }

    FUZZ_HARNESS NTSTATUS GetStringDescriptor(UCHAR index, CHAR* out, ULONG outSize) override
    {
        if (!out || outSize == 0)
            return STATUS_INVALID_PARAMETER;
        if (index & 1)
            return STATUS_UNSUCCESSFUL;
        std::snprintf(out, outSize, "String %u", static_cast<unsigned>(index));
        return STATUS_SUCCESS;
    }

    FUZZ_HARNESS NTSTATUS Uac2GetRequest(UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel,
                                         USHORT length, PVOID buffer, ULONG* count) override
    {
        *count = 0;
        const uint8_t rate[] = {kCurrentRate & 0xFF, kCurrentRate >> 8 & 0xFF, kCurrentRate >> 16 & 0xFF, 0};
        const uint8_t* answer;
        size_t size;
        if (request == quel_usb::uac2::kRequestRange) {
            answer = range_;
            size = rangeSize_;
        } else if (controlSelector == quel_usb::uac2::kClockSelectorControl && selectorPosition_ != kRequestFails) {
            answer = &selectorPosition_;
            size = 1;
        } else if (controlSelector == quel_usb::uac2::kSamplingFrequencyControl) {
            answer = rate;
            size = sizeof(rate);
        } else {
            return STATUS_UNSUCCESSFUL;
        }
        // The device sends no more than asked for: the request's buffer has `length` bytes.
        *count = static_cast<ULONG>(std::min<size_t>(size, length));
        if (*count)
            std::memcpy(buffer, answer, *count);
        return STATUS_SUCCESS;
    }

    FUZZ_HARNESS NTSTATUS Uac2SetRequest(UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel,
                                         USHORT length, PVOID buffer) override
    {
        return STATUS_SUCCESS;
    }

private:
    std::unique_ptr<UCHAR[]> bytes_;  // exactly the set's length: a read past it is a finding
    DescriptorSet descriptors_;
    bool attached_ = false;
    uint8_t selectorPosition_;
    const uint8_t* range_;
    size_t rangeSize_;
};

void RunOne(FuzzInput& in)
{
    const uint8_t selectorPosition = in.U8();
    const uint8_t flags = in.U8();
    const size_t asked = in.U16();  // read before what remains is counted
    const size_t rangeSize = std::min<size_t>(asked, in.Remaining());
    const uint8_t* range = in.Here();
    in.Skip(rangeSize);
    MemoryAudioDevice device(in.Here(), in.Remaining(), selectorPosition, range, rangeSize);
    const DescriptorSet& descriptors = device.Descriptors();
    AudioFunction function(&device);
    const AudioFunction& f = function;
    // The USB audio device builds no model for a set without an audio-control interface (the
    // device is then in firmware-download mode); the model refuses it all the same.
    if (!NT_SUCCESS(function.BuildAudioFunction())) {
        CheckNoModel(f);
        return;
    }
    FUZZ_CHECK(device.HasAudioControl());
    CheckModelInside(f, descriptors.Begin(), descriptors.End());
    FUZZ_CHECK(f.ClockSelectorInputs() <= f.ClockSelector()[0]);
    CheckInterfacesForRates(f);
    if (flags & kClockRequests) {
        // The clock requests the model addresses by the entities it read: the rates of the
        // current clock, every selector input chosen in turn, a rate set on each.
        function.GetSampleRateMask();
        function.GetCurrentSampleRate();
        for (ULONG pin = 0; pin <= f.ClockSelectorInputs() + 1u; ++pin) {
            const bool selected = function.SelectClockSource(static_cast<UCHAR>(pin));
            FUZZ_CHECK(!selected ||
                       (f.CurrentClockSource() && f.CurrentClockSource()[2] == quel_usb::uac2::kClockSource &&
                        f.CurrentClockSource() == f.FindClockSourceByPin(static_cast<UCHAR>(pin))->Entity()));
            if (selected)
                FUZZ_CHECK(NT_SUCCESS(function.SetCurrentSampleRate(kCurrentRate)));
        }
        CheckModelInside(f, descriptors.Begin(), descriptors.End());
    }
    function.ClearAudioFunction();
    CheckNoModel(f);
}

void SetUp()
{
    gMachine = new FuzzMachine();
    gMachine->LoadDriver();
}

// The rate ranges the simulated device answers: 44.1 and 48 kHz and their multiples.
std::vector<uint8_t> Ranges()
{
    std::vector<uint8_t> r = {6, 0};
    for (ULONG rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u})
        for (int field = 0; field < 3; ++field)
            for (int b = 0; b < 4; ++b)
                r.push_back(static_cast<uint8_t>((field == 2 ? 0 : rate) >> (8 * b)));
    return r;
}

std::vector<uint8_t> Seed(uint8_t position, uint8_t flags, const devsim::DeviceDescription& description)
{
    InputWriter w;
    w.U8(position).U8(flags).Block(Ranges()).Raw(devsim::DescriptorBuilder::Build(description).configuration);
    return w.Get();
}

// Every model of the simulated device (DeviceModels), each once as it is read, once with the
// clock requests, once with a selector request that fails.
void WriteSeeds(SeedWriter& out)
{
    for (const auto& [name, description] : DeviceModels()) {
        out.Seed(name, Seed(1, 0, description));
        out.Seed(name + "-clock", Seed(2, kClockRequests, description));
        out.Seed(name + "-no-selector", Seed(kRequestFails, kClockRequests, description));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    gMachine->AsDriver([&] { RunOne(in); });
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
