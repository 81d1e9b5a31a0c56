/*
 * Confirms that the driver has its streams running, feeds the simulated device a test signal, and
 * later prints what the driver and the device each counted. Driver objects are reached from the
 * USB port through DeviceOf, and AsDriver runs the code that needs the driver's mutex. Start has
 * to succeed first: it sets started_, without which PrintBoundles and Report print nothing. Where
 * the spin lock is needed too, it is taken inside the mutex, and printing waits until it is
 * released.
 */
#include "Streaming.h"

#include <cstdio>

#include "Report.h"
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "core/UsbAudioDriver.h"
#include "devsim/DefaultDevice.h"
#include "devsim/SignalSources.h"
#include "framework/Guards.h"
#include "streams/IsoInStream.h"
#include "streams/IsoOutStream.h"
#include "usb/UsbAudioDevice.h"

namespace quelsim {

namespace {

// Follows the port's pdo to the device object attached directly above it, whose extension holds
// the driver's device. Null when the port has no pdo or nothing is attached.
quel_usb::UsbAudioDevice* DeviceOf(platform::usb::UsbPort& port)
{
    PDEVICE_OBJECT pdo = port.Pdo();
    PDEVICE_OBJECT fdo = pdo ? pdo->AttachedDevice : nullptr;
    // DeviceExtension is untyped, so the pointer is read as DeviceBase first and then cast down. A
    // single cast to UsbAudioDevice would apply no base-class offset.
    return fdo ? static_cast<quel_usb::UsbAudioDevice*>(static_cast<quel_usb::DeviceBase*>(fdo->DeviceExtension))
               : nullptr;
}

}  // namespace

Streaming::Streaming(platform::Machine& machine, platform::usb::UsbPort& port, devsim::AudioDevice& device)
    : machine_(machine), port_(port), device_(device)
{
}

// Enters the driver's module scope, takes its mutex and runs body. The guards unwind in reverse
// order, mutex first. The driver must be loaded, as both the lookup result and gUsbAudioDriver are
// dereferenced; callers check for the device beforehand.
template <class F>
void Streaming::AsDriver(F body)
{
    PDRIVER_OBJECT driver = machine_.GetKernel().FindDriver("quel_usb");
    platform::ModuleScope scope(driver->PlatformModule);
    quel_usb::MutexGuard guard(quel_usb::gUsbAudioDriver->Mutex());
    body();
}

bool Streaming::Start(std::ostream& out)
{
    quel_usb::UsbAudioDevice* device = DeviceOf(port_);
    if (!device || !quel_usb::gUsbAudioDriver) {
        out << "The USB audio device did not start.\n";
        return false;
    }
    // The device's Plug and Play start started all devices: its streams run by now, or the
    // event log tells why not.
    bool running = false;
    // Sets the test tones' periods below. At 48000 Hz, slot 0 gets 48000 / 440, about 109.1
    // samples a cycle, and slot 9 gets 48000 / 4400, about 10.9.
    ULONG rate = 0;
    AsDriver([&] {
        quel_usb::UsbAudioDriver* driver = quel_usb::gUsbAudioDriver;
        quel_usb::SpinLockGuard lock(driver->SpinLock());
        // Read under one lock so that the answers belong to the same moment. The order matters:
        // the streams are asked only once they are known to be configured.
        running = driver->IsRunning() && device->AreStreamsConfigured() && device->CaptureStream().IsRunning() &&
                  device->PlaybackStream().IsRunning();
        rate = driver->Geometry().currentSampleRate;
    });
    if (!running) {
        out << "The driver did not start the device's streams.\n";
        return false;
    }
    // A test signal on every capture channel of the device, in time for its first packets.
    for (uint32_t slot = 0; slot < 10; ++slot)
        device_.SetSource(devsim::DefaultDevice::kCaptureEndpoint, slot,
                          devsim::sources::Sine(static_cast<double>(rate) / (440.0 * (slot + 1)), 0x400000));
    // Must come before PrintBoundles, which returns at once while this is false.
    started_ = true;
    PrintBoundles(out);
    const auto& geometry = quel_usb::gUsbAudioDriver->Geometry();
    out << "Streaming at " << geometry.currentSampleRate << " Hz, " << geometry.samplesPerTransfer
        << " samples per transfer (" << geometry.microframesPerTransfer << " microframes).\n";
    return true;
}

void Streaming::PrintBoundles(std::ostream& out)
{
    quel_usb::UsbAudioDevice* device = DeviceOf(port_);
    if (!device || !started_)
        return;
    out << "Channel bundles (direction, type, channel index, hardware name):\n";
    // The mutex is held for the whole walk, since each step finds the next bundle or channel from
    // the current one.
    AsDriver([&] {
        quel_usb::BoundleRegistry& registry = quel_usb::gUsbAudioDriver->Boundles();
        for (quel_usb::Boundle* b = registry.FirstBoundle(); b; b = registry.NextBoundle(b)) {
            // The registry is the driver's, not the device's, so bundles belonging to another
            // device are passed over.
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
    // Both sets of counters are copied under one hold of the spin lock, so they can be compared;
    // formatting then works on the copies.
    AsDriver([&] {
        quel_usb::SpinLockGuard lock(quel_usb::gUsbAudioDriver->SpinLock());
        device->CaptureStream().CopyStatistics(&in);
        device->PlaybackStream().CopyStatistics(&outStats);
    });
    // Taken after the counters, so it may be slightly ahead of them.
    position = quel_usb::gUsbAudioDriver->Notifier().GetPosition();
    out << "Capture stream:  " << in.TotalPacketsReceived << " packets, " << in.DataPacketsReceived << " with data, "
        << in.SamplesReceived << " samples, DBS " << in.CurrentDBS << ", sequence errors " << in.DataBlockSequenceError
        << ", missing " << in.MissingPacket << ", bus errors " << in.BusDriverCallFailed << "\n";
    out << "Playback stream: " << outStats.TotalPacketsSent << " packets, " << outStats.DataPacketsSent
        << " with data, " << outStats.EmptyPacketsSent << " empty, DBS " << outStats.CurrentDBS << ", bus errors "
        << outStats.BusDriverCallFailed << "\n";
    out << "Sample position: " << position << "\n";
    // The simulated device's own count for the playback endpoint, to set against what the driver
    // says it sent.
    devsim::IsoOutStats received = device_.PlaybackRecord(devsim::DefaultDevice::kPlaybackEndpoint).stats;
    out << "Device received: " << received.packets << " packets, " << received.dataPackets << " with data, "
        << received.blocks << " data blocks, DBC discontinuities " << received.dbcDiscontinuities
        << ", bad headers " << received.badHeader << "\n";
}

}  // namespace quelsim
