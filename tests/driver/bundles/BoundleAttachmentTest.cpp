// Bundles of a plugged device attaching to their device's streams as clients come and go: AVStream
// handles, ASIO rings placed at the stream's start position, device removal dropping every
// client, and attachment changes refused without the spin lock.
#include <vector>

#include "BoundleBuilder.h"
#include "clients/AsioChannelBuffer.h"
#include "clients/AvsStreamHandle.h"
#include "clients/FakeAvsClient.h"
#include "streams/StreamFixture.h"
#include "streams/TransferQueue.h"

using namespace quel_usb;
using bundletest::MakeBoundle;
using bundletest::Names;

namespace {

// Bundles built by hand, without the device's creation walk, are attached to the capture and
// playback streams, and each step is checked against the bundle, its stream's codec and the
// driver's ASIO statistic. SetUp prepares the device, a host process with memory for the rings,
// and three bundles that the fixture owns. A ring is made and mapped by MappedRing, attached and
// detached inside Streaming, then freed by DeleteRing. Attachment calls have to go through
// Streaming, because the same calls made through AsDriver alone raise a lock assertion.
class BoundleAttachmentTest : public streamtest::StreamFixture {
protected:
    void SetUp() override
    {
        StreamFixture::SetUp();
        PrepareDefault();
        app = &machine.CreateProcess("host.exe");
        // 256 LONGs are 1024 bytes, two halves of the 512 bytes that are the largest half a test
        // asks MappedRing for. A larger half needs a larger vector here.
        memory.assign(256, 0);
        app->Memory().Add(memory.data(), memory.size() * sizeof(LONG), true);
        AsDriver([&] {
            capture = MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(), Names("In", 2), 0);
            playback = MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(), Names("Out", 2), 2);
            // The first slot of a MIDI bundle is its cable number, so this channel is the one
            // MidiInChannelByCable(3) has to find.
            midi = MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, Device(), {"Midi IN 1"}, 3);
        });
        // The fixture detaches and deletes them after stopping the streams.
        boundles.insert(boundles.end(), {capture, playback, midi});
    }

    void TearDown() override
    {
        // Takes back the range SetUp registered while the vector behind it still exists, and
        // before the base class takes down its own set-up.
        app->Memory().Remove(memory.data());
        StreamFixture::TearDown();
    }

    // The ring is created as driver code, but Map runs inside the host process, because the buffer
    // address is registered only in that process's memory. The caller owns the ring and frees it
    // with DeleteRing.
    AsioChannelBuffer* MappedRing(BoundleChannel* channel, ULONG bytesPerHalf)
    {
        AsioChannelBuffer* ring = nullptr;
        AsDriver([&] { ring = new AsioChannelBuffer(channel); });
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunInProcess(*app, "host", [&] {
            platform::ModuleScope scope(Kernel().FindDriver(usbtest::kService)->PlatformModule);
            status = ring->Map(ZEL_USB_CHANNEL_BUFFER{channel->ChannelId(), bytesPerHalf, 4, memory.data()});
        });
        // An ASSERT cannot be used in a function that returns a value, so after a failed mapping
        // the test goes on with an unmapped ring, which the caller still has to delete.
        EXPECT_EQ(status, STATUS_SUCCESS);
        return ring;
    }

    // The ring must already be detached from its bundle, and the bundle's channel must still
    // exist. Unmapping comes before the delete.
    void DeleteRing(AsioChannelBuffer* ring)
    {
        AsDriver([&] {
            ring->Unmap();
            delete ring;
        });
    }

    // The capture stream runs on its own (no playback stream runs, so no period consumes what
    // it receives) until `transfers` transfers wait; then `packets` packets are read as the
    // period processor reads them. The stream's start position is then the blocks they held.
    ULONG CaptureAhead(ULONG transfers, ULONG packets)
    {
        AsDriver([&] {
            TransferQueue submissions;
            {
                // The lock covers only Start, which collects its transfers in the local queue. The
                // inner scope releases it before SendTransfers hands them on.
                SpinLockGuard lock(gUsbAudioDriver->SpinLock());
                Capture().Start(Device()->QueryBusTime() + StreamEngine::kStartDelayFrames, submissions);
            }
            IsoStream::SendTransfers(submissions);
        });
        EXPECT_TRUE(RunUntil([&] { return Capture().CompletedTransfers() >= transfers; }));
        ULONG blocks = 0;
        Streaming([&] {
            for (ULONG i = 0; i < packets; ++i)
                blocks += Capture().ReadPacket();
        });
        return blocks;
    }

    // Counts the rings attached across the whole driver, so a capture ring and a playback ring add
    // up to 2.
    ULONG DriverAsioBuffers() { return gUsbAudioDriver->AsioStatistics().AttachedAsioChannelBuffers; }

    // One block backs every ring. Rings may overlap in it because the tests check positions and
    // attachment, not the samples.
    std::vector<LONG> memory;
    clienttest::FakeAvsClient client;
    InBoundle* capture = nullptr;
    OutBoundle* playback = nullptr;
    InBoundle* midi = nullptr;
};

