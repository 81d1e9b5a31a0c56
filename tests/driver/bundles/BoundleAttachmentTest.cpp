// Bundles of a plugged device attaching to their stream's codec as clients come and go: AVStream
// handles, ASIO rings, and device removal dropping every client.
#include <vector>

#include "BoundleBuilder.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AvsStreamHandle.h"
#include "clients/FakeAvsClient.h"
#include "codec/InPacketCodec.h"
#include "codec/OutPacketCodec.h"
#include "core/RateTable.h"
#include "usb/UsbAudioDeviceTest.h"

using namespace quel_usb;
using bundletest::MakeBoundle;
using bundletest::Names;

namespace {

class BoundleAttachmentTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        PlugDefault();
        app = &machine.CreateProcess("host.exe");
        memory.assign(256, 0);
        app->Memory().Add(memory.data(), memory.size() * sizeof(LONG), true);
        AsDriver([&] {
            inCodec = new InPacketCodec;
            outCodec = new OutPacketCodec;
            inCodec->Configure(*FindRate(48000), 4);
            outCodec->Configure(*FindRate(48000), 4);
            capture = MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(), Names("In", 2), 0);
            playback = MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(), Names("Out", 2), 2);
            midi = MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, Device(), {"Midi IN 1"}, 3);
            // The streams are not looked into by the bundles: any token stands for them here.
            capture->BindStream(stream, inCodec);
            midi->BindStream(stream, inCodec);
            playback->BindStream(stream, outCodec);
        });
    }

    void TearDown() override
    {
        AsDriver([&] {
            delete capture;
            delete playback;
            delete midi;
            delete inCodec;
            delete outCodec;
        });
        app->Memory().Remove(memory.data());
        UsbAudioDeviceTest::TearDown();
    }

    AsioChannelBuffer* MappedRing(BoundleChannel* channel, ULONG bytesPerHalf)
    {
        AsioChannelBuffer* ring = nullptr;
        AsDriver([&] { ring = new AsioChannelBuffer(channel); });
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunInProcess(*app, "host", [&] {
            platform::ModuleScope scope(Kernel().FindDriver(usbtest::kService)->PlatformModule);
            status = ring->Map(ZEL_USB_CHANNEL_BUFFER{channel->ChannelId(), bytesPerHalf, 4, memory.data()});
        });
        EXPECT_EQ(status, STATUS_SUCCESS);
        return ring;
    }

    template <class F>
    void Streaming(F body)
    {
        AsDriver([&] {
            SpinLockGuard lock(gUsbAudioDriver->SpinLock());
            body();
        });
    }

    ULONG DriverAsioBuffers() { return gUsbAudioDriver->AsioStatistics().AttachedAsioChannelBuffers; }

    int streamToken = 0;
    IsoStream* stream = reinterpret_cast<IsoStream*>(&streamToken);
    platform::Process* app = nullptr;
    std::vector<LONG> memory;
    clienttest::FakeAvsClient client;
    InPacketCodec* inCodec = nullptr;
    OutPacketCodec* outCodec = nullptr;
    InBoundle* capture = nullptr;
    OutBoundle* playback = nullptr;
    InBoundle* midi = nullptr;
};

TEST_F(BoundleAttachmentTest, TheFirstHandleAttachesTheBundleAndTheLastOneDetachesIt)
{
    Streaming([&] {
        AvsStreamHandle first(playback, &client, nullptr), second(playback, &client, nullptr);
        EXPECT_TRUE(playback->ActivateClient(&first, ZEL_USB_SAMPLE_FORMAT_INT32));
        EXPECT_TRUE(playback->IsActive());
        EXPECT_EQ(playback->Client().codec, outCodec);
        EXPECT_EQ(outCodec->FreeSlotCount(), 2u);  // slots 2 and 3 are the bundle's
        EXPECT_TRUE(playback->ActivateClient(&second, ZEL_USB_SAMPLE_FORMAT_INT32));
        playback->DetachClient(&first);
        EXPECT_TRUE(playback->IsActive());
        playback->DetachClient(&second);
        EXPECT_FALSE(playback->IsActive());
        EXPECT_EQ(playback->Client().codec, nullptr);
        EXPECT_EQ(outCodec->FreeSlotCount(), 4u);
    });
}

