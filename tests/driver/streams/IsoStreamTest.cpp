// The isochronous streams on the simulated bus: their geometry per transfer length, the start's
// empty transfers, capture data as it came off the wire with the lead corrections, the error counts
// that ask for a restart, and Stop with every transfer back in its pool.
#include "framework/PoolTags.h"
#include "streams/StreamFixture.h"

using namespace streamtest;
using devsim::IsoFault;
using devsim::PacketTrigger;
using platform::usb::TransferFault;
using quel_usb::IsoInStream;
using quel_usb::IsoOutStream;
using usbtest::Status;

namespace {

using IsoStreamTest = StreamFixture;

constexpr ULONG kDefaultChannels = devsim::DefaultDevice::kChannels;
// SYT interval 8 at 48 kHz: 8 x 10 x 4 + 12.
constexpr ULONG kLargestPacket48k = 332;

TEST_F(IsoStreamTest, TransfersAndTargetFollowTheTransferLength)
{
    PrepareDefault();
    const struct {
        ULONG packets;
        ULONG playbackTransfers;
        ULONG target;
    } cases[] = {
        {8, 6, 24}, {16, 5, 32}, {24, 5, 32}, {32, 4, 32}, {64, 4, 64}, {128, 4, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packets);
        AsDriver([&] { ASSERT_EQ(ConfigureStreams(48000, c.packets), STATUS_SUCCESS); });
        EXPECT_EQ(Capture().TransferCount(), IsoInStream::kTransfers);
        EXPECT_EQ(Capture().Pool().TransferCount(), 6u);
        EXPECT_EQ(Playback().TransferCount(), c.playbackTransfers);
        EXPECT_EQ(Playback().Pool().FreeCount(), c.playbackTransfers);
        EXPECT_EQ(Playback().LatencyTarget(), c.target);
        for (quel_usb::IsoStream* s : {static_cast<quel_usb::IsoStream*>(&Capture()),
                                       static_cast<quel_usb::IsoStream*>(&Playback())}) {
            EXPECT_EQ(s->PacketsPerTransfer(), c.packets);
            EXPECT_EQ(s->LargestPacketSize(), kLargestPacket48k);
            EXPECT_EQ(s->TransferBufferSize(), kLargestPacket48k * c.packets);
            EXPECT_EQ(s->Pool().DataBytesPerTransfer(), kLargestPacket48k * c.packets);
            // The URB holds one descriptor per packet in this width.
            EXPECT_GE(s->Pool().TransferAt(0)->UrbBufferSize(), GET_ISO_URB_SIZE(c.packets));
        }
    }
    EXPECT_EQ(Capture().EndpointAddress(), kCaptureEp);
    EXPECT_EQ(Playback().EndpointAddress(), kPlaybackEp);
}

TEST_F(IsoStreamTest, ConfigurationsThatCannotBeBuiltAreRefusedAndChangeNothing)
{
    PrepareDefault();
    const struct {
        const char* what;
        ULONG rate;
        ULONG channels;
        ULONG packets;
        uint32_t status;
    } cases[] = {
        {"rate without a table row", 22050, 10, 16, ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE},
        {"no channels", 48000, 0, 16, ZEL_USB_STATUS_INVALID_PARAMETER},
        {"no packets", 48000, 10, 0, ZEL_USB_STATUS_INVALID_PARAMETER},
        {"part of a frame", 48000, 10, 12, ZEL_USB_STATUS_INVALID_PARAMETER},
        {"more packets than a transfer takes", 48000, 10, 1032, ZEL_USB_STATUS_INVALID_PARAMETER},
        {"a transfer beyond 4 GB", 192000, 0x01000000, 1024, ZEL_USB_STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AsDriver([&] {
            EXPECT_EQ(Capture().Configure(c.rate, c.channels, c.packets), Status(c.status));
            EXPECT_EQ(Playback().Configure(c.rate, c.channels, c.packets), Status(c.status));
        });
        EXPECT_EQ(Capture().PacketsPerTransfer(), 16u);
        EXPECT_EQ(Playback().LargestPacketSize(), kLargestPacket48k);
        EXPECT_EQ(Playback().Codec().Channels(), kDefaultChannels);
    }
    // A configuration that is taken lets the previous transfers go; they are allocated anew.
    AsDriver([&] {
        EXPECT_EQ(Capture().Configure(48000, kDefaultChannels, 32), STATUS_SUCCESS);
        EXPECT_EQ(Playback().Configure(48000, kDefaultChannels, 32), STATUS_SUCCESS);
    });
    EXPECT_EQ(Capture().Pool().TransferCount(), 0u);
    EXPECT_EQ(Playback().Pool().TransferCount(), 0u);
    EXPECT_EQ(Playback().ScratchSize(), 0u);
    AsDriver([&] { ASSERT_EQ(ConfigureStreams(48000, 16), STATUS_SUCCESS); });
    // Running streams keep their configuration.
    StartEngine();
    AsDriver([&] { EXPECT_EQ(Playback().Configure(48000, 2, 8), Status(ZEL_USB_STATUS_INVALID_STATE)); });
    AsDriver([&] { EXPECT_EQ(Capture().AllocateTransfers(), Status(ZEL_USB_STATUS_INVALID_STATE)); });
}

TEST_F(IsoStreamTest, AStreamWithoutAChosenPipeIsNotConfigured)
{
    // The device's start fails before its streams are configured: its clock refuses the rate.
    beforePlug = [](devsim::AudioDevice& d) {
        d.Inject(devsim::ControlFault{devsim::RequestMatch::Uac2(1, devsim::DefaultDevice::kClockInternal),
                                      devsim::ControlAction::Stall, 0, 0, 1});
    };
    Plug(devsim::DefaultDevice::Description());
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        EXPECT_EQ(Capture().Configure(48000, 10, 16), Status(ZEL_USB_STATUS_INVALID_STATE));
        EXPECT_EQ(Playback().Configure(48000, 10, 16), Status(ZEL_USB_STATUS_INVALID_STATE));
        // Nothing configured, nothing to allocate.
        EXPECT_EQ(Capture().AllocateTransfers(), Status(ZEL_USB_STATUS_INVALID_STATE));
        EXPECT_EQ(Playback().AllocateTransfers(), Status(ZEL_USB_STATUS_INVALID_STATE));
        // The base operations of a stream that is neither.
        EXPECT_EQ(Capture().IsoStream::AllocateTransfers(), Status(ZEL_USB_STATUS_NOT_IMPLEMENTED));
        EXPECT_EQ(Playback().IsoStream::ReleaseTransfers(), Status(ZEL_USB_STATUS_NOT_IMPLEMENTED));
    });
}

