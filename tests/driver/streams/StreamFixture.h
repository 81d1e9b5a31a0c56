// A simulated device on the bus with the USB audio driver bound, configured for a rate, and its
// capture and playback streams configured and registered with the stream engine the way the
// driver's stream configuration does it. Tests then start, run and stop the engine directly and
// read back what the device received.
#pragma once

#include <memory>
#include <vector>

#include "bundles/BoundleBuilder.h"
#include "clients/AsioChannelBuffer.h"
#include "engine/StreamEngine.h"
#include "platform/machine/Machine.h"
#include "streams/IsoInStream.h"
#include "streams/IsoOutStream.h"
#include "usb/UsbAudioDeviceTest.h"

namespace streamtest {

inline constexpr uint8_t kCaptureEp = devsim::DefaultDevice::kCaptureEndpoint;
inline constexpr uint8_t kPlaybackEp = devsim::DefaultDevice::kPlaybackEndpoint;

class StreamFixture : public usbtest::UsbAudioDeviceTest {
protected:
    using UsbAudioDeviceTest::UsbAudioDeviceTest;

    quel_usb::UsbAudioDriver* Driver() { return quel_usb::gUsbAudioDriver; }
    quel_usb::StreamEngine& Engine() { return Driver()->Engine(); }
    quel_usb::IsoInStream& Capture() { return Device()->CaptureStream(); }
    quel_usb::IsoOutStream& Playback() { return Device()->PlaybackStream(); }