TEST_F(BoundleAttachmentTest, TheFirstHandleAttachesTheBundleToItsDevicesStreamAndTheLastOneDetachesIt)
{
    OutPacketCodec& codec = Playback().Codec();
    const ULONG slots = devsim::DefaultDevice::kChannels;
    Streaming([&] {
        // Both handles live on the stack, so each must be detached before this block ends or the
        // bundle would keep a pointer to a dead handle.
        AvsStreamHandle first(playback, &client, nullptr), second(playback, &client, nullptr);
        EXPECT_EQ(playback->GetIsoStream(), &Playback());
        EXPECT_EQ(capture->GetIsoStream(), &Capture());
        EXPECT_TRUE(playback->ActivateClient(&first, ZEL_USB_SAMPLE_FORMAT_INT32));
        EXPECT_TRUE(playback->IsActive());
        EXPECT_EQ(playback->Client().codec, &codec);
        EXPECT_EQ(codec.FreeSlotCount(), slots - 2);  // slots 2 and 3 are the bundle's
        EXPECT_TRUE(playback->ActivateClient(&second, ZEL_USB_SAMPLE_FORMAT_INT32));
        // The second handle is still attached, so the bundle stays active and keeps its two slots.
        // Only the next detach clears the codec pointer and brings the free slots back from slots
        // - 2 to slots.
        playback->DetachClient(&first);
        EXPECT_TRUE(playback->IsActive());
        playback->DetachClient(&second);
        EXPECT_FALSE(playback->IsActive());
        EXPECT_EQ(playback->Client().codec, nullptr);
        EXPECT_EQ(codec.FreeSlotCount(), slots);
    });
}

