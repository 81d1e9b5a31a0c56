// The packet codec on its hot path: Decode of full capture packets into ASIO rings and Build of
// full playback packets from ASIO rings, one ring per channel, at 48 kHz (8 data blocks a packet)
// with 2, 10, 16, 31 (the most whose packet fits 1024 bytes) and 64 channels (a high-bandwidth
// packet). The codec runs as the period processor runs it: the clients' data held over a 2 ms
// transfer of 16 packets and moved when the transfer is done. Each figure is measured on every
// path the processor has (scalar, SSSE3, AVX2) beside memcpy of the same packet bytes, in CPU
// time, and the ratios are printed at the end with the processor and the path the driver takes.
//
// The codec runs as the driver runs it: inside a simulated machine with the driver loaded, its
// rings mapped from a host process, with the driver's spin lock held. Each ring lies where the
// ASIO driver's own allocation of it would: at the start of its own 64 KiB (every allocation of
// its own lies on the allocation granularity).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TimesReporter.h"
#include "bundles/BoundleChannel.h"
#include "bundles/InBoundle.h"
#include "bundles/OutBoundle.h"
#include "clients/AsioChannelBuffer.h"
#include "codec/PacketQuadlets.h"
#include "codec/InPacketCodec.h"
#include "codec/OutPacketCodec.h"
#include "codec/SlotTiles.h"
#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "devsim/Am824Format.h"
#include "devsim/Am824Writer.h"
#include "platform/kernel/Kernel.h"
#include "platform/machine/Machine.h"

using namespace quel_usb;

namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kBlocks = 8;            // the SYT interval of 48 kHz: a full packet
constexpr ULONG kLargestChannels = 31;  // 8 x 31 x 4 + 12 = 1004 bytes, within 1024
constexpr ULONG kMostChannels = 64;     // 8 x 64 x 4 + 12 = 2060 bytes, a high-bandwidth packet
constexpr ULONG kTransferPackets = 16;  // a 2 ms transfer
constexpr ULONG kRingSamples = 1024;    // an ASIO double buffer of 2 x 512 samples
// Where separate allocations lie: each ring starts this far from the last.
constexpr size_t kRingSpacingBytes = 64 * 1024;
// Consecutive packets of 8 blocks: 32 of them take the DBC once round its 256 values.
constexpr size_t kPacketCycle = 32;

ULONG PacketBytes(ULONG channels) { return kPacketHeaderBytes + kBlocks * channels * kQuadletBytes; }

// One stream's worth of codecs, bundles (16 channels at most each) and rings.
struct Stream {
    std::unique_ptr<InPacketCodec> in;
    std::unique_ptr<OutPacketCodec> out;
    std::vector<Boundle*> boundles;
    std::vector<AsioChannelBuffer*> rings;
    struct FreeArea {
        void operator()(uint8_t* area) const { std::free(area); }
    };
    std::unique_ptr<uint8_t[], FreeArea> ringArea;  // a ring each 64 KiB, both directions
    std::vector<LONG*> ringMemory;
    std::vector<std::vector<ULONG>> capturePackets;  // as on the wire, consecutive DBCs
    std::vector<ULONG> transferArea;  // kTransferPackets packets of `bytes`, one after the other
    std::vector<ULONG> copyArea;
    size_t nextPacket = 0;  // runs go on where the last stopped, so the DBC never jumps
    ULONG bytes = 0;
};

class Rig {
public:
    Rig()
    {
        platform::Kernel& kernel = machine.GetKernel();
        if (kernel.LoadDriver("quel_usb") != STATUS_SUCCESS)
            std::abort();
        driverObject = kernel.FindDriver("quel_usb");
        host = &machine.CreateProcess("bench.exe");
    }

