// A simulated device with MIDI jacks on the bus, the USB audio driver bound (its own start ran and
// was stopped again), configured for a rate (which opens both MIDI ports on the bulk pipes), its
// channel bundles made, both ports listed in the stream engine with the output channel table, and
// AVStream-style clients on MIDI cables.
#pragma once

#include <memory>
#include <vector>

#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "clients/AvsStreamHandle.h"
#include "clients/FakeAvsClient.h"
#include "streams/StreamFixture.h"

namespace miditest {

inline constexpr uint8_t kMidiInEp = devsim::DefaultDevice::kMidiInEndpoint;
inline constexpr uint8_t kMidiOutEp = devsim::DefaultDevice::kMidiOutEndpoint;

class MidiFixture : public streamtest::StreamFixture {
protected:
    using StreamFixture::StreamFixture;

    struct Client {
        clienttest::FakeAvsClient avs;
        quel_usb::AvsStreamHandle* handle = nullptr;
        quel_usb::Boundle* boundle = nullptr;
    };

    // Two input and two output cables.
    void PrepareMidi()
    {
        devsim::DeviceDescription d = devsim::DefaultDevice::Description();
        d.midi->inJacks = {u"In A", u"In B"};
        d.midi->outJacks = {u"Out A", u"Out B"};
        Plug(d);
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] {
            if (!NT_SUCCESS(status = Driver()->SetSampleRateGeometry(48000)))
                return;
            if (!NT_SUCCESS(status = Device()->ConfigureForSampleRate(48000)))
                return;
            Device()->SetBoundlesCreated(true);
            Device()->CreateBoundles();
            Engine().AddMidiInPort(&Device()->MidiIn());
            Engine().AddMidiOutPort(&Device()->MidiOut());
            Engine().SetMidiOutChannels(Driver()->Boundles(), Device());
        });
        ASSERT_EQ(status, STATUS_SUCCESS);
        // The device's own start ran the ports once already.
        abortsAtPrepare[0] = port->AbortCount(kMidiInEp);
        abortsAtPrepare[1] = port->AbortCount(kMidiOutEp);
        prepared = true;
    }

    // Pipe aborts of the endpoint since PrepareMidi.
    int Aborts(uint8_t endpoint)
    {
        return port->AbortCount(endpoint) - (endpoint == kMidiInEp ? abortsAtPrepare[0] : abortsAtPrepare[1]);
    }
    // The device fails the next transfer of the endpoint (whatever the device's start took).
    void FailNextBulkTransfer(uint8_t endpoint, devsim::WireStatus status)
    {
        device->Inject(devsim::BulkFault{endpoint, device->BulkTransfers(endpoint), 1, false, status});
    }

    quel_usb::Boundle* MidiBoundle(bool capture, ULONG cable)
    {
        quel_usb::Boundle* found = nullptr;
        AsDriver([&] {
            auto& r = Driver()->Boundles();
            for (quel_usb::Boundle* b = r.FirstBoundle(); b; b = r.NextBoundle(b))
                if (b->Type() == ZEL_USB_BUNDLE_TYPE_MIDI && b->IsCapture() == capture &&
                    b->FirstChannel()->SlotIndex() == cable)
                    found = b;
        });
        return found;
    }

    // A client opened and started on a cable, as the direct-call interface does it.
    Client& AddClient(bool capture, ULONG cable)
    {
        clients.push_back(std::make_unique<Client>());
        Client& c = *clients.back();
        c.boundle = MidiBoundle(capture, cable);
        EXPECT_NE(c.boundle, nullptr);
        AsDriver([&] {
            c.handle = new quel_usb::AvsStreamHandle(c.boundle, &c.avs, &c);
            EXPECT_EQ(c.boundle->OpenMidiForAvStream(c.handle), STATUS_SUCCESS);
            quel_usb::SpinLockGuard lock(Driver()->SpinLock());
            c.boundle->ActivateClient(c.handle, ZEL_USB_SAMPLE_FORMAT_BYTES);
        });
        return c;
    }

    NTSTATUS StartPorts()
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] { status = Engine().StartAllStreams(); });
        return status;
    }

    // What the AVStream driver's output pin does when it has new bytes.
    void Kick()
    {
        AsDriver([&] { Device()->KickMidiOut(); });
    }

    // Every byte the MIDI OUT endpoint took, in order.
    std::vector<uint8_t> SentPackets() { return device->ReceivedMidiPackets(); }
    std::vector<devsim::UsbMidiPort::OutTransfer> SentTransfers() { return device->ReceivedMidiTransfers(); }

    void TearDown() override
    {
        if (prepared && quel_usb::gUsbAudioDriver) {
            AsDriver([&] {
                Engine().StopAllStreams();
                {
                    quel_usb::SpinLockGuard lock(Driver()->SpinLock());
                    for (auto& c : clients) {
                        c->boundle->DetachClient(c->handle);
                        c->handle->CancelHeldBuffer();
                    }
                }
                for (auto& c : clients) {
                    c->boundle->CloseMidiForAvStream(c->handle);
                    delete c->handle;
                }
                Engine().RemoveMidiInPort(&Device()->MidiIn());
                Engine().RemoveMidiOutPort(&Device()->MidiOut());
                {
                    quel_usb::SpinLockGuard lock(Driver()->SpinLock());
                    Driver()->Boundles().DetachDeviceClients(Device());
                }
                Driver()->Boundles().OrphanDeviceBoundles(Device());
                Engine().SetMidiOutChannels(Driver()->Boundles(), Device());
            });
        }
        clients.clear();
        StreamFixture::TearDown();
    }

    bool prepared = false;
    int abortsAtPrepare[2] = {0, 0};
    std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace miditest