    // Plugs the device, selects its configuration, makes `rate` current with transfers of
    // `depthMs`, sets the device's clock to the rate as the driver's start does, chooses the
    // interfaces for the rate and configures both streams with the chosen interfaces' channel
    // counts, allocates their transfers and registers them (the playback stream is callback and
    // sample-clock master).
    void Prepare(const devsim::DeviceDescription& description, ULONG rate = 48000, ULONG depthMs = 2)
    {
        Plug(description);
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] {
            Driver()->Settings().isoStreamBufferDepthMs = depthMs;
            if (!NT_SUCCESS(status = Driver()->SetSampleRateGeometry(rate)))
                return;
            quel_usb::AudioFunction& function = Device()->Function();
            if (function.GetCurrentClockSource() && !NT_SUCCESS(status = function.SetCurrentSampleRate(rate)))
                return;
            if (!NT_SUCCESS(status = Device()->ConfigureForSampleRate(rate)))
                return;
            status = ConfigureStreams(rate, Driver()->Geometry().microframesPerTransfer);
        });
        ASSERT_EQ(status, STATUS_SUCCESS);
        // A device whose clock the driver cannot reach has its clocks set the way its panel would.
        for (const auto& clock : description.audio.clocks)
            if (device->StreamRate(kCaptureEp) != rate)
                device->SetClockFrequency(clock.id, rate);
        AsDriver([&] {
            Engine().AddInStream(&Capture());
            Engine().AddOutStream(&Playback());
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            Engine().SetCallbackMaster(&Playback());
            Engine().SetSampleClockMaster(&Playback());
        });
        registered = true;
    }
    void PrepareDefault(ULONG rate = 48000, ULONG depthMs = 2) { Prepare(devsim::DefaultDevice::Description(), rate, depthMs); }

    // As driver code: both streams for the rate and transfer length, their transfers allocated.
    NTSTATUS ConfigureStreams(ULONG rate, ULONG packets)
    {
        const quel_usb::AudioFunction& f = Device()->Function();
        NTSTATUS status = Capture().Configure(rate, f.CaptureInterface()->ChannelCount(), packets);
        if (NT_SUCCESS(status))
            status = Playback().Configure(rate, f.PlaybackInterface()->ChannelCount(), packets);
        if (NT_SUCCESS(status))
            status = Capture().AllocateTransfers();
        if (NT_SUCCESS(status))
            status = Playback().AllocateTransfers();
        return status;
    }

    // StartAllStreams, then (as the driver's start of streaming does) EnableAllStreams.
    void StartEngine(bool enable = true)
    {
        AsDriver([&] {
            EXPECT_EQ(Engine().StartAllStreams(), STATUS_SUCCESS);
            if (enable) {
                quel_usb::SpinLockGuard lock(Driver()->SpinLock());
                Engine().EnableAllStreams();
            }
        });
    }
    void EnableEngine()
    {
        Streaming([&] { Engine().EnableAllStreams(); });
    }
    NTSTATUS StopEngine()
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] { status = Engine().StopAllStreams(); });
        return status;
    }

    // Driver code with the spin lock held, as the streaming paths run.
    template <class F>
    void Streaming(F body)
    {
        AsDriver([&] {
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            body();
        });
    }

    // The device is no longer started (as after a surprise removal): the driver sends nothing
    // more to it, not even a pipe abort. It leaves the device list first, so the removal's stop
    // of all devices leaves its streams to the test.
    void SurpriseRemove()
    {
        AsDriver([&] { Driver()->DeviceList().Remove(Device()); });
        PDEVICE_OBJECT top = Device()->GetDeviceObject();
        ASSERT_EQ(Kernel().Pnp().SendPnp(top, IRP_MN_SURPRISE_REMOVAL).status, STATUS_SUCCESS);
        ASSERT_FALSE(Device()->IsPresent());
    }

    // A second device of the default kind on port 2, configured for 48 kHz with transfers of
    // `packets` microframes and registered with the engine after the first.
    struct SecondDevice {
        std::unique_ptr<devsim::AudioDevice> device;
        platform::usb::UsbPort* port = nullptr;
        quel_usb::UsbAudioDevice* usb = nullptr;
    };
    SecondDevice PlugSecond(ULONG packets)
    {
        // The engine runs the streams of any device it is given; the start serves one listed
        // device at a time, so the first leaves the list to let the second start.
        AsDriver([&] { Driver()->DeviceList().Remove(Device()); });
        SecondDevice second;
        second.device = std::make_unique<devsim::AudioDevice>(devsim::DefaultDevice::Description());
        platform::PortDevice::Config config;
        config.instanceId = u"5&2c8d7f1&0&2";
        config.portNumber = 2;
        second.port = &controller->Plug(*second.device, config);
        second.usb = static_cast<quel_usb::UsbAudioDevice*>(static_cast<quel_usb::DeviceBase*>(
            platform::PnpManager::TopOfStack(second.port->Pdo())->DeviceExtension));
        // Its start ran the start of all devices for it, which made its playback stream the
        // masters: stopped again, it is configured by hand below, and the first device's playback
        // stream is the master once more.
        StopAllDevices();
        // What that start played (the bus runs on while it starts the MIDI ports) is not the test's.
        device->ClearPlaybackRecord(kPlaybackEp);
        second.device->ClearPlaybackRecord(kPlaybackEp);
        // Neither device is listed: the engine runs what the test gives it, and a restart that
        // its streams ask for finds no device to restart.
        AsDriver([&] { Driver()->DeviceList().Remove(second.usb); });
        if (registered)
            Streaming([&] {
                Engine().SetCallbackMaster(&Playback());
                Engine().SetSampleClockMaster(&Playback());
            });
        const ULONG channels = devsim::DefaultDevice::kChannels;
        AsDriver([&] {
            quel_usb::UsbAudioDevice* usb = second.usb;
            ASSERT_EQ(usb->SetConfiguration(quel_usb::UsbAudioDevice::kConfigurationIndex), STATUS_SUCCESS);
            ASSERT_EQ(usb->Function().BuildAudioFunction(), STATUS_SUCCESS);
            ASSERT_EQ(usb->ConfigureForSampleRate(48000), STATUS_SUCCESS);
            ASSERT_EQ(usb->CaptureStream().Configure(48000, channels, packets), STATUS_SUCCESS);
            ASSERT_EQ(usb->PlaybackStream().Configure(48000, channels, packets), STATUS_SUCCESS);
            ASSERT_EQ(usb->CaptureStream().AllocateTransfers(), STATUS_SUCCESS);
            ASSERT_EQ(usb->PlaybackStream().AllocateTransfers(), STATUS_SUCCESS);
            Engine().AddInStream(&usb->CaptureStream());
            Engine().AddOutStream(&usb->PlaybackStream());
        });
        return second;
    }
    // Its streams leave the engine and it leaves the bus.
    void UnplugSecond(SecondDevice& second)
    {
        AsDriver([&] {
            Engine().RemoveInStream(&second.usb->CaptureStream());
            Engine().RemoveOutStream(&second.usb->PlaybackStream());
            second.usb->PlaybackStream().ReleaseTransfers();
            second.usb->CaptureStream().ReleaseTransfers();
        });
        controller->Unplug(*second.port);
        machine.RunUntilIdle();
    }

    // Runs `body` with the driver mutex held, as a control request holds it: a restart that the
    // streams ask for waits for it, so `body` sees the request pending. The device then leaves
    // the device list, so the restart finds no device once it runs.
    template <class F>
    void WithRestartsHeld(F body)
    {
        AsDriver([&] {
            body();
            Driver()->DeviceList().Remove(Device());
        });
        machine.RunUntilIdle();
    }

    void RunMs(int64_t ms) { machine.RunFor(platform::Milliseconds(ms)); }
    void RunMicroframes(int64_t n) { machine.RunFor(n * platform::usb::kMicroframe); }
    // Runs a microframe at a time until `done` holds; false when it did not within `limitMs`.
    // `done` reads the streaming state as the streaming paths do: under the spin lock (on several
    // processors the completions go on beside this thread).
    template <class F>
    bool RunUntil(F done, int64_t limitMs = 200)
    {
        auto holds = [&] {
            bool result = false;
            Streaming([&] { result = done(); });
            return result;
        };
        for (int64_t i = 0; i < limitMs * 8; ++i) {
            if (holds())
                return true;
            RunMicroframes(1);
        }
        return holds();
    }

    // ---- ASIO rings as clients of the codecs ----
    // A bundle of `channels` PCM channels on slots firstSlot.. of the device's stream of that
    // direction, each channel with a mapped ASIO ring of `ringSamples` samples from a
    // host process; returns the rings' memory in channel order. The bundle is attached at once.
    template <class B>
    std::vector<std::shared_ptr<std::vector<LONG>>> AttachRings(ULONG channels, ULONG ringSamples, ULONG firstSlot = 0)
    {
        if (!app)
            app = &machine.CreateProcess("host.exe");
        B* boundle = nullptr;
        AsDriver([&] {
            boundle = bundletest::MakeBoundle<B>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Device(),
                                                 bundletest::Names("Line", static_cast<int>(channels)), firstSlot);
        });
        boundles.push_back(boundle);
        std::vector<std::shared_ptr<std::vector<LONG>>> memories;
        for (auto* channel = boundle->FirstChannel(); channel; channel = boundle->NextChannel(channel)) {
            auto memory = std::make_shared<std::vector<LONG>>(ringSamples, 0);
            app->Memory().Add(memory->data(), memory->size() * sizeof(LONG), true);
            quel_usb::AsioChannelBuffer* ring = nullptr;
            AsDriver([&] { ring = new quel_usb::AsioChannelBuffer(channel); });
            NTSTATUS status = STATUS_UNSUCCESSFUL;
            machine.RunInProcess(*app, "host", [&] {
                platform::ModuleScope scope(Kernel().FindDriver(usbtest::kService)->PlatformModule);
                ZEL_USB_CHANNEL_BUFFER record{channel->ChannelId(), ringSamples * 2, 4, memory->data()};
                status = ring->Map(record);
            });
            EXPECT_EQ(status, STATUS_SUCCESS);
            AsDriver([&] { channel->AsioBuffers().Append(ring); });
            rings.push_back({ring, memory});
            memories.push_back(memory);
        }
        bool attached = false;
        Streaming([&] { attached = boundle->AttachToCodec(); });
        EXPECT_TRUE(attached);
        return memories;
    }

    void TearDown() override
    {
        UnregisterStreams();
        UsbAudioDeviceTest::TearDown();
    }

    // The streams leave the engine with the rings and bundles the test made (before a device is
    // unplugged, or at the end of the test).
    void UnregisterStreams()
    {
        if (registered) {
            AsDriver([&] {
                EXPECT_EQ(Engine().StopAllStreams(), STATUS_SUCCESS);
                {
                    quel_usb::SpinLockGuard lock(Driver()->SpinLock());
                    for (auto& r : rings)
                        if (r.ring->IsAttached())
                            r.ring->Channel()->AsioBuffers().Remove(r.ring);
                    for (quel_usb::Boundle* b : boundles)
                        b->DetachFromCodec();
                }
                for (auto& r : rings) {
                    r.ring->Unmap();
                    delete r.ring;
                }
                for (quel_usb::Boundle* b : boundles)
                    delete b;
                Engine().RemoveInStream(&Capture());
                Engine().RemoveOutStream(&Playback());
                Playback().ReleaseTransfers();
                Capture().ReleaseTransfers();
            });
            for (auto& r : rings)
                app->Memory().Remove(r.memory->data());
            rings.clear();
            boundles.clear();
            registered = false;
        }
    }

    struct Ring {
        quel_usb::AsioChannelBuffer* ring;
        std::shared_ptr<std::vector<LONG>> memory;
    };

    bool registered = false;
    platform::Process* app = nullptr;
    std::vector<Ring> rings;
    std::vector<quel_usb::Boundle*> boundles;
};

