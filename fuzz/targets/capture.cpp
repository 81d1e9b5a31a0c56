// Capture packets into the attached clients: the capture codec configured for any rate and
// channel count, with PCM, S/PDIF and MIDI bundles of any slots holding ASIO rings and AVStream
// handles, decodes a run of packets mixed with restarts and new configurations. Each packet lies
// in a buffer of exactly its length; afterwards no client buffer was written past its end, every
// packet was counted exactly once and none handed the period more blocks than a packet of the rate
// holds.
//
// Input: rate, channels, client state (CodecClients), then up to kMaxOperations operations.
// Parser: driver/codec/InPacketCodec.cpp driver/codec/CaptureCallbacks.cpp driver/clients/AvsStreamHandle.cpp
#include <algorithm>
#include <vector>

#include "CodecClients.h"
#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "platform/machine/Scheduler.h"
#include "codec/InPacketCodec.h"
#include "codec/ReceivedSyt.h"
#include "core/RateTable.h"
#include "devsim/Am824Format.h"
#include "devsim/Am824Writer.h"

using namespace fuzzsupport;
using quel_usb::InBoundle;
using quel_usb::InPacketCodec;

namespace {

// What one input may ask for: more only makes an input slower, not a case the codec has not seen
// (the codec is made anew for every input, its clients put back as new).
constexpr ULONG kMaxOperations = 32;

FuzzMachine* gMachine = nullptr;
// The client process: the fuzzer's own thread runs in it.
platform::Process* gClients = nullptr;
// The bundles and rings of the clients, a fixed set reused by every input.
CodecClients<InBoundle>* gCodecClients = nullptr;

constexpr ULONG kMaxChannels = 40;

enum Operation : uint8_t { kPacket, kStartClear, kEnableDelivery, kConfigure, kDetach, kAttach, kOperationCount };

// Where each packet lies, reused: reachable up to the packet's length alone.
ExactBuffer* gPacket = nullptr;

uint32_t Outcomes(const ZEL_USB_ISO_IN_STREAM_STATISTICS& s)
{
    return s.DataPacketsReceived + s.EmptyPacketsReceived + s.NoDataPacketsReceived + s.PacketTooShort +
           s.PacketTooLong + s.InvalidCipHeader + s.UnsupportedFormat + s.SamplingFrequencyChanged;
}

void RunOne(FuzzInput& in)
{
    FuzzMachine& m = *gMachine;
    const quel_usb::RateRow* rate = &quel_usb::kRateTable[in.Below(quel_usb::kRateTableRows)];
    ULONG channels = 1 + in.Below(kMaxChannels);
    quel_usb::gLastReceivedSyt = 0;

    InPacketCodec* codec = nullptr;
    m.AsDriver([&] {
        codec = new InPacketCodec();
        codec->Configure(*rate, channels);
        codec->StartClear();
        codec->EnableDelivery();
    });
    CodecClients<InBoundle>& clients = *gCodecClients;
    clients.Make(in, channels);
    clients.AttachAll(codec);

    uint32_t packets = 0;
    for (ULONG n = 0; n < kMaxOperations && !in.Empty(); ++n) {
        switch (in.Below(kOperationCount)) {
        case kPacket: {
            // Exactly its length reachable: a read past it is a finding.
            const size_t asked = in.U16();  // read before what remains is counted
            const size_t size = std::min<size_t>(asked, in.Remaining());
            uint8_t* packet = gPacket->Hold(in.Here(), size);
            in.Skip(size);
            ULONG blocks = 0;
            ULONG dbs = 0;
            m.Streaming([&] {
                blocks = codec->Decode(packet, static_cast<ULONG>(size));
                dbs = codec->Statistics().CurrentDBS;
            });
            ++packets;
            // No more than a packet of the rate holds, and only whole blocks the packet carries.
            FUZZ_CHECK(blocks <= rate->sytInterval);
            FUZZ_CHECK(blocks == 0 || 12 + static_cast<uint64_t>(blocks) * 4 * dbs <= size);
            break;
        }
        case kStartClear:
            m.Streaming([&] { codec->StartClear(); });
            break;
        case kEnableDelivery:
            m.Streaming([&] { codec->EnableDelivery(); });
            break;
        case kConfigure:
            // The stream configured anew under attached bundles.
            rate = &quel_usb::kRateTable[in.Below(quel_usb::kRateTableRows)];
            channels = 1 + in.Below(kMaxChannels);
            m.Streaming([&] { codec->Configure(*rate, channels); });
            break;
        case kDetach:
        case kAttach:
            clients.ToggleAttachment(in, codec);
            break;
        }
    }
    clients.CheckGuards();

    ZEL_USB_ISO_IN_STREAM_STATISTICS s{};
    m.Streaming([&] { codec->CopyStatistics(&s); });
    FUZZ_CHECK(Outcomes(s) == packets);
    m.AsDriver([&] { delete codec; });
    clients.TearDown();
}

void SetUp()
{
    gMachine = new FuzzMachine();
    gMachine->LoadDriver();
    gClients = &gMachine->Machine().CreateProcess("capture.exe");
    platform::Scheduler::Current()->SetProcess(gClients);
    gCodecClients = new CodecClients<InBoundle>(*gMachine, *gClients);
    gPacket = new ExactBuffer(0x10000);
}

// Good packets of the simulated device's own writer at every rate, with a stereo PCM bundle and a
// MIDI cable attached; a packet of each kind the codec tells apart; and runs that reconfigure the
// stream under its clients.
void WriteSeeds(SeedWriter& out)
{
    namespace am824 = devsim::am824;
    for (uint8_t r = 0; r < quel_usb::kRateTableRows; ++r) {
        const quel_usb::RateRow& row = quel_usb::kRateTable[r];
        const uint8_t dbs = 10;
        InputWriter w;
        w.U8(r).U8(dbs - 1);
        // Clients: a stereo PCM bundle at slot 0 with one ring per channel and an INT24 handle
        // lending two buffers, and a MIDI cable at slot 8 with a byte handle.
        w.U8(2);
        w.U8(1).U8(1).U8(0);                     // PCM stereo, 2 channels, slot 0
        w.U8(1).U8(7).U8(3).U8(0);               // channel 1: one ring of 2 x 8, seed 3, position 0
        w.U8(1).U8(7).U8(4).U8(5);               // channel 2: one ring, position 5
        w.U8(1).U8(2).U8(2).U8(2);               // one handle: INT24, 2 device and 2 client channels
        for (int i = 0; i < 16; ++i)
            w.U8(static_cast<uint8_t>(i < 2 ? i + 2 : 1));  // map: 0, 1, then not mapped
        w.U8(2).U8(48).U8(9).U8(30).U8(10);      // two lent buffers of 48 and 30 bytes
        w.U8(5).U8(0).U8(8);                     // MIDI, 1 channel, slot 8
        w.U8(0);                                 // no ring
        w.U8(1).U8(4).U8(1).U8(1);               // a byte-stream handle
        for (int i = 0; i < 16; ++i)
            w.U8(static_cast<uint8_t>(i == 0 ? 2 : 1));
        w.U8(1).U8(16).U8(0);
        devsim::Am824Writer writer(0x82, dbs, static_cast<uint8_t>(row.code));
        for (uint32_t p = 0; p < 4; ++p) {
            std::vector<uint32_t> quadlets;
            for (uint32_t b = 0; b < row.sytInterval; ++b)
                for (uint32_t s = 0; s < dbs; ++s)
                    quadlets.push_back(s == 8 ? 0x81900000u : am824::PcmQuadlet(static_cast<int32_t>(b * 4096 + s)));
            w.U8(kPacket).Block(writer.DataPacket(quadlets, static_cast<uint16_t>(p * 0x111)));
        }
        w.U8(kPacket).Block(writer.NoDataPacket());
        w.U8(kPacket).Block(writer.EmptyPacket());
        w.U8(kConfigure).U8(r).U8(3).U8(kPacket).Block(writer.DataPacket(std::vector<uint32_t>(dbs, 0), 0));
        w.U8(kStartClear).U8(kDetach).U8(0).U8(kEnableDelivery).U8(kAttach).U8(0);
        out.Seed("rate" + std::to_string(row.rate), w.Get());
    }
    // A header of every rejection: too short, too long, reserved bits, not AM824, unknown FDF.
    InputWriter w;
    w.U8(4).U8(1).U8(0);
    const std::vector<std::vector<uint8_t>> bad = {
        {1, 2, 3},
        std::vector<uint8_t>(600, 0),
        {0, 0, 0, 0, 0xC0, 2, 0, 0, 0x90, 2, 0xFF, 0xFF},
        {0, 0, 0, 0, 0, 2, 0, 0, 0x10, 2, 0xFF, 0xFF},
        {0, 0, 0, 0, 0, 2, 0, 0, 0x90, 0x42, 0xFF, 0xFF},
    };
    for (const auto& packet : bad)
        w.U8(kPacket).Block(packet);
    out.Seed("rejections", w.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    RunOne(in);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
