// MIDI on the devices that the start of all devices runs: the stream configuration registers each
// device's MIDI ports with the stream engine, which starts and stops them with the streams, so
// after a Plug and Play start the bytes flow between the device and the clients of its cables
// (here the AVStream driver's MIDI pins on the KS child that the start made) with nothing done by
// hand; every stop takes the ports out of the engine again and the next start brings them back.
#include <memory>

#include "AllDevicesFixture.h"
#include "codec/CodecTestBase.h"
#include "kschild/AvsPeer.h"

namespace alldevicestest {
namespace {

using kschildtest::AvsPeer;
using kschildtest::PeerStream;

inline constexpr uint8_t kMidiInEp = D::kMidiInEndpoint;

class AllDevicesMidiTest : public AllDevicesFixture {
protected:
    void TearDown() override
    {
        if (peer) {
            EXPECT_TRUE(peer->violations.empty()) << peer->violations.front();
            for (PeerStream* s : {in, out})
                if (s)
                    peer->Stop(*s);
            peer->Unbind();
        }
        AllDevicesFixture::TearDown();
    }

    // The AVStream driver binds to the KS child that the start made and runs a pin on the first
    // MIDI input and the first MIDI output sound device (cable 0 each way).
    void BindAndRunCable0()
    {
        ASSERT_EQ(Device()->ChildCount(), 1u);
        peer = std::make_unique<AvsPeer>(Kernel(), Kernel().FindDriver(usbtest::kService)->PlatformModule);
        ASSERT_EQ(peer->Bind(Device()->FirstChild()->GetDeviceObject()), STATUS_SUCCESS);
        in = RunMidiPin(ZEL_USB_SOUND_DEVICE_MIDI_IN);
        out = RunMidiPin(ZEL_USB_SOUND_DEVICE_MIDI_OUT);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        // Room for what the device sends.
        in->QueueSilence(4, 16);
    }

    PeerStream* RunMidiPin(ZEL_USB_SOUND_DEVICE_TYPE type)
    {
        for (uint32_t i = 0; i < peer->soundDevices.NumberOfDevices; ++i) {
            const ZEL_USB_SOUND_DEVICE& d = peer->soundDevices.Devices[i];
            if (d.Type != type || d.MidiPort != 0)
                continue;
            PeerStream& s = peer->NewStream();
            // A MIDI cable opens at any rate.
            if (!peer->Acquire(s, d.StreamId, 0, d.MidiPort))
                return nullptr;
            // One byte stream on the cable's one channel.
            peer->Run(s, codectest::StreamFormat(ZEL_USB_SAMPLE_FORMAT_BYTES, 1));
            return &s;
        }
        return nullptr;
    }

    // The ports in the engine's lists, and whether they run.
    struct Ports {
        ULONG inListed, outListed;
        bool inRunning, outRunning;
    };
    Ports EnginePorts()
    {
        Ports p{};
        AsDriver([&] {
            quel_usb::StreamEngine& engine = Driver()->Engine();
            p.inListed = engine.MidiInPortCount();
            p.outListed = engine.MidiOutPortCount();
            p.inRunning = Device()->MidiIn().IsRunning();
            p.outRunning = Device()->MidiOut().IsRunning();
        });
        return p;
    }
    // Running: both ports listed and started, the input port's transfers waiting at the bus.
    // Else none of that.
    void ExpectPorts(bool running)
    {
        const Ports p = EnginePorts();
        EXPECT_EQ(p.inListed, running ? 1u : 0u);
        EXPECT_EQ(p.outListed, running ? 1u : 0u);
        EXPECT_EQ(p.inRunning, running);
        EXPECT_EQ(p.outRunning, running);
        EXPECT_EQ(port->PendingTransfers(kMidiInEp), running ? quel_usb::MidiInPort::kInTransfers : 0u);
    }

