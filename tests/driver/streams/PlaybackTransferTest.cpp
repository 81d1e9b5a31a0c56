// Playback transfers on the simulated bus: packet errors inside transfers the bus calls
// successful, client blocks held over a period when the transfer goes back to its pool, and a
// stream whose stop timed out with transfers still at the bus.
#include <cstring>
#include <vector>

#include "bundles/OutBoundle.h"
#include "streams/StreamFixture.h"
#include "usb/IsoTransferPool.h"
#include "zelusb/Status.h"

using namespace streamtest;
using devsim::IsoFault;
using devsim::PacketTrigger;
using platform::usb::TransferFault;
using quel_usb::IsoInStream;
using quel_usb::IsoOutStream;
using quel_usb::IsoTransfer;
using quel_usb::OutBoundle;

namespace {

using PlaybackTransferTest = StreamFixture;

constexpr ULONG kPacketsPerTransfer = 16;  // 2 ms transfers
constexpr ULONG kHeaderBytes = 12;
constexpr ULONG kUnwritten = 0xEEEEEEEE;

TEST_F(PlaybackTransferTest, PacketErrorsInsideSuccessfulTransfersCountAndAskForARestart)
{
    PrepareDefault();
    // One bad packet in each of five transfers in a row; the bus completes every transfer itself
    // with success.
    const ULONG first = 8 * kPacketsPerTransfer;
    for (ULONG k = 0; k < 5; ++k)
        device->Inject(IsoFault::Status(kPlaybackEp, PacketTrigger::AtPacket(first + k * kPacketsPerTransfer),
                                        devsim::WireStatus::DataError));
    StartEngine();
    WithRestartsHeld([&] {
        ASSERT_TRUE(RunUntil([&] { return Playback().ErrorCount() == 5; }));
        bool pending = false;
        Streaming([&] { pending = Driver()->IsRestartPending(); });
        EXPECT_TRUE(pending);
        EXPECT_EQ(Playback().LastUrbStatus(), static_cast<ULONG>(USBD_STATUS_SUCCESS));
    });
}

TEST_F(PlaybackTransferTest, BlocksHeldOverAPeriodAreFilledBeforeTheirTransferGoesBack)
{
    PrepareDefault();
    AttachRings<OutBoundle>(1, 1024);
    // No capture transfer completes, so no period runs: the test builds the packets itself.
    port->InjectTransferFault(kCaptureEp, TransferFault{TransferFault::Kind::Withhold, 0, -1});
    StartEngine();
    std::vector<IsoTransfer*> free;
    // The stream lends its pool for reading only; the test marks the free transfers' bytes.
    auto& pool = const_cast<quel_usb::IsoTransferPool&>(Playback().Pool());
    Streaming([&] {
        while (IsoTransfer* t = pool.GetTransfer()) {
            std::memset(t->SliceStart(), 0xEE, t->SliceLength());
            free.push_back(t);
        }
        for (IsoTransfer* t : free)
            t->Return();
    });
    ASSERT_FALSE(free.empty());
    Streaming([&] {
        Playback().HoldData();
        for (int i = 0; i < 3; ++i)
            Playback().BuildPacket(6);
        // The transfer half filled goes back with the client's blocks still held.
        Playback().Reset();
    });
    ULONG built = 0;
    for (IsoTransfer* t : free) {
        ULONG header;
        std::memcpy(&header, t->SliceStart(), sizeof(header));
        if (header == kUnwritten)
            continue;
        ++built;
        // Block 0's first slot is the client's.
        ULONG slot;
        std::memcpy(&slot, t->SliceStart() + kHeaderBytes, sizeof(slot));
        EXPECT_NE(slot, kUnwritten) << "the client's slot was left for a transfer back in its pool";
    }
    EXPECT_EQ(built, 1u);
    Streaming([&] { Playback().ReleaseData(); });
    StopEngine();
}

TEST_F(PlaybackTransferTest, AStreamWhoseStopTimedOutRefusesAConfigurationUntilItsTransfersReturn)
{
    PrepareDefault();
    port->InjectTransferFault(kCaptureEp, TransferFault{TransferFault::Kind::Withhold, 0, -1});
    StartEngine();
    RunMs(20);
    SurpriseRemove();
    EXPECT_EQ(StopEngine(), STATUS_IO_TIMEOUT);
    const ULONG channels = devsim::DefaultDevice::kChannels;
    AsDriver([&] {
        EXPECT_EQ(Capture().Configure(48000, channels, kPacketsPerTransfer),
                  static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_STATE));
        EXPECT_EQ(Capture().AllocateTransfers(), static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_STATE));
        EXPECT_EQ(Capture().PacketsPerTransfer(), kPacketsPerTransfer);
    });
    EXPECT_EQ(Capture().Pool().TransferCount(), IsoInStream::kTransfers);
    port->ReleaseWithheld(kCaptureEp);
    RunMs(1);
    AsDriver([&] { EXPECT_EQ(Capture().Configure(48000, channels, kPacketsPerTransfer), STATUS_SUCCESS); });
}

}  // namespace