TEST_F(IsoStreamTest, TheScratchPacketHoldsTheLargestPacketOfTheConfiguration)
{
    // 24 channels at 192 kHz: 32 x 24 x 4 + 12 = 3084 bytes, more than a fixed 3076-byte area.
    Prepare(OnlyAlternate(24, devsim::AlternateDesc::PacketSizeFor(24, 192000)), 192000, 2);
    EXPECT_EQ(Playback().LargestPacketSize(), 3084u);
    EXPECT_EQ(Playback().ScratchSize(), 3084u);
    StartEngine();
    Streaming([&] {
        ULONG before = Playback().Codec().Statistics().DataPacketsSent;
        ULONG sent = Playback().Codec().Statistics().TotalPacketsSent;
        Playback().BuildScratchPacket(32);  // every block of the largest packet
        EXPECT_EQ(Playback().Codec().Statistics().DataPacketsSent, before + 1);
        EXPECT_EQ(Playback().Codec().Statistics().TotalPacketsSent, sent);
    });
}

TEST_F(IsoStreamTest, AStartSendsAllPlaybackTransfersButTwoAsEmptyPackets)
{
    PrepareDefault();
    const struct {
        ULONG packets;
        ULONG transfers;
    } cases[] = {{8, 6}, {16, 5}, {32, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packets);
        AsDriver([&] { ASSERT_EQ(ConfigureStreams(48000, c.packets), STATUS_SUCCESS); });
        device->ClearPlaybackRecord(kPlaybackEp);
        StartEngine(false);
        // Nothing has run yet: the empty transfers are at the bus, two wait in the pool.
        EXPECT_EQ(port->PendingTransfers(kPlaybackEp), c.transfers - 2);
        EXPECT_EQ(Playback().PendingTransfers(), LONG(c.transfers - 2));
        EXPECT_EQ(Playback().Pool().FreeCount(), 2u);
        EXPECT_EQ(port->PendingTransfers(kCaptureEp), IsoInStream::kTransfers);
        RunMs(30);
        EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
        devsim::IsoOutRecord record = device->PlaybackRecord(kPlaybackEp);
        const size_t empties = (c.transfers - 2) * c.packets;
        ASSERT_GT(record.packets.size(), empties);
        for (size_t i = 0; i < record.packets.size(); ++i) {
            SCOPED_TRACE(i);
            auto packet = devsim::Am824Reader::Read(record.packets[i].bytes);
            ASSERT_TRUE(packet);
            if (i < empties) {
                EXPECT_EQ(record.packets[i].bytes.size(), 12u);
                EXPECT_TRUE(packet->IsNoData());
            } else {
                // Then the period processor's packets, six blocks each at 48 kHz (idle-filled
                // while client data is off).
                EXPECT_EQ(packet->blocks, 6u);
            }
        }
    }
}