TEST_F(BoundleAttachmentTest, ACaptureRingStartsWhereTheStreamsUndeliveredSamplesBeginAndAPlaybackRingAtZero)
{
    BoundleChannel* left = capture->FirstChannel();
    BoundleChannel* right = capture->NextChannel(left);
    AsioChannelBuffer* a = MappedRing(left, 512);
    AsioChannelBuffer* out = MappedRing(playback->FirstChannel(), 512);
    AsioChannelBuffer* unmapped = nullptr;
    // Made for the right channel but never mapped, so the missing mapping is the only reason its
    // attachment can be refused below.
    AsDriver([&] { unmapped = new AsioChannelBuffer(right); });

    const ULONG ahead = CaptureAhead(2, 5);
    // With a count of 0 the position checks below would also pass for a ring that was simply left
    // at its start.
    ASSERT_GT(ahead, 0u);
    ULONG position = 0;
    Streaming([&] { position = Capture().GetStartPosition(); });
    EXPECT_EQ(position, ahead);
    Streaming([&] {
        // A value other than 0 shows that attaching sets the position: the ring must come back at
        // 0, not 7.
        out->SetPosition(7);
        EXPECT_FALSE(capture->AttachAsioBuffer(unmapped, right));
        EXPECT_FALSE(capture->AttachAsioBuffer(a, right));  // the ring of another channel
        EXPECT_FALSE(playback->AttachAsioBuffer(a, left));  // a channel of another bundle
        EXPECT_EQ(DriverAsioBuffers(), 0u);
        EXPECT_TRUE(capture->AttachAsioBuffer(a, left));
        EXPECT_EQ(a->PositionSamples(), ahead);
        EXPECT_TRUE(playback->AttachAsioBuffer(out, playback->FirstChannel()));
        EXPECT_EQ(out->PositionSamples(), 0u);
        EXPECT_TRUE(capture->IsActive());
        EXPECT_EQ(capture->AsioBufferCount(), 1u);
        EXPECT_EQ(DriverAsioBuffers(), 2u);
        EXPECT_FALSE(capture->AttachAsioBuffer(a, left));  // listed already

        capture->DetachAsioBuffer(a, left);
        // The second detach must change nothing. If it counted, the driver's number would go 2, 1,
        // 0 and then wrap around when the playback ring leaves.
        capture->DetachAsioBuffer(a, left);
        playback->DetachAsioBuffer(out, playback->FirstChannel());
        EXPECT_EQ(capture->AsioBufferCount(), 0u);
        EXPECT_EQ(DriverAsioBuffers(), 0u);
        EXPECT_FALSE(capture->IsActive());
    });

    // A bundle whose device is gone has no stream: nothing attaches.
    InBoundle* orphan = nullptr;
    AsioChannelBuffer* b = nullptr;
    // This bundle is not in the fixture's list, so the test deletes it itself, after the ring
    // built on its channel.
    AsDriver([&] { orphan = MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, Device(), {"Mic"}, 4); });
    b = MappedRing(orphan->FirstChannel(), 64);
    Streaming([&] {
        // The ring was mapped while the device was still known, so the refusal comes from the
        // missing stream and not from the ring.
        orphan->ForgetDevice();
        EXPECT_EQ(orphan->GetIsoStream(), nullptr);
        EXPECT_FALSE(orphan->AttachAsioBuffer(b, orphan->FirstChannel()));
        EXPECT_FALSE(b->IsAttached());
    });
    DeleteRing(a);
    DeleteRing(out);
    DeleteRing(b);
    AsDriver([&] {
        delete unmapped;
        delete orphan;
    });
}

TEST_F(BoundleAttachmentTest, DeviceRemovalDropsEveryClientCancelsLentBuffersAndClosesMidiPorts)
{
    BoundleChannel* cable = midi->FirstChannel();
    AsioChannelBuffer* ring = MappedRing(capture->FirstChannel(), 64);
    // Eight bytes hold one frame of two INT32 samples. The single sample written below fills half
    // of it, so the handle still holds the buffer when the clients are dropped.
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
        EXPECT_TRUE(capture->AttachAsioBuffer(ring, capture->FirstChannel()));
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

    // A new MIDI start opens the port again.
    Streaming([&] {
        // DetachAllClients only detached the handle and did not delete it, so the same object can
        // start again.
        EXPECT_TRUE(midi->ActivateClient(midiHandle, ZEL_USB_SAMPLE_FORMAT_BYTES));
        EXPECT_EQ(midi->MidiInChannelByCable(3), cable);
        midi->DetachClient(midiHandle);
    });

    // The device gone, the bundles cannot attach again.
    Streaming([&] {
        capture->ForgetDevice();
        EXPECT_FALSE(capture->ActivateClient(pcm, ZEL_USB_SAMPLE_FORMAT_INT32));
        capture->DetachClient(pcm);
    });
    // Pairs with OpenMidiForAvStream above and must come before the handle is deleted.
    AsDriver([&] { midi->CloseMidiForAvStream(midiHandle); });
    DeleteRing(ring);
    AsDriver([&] {
        delete pcm;
        delete midiHandle;
    });
}

