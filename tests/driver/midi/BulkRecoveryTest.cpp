// Recovery of the MIDI bulk pipes on the simulated bus: failed OUT transfers wait for a retry across
// an owner's stop and a new open, a recovery that cannot be queued leaves nothing held, a
// recovery queued before the owner's stop does not start the pipe again, and Close waits for
// everything in flight.
#include "MidiFixture.h"
#include "platform/kernel/Kernel.h"

using namespace miditest;
using platform::usb::TransferFault;

namespace {

class BulkRecoveryTest : public MidiFixture {
protected:
    using MidiFixture::MidiFixture;

    void Give(Client& c, std::vector<uint8_t> bytes)
    {
        buffers.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
        c.avs.Lend(*buffers.back());
    }
    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
};

TEST_F(BulkRecoveryTest, AFailedTransferWaitingForItsRetryIsKeptAcrossAStopAndANewOpenAndSentAfterTheStart)
{
    PrepareMidi();
    Client& c = AddClient(false, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(100);
    // The transfer fails, and its recovery cannot be queued.
    port->InjectTransferFault(kMidiOutEp, TransferFault{TransferFault::Kind::Status, USBD_STATUS_CRC, 1});
    Kernel().FailNext(platform::Kernel::Resource::WorkItem);
    Give(c, {0x90, 0x3C, 0x64});
    Kick();
    RunMs(5);
    struct State {
        ULONG retries, errors, free, count;
        bool recoveryPending;
        LONG references;
    } s{};
    auto read = [&] {
        AsDriver([&] {
            auto& out = Device()->MidiOut();
            s = {out.RetryCount(),        out.ErrorCount(),         out.Pool().FreeCount(),
                 out.Pool().TransferCount(), out.IsRecoveryPending(), out.ReferenceCount()};
        });
    };
    read();
    EXPECT_EQ(s.retries, 1u);
    EXPECT_EQ(s.errors, 1u);
    EXPECT_FALSE(s.recoveryPending) << "no work item: the flag is undone";
    EXPECT_EQ(s.references, 0) << "no work item: its reference is undone";
    ASSERT_EQ(SentTransfers().size(), 1u);

    AsDriver([&] { Engine().StopAllStreams(); });
    read();
    EXPECT_EQ(s.retries, 1u) << "the owner's stop keeps what waits for a retry";
    EXPECT_EQ(s.free, s.count - 1);
    // A new open replaces the pool: the bytes move into one of the new pool's transfers.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    AsDriver([&] { status = Device()->ConfigureForSampleRate(48000); });
    ASSERT_EQ(status, STATUS_SUCCESS);
    read();
    EXPECT_EQ(s.retries, 1u) << "a new pool keeps what waits for a retry";
    EXPECT_EQ(s.free, s.count - 1);
    EXPECT_EQ(SentTransfers().size(), 1u) << "nothing is sent while stopped";
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(5);
    auto sent = SentTransfers();
    ASSERT_EQ(sent.size(), 2u) << "the start sends the failed transfer again";
    EXPECT_EQ(sent[1].bytes, sent[0].bytes);
    read();
    EXPECT_EQ(s.retries, 0u);
    EXPECT_EQ(s.errors, 0u);
    EXPECT_EQ(s.free, s.count);
}

TEST_F(BulkRecoveryTest, AFailedOutTransferIsSentAgainByTheRecovery)
{
    PrepareMidi();
    Client& c = AddClient(false, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(100);
    port->InjectTransferFault(kMidiOutEp, TransferFault{TransferFault::Kind::Status, USBD_STATUS_CRC, 1});
    Give(c, {0x90, 0x3C, 0x64});
    Kick();
    RunMs(20);
    auto sent = SentTransfers();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, sent[0].bytes);
    EXPECT_EQ(Aborts(kMidiOutEp), 1);
    bool healthy = false;
    AsDriver([&] {
        auto& out = Device()->MidiOut();
        healthy = out.IsRunning() && out.ErrorCount() == 0 && out.RetryCount() == 0 && out.Pool().FreeCount() == 1;
    });
    EXPECT_TRUE(healthy);
}

// The stop must come while the recovery waits in its queue: an exact interleaving, which only one
// processor keeps (on several, the worker may run the recovery before the test sees it queued).
class BulkRecoveryOrderTest : public BulkRecoveryTest {
protected:
    BulkRecoveryOrderTest() : BulkRecoveryTest(kOneProcessor) {}
};

TEST_F(BulkRecoveryOrderTest, ARecoveryQueuedBeforeTheOwnersStopDoesNotStartThePipeAgain)
{
    PrepareMidi();
    FailNextBulkTransfer(kMidiInEp, devsim::WireStatus::Stall);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    bool pending = false;
    for (int i = 0; i < 16 && !pending; ++i) {
        RunMicroframes(1);
        AsDriver([&] { pending = Device()->MidiIn().IsRecoveryPending(); });
    }
    ASSERT_TRUE(pending);
    AsDriver([&] { Engine().StopAllStreams(); });
    RunMs(20);
    bool running = true;
    AsDriver([&] { running = Device()->MidiIn().IsRunning(); });
    EXPECT_FALSE(running);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 0u);
}

TEST_F(BulkRecoveryTest, CloseReturnsOnlyAfterEverythingInFlightHasFinished)
{
    PrepareMidi();
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 3u);
    LONG references = -1;
    NTSTATUS again = STATUS_SUCCESS;
    AsDriver([&] {
        auto& in = Device()->MidiIn();
        in.Close();
        references = in.ReferenceCount();
        again = in.Start();
    });
    EXPECT_EQ(references, 0);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 0u);
    EXPECT_EQ(again, STATUS_UNSUCCESSFUL) << "a closed pipe never starts again";
}

}  // namespace
