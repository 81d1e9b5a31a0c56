#include "Streaming.h"

#include <cstdio>

#include "Report.h"
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "core/UsbAudioDriver.h"
#include "devsim/DefaultDevice.h"
#include "devsim/SignalSources.h"
#include "engine/StreamEngine.h"
#include "framework/Guards.h"
#include "streams/IsoInStream.h"
#include "streams/IsoOutStream.h"
#include "usb/UsbAudioDevice.h"

namespace quelsim {

namespace {

quel_usb::UsbAudioDevice* DeviceOf(platform::usb::UsbPort& port)
{
    PDEVICE_OBJECT pdo = port.Pdo();
    PDEVICE_OBJECT fdo = pdo ? pdo->AttachedDevice : nullptr;
    return fdo ? static_cast<quel_usb::UsbAudioDevice*>(static_cast<quel_usb::DeviceBase*>(fdo->DeviceExtension))
               : nullptr;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

}  // namespace

Streaming::Streaming(platform::Machine& machine, platform::usb::UsbPort& port, devsim::AudioDevice& device)
    : machine_(machine), port_(port), device_(device)
{
}

template <class F>
void Streaming::AsDriver(F body)
{
    PDRIVER_OBJECT driver = machine_.GetKernel().FindDriver("quel_usb");
    platform::ModuleScope scope(driver->PlatformModule);
    quel_usb::MutexGuard guard(quel_usb::gUsbAudioDriver->Mutex());
    body();
}

bool Streaming::Start(ULONG rate, std::ostream& out)
{
    quel_usb::UsbAudioDevice* device = DeviceOf(port_);
    if (!device || !quel_usb::gUsbAudioDriver) {
        out << "The USB audio device did not start.\n";
        return false;
    }
    // A test signal on every capture channel of the device.
    for (uint32_t slot = 0; slot < 10; ++slot)
        device_.SetSource(devsim::DefaultDevice::kCaptureEndpoint, slot,
                          devsim::sources::Sine(static_cast<double>(rate) / (440.0 * (slot + 1)), 0x400000));

    NTSTATUS status = STATUS_SUCCESS;
    AsDriver([&] {
        quel_usb::UsbAudioDriver* driver = quel_usb::gUsbAudioDriver;
        auto step = [&](const char* what, NTSTATUS result) {
            if (NT_SUCCESS(status) && !NT_SUCCESS(result)) {
                status = result;
                out << what << " failed: " << Hex(static_cast<uint32_t>(result)) << "\n";
            }
        };
        step("SetConfiguration", device->SetConfiguration(quel_usb::UsbAudioDevice::kConfigurationIndex));
        step("BuildAudioFunction", device->Function().BuildAudioFunction());
        step("SetSampleRateGeometry", driver->SetSampleRateGeometry(rate));
        step("ConfigureForSampleRate", device->ConfigureForSampleRate(rate));
        if (!NT_SUCCESS(status))
            return;
        const quel_usb::AudioFunction& f = device->Function();
        ULONG packets = driver->Geometry().microframesPerTransfer;
        step("Configure capture", device->CaptureStream().Configure(rate, f.CaptureInterface()->ChannelCount(), packets));
        step("Configure playback",
             device->PlaybackStream().Configure(rate, f.PlaybackInterface()->ChannelCount(), packets));
        step("Allocate capture", device->CaptureStream().AllocateTransfers());
        step("Allocate playback", device->PlaybackStream().AllocateTransfers());
        if (!NT_SUCCESS(status))
            return;
        // A bundle that cannot be made clears the mark and is left out; the others stream.
        device->SetBoundlesCreated(true);
        device->CreateBoundles();
        if (!device->AreBoundlesCreated())
            out << "CreateBoundles left bundles out.\n";
        boundles_ = true;
        quel_usb::StreamEngine& engine = driver->Engine();
        engine.AddInStream(&device->CaptureStream());
        engine.AddOutStream(&device->PlaybackStream());
        {
            quel_usb::SpinLockGuard lock(driver->SpinLock());
            engine.SetCallbackMaster(&device->PlaybackStream());
            engine.SetSampleClockMaster(&device->PlaybackStream());
        }
        started_ = true;
        step("StartAllStreams", engine.StartAllStreams());
        quel_usb::SpinLockGuard lock(driver->SpinLock());
        engine.EnableAllStreams();
    });
    PrintBoundles(out);
    if (NT_SUCCESS(status)) {
        const auto& geometry = quel_usb::gUsbAudioDriver->Geometry();
        out << "Streaming at " << geometry.currentSampleRate << " Hz, " << geometry.samplesPerTransfer
            << " samples per transfer (" << geometry.microframesPerTransfer << " microframes).\n";
    }
    return NT_SUCCESS(status);
}

void Streaming::PrintBoundles(std::ostream& out)
{
    quel_usb::UsbAudioDevice* device = DeviceOf(port_);
    if (!device || !boundles_)
        return;
    out << "Channel bundles (direction, type, channel index, hardware name):\n";
    AsDriver([&] {
        quel_usb::BoundleRegistry& registry = quel_usb::gUsbAudioDriver->Boundles();
        for (quel_usb::Boundle* b = registry.FirstBoundle(); b; b = registry.NextBoundle(b)) {
            if (b->Device() != device)
                continue;
            for (quel_usb::BoundleChannel* c = b->FirstChannel(); c; c = b->NextChannel(c)) {
                char row[96];
                std::snprintf(row, sizeof(row), "  %-3s %3u %-13s %3u  %s\n", b->IsCapture() ? "In" : "Out",
                              static_cast<unsigned>(b->Type()), b->GetTypeName(),
                              static_cast<unsigned>(c->SlotIndex()), c->HardwareName());
                out << row;
            }
        }
    });
}

void Streaming::Report(std::ostream& out)
{
    quel_usb::UsbAudioDevice* device = DeviceOf(port_);
    if (!device || !started_)
        return;
    ZEL_USB_ISO_IN_STREAM_STATISTICS in{};
    ZEL_USB_ISO_OUT_STREAM_STATISTICS outStats{};
    ULONGLONG position = 0;
    AsDriver([&] {
        quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
        device->CaptureStream().CopyStatistics(&in);
        device->PlaybackStream().CopyStatistics(&outStats);
    });
    position = quel_usb::gUsbAudioDriver->Notifier().GetPosition();
    out << "Capture stream:  " << in.TotalPacketsReceived << " packets, " << in.DataPacketsReceived << " with data, "
        << in.SamplesReceived << " samples, DBS " << in.CurrentDBS << ", sequence errors " << in.DataBlockSequenceError
        << ", missing " << in.MissingPacket << ", bus errors " << in.BusDriverCallFailed << "\n";
    out << "Playback stream: " << outStats.TotalPacketsSent << " packets, " << outStats.DataPacketsSent
        << " with data, " << outStats.EmptyPacketsSent << " empty, DBS " << outStats.CurrentDBS << ", bus errors "
        << outStats.BusDriverCallFailed << "\n";
    out << "Sample position: " << position << "\n";
    devsim::IsoOutStats received = device_.PlaybackRecord(devsim::DefaultDevice::kPlaybackEndpoint).stats;
    out << "Device received: " << received.packets << " packets, " << received.dataPackets << " with data, "
        << received.blocks << " data blocks, DBC discontinuities " << received.dbcDiscontinuities
        << ", bad headers " << received.badHeader << "\n";
}

void Streaming::Stop(std::ostream& out)
{
    quel_usb::UsbAudioDevice* device = DeviceOf(port_);
    if (!device || !started_)
        return;
    AsDriver([&] {
        quel_usb::StreamEngine& engine = quel_usb::gUsbAudioDriver->Engine();
        NTSTATUS status = engine.StopAllStreams();
        if (!NT_SUCCESS(status))
            out << "StopAllStreams: " << Hex(static_cast<uint32_t>(status)) << "\n";
        engine.RemoveInStream(&device->CaptureStream());
        engine.RemoveOutStream(&device->PlaybackStream());
        device->PlaybackStream().ReleaseTransfers();
        device->CaptureStream().ReleaseTransfers();
        if (boundles_) {
            // As a full stop deletes them: clients dropped, then out of the registry.
            quel_usb::BoundleRegistry& registry = quel_usb::gUsbAudioDriver->Boundles();
            {
                quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
                registry.DetachDeviceClients(device);
            }
            registry.OrphanDeviceBoundles(device);
            device->SetBoundlesCreated(false);
        }
    });
    started_ = false;
    boundles_ = false;
    out << "Streams stopped.\n";
}

}  // namespace quelsim
