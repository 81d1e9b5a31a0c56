// Bulk MIDI IN packets into the MIDI clients: the MIDI input port decodes runs of received bytes
// (any length, trailing parts included) into the AVStream handles of the MIDI input channels that
// the driver's bundle registry finds for each packet's cable. The registry holds MIDI input
// bundles of any slots, some with their port closed, beside MIDI output and PCM input bundles
// whose channels a cable must never reach. Each transfer lies in a buffer of exactly its length.
//
// Checked: no lent buffer is written past its end; every handle gets, buffer by buffer, exactly
// what a USB-MIDI receiver owes it: one buffer per packet of its channel's cable, holding that
// packet's MIDI bytes (as many as the code index number carries, cut to the buffer's length), or
// given back empty when it has no room; nothing for reserved code index numbers.
//
// Input: bundles (see MakeBundles), then up to kMaxTransfers transfers (a 16-bit length and its
// bytes).
// Parser: driver/midi/MidiInPort.cpp
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CodecClients.h"
#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "bundles/BoundleBuilder.h"
#include "bundles/BoundleChannel.h"
#include "bundles/BoundleRegistry.h"
#include "clients/AvsStreamHandle.h"
#include "midi/MidiInPort.h"

using namespace fuzzsupport;
using quel_usb::AvsStreamHandle;
using quel_usb::Boundle;
using quel_usb::BoundleChannel;
using quel_usb::InBoundle;
using quel_usb::OutBoundle;

namespace {

// What one input may ask for: more only makes an input slower, not a case the codec has not seen
// (its bundles, handles and port are made anew for every input).
constexpr ULONG kMaxTransfers = 32;

// Decoding runs as the port's completion would, on the fuzzer's own thread: the clients lend
// plain memory, so no user process is needed.
FuzzMachine* gMachine = nullptr;

constexpr ULONG kMaxBundles = 5;
constexpr ULONG kMaxChannels = 3;
// Slots past the 16 cables too: a channel there is never any cable's.
constexpr ULONG kSlots = quel_usb::MidiInPort::kCables + 2;
constexpr ULONG kMaxHandles = 2;
constexpr ULONG kMaxLentBuffers = 6;
// Buffers shorter than a packet's 3 MIDI bytes as well.
constexpr ULONG kMaxLentBytes = 8;
constexpr size_t kEventPacketBytes = 4;

enum BundleKind : uint8_t { kMidiIn, kMidiInClosed, kMidiOut, kPcmIn, kBundleKinds };

// MIDI bytes of a USB-MIDI event packet by its code index number (the low nibble of byte 0):
// reserved 0 and 1 carry none.
constexpr std::array<ULONG, 16> kMidiBytesOfCin = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

// A client of the fixed set and the buffers it can lend, reused by every input.
struct Lender {
    LendingClient client;
    std::unique_ptr<GuardedBuffer> buffers[kMaxLentBuffers];
};

// One handle on a MIDI input channel, the buffers it lends and what it must have been given.
struct Handle {
    struct Expected {
        size_t buffer;
        size_t length;
        uint8_t bytes[3];
    };
    AvsStreamHandle* handle = nullptr;
    BoundleChannel* channel = nullptr;
    Lender* lender = nullptr;
    size_t lent = 0;
    size_t nextBuffer = 0;
    std::vector<Expected> expected;
};

class Fixture {
public:
    explicit Fixture(FuzzMachine& machine) : machine_(machine)
    {
        for (auto& lender : lenders_) {
            lender = std::make_unique<Lender>();
            for (auto& buffer : lender->buffers)
                buffer = std::make_unique<GuardedBuffer>(0, kMaxLentBytes);
        }
    }
    ~Fixture() { TearDown(); }