    ~Rig()
    {
        DriverScope([&] {
            for (auto& [channels, s] : streams) {
                for (AsioChannelBuffer* ring : s.rings) {
                    ring->Channel()->AsioBuffers().Remove(ring);
                    ring->Unmap();
                    delete ring;
                }
                s.in.reset();
                s.out.reset();
                for (Boundle* b : s.boundles)
                    delete b;
            }
        });
        for (auto& [channels, s] : streams)
            for (LONG* memory : s.ringMemory)
                host->Memory().Remove(memory);
        machine.GetKernel().UnloadDriver("quel_usb");
    }

    template <class F>
    void DriverScope(F body)
    {
        platform::ModuleScope scope(driverObject->PlatformModule);
        MutexGuard guard(gUsbAudioDriver->Mutex());
        body();
    }

    Stream& For(ULONG channels)
    {
        auto found = streams.find(channels);
        if (found != streams.end())
            return found->second;
        Stream& s = streams[channels];
        Make(s, channels);
        return s;
    }

private:
    template <class B>
    B* MakeBoundle(Stream& s, ULONG firstSlot, ULONG count, bool capture)
    {
        const ULONG type = count == 1 ? ZEL_USB_BUNDLE_TYPE_PCM_MONO
                           : count == 2 ? ZEL_USB_BUNDLE_TYPE_PCM_STEREO
                                        : ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL;
        B* boundle = new B(type, nullptr, BoundleFeatureUnits{});
        for (ULONG i = 0; i < count; ++i) {
            auto* channel = new BoundleChannel(nullptr, capture);
            channel->SetKind(ZEL_USB_CHANNEL_KIND_PCM);
            channel->SetSlotIndex(firstSlot + i);
            boundle->AddChannel(channel);
        }
        boundle->AssignId();
        s.boundles.push_back(boundle);
        return boundle;
    }

    void AddRings(Stream& s, Boundle* boundle)
    {
        for (BoundleChannel* c = boundle->FirstChannel(); c; c = boundle->NextChannel(c)) {
            LONG* memory = reinterpret_cast<LONG*>(s.ringArea.get() + s.ringMemory.size() * kRingSpacingBytes);
            std::fill(memory, memory + kRingSamples, static_cast<LONG>(0x00123400 * (c->SlotIndex() + 1)));
            s.ringMemory.push_back(memory);
            host->Memory().Add(memory, kRingSamples * sizeof(LONG), true);
            AsioChannelBuffer* ring = nullptr;
            DriverScope([&] { ring = new AsioChannelBuffer(c); });
            machine.RunInProcess(*host, "host", [&] {
                platform::ModuleScope scope(driverObject->PlatformModule);
                ZEL_USB_CHANNEL_BUFFER record{c->ChannelId(), kRingSamples * 2, 4, memory};
                if (ring->Map(record) != STATUS_SUCCESS)
                    std::abort();
            });
            c->AsioBuffers().Append(ring);
            s.rings.push_back(ring);
        }
    }