    // The device sends a note on cable 0; what the input pin got back, frame by frame.
    std::vector<std::vector<uint8_t>> NoteIn(uint8_t note)
    {
        const size_t before = in->released.size();
        device->SendMidi(0, std::vector<uint8_t>{0x90, note, 0x64});
        RunMs(2);
        std::vector<std::vector<uint8_t>> frames;
        for (size_t i = before; i < in->released.size(); ++i) {
            const PeerStream::Frame& f = in->released[i];
            frames.emplace_back(f.bytes.begin(), f.bytes.begin() + f.length);
        }
        return frames;
    }
    // The output pin has `bytes` and tells the driver, as the AVStream driver's pin does.
    void BytesOut(std::vector<uint8_t> bytes)
    {
        out->Queue(std::move(bytes));
        peer->Call([&] { peer->device->KickMidiOut(); });
        RunMs(2);
    }

    std::unique_ptr<AvsPeer> peer;
    PeerStream* in = nullptr;
    PeerStream* out = nullptr;
};

TEST_F(AllDevicesMidiTest, AfterAPlugAndPlayStartMidiFlowsBetweenTheDeviceAndTheClientsOfCable0)
{
    PlugDefault();
    ExpectPorts(true);
    BindAndRunCable0();
    RunMs(20);  // the output credit gathers

    using Frames = std::vector<std::vector<uint8_t>>;
    EXPECT_EQ(NoteIn(0x3C), (Frames{{0x90, 0x3C, 0x64}}));
    BytesOut({0xFE, 0xF8});
    EXPECT_EQ(device->ReceivedMidi(0), (std::vector<uint8_t>{0xFE, 0xF8}));
    EXPECT_EQ(out->released.size(), 1u) << "the used-up frame went back";
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// A stop in restart mode keeps the bundles and so the pins' streams: the ports leave the engine,
// nothing is read from the device meanwhile, and the restart has the same pins served again.
TEST_F(AllDevicesMidiTest, AStopTakesThePortsOutOfTheEngineAndTheRestartBringsThemBack)
{
    PlugDefault();
    BindAndRunCable0();
    RunMs(20);
    using Frames = std::vector<std::vector<uint8_t>>;
    ASSERT_EQ(NoteIn(0x3C), (Frames{{0x90, 0x3C, 0x64}}));

    ASSERT_EQ(StopAll(UsbAudioDriver::kRestart), STATUS_SUCCESS);
    ExpectPorts(false);
    EXPECT_EQ(NoteIn(0x3D), Frames{}) << "read while stopped";
    BytesOut({0xFE});
    EXPECT_EQ(device->ReceivedMidi(0), std::vector<uint8_t>{}) << "sent while stopped";

    ASSERT_EQ(StartAll(UsbAudioDriver::kRestart), STATUS_SUCCESS);
    ExpectPorts(true);
    // What the device held while nobody read comes now; the output byte that waited goes once
    // the port has started.
    EXPECT_EQ(NoteIn(0x3E), (Frames{{0x90, 0x3D, 0x64}, {0x90, 0x3E, 0x64}}));
    BytesOut({0xF8});
    EXPECT_EQ(device->ReceivedMidi(0), (std::vector<uint8_t>{0xFE, 0xF8}));
}

// A full stop removes the bundles with the KS child; the full start makes new ones, and the
// output port transmits to the new output cable.
TEST_F(AllDevicesMidiTest, AFullStartServesTheNewBundlesOfANewChild)
{
    PlugDefault();
    ASSERT_EQ(StopAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    ExpectPorts(false);
    ASSERT_EQ(StartAll(UsbAudioDriver::kFullStart), STATUS_SUCCESS);
    ExpectPorts(true);
    BindAndRunCable0();
    RunMs(20);
    using Frames = std::vector<std::vector<uint8_t>>;
    EXPECT_EQ(NoteIn(0x3C), (Frames{{0x90, 0x3C, 0x64}}));
    BytesOut({0xFE});
    EXPECT_EQ(device->ReceivedMidi(0), std::vector<uint8_t>{0xFE});
}

}  // namespace
}  // namespace alldevicestest