    // 0..5 bundles: kind, channel count, first slot; a MIDI input bundle's handles (0..2), each
    // lending 0..6 buffers of 0..8 bytes. Every bundle goes into the driver's registry.
    void MakeBundles(FuzzInput& in)
    {
        for (ULONG n = in.Below(kMaxBundles + 1); n > 0; --n) {
            const auto kind = static_cast<BundleKind>(in.Below(kBundleKinds));
            const int channels = static_cast<int>(1 + in.Below(kMaxChannels));
            const ULONG firstSlot = in.Below(kSlots);
            Boundle* boundle = nullptr;
            machine_.AsDriver([&] {
                const auto names = bundletest::Names("Fuzz", channels);
                if (kind == kMidiOut)
                    boundle = bundletest::MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, nullptr, names, firstSlot);
                else if (kind == kPcmIn)
                    boundle = bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, nullptr, names,
                                                                 firstSlot);
                else
                    boundle = bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, nullptr, names, firstSlot);
                quel_usb::gUsbAudioDriver->Boundles().AddBoundle(boundle);
            });
            ++bundles_;
            if (kind != kMidiIn && kind != kMidiInClosed)
                continue;
            midiIn_.push_back(boundle);
            for (ULONG h = in.Below(kMaxHandles + 1); h > 0; --h)
                AddHandle(in, boundle);
            if (kind == kMidiInClosed)
                machine_.Streaming([&] { boundle->FirstChannel()->SetMidiPortClosed(true); });
        }
        FindCables();
    }

    // What every handle must be given for one received transfer.
    void Expect(const uint8_t* transfer, size_t size)
    {
        for (size_t at = 0; at + kEventPacketBytes <= size; at += kEventPacketBytes) {
            const uint8_t* packet = transfer + at;
            const ULONG bytes = kMidiBytesOfCin[packet[0] & 0x0F];
            BoundleChannel* channel = cables_[packet[0] >> 4];
            if (bytes == 0 || !channel)
                continue;
            for (Handle& h : handles_) {
                if (h.channel != channel || h.nextBuffer == h.lent)
                    continue;
                const size_t b = h.nextBuffer++;
                Handle::Expected e{b, std::min<size_t>(bytes, h.lender->buffers[b]->Size()), {}};
                std::memcpy(e.bytes, packet + 1, e.length);
                h.expected.push_back(e);
            }
        }
    }

    // Every handle was given back exactly the buffers expected, in order, with their bytes, and
    // nothing was written around them.
    FUZZ_HARNESS void Check()
    {
        for (Handle& h : handles_) {
            for (size_t b = 0; b < h.lent; ++b)
                FUZZ_CHECK(h.lender->buffers[b]->GuardsIntact());
            const auto& released = h.lender->client.released;
            FUZZ_CHECK(released.size() == h.expected.size());
            FUZZ_CHECK(h.lender->client.cancelled.empty());
            for (size_t i = 0; i < h.expected.size(); ++i) {
                const auto& returned = released[i];
                GuardedBuffer& buffer = *h.lender->buffers[h.expected[i].buffer];
                FUZZ_CHECK(returned.data == buffer.Data());
                FUZZ_CHECK(returned.length == h.expected[i].length);
                FUZZ_CHECK(returned.length == 0 ||
                           std::memcmp(buffer.Data(), h.expected[i].bytes, returned.length) == 0);
            }
        }
    }

    // As the handles' closes and the device's end: the handles go, then the registry drops every
    // bundle.
    void TearDown()
    {
        if (handles_.empty() && bundles_ == 0)
            return;
        machine_.AsDriver([&] {
            for (Handle& h : handles_) {
                Boundle* boundle = h.handle->GetBoundle();
                {
                    quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
                    boundle->DetachClient(h.handle);
                    h.handle->CancelHeldBuffer();
                }
                boundle->CloseMidiForAvStream(h.handle);
                delete h.handle;
            }
            quel_usb::gUsbAudioDriver->Boundles().OrphanDeviceBoundles(nullptr);
        });
        handles_.clear();
        midiIn_.clear();
        bundles_ = 0;
    }

private:
    // The channel each cable must reach (the port looks it up itself): the first open MIDI
    // channel on that slot among the MIDI input bundles, in the order they went into the registry.
    // Output and PCM bundles are never any cable's.
    FUZZ_HARNESS void FindCables()
    {
        cables_.fill(nullptr);
        for (ULONG c = 0; c < quel_usb::MidiInPort::kCables; ++c)
            for (Boundle* b : midiIn_) {
                for (BoundleChannel* channel = b->FirstChannel(); channel && !cables_[c];
                     channel = b->NextChannel(channel))
                    if (channel->SlotIndex() == c && !channel->IsMidiPortClosed())
                        cables_[c] = channel;
                if (cables_[c])
                    break;
            }
    }

    void AddHandle(FuzzInput& in, Boundle* boundle)
    {
        Handle h;
        h.lender = lenders_[handles_.size()].get();
        h.lender->client.Reset();
        for (ULONG b = in.Below(kMaxLentBuffers + 1); b > 0; --b) {
            GuardedBuffer& buffer = *h.lender->buffers[h.lent];
            buffer.Use(in.Below(kMaxLentBytes + 1));
            buffer.Fill(static_cast<uint32_t>(h.lent++));
            h.lender->client.Lend(buffer.Data(), static_cast<uint32_t>(buffer.Size()));
        }
        ZEL_USB_STREAM_FORMAT format{};
        format.SampleFormat = ZEL_USB_SAMPLE_FORMAT_BYTES;
        format.DeviceChannels = 1;
        format.ClientChannels = 1;
        for (int8_t& entry : format.ChannelMap)
            entry = ZEL_USB_CHANNEL_NOT_MAPPED;
        format.ChannelMap[0] = 0;
        machine_.AsDriver([&] {
            auto* handle = new AvsStreamHandle(boundle, &h.lender->client, &context_);
            // A channel takes as many handles as its open limit allows.
            if (!NT_SUCCESS(handle->SetFormat(format)) || !NT_SUCCESS(boundle->OpenMidiForAvStream(handle))) {
                delete handle;
                return;
            }
            quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
            boundle->ActivateClient(handle, format.SampleFormat);
            h.handle = handle;
            h.channel = handle->MidiChannel();
        });
        if (h.handle)
            handles_.push_back(std::move(h));
    }

    FuzzMachine& machine_;
    int context_ = 0;
    ULONG bundles_ = 0;
    // This input's MIDI input bundles, open or not, in registry order.
    std::vector<Boundle*> midiIn_;
    std::vector<Handle> handles_;
    // Enough for every handle an input can make.
    std::unique_ptr<Lender> lenders_[kMaxBundles * kMaxHandles];
    std::array<BoundleChannel*, quel_usb::MidiInPort::kCables> cables_{};
};

