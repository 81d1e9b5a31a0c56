// Playback packets from the attached clients: the playback codec configured for any rate and
// channel count, with PCM and S/PDIF bundles of any slots whose ASIO rings and AVStream handles
// (any stream format, lent buffers of any length, any S/PDIF channel status) hold any data, builds
// packets of any block count into any room, mixed with restarts, new configurations and changes
// of the attached clients. Afterwards no client buffer was touched past its end, no packet was
// longer than its room nor written past its own length, and every packet holds whole data blocks,
// no more than were asked for.
//
// Input: rate, channels, endpoint, client state (CodecClients), then up to kMaxOperations
// operations.
// Parser: driver/codec/OutPacketCodec.cpp driver/codec/PlaybackCallbacks.cpp driver/codec/SpdifChannelStatus.cpp driver/clients/AvsStreamHandle.cpp
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "CodecClients.h"
#include "FuzzMachine.h"
#include "FuzzTarget.h"
#include "platform/machine/Scheduler.h"
#include "codec/OutPacketCodec.h"
#include "codec/ReceivedSyt.h"
#include "core/RateTable.h"

using namespace fuzzsupport;
using quel_usb::OutBoundle;
using quel_usb::OutPacketCodec;

namespace {

// What one input may ask for: more only makes an input slower, not a case the codec has not seen
// (the codec is made anew for every input, its clients put back as new).
constexpr ULONG kMaxOperations = 32;

FuzzMachine* gMachine = nullptr;
// The client process: the fuzzer's own thread runs in it.
platform::Process* gClients = nullptr;
// The bundles and rings of the clients, a fixed set reused by every input.
CodecClients<OutBoundle>* gCodecClients = nullptr;

constexpr ULONG kMaxChannels = 40;
// The area a packet is built in: the largest room an input asks for.
constexpr ULONG kMaxRoom = 0x2000;
constexpr uint32_t kAreaFill = 0xDEADBEEF;

enum Operation : uint8_t {
    kBuild,
    kStart,
    kEnableData,
    kConfigure,
    kDetach,
    kAttach,
    kChannelStatus,
    kReceivedSyt,
    kOperationCount
};

// The area, filled once: after each packet only the bytes it wrote are filled again, as the rest
// was found untouched. Only the room a packet is given is reachable: a write past it is reported
// by the address sanitizer where it happens; the room past the packet's length is checked here.
struct PacketArea {
    PacketArea() : words(kMaxRoom / 4, kAreaFill), reach(reinterpret_cast<uint8_t*>(words.data()), kMaxRoom) {}
    std::vector<uint32_t> words;
    ReachableEnd reach;
};
PacketArea* gArea = nullptr;

FUZZ_HARNESS void Refill(std::vector<uint32_t>& area, size_t bytes)
{
    std::fill(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(std::min(area.size(), (bytes + 3) / 4)), kAreaFill);
}

// The room's bytes from the first whole word past `fromByte` on: the harness's own memory, read
// within the room, so without the sanitizer's check of every word (and on a plain pointer, as
// nothing checked is inlined into an unchecked function).
__attribute__((no_sanitize("address"))) FUZZ_HARNESS bool UntouchedFrom(const uint32_t* words, size_t room,
                                                                        size_t fromByte)
{
    uint32_t differs = 0;
    size_t i = (fromByte + 3) / 4;
    for (; i < room / 4; ++i)
        differs |= words[i] ^ kAreaFill;
    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
    uint8_t fill[4];
    std::memcpy(fill, &kAreaFill, sizeof(fill));
    for (size_t b = i * 4; b < room; ++b)
        differs |= static_cast<uint32_t>(bytes[b] ^ fill[b % 4]);
    return differs == 0;
}

void RunInHold(FuzzInput& in);

// The whole input in one hold of the driver's mutex, as a stream's period builds its packets in
// one: a hold for each step cost more than the step.
void RunOne(FuzzInput& in)
{
    gMachine->AsDriver([&] { RunInHold(in); });
}

void RunInHold(FuzzInput& in)
{
    FuzzMachine& m = *gMachine;
    const quel_usb::RateRow* rate = &quel_usb::kRateTable[in.Below(quel_usb::kRateTableRows)];
    ULONG channels = in.Below(kMaxChannels);  // 0 too: the NO-DATA form only
    const ULONG endpoint = in.U8();

    OutPacketCodec* codec = nullptr;
    m.AsDriver([&] {
        codec = new OutPacketCodec();
        codec->Configure(*rate, channels);
        codec->Start(endpoint);
        codec->EnableData();
    });
    CodecClients<OutBoundle>& clients = *gCodecClients;
    clients.Make(in, channels);
    clients.AttachAll(codec);

    std::vector<uint32_t>& area = gArea->words;
    uint32_t built = 0;
    for (ULONG n = 0; n < kMaxOperations && !in.Empty(); ++n) {
        switch (in.Below(kOperationCount)) {
        case kBuild: {
            const ULONG blocks = in.U8() % 64;
            const ULONG microframe = in.U16();
            const ULONG room = in.U16() % (kMaxRoom + 1);
            ULONG length = 0;
            gArea->reach.MoveTo(room);
            m.Streaming([&] { length = codec->Build(area.data(), room, blocks, microframe); });
            ++built;
            FUZZ_CHECK(length <= room);
            FUZZ_CHECK(UntouchedFrom(area.data(), room, length));
            Refill(area, length);
            if (room >= 12) {
                // Whole data blocks of the configured slots, no more than asked for.
                const ULONG dbs = channels;
                FUZZ_CHECK(length >= 12 && (length - 12) % 4 == 0);
                FUZZ_CHECK(length == 12 || (dbs != 0 && (length - 12) / 4 % dbs == 0 && (length - 12) / 4 / dbs <= blocks));
            } else {
                FUZZ_CHECK(length == 0);
            }
            break;
        }
        case kStart:
            m.Streaming([&] { codec->Start(in.U8()); });
            break;
        case kEnableData:
            m.Streaming([&] { codec->EnableData(); });
            break;
        case kConfigure:
            // The stream configured anew under attached bundles.
            rate = &quel_usb::kRateTable[in.Below(quel_usb::kRateTableRows)];
            channels = in.Below(kMaxChannels);
            m.Streaming([&] { codec->Configure(*rate, channels); });
            break;
        case kDetach:
        case kAttach:
            clients.ToggleAttachment(in, codec);
            break;
        case kChannelStatus: {
            const auto& boundles = clients.Boundles();
            if (boundles.empty())
                break;
            OutBoundle* b = boundles[in.Below(static_cast<uint32_t>(boundles.size()))];
            ZEL_USB_SPDIF_CHANNEL_STATUS record{};
            const auto bytes = in.Take(sizeof(record));
            if (!bytes.empty())
                std::memcpy(&record, bytes.data(), bytes.size());
            m.Streaming([&] { b->ChannelStatus().FromRecord(record); });
            break;
        }
        case kReceivedSyt:
            quel_usb::gLastReceivedSyt = in.U16();
            break;
        }
    }
    clients.CheckGuards();

    ZEL_USB_ISO_OUT_STREAM_STATISTICS s{};
    m.Streaming([&] { codec->CopyStatistics(&s); });
    FUZZ_CHECK(s.EmptyPacketsSent + s.DataPacketsSent <= built);
    m.AsDriver([&] { delete codec; });
    clients.TearDown();
}

void SetUp()
{
    gMachine = new FuzzMachine();
    gMachine->LoadDriver();
    gClients = &gMachine->Machine().CreateProcess("playback.exe");
    platform::Scheduler::Current()->SetProcess(gClients);
    gCodecClients = new CodecClients<OutBoundle>(*gMachine, *gClients);
    gArea = new PacketArea();
}

void PutMap(InputWriter& w, int mapped)
{
    for (int i = 0; i < 16; ++i)
        w.U8(static_cast<uint8_t>(i < mapped ? i + 2 : 1));  // client channel i, then not mapped
}

// At every rate: a stereo PCM bundle with a ring per channel and an INT16 handle, and an S/PDIF
// transparent pair with a non-audio handle, built as the stream engine builds a period; then
// packets that do not fit their room, the NO-DATA form, and the clients changing under the codec.
void WriteSeeds(SeedWriter& out)
{
    for (uint8_t r = 0; r < quel_usb::kRateTableRows; ++r) {
        const quel_usb::RateRow& row = quel_usb::kRateTable[r];
        InputWriter w;
        w.U8(r).U8(10).U8(0x01);
        w.U8(2);
        w.U8(1).U8(1).U8(0);                     // PCM stereo, 2 channels, slot 0
        w.U8(1).U8(15).U8(7).U8(0);              // channel 1: ring of 2 x 16 samples
        w.U8(2).U8(3).U8(8).U8(2).U8(9).U8(4);   // channel 2: two rings, mixed
        w.U8(1).U8(1).U8(2).U8(2);               // an INT16 handle, 2 device and client channels
        PutMap(w, 2);
        w.U8(2).U8(64).U8(1).U8(6).U8(2);        // lends 64 bytes, then 6 (not a whole frame)
        w.U8(3).U8(1).U8(8);                     // S/PDIF transparent, 2 channels, slots 8 and 9
        w.U8(0).U8(0);                           // no rings
        w.U8(1).U8(3).U8(2).U8(2);               // a non-audio handle
        PutMap(w, 2);
        w.U8(1).U8(40).U8(3);
        w.U8(kReceivedSyt).U16(0x1234);
        for (uint16_t mf = 0; mf < 4; ++mf)
            w.U8(kBuild).U8(static_cast<uint8_t>(row.sytInterval)).U16(mf).U16(0x1000);
        w.U8(kBuild).U8(static_cast<uint8_t>(row.sytInterval)).U16(8).U16(60);  // room for 1 block
        w.U8(kBuild).U8(0).U16(9).U16(0x1000);                                   // NO-DATA
        w.U8(kBuild).U8(1).U16(10).U16(8);                                       // no room for a header
        w.U8(kChannelStatus).Raw(std::vector<uint8_t>(sizeof(ZEL_USB_SPDIF_CHANNEL_STATUS), 1));
        w.U8(kDetach).U8(0).U8(kBuild).U8(2).U16(11).U16(0x1000);
        w.U8(kConfigure).U8(r).U8(4).U8(kBuild).U8(2).U16(12).U16(0x1000);
        w.U8(kAttach).U8(0).U8(kStart).U8(1).U8(kBuild).U8(2).U16(13).U16(0x1000);
        w.U8(kEnableData).U8(kBuild).U8(3).U16(14).U16(0x1000);
        out.Seed("rate" + std::to_string(row.rate), w.Get());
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