    void Make(Stream& s, ULONG channels)
    {
        s.bytes = PacketBytes(channels);
        s.ringArea.reset(static_cast<uint8_t*>(std::aligned_alloc(kRingSpacingBytes, 2 * channels * kRingSpacingBytes)));
        if (!s.ringArea)
            std::abort();
        const RateRow& rate = *FindRate(kRate);
        DriverScope([&] {
            s.in = std::make_unique<InPacketCodec>();
            s.out = std::make_unique<OutPacketCodec>();
            s.in->Configure(rate, channels);
            s.in->StartClear();
            s.in->EnableDelivery();
            s.out->Configure(rate, channels);
            s.out->Start(0x01);
            s.out->EnableData();
        });
        for (ULONG first = 0; first < channels; first += kMaxCodecClientChannels) {
            const ULONG count = std::min(kMaxCodecClientChannels, channels - first);
            InBoundle* capture = nullptr;
            OutBoundle* playback = nullptr;
            DriverScope([&] {
                capture = MakeBoundle<InBoundle>(s, first, count, true);
                playback = MakeBoundle<OutBoundle>(s, first, count, false);
            });
            AddRings(s, capture);
            AddRings(s, playback);
            DriverScope([&] {
                SpinLockGuard lock(gUsbAudioDriver->SpinLock());
                if (!s.in->Attach(capture) || !s.out->Attach(playback))
                    std::abort();
            });
        }

        // Capture packets as the device sends them.
        devsim::Am824Writer writer(0x82, channels, static_cast<uint8_t>(rate.code));
        std::vector<uint32_t> quadlets(kBlocks * channels);
        for (size_t p = 0; p < kPacketCycle; ++p) {
            for (size_t q = 0; q < quadlets.size(); ++q)
                quadlets[q] = devsim::am824::PcmQuadlet(static_cast<int32_t>((p * 977 + q * 131) & 0x7FFFFF));
            const std::vector<uint8_t> wire = writer.DataPacket(quadlets, 0x1234);
            std::vector<ULONG> packet(wire.size() / kQuadletBytes);
            std::memcpy(packet.data(), wire.data(), wire.size());
            s.capturePackets.push_back(std::move(packet));
        }
        s.transferArea.assign(kTransferPackets * s.bytes / kQuadletBytes, 0);
        s.copyArea.assign(kTransferPackets * s.bytes / kQuadletBytes, 0);
    }

    platform::Machine machine;
    PDRIVER_OBJECT driverObject = nullptr;
    platform::Process* host = nullptr;
    std::map<ULONG, Stream> streams;
};

Rig* gRig = nullptr;

// Runs the timed loop as driver code at DISPATCH_LEVEL with the spin lock held.
template <class F>
void AtDispatch(F body)
{
    gRig->DriverScope([&] {
        SpinLockGuard lock(gUsbAudioDriver->SpinLock());
        body();
    });
}

CodecPath PathOf(const benchmark::State& state)
{
    return static_cast<CodecPath>(state.range(1));
}

// One transfer's capture packets decoded, their samples delivered when it is done.
void Decode(benchmark::State& state)
{
    Stream& s = gRig->For(static_cast<ULONG>(state.range(0)));
    if (!SelectCodecPath(PathOf(state)))
        return state.SkipWithError("the processor lacks the path");
    AtDispatch([&] {
        size_t i = s.nextPacket;
        for (auto _ : state) {
            s.in->HoldDelivery();
            for (ULONG p = 0; p < kTransferPackets; ++p) {
                ULONG blocks = s.in->Decode(s.capturePackets[i].data(), s.bytes);
                benchmark::DoNotOptimize(blocks);
                i = (i + 1) % kPacketCycle;
            }
            s.in->ReleaseDelivery();
            benchmark::ClobberMemory();
        }
        s.nextPacket = i;
    });
    SelectCodecPath(BestCodecPath());
    if (s.in->Statistics().DataBlockSequenceError != 0 || s.in->Statistics().SamplesReceived == 0)
        state.SkipWithError("the packets did not decode as a clean stream");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferPackets * s.bytes);
}

