// Client objects and bundles taken down in an order nobody planned: each leaves whatever still
// reaches it (codec, bundle, channel) or refuses safely, so the packet codec never walks into a
// freed or unmapped client.
#include <algorithm>

#include "codec/CodecTestBase.h"
#include "devsim/Am824Format.h"
#include "devsim/Am824Reader.h"

using namespace quel_usb;
using namespace codectest;
using bundletest::Names;
namespace am824 = devsim::am824;

namespace {

// Bundles, rings and stream handles are set up through the fixture, part of them is taken down
// early, and the remaining links or the next packet show who still reaches whom.
// CodecTestBase::TearDown deletes whatever its lists still hold, so a test that deletes an object
// itself must also take it off its list with the helpers here, or it would be deleted twice.
// Objects left listed are asked there whether they are attached, and if so their channel or bundle
// is followed.
class TeardownOrderTest : public CodecTestBase {
protected:
    // The test deleted this ring itself: the fixture forgets it, its memory leaves the process.
    void ForgetRing(AsioChannelBuffer* ring)
    {
        // The ring is already freed when this runs, so its pointer is only compared, never
        // followed.
        auto it = std::find_if(rings.begin(), rings.end(), [&](const Ring& r) { return r.ring == ring; });
        ASSERT_NE(it, rings.end());
        // Must come before the erase: the entry shares ownership of the samples, and their address
        // is the key for removing them from the process.
        app->Memory().Remove(it->memory->data());
        rings.erase(it);
    }
    template <class T>
    void Forget(std::vector<T*>& list, T* object)
    {
        list.erase(std::remove(list.begin(), list.end(), object), list.end());
    }
};

TEST_F(TeardownOrderTest, ABundleWhoseDeviceWasForgottenStillDetachesFromItsCodec)
{
    In(48000, 4);
    Out(48000, 4);
    InBoundle* in = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("In", 2), 0);
    OutBoundle* out = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 0);
    AddRing(Channels(out)[0], 0x01000000);
    ASSERT_TRUE(Attach(in));
    ASSERT_TRUE(Attach(out));
    Streaming([&] {
        in->ForgetDevice();
        out->ForgetDevice();
        in->DetachFromCodec();
        out->DetachFromCodec();
    });
    EXPECT_EQ(in->Client().codec, nullptr);
    EXPECT_FALSE(in->Client().link.IsLinked());
    EXPECT_EQ(out->Client().codec, nullptr);
    // The bundle took two of the four slots; all four are free again.
    EXPECT_EQ(outCodec->FreeSlotCount(), 4u);
    auto packet = devsim::Am824Reader::Read(Build(1));
    ASSERT_TRUE(packet);
    // An idle label, not a zero PCM sample: slot 0 has no bundle any more. A channel still served
    // but without a ring would send PcmQuadlet(0).
    EXPECT_EQ(packet->At(0, 0), am824::IdleQuadlet());
}

TEST_F(TeardownOrderTest, ABundleDeletedWhileAttachedLeavesItsCodecAndLetsItsClientsGo)
{
    Out(48000, 4);
    OutBoundle* out = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 1);
    AsioChannelBuffer* ring = nullptr;
    AddRing(Channels(out)[0], 0x01000000);
    ring = rings.back().ring;
    // Two 32-bit channels take 8 bytes a block, so 64 bytes last eight blocks and the one-block
    // packet below leaves the buffer on loan.
    std::vector<uint8_t> lent(64);
    client.Lend(lent);
    AvsStreamHandle* handle = AddHandle(out, StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT32, 2));
    ASSERT_TRUE(Attach(out));
    Build(1);  // the handle takes the lent buffer
    ASSERT_TRUE(handle->HoldsBuffer());

    // The cast is needed because Forget deduces one T from both the list and the pointer.
    Forget(boundles, static_cast<Boundle*>(out));
    AsDriver([&] { delete out; });
    EXPECT_EQ(outCodec->FreeSlotCount(), 4u);
    // Ring and handle outlive the bundle and stay listed. If either still reported being attached,
    // TearDown would follow it into the deleted bundle.
    EXPECT_FALSE(ring->IsAttached());
    EXPECT_FALSE(handle->IsAttached());
    EXPECT_FALSE(handle->HoldsBuffer());
    EXPECT_EQ(client.cancelled.size(), 1u);
    // The codec builds on without the bundle.
    auto packet = devsim::Am824Reader::Read(Build(2));
    ASSERT_TRUE(packet);
    for (uint32_t q : packet->quadlets)
        EXPECT_EQ(q, am824::IdleQuadlet());
}