TEST_F(IsoStreamTest, CaptureHeadersAreReadFromTheWireWithTheLeadCorrections)
{
    PrepareDefault();
    device->SetLeadCorrection(kCaptureEp, 5, 3);
    StartEngine();
    RunMs(20);
    ZEL_USB_ISO_IN_STREAM_STATISTICS s{};
    Streaming([&] { Capture().CopyStatistics(&s); });
    EXPECT_EQ(Capture().LeadCorrectionA(), 5u);
    EXPECT_EQ(Capture().LeadCorrectionB(), 3u);
    // Every header was read from its wire bytes.
    EXPECT_GT(s.DataPacketsReceived, 100u);
    EXPECT_EQ(s.TotalPacketsReceived, s.DataPacketsReceived);
    EXPECT_EQ(s.SamplesReceived, 6 * s.DataPacketsReceived);
    EXPECT_EQ(s.InvalidCipHeader, 0u);
    EXPECT_EQ(s.DataBlockSequenceError, 0u);
    EXPECT_EQ(s.CurrentDBS, kDefaultChannels);
    EXPECT_EQ(s.CurrentSFC, 2u);
    EXPECT_EQ(s.MissingPacket, 0u);
    EXPECT_EQ(s.BusDriverCallFailed, 0u);
}

TEST_F(IsoStreamTest, PacketsWithoutBytesOrWithABusErrorAreEmptyReadsAndTheStreamGoesOn)
{
    PrepareDefault();
    device->Inject(IsoFault::Short(kCaptureEp, PacketTrigger::AtPacket(40, 4), 0));
    device->Inject(IsoFault::Status(kCaptureEp, PacketTrigger::AtPacket(50, 2), devsim::WireStatus::DataError));
    StartEngine();
    RunMs(30);
    ZEL_USB_ISO_IN_STREAM_STATISTICS s{};
    Streaming([&] { Capture().CopyStatistics(&s); });
    EXPECT_EQ(s.IsoRxError, 2u);
    EXPECT_EQ(s.IsoRxLastPacketError, static_cast<uint32_t>(USBD_STATUS_CRC));
    // Zero-length packets are neither received nor empty packets.
    EXPECT_EQ(s.EmptyPacketsReceived, 0u);
    EXPECT_EQ(s.TotalPacketsReceived, s.DataPacketsReceived);
    EXPECT_GT(s.DataPacketsReceived, 150u);
    EXPECT_EQ(s.BusDriverCallFailed, 0u);  // the transfers themselves succeeded
}

