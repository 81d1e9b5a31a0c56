// The stream engine's period processor on its hot path: at 48 kHz with 2 ms transfers, each
// period is the capture completion that ends it (16 packets as they came off the wire), ProcessPeriod
// (16 capture packets decoded into ASIO rings, 16 playback packets built from ASIO rings in lock
// step, the period notifier advanced for one ASIO client) and the submission of the capture and
// playback transfers it frees and fills. Measured with the default device's 10 channels, with 31
// channels (the most whose packet of 8 blocks fits 1024 bytes) and with 64 channels on a
// high-bandwidth endpoint (three 1024-byte transactions per microframe), each beside memcpy of the
// period's packet bytes, and as a fraction of the 2 ms period; once with the ASIO rings close
// together and once with every ring 64 KiB from the next, as separate allocations lie on Windows
// (their samples then compete for the same cache sets). The codec takes the processor's best path.
//
// Everything runs as on the machine: the driver bound to a simulated device through the USB host
// controller, streams configured and started by the engine. Only the bus's isochronous transfers
// are taken over: they are held, filled with prepared capture packets and completed one period at
// a time, so that the clock needs not run and the figure is the driver's work alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TimesReporter.h"
#include "bundles/BoundleChannel.h"
#include "bundles/InBoundle.h"
#include "bundles/OutBoundle.h"
#include "clients/AsioChannelBuffer.h"
#include "codec/SlotTiles.h"
#include "core/UsbAudioDriver.h"
#include "devsim/AudioDevice.h"
#include "devsim/DefaultDevice.h"
#include "devsim/Am824Writer.h"
#include "engine/PeriodNotifier.h"
#include "engine/StreamEngine.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"
#include "platform/usb/HostController.h"
#include "usb/UsbAudioDevice.h"
#include "usbioctl.h"

using namespace quel_usb;

namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kDepthMs = 2;
constexpr ULONG kPacketsPerPeriod = 16;
constexpr double kPeriodNs = 2e6;
constexpr ULONG kBlocksPerPacket = 6;   // 48 kHz: six samples a microframe
constexpr ULONG kDefaultChannels = devsim::DefaultDevice::kChannels;
constexpr ULONG kLargestChannels = 31;  // 8 x 31 x 4 + 12 = 1004 bytes
constexpr uint16_t kLargestPacket = 1024;
constexpr ULONG kHighBandwidthChannels = 64;     // 8 x 64 x 4 + 12 = 2060 bytes
constexpr uint16_t kHighBandwidthPacket = 0x1400;  // three transactions of 1024 bytes
constexpr ULONG kRingSamples = 2048;    // an ASIO double buffer of 2 x 1024 samples
constexpr ULONG kAsioPeriod = 1024;
// Rings apart: each one starts this far from the last.
constexpr size_t kRingSpacingBytes = 64 * 1024;
// 128 packets of 6 blocks take the DBC round its 256 values three times.
constexpr size_t kPacketCycle = 128;

ULONG PacketBytes(ULONG channels) { return 12 + kBlocksPerPacket * channels * 4; }

devsim::DeviceDescription DescriptionFor(ULONG channels)
{
    devsim::DeviceDescription d = devsim::DefaultDevice::Description();
    if (channels == kDefaultChannels)
        return d;
    for (auto& streaming : d.streaming) {
        devsim::AlternateDesc only = streaming.alternates[0];
        devsim::MemberDesc member;
        member.channels.resize(channels);
        only.clusters = {devsim::ClusterDesc{only.clusters[0].entityId, {member}}};
        only.maxPacketSize = channels > kLargestChannels ? kHighBandwidthPacket : kLargestPacket;
        streaming.alternates = {only};
    }
    return d;
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "engine_bench: %s\n", what);
    std::abort();
}

// The calling thread's CPU time: other load on the machine does not count.
double ThreadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one reading of the thread's CPU clock adds to an interval: the clock is a system call
// (microseconds in a virtual machine), so the least of many back-to-back readings is taken off
// every period measured.
double ClockCost()
{
    static const double cost = [] {
        double least = 1.0;
        for (int i = 0; i < 10000; ++i) {
            const double a = ThreadCpuSeconds();
            const double b = ThreadCpuSeconds();
            if (b - a < least)
                least = b - a;
        }
        return least;
    }();
    return cost;
}