TEST_F(TeardownOrderTest, ACaptureBundleDeletedWhileAttachedLeavesItsCodec)
{
    In(48000, 4);
    // Both rounds use the same codec, so the second attach also relies on the first bundle having
    // left it.
    for (bool withRing : {false, true}) {
        SCOPED_TRACE(withRing ? "with a ring" : "attached without a client");
        InBoundle* in = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("In", 2), 0);
        AsioChannelBuffer* ring = nullptr;
        if (withRing) {
            AddRing(Channels(in)[0]);
            ring = rings.back().ring;
        }
        ASSERT_TRUE(Attach(in));
        ASSERT_TRUE(inCodec->HasClients());
        Forget(boundles, static_cast<Boundle*>(in));
        AsDriver([&] { delete in; });
        EXPECT_FALSE(inCodec->HasClients());
        if (ring) {
            EXPECT_FALSE(ring->IsAttached());
        }
    }
}

TEST_F(TeardownOrderTest, AnAttachedRingThatIsUnmappedOrDeletedLeavesItsChannelFirst)
{
    Out(48000, 2);
    OutBoundle* out = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 0);
    const std::vector<BoundleChannel*> channels = Channels(out);
    AddRing(channels[0], 0x01000000);
    AsioChannelBuffer* unmapped = rings.back().ring;
    AddRing(channels[1], 0x02000000);
    AsioChannelBuffer* deleted = rings.back().ring;
    ASSERT_TRUE(Attach(out));

    // This ring stays in the fixture's list, so TearDown calls Unmap on it a second time before
    // deleting it.
    AsDriver([&] { unmapped->Unmap(); });
    EXPECT_FALSE(unmapped->IsAttached());
    EXPECT_TRUE(channels[0]->AsioBuffers().IsEmpty());
    // The ring goes first and its memory after it, the order TearDown keeps too.
    AsDriver([&] { delete deleted; });
    ForgetRing(deleted);
    EXPECT_TRUE(channels[1]->AsioBuffers().IsEmpty());
    // Both channels are still the bundle's: silence now, nothing read from released memory.
    auto packet = devsim::Am824Reader::Read(Build(1));
    ASSERT_TRUE(packet);
    // Had the rings still been read, their fills would show as 0x010000 in slot 0 and 0x020000 in
    // slot 1.
    EXPECT_EQ(packet->At(0, 0), am824::PcmQuadlet(0));
    EXPECT_EQ(packet->At(0, 1), am824::PcmQuadlet(0));
}

TEST_F(TeardownOrderTest, ARingWithoutAMappingReadsSilenceAndDropsWrites)
{
    OutBoundle* out = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, Names("Out", 1), 0);
    Streaming([&] {
        // Never mapped and never appended to the channel's list, so the fixture does not know it;
        // it is destroyed at the end of this body, with the spin lock still held.
        AsioChannelBuffer ring(out->FirstChannel());
        ring.RingWrite(5);
        EXPECT_EQ(ring.RingRead(), 0);
        ring.SetPosition(3);
        EXPECT_EQ(ring.PositionSamples(), 0u);
    });
}

TEST_F(TeardownOrderTest, AHandleDeletedWhileAttachedLeavesItsBundleAndChannelAndGivesItsBufferBack)
{
    Out(48000, 2);
    OutBoundle* out = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 0);
    InBoundle* midi = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi IN 1"}, 0);
    std::vector<uint8_t> lent(64);
    client.Lend(lent);
    AvsStreamHandle* pcm = AddHandle(out, StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT32, 2));
    AvsStreamHandle* cable = AddHandle(midi, StreamFormat(ZEL_USB_SAMPLE_FORMAT_BYTES, 1));
    ASSERT_TRUE(Attach(out));
    Build(1);
    ASSERT_TRUE(pcm->HoldsBuffer());
    // No capture codec exists here: the cable got onto its channel when AddHandle opened it for
    // MIDI.
    ASSERT_TRUE(cable->IsOnMidiChannel());

    // Both come off the list before the deletes, since TearDown would otherwise cancel, detach and
    // delete them again.
    for (AvsStreamHandle* h : {pcm, cable})
        Forget(handles, h);
    AsDriver([&] {
        delete pcm;
        delete cable;
    });
    EXPECT_EQ(out->StreamHandleCount(), 0u);
    EXPECT_TRUE(out->StreamHandles().IsEmpty());
    // Only the PCM handle had a buffer: the client was lent a single one, and that was already
    // out.
    EXPECT_EQ(client.cancelled.size(), 1u);
    EXPECT_EQ(midi->StreamHandleCount(), 0u);
    EXPECT_TRUE(midi->FirstChannel()->MidiHandles().IsEmpty());
    auto packet = devsim::Am824Reader::Read(Build(1));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->At(0, 0), am824::PcmQuadlet(0));  // the bundle still serves its slots
}

}  // namespace