// The description of the default device with one more alternate on both streaming interfaces:
// `channels` channels in packets of at most `maxPacketSize` bytes, the alternate chosen for
// rates up to `maxRate` when no other carries them with less to spare.
inline devsim::DeviceDescription WithWideAlternate(uint32_t channels, uint32_t maxRate, uint16_t maxPacketSize = 0)
{
    devsim::DeviceDescription d = devsim::DefaultDevice::Description();
    for (auto& streaming : d.streaming) {
        devsim::AlternateDesc wide = streaming.alternates[0];
        devsim::MemberDesc member;
        member.channels.resize(channels);
        wide.clusters = {devsim::ClusterDesc{wide.clusters[0].entityId, {member}}};
        wide.maxPacketSize = maxPacketSize ? maxPacketSize : devsim::AlternateDesc::PacketSizeFor(channels, maxRate);
        streaming.alternates.push_back(wide);
    }
    return d;
}

// Only that alternate: every rate the device runs uses it.
inline devsim::DeviceDescription OnlyAlternate(uint32_t channels, uint16_t maxPacketSize)
{
    devsim::DeviceDescription d = devsim::DefaultDevice::Description();
    for (auto& streaming : d.streaming) {
        devsim::AlternateDesc only = streaming.alternates[0];
        devsim::MemberDesc member;
        member.channels.resize(channels);
        only.clusters = {devsim::ClusterDesc{only.clusters[0].entityId, {member}}};
        only.maxPacketSize = maxPacketSize;
        streaming.alternates = {only};
    }
    return d;
}

}  // namespace streamtest