struct HeldTransfer {
    PIRP irp;
    PURB urb;
};

// One machine with one device streaming through the engine.
class Rig {
public:
    Rig(ULONG channels, bool ringsApart) : mChannels(channels), mRingsApart(ringsApart)
    {
        platform::Kernel& kernel = mMachine.GetKernel();
        kernel.Pnp().BindDriver(u"USB\\VID_1234&PID_5678", "quel_usb");
        mController = std::make_unique<platform::usb::HostController>(mMachine);
        mDevice = std::make_unique<devsim::AudioDevice>(DescriptionFor(channels));
        mPort = &mController->Plug(*mDevice);
        PDEVICE_OBJECT top = platform::PnpManager::TopOfStack(mPort->Pdo());
        if (top == mPort->Pdo())
            Fail("the driver did not attach");
        mUsb = static_cast<UsbAudioDevice*>(static_cast<DeviceBase*>(top->DeviceExtension));
        mDriverObject = kernel.FindDriver("quel_usb");
        mHost = &mMachine.CreateProcess("bench.exe");
        Configure();
        AttachClients();
        Start();
        MakeCapturePackets();
        mFrame = mUsb->QueryBusTime() + 2;
    }

    ~Rig()
    {
        // What the bus holds comes back cancelled; nothing is resubmitted after a failure.
        for (auto* queue : {&mCapture, &mPlayback})
            while (!queue->empty()) {
                HeldTransfer t = queue->front();
                queue->pop_front();
                t.urb->UrbHeader.Status = USBD_STATUS_CANCELED;
                t.irp->IoStatus.Status = STATUS_CANCELLED;
                CompleteAtDispatch(t.irp);
            }
        DriverScope([&] {
            gUsbAudioDriver->Engine().StopAllStreams();
            {
                SpinLockGuard lock(gUsbAudioDriver->SpinLock());
                gUsbAudioDriver->Notifier().Leave(&mClient);
                for (AsioChannelBuffer* ring : mRings)
                    ring->Channel()->AsioBuffers().Remove(ring);
                for (Boundle* b : mBoundles)
                    b->DetachFromCodec();
            }
            for (AsioChannelBuffer* ring : mRings) {
                ring->Unmap();
                delete ring;
            }
            for (Boundle* b : mBoundles)
                delete b;
            gUsbAudioDriver->Engine().RemoveInStream(&mUsb->CaptureStream());
            gUsbAudioDriver->Engine().RemoveOutStream(&mUsb->PlaybackStream());
            mUsb->PlaybackStream().ReleaseTransfers();
            mUsb->CaptureStream().ReleaseTransfers();
        });
        for (LONG* memory : mRingStarts)
            mHost->Memory().Remove(memory);
        mController->Unplug(*mPort);
        mMachine.RunUntilIdle();
        mController.reset();
    }

    // One period: the capture transfer that ends it arrives; the CPU time of its completion (and
    // of everything the period processor does in it) is returned, in seconds, without the clock's
    // own cost. The oldest playback transfer is then completed as sent, untimed.
    double Period()
    {
        if (mCapture.empty() || mPlayback.empty())
            Fail("the ring ran dry");
        HeldTransfer capture = mCapture.front();
        mCapture.pop_front();
        FillCapture(capture);
        const double begin = ThreadCpuSeconds();
        CompleteAtDispatch(capture.irp);
        const double end = ThreadCpuSeconds();
        HeldTransfer playback = mPlayback.front();
        mPlayback.pop_front();
        auto& r = playback.urb->UrbIsochronousTransfer;
        r.Hdr.Status = USBD_STATUS_SUCCESS;
        r.StartFrame = mFrame;
        for (ULONG i = 0; i < r.NumberOfPackets; ++i)
            r.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
        playback.irp->IoStatus.Status = STATUS_SUCCESS;
        CompleteAtDispatch(playback.irp);
        return end - begin > ClockCost() ? end - begin - ClockCost() : 0.0;
    }