// The transfer's capture packets copied once.
void DecodeMemcpy(benchmark::State& state)
{
    Stream& s = gRig->For(static_cast<ULONG>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        auto* to = reinterpret_cast<uint8_t*>(s.copyArea.data());
        for (ULONG p = 0; p < kTransferPackets; ++p) {
            std::memcpy(to + p * s.bytes, s.capturePackets[i].data(), s.bytes);
            i = (i + 1) % kPacketCycle;
        }
        benchmark::DoNotOptimize(s.copyArea.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferPackets * s.bytes);
}

// One transfer's playback packets built, their samples filled in when it is done.
void Build(benchmark::State& state)
{
    Stream& s = gRig->For(static_cast<ULONG>(state.range(0)));
    if (!SelectCodecPath(PathOf(state)))
        return state.SkipWithError("the processor lacks the path");
    ULONG length = 0;
    AtDispatch([&] {
        ULONG microframe = 0;
        for (auto _ : state) {
            auto* area = reinterpret_cast<uint8_t*>(s.transferArea.data());
            s.out->HoldData();
            for (ULONG p = 0; p < kTransferPackets; ++p) {
                length = s.out->Build(area + p * s.bytes, s.bytes, kBlocks, microframe++);
                benchmark::DoNotOptimize(length);
            }
            s.out->ReleaseData();
            benchmark::ClobberMemory();
        }
    });
    SelectCodecPath(BestCodecPath());
    if (length != s.bytes)
        state.SkipWithError("the packets were not built whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferPackets * s.bytes);
}

// The transfer's packet bytes copied once into the transfer area.
void BuildMemcpy(benchmark::State& state)
{
    Stream& s = gRig->For(static_cast<ULONG>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        auto* to = reinterpret_cast<uint8_t*>(s.transferArea.data());
        for (ULONG p = 0; p < kTransferPackets; ++p) {
            std::memcpy(to + p * s.bytes, s.capturePackets[i].data(), s.bytes);
            i = (i + 1) % kPacketCycle;
        }
        benchmark::DoNotOptimize(s.transferArea.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferPackets * s.bytes);
}

const int64_t kChannelCounts[] = {2, 10, 16, kLargestChannels, kMostChannels};
const CodecPath kPaths[] = {CodecPath::kScalar, CodecPath::kSsse3, CodecPath::kAvx2};

void Register()
{
    for (int64_t channels : kChannelCounts) {
        for (CodecPath path : kPaths)
            if (ProcessorHasCodecPath(path))
                benchmark::RegisterBenchmark((std::string("Decode/") + CodecPathName(path)).c_str(), Decode)
                    ->Args({channels, static_cast<int64_t>(path)});
        benchmark::RegisterBenchmark("Decode_memcpy", DecodeMemcpy)->Arg(channels);
        for (CodecPath path : kPaths)
            if (ProcessorHasCodecPath(path))
                benchmark::RegisterBenchmark((std::string("Build/") + CodecPathName(path)).c_str(), Build)
                    ->Args({channels, static_cast<int64_t>(path)});
        benchmark::RegisterBenchmark("Build_memcpy", BuildMemcpy)->Arg(channels);
    }
}

// The processor's name as the system reports it.
std::string ProcessorName()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return "unknown processor";
}

// The console report, then each codec figure over memcpy of the same bytes in the same run.
class RatioReporter : public benchsupport::TimesReporter {
public:
    void Finalize() override
    {
        std::printf("\n%s; the driver takes the %s path. Per packet of 8 blocks, CPU time:\n", ProcessorName().c_str(),
                    CodecPathName(BestCodecPath()));
        std::printf("%-8s %-7s %9s %7s %12s %12s %7s\n", "codec", "path", "channels", "bytes", "codec ns", "memcpy ns",
                    "ratio");
        for (const char* name : {"Decode", "Build"})
            for (int64_t channels : kChannelCounts)
                for (CodecPath path : kPaths) {
                    const std::string args = "/" + std::to_string(channels);
                    double codec, copy;
                    if (!TimeOf(std::string(name) + "/" + CodecPathName(path) + args + "/" +
                                    std::to_string(static_cast<int>(path)),
                                &codec) ||
                        !TimeOf(std::string(name) + "_memcpy" + args, &copy) || copy <= 0)
                        continue;
                    std::printf("%-8s %-7s %9u %7u %12.1f %12.1f %7.2f\n", name, CodecPathName(path),
                                static_cast<unsigned>(channels),
                                static_cast<unsigned>(PacketBytes(static_cast<ULONG>(channels))),
                                codec / kTransferPackets, copy / kTransferPackets, codec / copy);
                }
        ConsoleReporter::Finalize();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Register();
    gRig = new Rig;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    delete gRig;
    benchmark::Shutdown();
    return 0;
}