TEST_F(BoundleAttachmentTest, ClientListsTheCodecsWalkChangeOnlyUnderTheSpinLock)
{
    AsioChannelBuffer* ring = MappedRing(capture->FirstChannel(), 64);
    AvsStreamHandle* handle = nullptr;
    AsDriver([&] { handle = new AvsStreamHandle(playback, &client, nullptr); });
    // Runs a change as driver code without the spin lock and returns the status of the exception
    // it raises, or STATUS_SUCCESS if it raises none. The exception is caught inside AsDriver, so
    // the test goes on after a refusal.
    auto raised = [&](auto change) {
        NTSTATUS status = STATUS_SUCCESS;
        AsDriver([&] {
            try {
                change();
            } catch (const NtException& e) {
                status = e.Status;
            }
        });
        return status;
    };
    EXPECT_EQ(raised([&] { playback->ActivateClient(handle, ZEL_USB_SAMPLE_FORMAT_INT32); }), kLockAssertionFailure);
    EXPECT_EQ(raised([&] { capture->AttachAsioBuffer(ring, capture->FirstChannel()); }), kLockAssertionFailure);
    EXPECT_EQ(raised([&] { capture->DetachAllClients(); }), kLockAssertionFailure);
    // The refused calls must have changed nothing: the lock is checked before any list is touched.
    EXPECT_FALSE(handle->IsAttached());
    EXPECT_FALSE(ring->IsAttached());
    EXPECT_FALSE(playback->IsActive());

    Streaming([&] {
        EXPECT_TRUE(playback->ActivateClient(handle, ZEL_USB_SAMPLE_FORMAT_INT32));
        EXPECT_TRUE(capture->AttachAsioBuffer(ring, capture->FirstChannel()));
    });
    EXPECT_EQ(raised([&] { playback->DetachClient(handle); }), kLockAssertionFailure);
    EXPECT_EQ(raised([&] { capture->DetachAsioBuffer(ring, capture->FirstChannel()); }), kLockAssertionFailure);
    EXPECT_TRUE(handle->IsAttached());
    EXPECT_TRUE(ring->IsAttached());
    // The refused detaches left both clients attached, so they are detached properly here before
    // being deleted.
    Streaming([&] {
        playback->DetachClient(handle);
        capture->DetachAsioBuffer(ring, capture->FirstChannel());
    });
    DeleteRing(ring);
    AsDriver([&] { delete handle; });
}

TEST_F(BoundleAttachmentTest, AnActiveBundleOrphanedWithClientsStillAttachedLeavesItsCodecFirst)
{
    InBoundle* listed = nullptr;
    AsDriver([&] {
        listed = MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, Device(), {"Mic"}, 5);
        // OrphanDeviceBoundles works on the registry's bundles, so this one is listed there and
        // stays out of the fixture's list, which would delete it a second time.
        gUsbAudioDriver->Boundles().AddBoundle(listed);
    });
    AvsStreamHandle* handle = nullptr;
    AsDriver([&] { handle = new AvsStreamHandle(listed, &client, nullptr); });
    Streaming([&] { EXPECT_TRUE(listed->ActivateClient(handle, ZEL_USB_SAMPLE_FORMAT_INT32)); });
    AsDriver([&] {
        listed->AddReference();  // the handle's
        gUsbAudioDriver->Boundles().OrphanDeviceBoundles(Device());
    });
    // The handle was not detached, yet orphaning must take the bundle out of the codec's list, or
    // the codec would go on walking to a bundle without a device.
    EXPECT_FALSE(listed->IsActive());
    EXPECT_EQ(listed->Client().codec, nullptr);
    EXPECT_FALSE(listed->Client().link.IsLinked());
    // The handle closes later: detached, its reference dropped, the orphan goes.
    Streaming([&] { listed->DetachClient(handle); });
    AsDriver([&] {
        delete handle;
        listed->ReleaseReference();
        gUsbAudioDriver->Boundles().PurgeOrphans();
    });
}

}  // namespace