    // The run was clean: every packet read and decoded in sequence, nothing built into scratch.
    bool Clean()
    {
        bool clean = false;
        DriverScope([&] {
            SpinLockGuard lock(gUsbAudioDriver->SpinLock());
            const auto& in = mUsb->CaptureStream().Codec().Statistics();
            const auto& out = mUsb->PlaybackStream().Codec().Statistics();
            clean = in.MissingPacket == 0 && in.DataBlockSequenceError == 0 && in.SamplesReceived > 0 &&
                    out.DataPacketsSent + out.EmptyPacketsSent == out.TotalPacketsSent &&
                    mUsb->PlaybackStream().Codec().FreeSlotCount() == 0;
        });
        return clean;
    }

    ULONG Channels() const { return mChannels; }

private:
    template <class F>
    void DriverScope(F body)
    {
        platform::ModuleScope scope(mDriverObject->PlatformModule);
        MutexGuard guard(gUsbAudioDriver->Mutex());
        body();
    }

    static void CompleteAtDispatch(PIRP irp)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        KeLowerIrql(old);
    }

    void Configure()
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        DriverScope([&] {
            UsbAudioDriver* driver = gUsbAudioDriver;
            // The Plug and Play start has set the device streaming at its own choice: stopped, it
            // is configured here with the streams and clients measured.
            driver->StopAllDevices(UsbAudioDriver::kFullStart);
            driver->Settings().isoStreamBufferDepthMs = kDepthMs;
            IsoInStream& in = mUsb->CaptureStream();
            IsoOutStream& out = mUsb->PlaybackStream();
            if (!NT_SUCCESS(status = mUsb->SetConfiguration(UsbAudioDevice::kConfigurationIndex)) ||
                !NT_SUCCESS(status = mUsb->Function().BuildAudioFunction()) ||
                !NT_SUCCESS(status = driver->SetSampleRateGeometry(kRate)) ||
                !NT_SUCCESS(status = mUsb->ConfigureForSampleRate(kRate)))
                return;
            const ULONG packets = driver->Geometry().microframesPerTransfer;
            if (packets != kPacketsPerPeriod || mUsb->Function().CaptureInterface()->ChannelCount() != mChannels) {
                status = STATUS_UNSUCCESSFUL;
                return;
            }
            if (!NT_SUCCESS(status = in.Configure(kRate, mChannels, packets)) ||
                !NT_SUCCESS(status = out.Configure(kRate, mChannels, packets)) ||
                !NT_SUCCESS(status = in.AllocateTransfers()) || !NT_SUCCESS(status = out.AllocateTransfers()))
                return;
            driver->Engine().AddInStream(&in);
            driver->Engine().AddOutStream(&out);
            SpinLockGuard lock(driver->SpinLock());
            driver->Engine().SetCallbackMaster(&out);
            driver->Engine().SetSampleClockMaster(&out);
        });
        if (!NT_SUCCESS(status))
            Fail("the device and its streams could not be configured");
    }

    template <class B>
    B* MakeBoundle(ULONG firstSlot, ULONG count)
    {
        const bool capture = std::is_same_v<B, InBoundle>;
        B* boundle = new B(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, mUsb, BoundleFeatureUnits{});
        for (ULONG i = 0; i < count; ++i) {
            auto* channel = new BoundleChannel(mUsb, capture);
            channel->SetKind(ZEL_USB_CHANNEL_KIND_PCM);
            channel->SetSlotIndex(firstSlot + i);
            boundle->AddChannel(channel);
        }
        boundle->AssignId();
        mBoundles.push_back(boundle);
        return boundle;
    }

    // Room for a ring of kRingSamples: right after the last one, or 64 KiB after its start.
    LONG* NextRingMemory()
    {
        constexpr size_t kRingBytes = kRingSamples * sizeof(LONG);
        const size_t stride = mRingsApart ? kRingSpacingBytes : kRingBytes;
        if (!mRingArea) {
            // Both streams' rings: at most the channel count each way.
            mRingAreaBytes = 2 * static_cast<size_t>(mChannels) * stride + kRingSpacingBytes;
            mRingArea.reset(static_cast<uint8_t*>(std::aligned_alloc(kRingSpacingBytes, mRingAreaBytes)));
        }
        const size_t offset = mRingStarts.size() * stride;
        if (offset + kRingBytes > mRingAreaBytes)
            Fail("more rings than room");
        return reinterpret_cast<LONG*>(mRingArea.get() + offset);
    }

    void AddRings(Boundle* boundle)
    {
        for (BoundleChannel* c = boundle->FirstChannel(); c; c = boundle->NextChannel(c)) {
            LONG* memory = NextRingMemory();
            std::fill(memory, memory + kRingSamples, static_cast<LONG>(0x00123400 * (c->SlotIndex() + 1)));
            mHost->Memory().Add(memory, kRingSamples * sizeof(LONG), true);
            mRingStarts.push_back(memory);
            AsioChannelBuffer* ring = nullptr;
            DriverScope([&] { ring = new AsioChannelBuffer(c); });
            NTSTATUS status = STATUS_UNSUCCESSFUL;
            mMachine.RunInProcess(*mHost, "host", [&] {
                platform::ModuleScope scope(mDriverObject->PlatformModule);
                ZEL_USB_CHANNEL_BUFFER record{c->ChannelId(), kRingSamples * 2, 4, memory};
                status = ring->Map(record);
            });
            if (!NT_SUCCESS(status))
                Fail("an ASIO ring could not be mapped");
            DriverScope([&] { c->AsioBuffers().Append(ring); });
            mRings.push_back(ring);
        }
    }

    // Every slot of both streams served by an ASIO ring, as in an ASIO session on all channels.
    void AttachClients()
    {
        for (ULONG first = 0; first < mChannels; first += kMaxCodecClientChannels) {
            const ULONG count = std::min(kMaxCodecClientChannels, mChannels - first);
            InBoundle* capture = nullptr;
            OutBoundle* playback = nullptr;
            DriverScope([&] {
                capture = MakeBoundle<InBoundle>(first, count);
                playback = MakeBoundle<OutBoundle>(first, count);
            });
            AddRings(capture);
            AddRings(playback);
            bool attached = false;
            DriverScope([&] {
                SpinLockGuard lock(gUsbAudioDriver->SpinLock());
                attached = capture->AttachToCodec() && playback->AttachToCodec();
            });
            if (!attached)
                Fail("a bundle did not attach");
        }
    }

    void Start()
    {
        KeInitializeEvent(&mEvent, SynchronizationEvent, FALSE);
        mClient = PeriodClient{{}, kAsioPeriod, 0, &mEvent, &mCounters};
        // The bus's isochronous transfers are held here; everything else goes to the bus.
        mPort->Hub().SetInternalDeviceControlHandler([this](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
            PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
            auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
            if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB ||
                urb->UrbHeader.Function != URB_FUNCTION_ISOCH_TRANSFER)
                return mPort->InternalDeviceControl(irp);
            IoMarkIrpPending(irp);
            const bool in = (urb->UrbIsochronousTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            (in ? mCapture : mPlayback).push_back({irp, urb});
            return STATUS_PENDING;
        });
        NTSTATUS joined = STATUS_UNSUCCESSFUL;
        DriverScope([&] {
            {
                SpinLockGuard lock(gUsbAudioDriver->SpinLock());
                joined = gUsbAudioDriver->Notifier().Join(&mClient);
            }
            gUsbAudioDriver->Engine().StartAllStreams();
            SpinLockGuard lock(gUsbAudioDriver->SpinLock());
            gUsbAudioDriver->Engine().EnableAllStreams();
        });
        if (!NT_SUCCESS(joined) || mCapture.size() != IsoInStream::kTransfers || mPlayback.empty())
            Fail("the streams did not start");
    }

    // Capture packets as the device sends them: consecutive DBCs, a PCM sample in every slot.
    void MakeCapturePackets()
    {
        devsim::Am824Writer writer(0x82, mChannels, 2);
        std::vector<uint32_t> quadlets(kBlocksPerPacket * mChannels);
        for (size_t p = 0; p < kPacketCycle; ++p) {
            for (size_t q = 0; q < quadlets.size(); ++q)
                quadlets[q] = devsim::am824::PcmQuadlet(static_cast<int32_t>((p * 977 + q * 131) & 0x7FFFFF));
            mPackets.push_back(writer.DataPacket(quadlets, 0x1234));
        }
    }

    void FillCapture(const HeldTransfer& t)
    {
        auto& r = t.urb->UrbIsochronousTransfer;
        auto* buffer = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(r.TransferBufferMDL, NormalPagePriority));
        for (ULONG i = 0; i < r.NumberOfPackets; ++i) {
            const std::vector<uint8_t>& packet = mPackets[mNextPacket];
            mNextPacket = (mNextPacket + 1) % kPacketCycle;
            std::memcpy(buffer + r.IsoPacket[i].Offset, packet.data(), packet.size());
            r.IsoPacket[i].Length = static_cast<ULONG>(packet.size());
            r.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
        }
        r.StartFrame = mFrame;
        mFrame += r.NumberOfPackets / 8;
        r.ErrorCount = 0;
        r.Hdr.Status = USBD_STATUS_SUCCESS;
        t.irp->IoStatus.Status = STATUS_SUCCESS;
        t.irp->IoStatus.Information = 0;
    }

    ULONG mChannels;
    platform::Machine mMachine;
    std::unique_ptr<platform::usb::HostController> mController;
    std::unique_ptr<devsim::AudioDevice> mDevice;
    platform::usb::UsbPort* mPort = nullptr;
    UsbAudioDevice* mUsb = nullptr;
    PDRIVER_OBJECT mDriverObject = nullptr;
    platform::Process* mHost = nullptr;
    std::vector<Boundle*> mBoundles;
    std::vector<AsioChannelBuffer*> mRings;
    struct FreeArea {
        void operator()(uint8_t* area) const { std::free(area); }
    };
    bool mRingsApart;
    std::unique_ptr<uint8_t[], FreeArea> mRingArea;
    size_t mRingAreaBytes = 0;
    std::vector<LONG*> mRingStarts;
    KEVENT mEvent{};
    ZEL_USB_BUFFER_SWITCH_COUNTERS mCounters{};
    PeriodClient mClient{};
    std::deque<HeldTransfer> mCapture;
    std::deque<HeldTransfer> mPlayback;
    std::vector<std::vector<uint8_t>> mPackets;
    size_t mNextPacket = 0;
    ULONG mFrame = 0;
};