// Made once and reused: the fixture's clients, and the buffer each transfer lies in, reachable up
// to the transfer's length alone.
Fixture* gFixture = nullptr;
ExactBuffer* gTransfer = nullptr;

void RunOne(FuzzInput& in)
{
    FuzzMachine& m = *gMachine;
    Fixture& fixture = *gFixture;
    fixture.MakeBundles(in);
    // A port as a start leaves it: nothing looked up yet.
    auto port = std::make_unique<quel_usb::MidiInPort>();
    for (ULONG n = 0; n < kMaxTransfers && !in.Empty(); ++n) {
        const size_t asked = in.U16();  // read before what remains is counted
        const size_t size = std::min<size_t>(asked, in.Remaining());
        // Exactly its length reachable: a read past it is a finding.
        const uint8_t* transfer = gTransfer->Hold(in.Here(), size);
        in.Skip(size);
        fixture.Expect(transfer, size);
        m.AsDriver([&] { port->DecodePackets(transfer, static_cast<ULONG>(size)); });
    }
    fixture.Check();
    port.reset();
    fixture.TearDown();
}

void SetUp()
{
    gMachine = new FuzzMachine();
    gMachine->LoadDriver();
    gFixture = new Fixture(*gMachine);
    gTransfer = new ExactBuffer(0x10000);
}

// Seeds: a packet of every code index number on two cables with handles that lend buffers long
// and short; cables shadowed by closed ports, output bundles and PCM channels; a transfer with a
// trailing part, and an empty one.
void WriteSeeds(SeedWriter& out)
{
    auto packet = [](uint8_t cable, uint8_t cin, uint8_t b1, uint8_t b2, uint8_t b3) {
        return std::vector<uint8_t>{static_cast<uint8_t>(cable << 4 | cin), b1, b2, b3};
    };
    {
        InputWriter w;
        w.U8(2);
        // MIDI in, 1 channel at cable 0: two handles (the second refused while the first holds
        // the channel's one opening), buffers of 3, 2, 1, 0, 8 and 3 bytes.
        w.U8(kMidiIn).U8(0).U8(0).U8(2);
        w.U8(6).U8(3).U8(2).U8(1).U8(0).U8(8).U8(3);
        w.U8(2).U8(3).U8(3);
        // MIDI in, 2 channels at cable 5 and 6: one handle with six 3-byte buffers.
        w.U8(kMidiIn).U8(1).U8(5).U8(1).U8(6).U8(3).U8(3).U8(3).U8(3).U8(3).U8(3);
        std::vector<uint8_t> transfer;
        for (uint8_t cin = 0; cin < 16; ++cin) {
            const auto p = packet(cin % 2 ? 5 : 0, cin, static_cast<uint8_t>(0x80 | cin), 0x40, 0x7F);
            transfer.insert(transfer.end(), p.begin(), p.end());
        }
        w.Block(transfer);
        w.Block({0x09, 0x90, 0x3C, 0x64, 0x69, 0x90});  // a trailing part
        w.Block({});
        w.Block(packet(6, 0x9, 0x90, 0x3C, 0x64));  // cable 6: a channel without handles
        out.Seed("every-cin", w.Get());
    }
    {
        InputWriter w;
        w.U8(4);
        w.U8(kMidiInClosed).U8(0).U8(1).U8(1).U8(2).U8(3).U8(3);  // cable 1, port closed
        w.U8(kMidiIn).U8(0).U8(1).U8(1).U8(2).U8(3).U8(3);        // cable 1 again, open
        w.U8(kMidiOut).U8(0).U8(2);                               // cable 2 is an output
        w.U8(kPcmIn).U8(2).U8(3);                                 // slots 3-5 are PCM
        std::vector<uint8_t> transfer;
        for (uint8_t cable = 0; cable < 16; ++cable) {
            const auto p = packet(cable, 0xB, 0xB0, 0x07, cable);
            transfer.insert(transfer.end(), p.begin(), p.end());
        }
        w.Block(transfer);
        out.Seed("shadowed-cables", w.Get());
    }
    {
        // System exclusive across packets into one long buffer per packet, on cable 15.
        InputWriter w;
        w.U8(1).U8(kMidiIn).U8(0).U8(15).U8(1).U8(4).U8(8).U8(8).U8(8).U8(8);
        std::vector<uint8_t> transfer;
        for (const auto& p : {packet(15, 0x4, 0xF0, 0x7E, 0x7F), packet(15, 0x4, 0x06, 0x01, 0x02),
                              packet(15, 0x6, 0x03, 0xF7, 0x00), packet(15, 0xF, 0xF8, 0x00, 0x00)})
            transfer.insert(transfer.end(), p.begin(), p.end());
        w.Block(transfer);
        out.Seed("sysex", w.Get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    RunOne(in);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