TEST_F(BoundleAttachmentTest, AsioRingsAttachAtTheStreamsPositionAndAreCountedDriverWide)
{
    BoundleChannel* left = capture->FirstChannel();
    BoundleChannel* right = capture->NextChannel(left);
    AsioChannelBuffer* a = MappedRing(left, 256);
    AsioChannelBuffer* unmapped = nullptr;
    AsDriver([&] { unmapped = new AsioChannelBuffer(right); });
    Streaming([&] {
        EXPECT_FALSE(capture->AttachAsioBuffer(unmapped, right, 0));
        EXPECT_TRUE(capture->AttachAsioBuffer(a, left, 100));
        EXPECT_EQ(a->PositionSamples(), 100u);
        EXPECT_TRUE(capture->IsActive());
        EXPECT_EQ(capture->AsioBufferCount(), 1u);
        EXPECT_EQ(DriverAsioBuffers(), 1u);
        EXPECT_FALSE(capture->AttachAsioBuffer(a, left, 0));  // listed already

        capture->DetachAsioBuffer(a, left);
        capture->DetachAsioBuffer(a, left);
        EXPECT_EQ(capture->AsioBufferCount(), 0u);
        EXPECT_EQ(DriverAsioBuffers(), 0u);
        EXPECT_FALSE(capture->IsActive());

        // Without its stream nothing attaches.
        capture->BindStream(nullptr, inCodec);
        EXPECT_FALSE(capture->AttachAsioBuffer(a, left, 0));
        EXPECT_FALSE(a->IsAttached());
    });
    AsDriver([&] {
        a->Unmap();
        delete a;
        delete unmapped;
    });
}

TEST_F(BoundleAttachmentTest, DeviceRemovalDropsEveryClientCancelsLentBuffersAndClosesMidiPorts)
{
    BoundleChannel* cable = midi->FirstChannel();
    AsioChannelBuffer* ring = MappedRing(capture->FirstChannel(), 64);
    std::vector<uint8_t> lent(8);
    client.Lend(lent);
    AvsStreamHandle* pcm = nullptr;
    AvsStreamHandle* midiHandle = nullptr;
    AsDriver([&] {
        pcm = new AvsStreamHandle(capture, &client, nullptr);
        midiHandle = new AvsStreamHandle(midi, &client, nullptr);
        ZEL_USB_STREAM_FORMAT format{ZEL_USB_SAMPLE_FORMAT_INT32, 2, 2, {0, 1}};
        ASSERT_EQ(pcm->SetFormat(format), STATUS_SUCCESS);
        ASSERT_EQ(midi->OpenMidiForAvStream(midiHandle), STATUS_SUCCESS);
    });
    Streaming([&] {
        EXPECT_TRUE(capture->ActivateClient(pcm, ZEL_USB_SAMPLE_FORMAT_INT32));
        EXPECT_TRUE(capture->AttachAsioBuffer(ring, capture->FirstChannel(), 0));
        EXPECT_TRUE(midi->ActivateClient(midiHandle, ZEL_USB_SAMPLE_FORMAT_BYTES));
        pcm->WriteSample(1 << 8, capture->FirstChannel());  // takes the lent buffer
        ASSERT_TRUE(pcm->HoldsBuffer());

        capture->DetachAllClients();
        midi->DetachAllClients();
    });
    EXPECT_EQ(client.cancelled.size(), 1u);
    EXPECT_FALSE(pcm->HoldsBuffer());
    EXPECT_FALSE(capture->IsActive());
    EXPECT_FALSE(midi->IsActive());
    EXPECT_EQ(capture->StreamHandleCount(), 0u);
    EXPECT_EQ(capture->AsioBufferCount(), 0u);
    EXPECT_EQ(DriverAsioBuffers(), 0u);
    EXPECT_FALSE(ring->IsAttached());
    EXPECT_TRUE(cable->IsMidiPortClosed());
    EXPECT_EQ(midi->MidiInChannelByCable(3), nullptr);
    EXPECT_TRUE(cable->MidiHandles().IsEmpty());

    // The device gone, the bundles cannot attach again.
    Streaming([&] {
        capture->ForgetDevice();
        EXPECT_FALSE(capture->ActivateClient(pcm, ZEL_USB_SAMPLE_FORMAT_INT32));
        capture->DetachClient(pcm);
    });
    AsDriver([&] {
        midi->CloseMidiForAvStream(midiHandle);
        ring->Unmap();
        delete ring;
        delete pcm;
        delete midiHandle;
    });
}

}  // namespace