void ProcessPeriod(benchmark::State& state)
{
    Rig rig(static_cast<ULONG>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        state.SetIterationTime(rig.Period());
    if (!rig.Clean())
        state.SkipWithError("the periods did not run clean");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kPacketsPerPeriod *
                            PacketBytes(rig.Channels()));
}

// The period's packet bytes in and out, copied once each.
void PeriodMemcpy(benchmark::State& state)
{
    const size_t bytes = kPacketsPerPeriod * PacketBytes(static_cast<ULONG>(state.range(0)));
    std::vector<uint8_t> capture(bytes, 0x5A), playback(bytes, 0xA5), a(bytes), b(bytes);
    for (auto _ : state) {
        std::memcpy(a.data(), capture.data(), bytes);
        std::memcpy(b.data(), playback.data(), bytes);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * bytes);
}

const int64_t kChannelCounts[] = {kDefaultChannels, kLargestChannels, kHighBandwidthChannels};

void Register()
{
    for (int64_t channels : kChannelCounts) {
        for (int64_t apart : {0, 1})
            benchmark::RegisterBenchmark("ProcessPeriod", ProcessPeriod)->Args({channels, apart})->UseManualTime();
        benchmark::RegisterBenchmark("ProcessPeriod_memcpy", PeriodMemcpy)->Arg(channels);
    }
}

// The console report, then each period's time over memcpy of its bytes and over the period.
class PeriodReporter : public benchsupport::TimesReporter {
public:
    void Finalize() override
    {
        std::printf("\nThe codec takes the %s path.\n", CodecPathName(ActiveCodecPath()));
        std::printf("%9s %-8s %12s %12s %7s %14s\n", "channels", "rings", "period ns", "memcpy ns", "ratio",
                    "% of 2 ms");
        for (int64_t channels : kChannelCounts)
            for (int64_t apart : {0, 1}) {
                const std::string suffix = "/" + std::to_string(channels);
                double period, copy;
                if (!TimeOf("ProcessPeriod" + suffix + "/" + std::to_string(apart) + "/manual_time", &period) ||
                    !TimeOf("ProcessPeriod_memcpy" + suffix, &copy) || copy <= 0)
                    continue;
                std::printf("%9u %-8s %12.1f %12.1f %7.2f %14.4f\n", static_cast<unsigned>(channels),
                            apart ? "64K apart" : "close", period, copy, period / copy, 100.0 * period / kPeriodNs);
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
    PeriodReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