struct RestartCase {
    const char* what;
    USBD_STATUS status;
    bool restarts;
};

class CaptureRestartTest : public StreamFixture, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(CaptureRestartTest, FiveFailedCaptureTransfersInARowAskForARestart)
{
    const RestartCase& c = GetParam();
    PrepareDefault();
    port->InjectTransferFault(kCaptureEp, TransferFault{TransferFault::Kind::Status, c.status, 6});
    StartEngine();
    auto pending = [&] {
        bool p = false;
        Streaming([&] { p = Driver()->IsRestartPending(); });
        return p;
    };
    WithRestartsHeld([&] {
        ASSERT_TRUE(RunUntil([&] { return Capture().ErrorCount() == 4; }));
        EXPECT_FALSE(pending());
        ASSERT_TRUE(RunUntil([&] { return Capture().ErrorCount() == 5; }));
        EXPECT_EQ(pending(), c.restarts);
        if (c.restarts) {
            EXPECT_EQ(Driver()->RestartMode(), 1u);
        }
        // Each further failure asks again.
        Streaming([&] { Driver()->ClearRestartPending(); });
        ASSERT_TRUE(RunUntil([&] { return Capture().ErrorCount() == 6; }));
        EXPECT_EQ(pending(), c.restarts);
    });
    EXPECT_EQ(Capture().LastUrbStatus(), static_cast<ULONG>(c.status));
    EXPECT_EQ(Capture().LastIrpStatus(), static_cast<ULONG>(STATUS_UNSUCCESSFUL));
    // Six in a row: nothing is resubmitted and the period processor no longer runs.
    RunMs(10);
    EXPECT_EQ(port->PendingTransfers(kCaptureEp), 0u);
    EXPECT_EQ(Capture().Pool().FreeCount(), IsoInStream::kTransfers);
    EXPECT_EQ(Capture().ConsecutiveErrors(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, CaptureRestartTest,
                         ::testing::Values(RestartCase{"generic", USBD_STATUS_ISOCH_REQUEST_FAILED, true},
                                           RestartCase{"device gone", USBD_STATUS_DEVICE_GONE, false}),
                         [](const auto& info) { return info.param.restarts ? "Generic" : "DeviceGone"; });

TEST_F(IsoStreamTest, FivePlaybackFailuresInARowAskForOneRestartAndStartTheCountAgain)
{
    PrepareDefault();
    port->InjectTransferFault(kPlaybackEp,
                              TransferFault{TransferFault::Kind::Status, USBD_STATUS_ISOCH_REQUEST_FAILED, 5});
    StartEngine();
    WithRestartsHeld([&] {
        ASSERT_TRUE(RunUntil([&] { return Playback().ErrorCount() == 5; }));
        bool pending = false;
        Streaming([&] {
            pending = Driver()->IsRestartPending();
            Driver()->ClearRestartPending();
        });
        EXPECT_TRUE(pending);
        EXPECT_LE(Playback().ConsecutiveErrors(), 1u);
        RunMs(20);
        Streaming([&] { pending = Driver()->IsRestartPending(); });
        EXPECT_FALSE(pending);
    });
    EXPECT_EQ(Playback().ErrorCount(), 5u);
    EXPECT_EQ(Playback().ConsecutiveErrors(), 0u);
    // The playback stream went on sending.
    EXPECT_GT(port->PendingTransfers(kPlaybackEp), 0u);
}

TEST_F(IsoStreamTest, WithEveryPlaybackTransferOutPacketsAreBuiltIntoScratchAndNotSent)
{
    PrepareDefault();
    // The bus never gives the playback transfers back.
    port->InjectTransferFault(kPlaybackEp, TransferFault{TransferFault::Kind::Withhold, 0, -1});
    StartEngine();
    RunMs(30);
    ZEL_USB_ISO_OUT_STREAM_STATISTICS s{};
    Streaming([&] { Playback().CopyStatistics(&s); });
    // Five transfers of 16 packets went out; the periods after that used up their samples in
    // the scratch area, one packet per capture packet as before.
    EXPECT_EQ(s.TotalPacketsSent, 5u * 16);
    EXPECT_GT(s.DataPacketsSent, 10u * 16);
    EXPECT_EQ(s.DataPacketsSent % 16, 0u);
    EXPECT_EQ(s.EmptyPacketsSent, 3u * 16);  // the start's
    EXPECT_EQ(Playback().Pool().FreeCount(), 0u);
    EXPECT_EQ(port->PendingTransfers(kPlaybackEp), 5u);
}

TEST_F(IsoStreamTest, APlaybackRingThatRunsEmptyCountsOneFailureInARow)
{
    PrepareDefault();
    // No capture completes, so no period fills playback transfers after the start's.
    port->InjectTransferFault(kCaptureEp, TransferFault{TransferFault::Kind::Withhold, 0, -1});
    StartEngine();
    RunMs(20);
    EXPECT_EQ(Playback().PendingTransfers(), 0);
    EXPECT_EQ(Playback().ErrorCount(), 0u);
    EXPECT_EQ(Playback().ConsecutiveErrors(), 1u);
}

TEST_F(IsoStreamTest, StopAbortsTheTransfersInFlightAndTheirPoolsGetEveryOneBack)
{
    PrepareDefault();
    // The bus holds every completion: only the abort brings the transfers back.
    port->InjectTransferFault(kCaptureEp, TransferFault{TransferFault::Kind::Withhold, 0, -1});
    port->InjectTransferFault(kPlaybackEp, TransferFault{TransferFault::Kind::Withhold, 0, -1});
    StartEngine();
    RunMs(20);
    EXPECT_EQ(port->WithheldTransfers(kCaptureEp), IsoInStream::kTransfers);
    EXPECT_EQ(Capture().PendingTransfers(), LONG(IsoInStream::kTransfers));
    EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
    for (quel_usb::IsoStream* s :
         {static_cast<quel_usb::IsoStream*>(&Capture()), static_cast<quel_usb::IsoStream*>(&Playback())}) {
        EXPECT_FALSE(s->IsRunning());
        EXPECT_EQ(s->PendingTransfers(), 0);
        EXPECT_EQ(s->Pool().FreeCount(), s->TransferCount());
    }
    EXPECT_EQ(port->PendingTransfers(kCaptureEp), 0u);
    EXPECT_EQ(port->PendingTransfers(kPlaybackEp), 0u);
    // The aborted transfers count as failed ones, without asking for a restart.
    EXPECT_EQ(Capture().ErrorCount(), IsoInStream::kTransfers);
    EXPECT_EQ(Capture().LastUrbStatus(), static_cast<ULONG>(USBD_STATUS_CANCELED));
    bool pending = true;
    Streaming([&] { pending = Driver()->IsRestartPending(); });
    EXPECT_FALSE(pending);
    // A second stop finds nothing in flight and sends nothing down, not even an abort.
    const size_t requests = port->Hub().Received().size();
    AsDriver([&] { EXPECT_EQ(Capture().Stop(), STATUS_SUCCESS); });
    EXPECT_EQ(port->Hub().Received().size(), requests);
}

TEST_F(IsoStreamTest, StopWhileStreamingWaitsForEveryCompletion)
{
    PrepareDefault();
    StartEngine();
    RunMs(25);
    EXPECT_GT(Capture().PendingTransfers(), 0);
    EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
    for (quel_usb::IsoStream* s :
         {static_cast<quel_usb::IsoStream*>(&Capture()), static_cast<quel_usb::IsoStream*>(&Playback())}) {
        EXPECT_EQ(s->PendingTransfers(), 0);
        EXPECT_EQ(s->Pool().FreeCount(), s->TransferCount());
    }
    EXPECT_EQ(Capture().CompletedTransfers(), 0u);
    EXPECT_EQ(Playback().FilledTransfers(), 0u);
    // Nothing more reaches the bus.
    size_t packets = device->PlaybackRecord(kPlaybackEp).stats.packets;
    RunMs(10);
    EXPECT_EQ(device->PlaybackRecord(kPlaybackEp).stats.packets, packets);
    EXPECT_EQ(port->PendingTransfers(kCaptureEp), 0u);
    // And the same streams start again.
    StartEngine();
    RunMs(10);
    EXPECT_GT(device->PlaybackRecord(kPlaybackEp).stats.packets, packets);
}

TEST_F(IsoStreamTest, CaptureStopsResubmittingOnceMoreThanFiveTransfersFailedInARow)
{
    PrepareDefault();
    // With a second capture stream the first one's completions still run periods (until its own
    // ring drains) while this one only fails.
    SecondDevice second = PlugSecond(16);
    second.port->InjectTransferFault(kCaptureEp,
                                     TransferFault{TransferFault::Kind::Status, USBD_STATUS_ISOCH_REQUEST_FAILED, -1});
    StartEngine();
    IsoInStream& failing = second.usb->CaptureStream();
    ASSERT_TRUE(RunUntil([&] { return failing.ConsecutiveErrors() > IsoInStream::kRestartErrorCount; }));
    // The codec counts under the spin lock, on whichever processor completes the transfer.
    auto packetsReceived = [&] {
        ULONG n = 0;
        Streaming([&] { n = Capture().Codec().Statistics().DataPacketsReceived; });
        return n;
    };
    const ULONG periodsBefore = packetsReceived();
    RunMs(60);
    EXPECT_GT(packetsReceived(), periodsBefore);  // periods ran meanwhile
    // From here on only the transfers already at the bus fail, and none goes out again. The count
    // is taken once they are back: on several processors one may have left the bus and not yet
    // be counted.
    EXPECT_EQ(second.port->PendingTransfers(kCaptureEp), 0u);
    const ULONG errors = failing.ErrorCount();
    RunMs(40);
    EXPECT_EQ(failing.ErrorCount(), errors);
    EXPECT_EQ(second.port->PendingTransfers(kCaptureEp), 0u);
    EXPECT_EQ(failing.Pool().FreeCount(), IsoInStream::kTransfers);
    EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
    UnplugSecond(second);
}

TEST_F(IsoStreamTest, CaptureWithExactlyFiveTransfersFailedInARowStillResubmits)
{
    PrepareDefault();
    port->InjectTransferFault(kCaptureEp,
                              TransferFault{TransferFault::Kind::Status, USBD_STATUS_ISOCH_REQUEST_FAILED, 5});
    StartEngine();
    WithRestartsHeld([&] {
        ASSERT_TRUE(RunUntil([&] { return Capture().ErrorCount() == 5; }));
        ASSERT_EQ(Capture().ConsecutiveErrors(), 5u);
        EXPECT_EQ(Capture().Pool().FreeCount(), 5u);  // the failed ones, back in the pool
        AsDriver([&] { EXPECT_TRUE(NT_SUCCESS(Capture().Submit())); });
        EXPECT_EQ(Capture().Pool().FreeCount(), 0u);
        EXPECT_EQ(Capture().PendingTransfers(), LONG(IsoInStream::kTransfers));
    });
}

TEST_F(IsoStreamTest, StopWithTheAbortRefusedAndNoCompletionComingEndsAndTheTransfersReturnLater)
{
    PrepareDefault();
    // The bus holds the capture completions; playback transfers complete on their own.
    port->InjectTransferFault(kCaptureEp, TransferFault{TransferFault::Kind::Withhold, 0, -1});
    StartEngine();
    RunMs(20);
    ASSERT_EQ(port->WithheldTransfers(kCaptureEp), IsoInStream::kTransfers);
    SurpriseRemove();
    EXPECT_EQ(StopEngine(), STATUS_IO_TIMEOUT);
    EXPECT_FALSE(Capture().IsRunning());
    EXPECT_FALSE(Playback().IsRunning());
    EXPECT_EQ(Capture().PendingTransfers(), LONG(IsoInStream::kTransfers));
    // The playback stream waited only for what could still complete, and got all of it.
    EXPECT_EQ(Playback().PendingTransfers(), 0);
    EXPECT_EQ(Playback().Pool().FreeCount(), Playback().TransferCount());
    // The bus gives the capture transfers back at last (queued as completed, for nobody); the
    // next stop finds nothing at the bus and the pool has every one again.
    port->ReleaseWithheld(kCaptureEp);
    RunMs(1);
    EXPECT_EQ(Capture().PendingTransfers(), 0);
    EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
    EXPECT_EQ(Capture().Pool().FreeCount(), IsoInStream::kTransfers);
}

TEST_F(IsoStreamTest, AStreamWhosePipeAbortIsRefusedHasItsTransfersCancelledOneByOne)
{
    PrepareDefault();
    const struct {
        const char* what;
        bool capture;
    } cases[] = {{"capture", true}, {"playback", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quel_usb::IsoStream& stream =
            c.capture ? static_cast<quel_usb::IsoStream&>(Capture()) : static_cast<quel_usb::IsoStream&>(Playback());
        const uint8_t endpoint = c.capture ? kCaptureEp : kPlaybackEp;
        // What the stream moved since its start: capture packets decoded, playback packets on the wire.
        auto moved = [&] {
            ULONG n = 0;
            if (c.capture)
                Streaming([&] { n = Capture().Codec().Statistics().DataPacketsReceived; });
            else
                n = static_cast<ULONG>(device->PlaybackRecord(kPlaybackEp).stats.packets);
            return n;
        };
        StartEngine();
        RunMs(10);
        // The bus refuses this stream's pipe abort; every other request goes through.
        const USBD_PIPE_HANDLE refused = stream.PipeHandle();
        port->Hub().SetInternalDeviceControlHandler([this, refused](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
            auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
            if (urb && urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE &&
                urb->UrbPipeRequest.PipeHandle == refused) {
                urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
                irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_UNSUCCESSFUL;
            }
            return port->InternalDeviceControl(irp);
        });
        LONG atBus = 0;
        platform::Time before = 0, after = 0;
        NTSTATUS stopped = STATUS_SUCCESS;
        AsDriver([&] {
            {
                quel_usb::SpinLockGuard lock(Driver()->SpinLock());
                atBus = stream.PendingTransfers();
            }
            before = machine.Now();
            stopped = stream.Stop();
            after = machine.Now();
        });
        ASSERT_GT(atBus, 0);
        EXPECT_EQ(stopped, STATUS_UNSUCCESSFUL) << "the abort's refusal";
        // Ended at once, not when the ring's bus time ran out.
        EXPECT_LT(after - before, platform::usb::kMicroframe);
        EXPECT_EQ(stream.PendingTransfers(), 0);
        EXPECT_EQ(stream.Pool().FreeCount(), stream.TransferCount());
        EXPECT_EQ(port->PendingTransfers(endpoint), 0u);
        // Every one of them came back cancelled.
        EXPECT_EQ(stream.ErrorCount(), static_cast<ULONG>(atBus));
        EXPECT_EQ(stream.LastUrbStatus(), static_cast<ULONG>(USBD_STATUS_CANCELED));
        EXPECT_EQ(stream.LastIrpStatus(), static_cast<ULONG>(STATUS_CANCELLED));
        EXPECT_EQ(StopEngine(), STATUS_SUCCESS);  // the other stream, its abort taken
        port->Hub().SetInternalDeviceControlHandler(
            [this](PDEVICE_OBJECT, PIRP irp) { return port->InternalDeviceControl(irp); });
        // The same stream starts again and streams without a failure.
        const ULONG movedBefore = c.capture ? 0 : moved();
        StartEngine();
        RunMs(10);
        EXPECT_GT(moved(), movedBefore + 40);
        EXPECT_EQ(stream.ErrorCount(), 0u);
        EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
    }
}

TEST_F(IsoStreamTest, TransfersTheBusKeepsPastAStreamsReleaseKeepTheirStorageUntilTheyReturn)
{
    PrepareDefault();
    port->InjectTransferFault(kCaptureEp, TransferFault{TransferFault::Kind::Withhold, 0, -1});
    StartEngine();
    RunMs(20);
    SurpriseRemove();
    EXPECT_EQ(StopEngine(), STATUS_IO_TIMEOUT);
    const size_t blocks = Kernel().GetPool().BlocksInUse(quel_usb::kBufferPoolTag);
    AsDriver([&] {
        Engine().RemoveInStream(&Capture());
        EXPECT_EQ(Capture().ReleaseTransfers(), STATUS_IO_TIMEOUT);
    });
    // The stream lets them go: its pool is empty and it waits for nothing.
    EXPECT_EQ(Capture().Pool().TransferCount(), 0u);
    EXPECT_EQ(Capture().PendingTransfers(), 0);
    // Their storage is still there for the bus.
    EXPECT_EQ(Kernel().GetPool().BlocksInUse(quel_usb::kBufferPoolTag), blocks);
    port->ReleaseWithheld(kCaptureEp);
    RunMs(1);
    // Back from the bus, everything went with the last of them.
    EXPECT_LT(Kernel().GetPool().BlocksInUse(quel_usb::kBufferPoolTag), blocks);
    AsDriver([&] { Engine().AddInStream(&Capture()); });
}

TEST_F(IsoStreamTest, ADeviceRemovedWhileItStreamsStopsItsStreamsBeforeTheyGo)
{
    PrepareDefault();
    StartEngine();
    RunMs(10);
    ASSERT_GT(port->PendingTransfers(kCaptureEp), 0u);
    ASSERT_GT(port->PendingTransfers(kPlaybackEp), 0u);
    // Nobody stops the streams: the removal must, before a request packet the bus holds is freed
    // (the verifier stops on that) and before the engine could reach a stream that is gone.
    registered = false;
    controller->Unplug(*port);
    port = nullptr;
    machine.RunUntilIdle();
    EXPECT_EQ(Kernel().FindDriver(usbtest::kService), nullptr);
}

TEST_F(IsoStreamTest, AStartTakesThePipeTheDeviceHasNowAndRefusesWithoutOne)
{
    PrepareDefault();
    // The streaming interfaces go back to zero bandwidth: their pipes are gone.
    AsDriver([&] { Device()->ResetStreamingInterfaces(); });
    ASSERT_EQ(Device()->CapturePipe(), nullptr);
    ASSERT_EQ(Device()->PlaybackPipe(), nullptr);
    // (What the stop after the plug aborted is counted already.)
    const ULONG captureErrors = Capture().ErrorCount();
    const ULONG playbackErrors = Playback().ErrorCount();
    NTSTATUS status = STATUS_SUCCESS;
    AsDriver([&] { status = Engine().StartAllStreams(); });
    EXPECT_EQ(status, Status(ZEL_USB_STATUS_INVALID_STATE));
    EXPECT_FALSE(Capture().IsRunning());
    EXPECT_FALSE(Playback().IsRunning());
    RunMs(5);
    EXPECT_EQ(Capture().ErrorCount(), captureErrors);  // nothing went to the bus on a stale handle
    EXPECT_EQ(Playback().ErrorCount(), playbackErrors);
    // Selected again, the interfaces have new pipes: the start takes them.
    AsDriver([&] { ASSERT_EQ(Device()->ConfigureForSampleRate(48000), STATUS_SUCCESS); });
    StartEngine();
    EXPECT_EQ(Capture().PipeHandle(), Device()->CapturePipe()->Handle());
    EXPECT_EQ(Playback().PipeHandle(), Device()->PlaybackPipe()->Handle());
    RunMs(10);
    ZEL_USB_ISO_IN_STREAM_STATISTICS s{};
    Streaming([&] { Capture().CopyStatistics(&s); });
    EXPECT_GT(s.DataPacketsReceived, 40u);
    EXPECT_EQ(Capture().ErrorCount(), 0u);
    EXPECT_EQ(Playback().ErrorCount(), 0u);
}

}  // namespace
