// MIDI output end to end on the simulated bus: client bytes go out as single-byte events of their
// cable within each channel's credit (a burst of MidiOutBufferSize after a pause, then
// MidiTransmitRate / 10 bytes per second), transfers of whole packets end with a zero-length
// packet, and what is on the bus is waited for before the only transfer is used again.
#include <cstring>

#include "MidiFixture.h"
#include "usb/BulkTransferPool.h"

using namespace miditest;
using platform::usb::TransferFault;

namespace {

constexpr double kMicroframesPerSecond = 8000.0;

class MidiOutPortTest : public MidiFixture {
protected:
    // The client lends one buffer holding `bytes`.
    void Give(Client& c, std::vector<uint8_t> bytes)
    {
        buffers.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
        c.avs.Lend(*buffers.back());
    }
    static std::vector<uint8_t> Counting(size_t n, uint8_t first = 0)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = static_cast<uint8_t>(first + i);
        return v;
    }
    // The MIDI bytes sent so far.
    size_t BytesSent()
    {
        size_t n = 0;
        for (const auto& t : SentTransfers())
            n += t.bytes.size() / 4;
        return n;
    }
    void SetCap(ULONG bytes)
    {
        AsDriver([&] { Driver()->Settings().midiOutBufferSize = bytes; });
    }

    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
};

TEST_F(MidiOutPortTest, EachByteGoesAsASingleByteEventOfItsCable)
{
    PrepareMidi();
    Client& a1 = AddClient(false, 1);
    // Two streams on one cable, as a bundle without a sound device of its own allows.
    AsDriver([&] { a1.boundle->FirstChannel()->SetAvStreamOpenLimit(2); });
    Client& a2 = AddClient(false, 1);
    Client& b = AddClient(false, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(100);  // credit gathers
    Give(a1, {0x90, 0x3C});
    Give(a2, {0xF8});
    Give(b, {0xFE});
    Kick();
    RunMs(2);
    // The table lists cable 0 first; two clients of one channel one after the other.
    EXPECT_EQ(SentPackets(), (std::vector<uint8_t>{0x0F, 0xFE, 0, 0, 0x1F, 0x90, 0, 0, 0x1F, 0x3C, 0, 0, 0x1F, 0xF8,
                                                   0, 0}));
    EXPECT_EQ(a1.avs.released.size(), 1u) << "the used-up buffer went back";
}

TEST_F(MidiOutPortTest, SingleByteEventsArePaddedWithZerosWhateverTheTransferHeldBefore)
{
    PrepareMidi();
    Client& c = AddClient(false, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    // What an earlier use left in the transfers' buffers.
    AsDriver([&] {
        // The port lends its pool for reading only; the test dirties it as a writer would.
        auto& pool = const_cast<quel_usb::BulkTransferPool&>(Device()->MidiOut().Pool());
        std::vector<quel_usb::BulkTransfer*> taken;
        while (quel_usb::BulkTransfer* t = pool.GetTransfer()) {
            std::memset(t->SliceStart(), 0xEE, t->SliceLength());
            taken.push_back(t);
        }
        for (quel_usb::BulkTransfer* t : taken)
            pool.ReturnTransfer(t);
    });
    RunMs(100);
    Give(c, {0x90, 0x3C});
    Kick();
    RunMs(2);
    EXPECT_EQ(SentPackets(), (std::vector<uint8_t>{0x0F, 0x90, 0, 0, 0x0F, 0x3C, 0, 0}));
}

TEST_F(MidiOutPortTest, AfterAPauseABurstOfTheCreditCapThenTheConfiguredRate)
{
    PrepareMidi();
    Client& c = AddClient(false, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(100);
    Give(c, Counting(100));
    Kick();
    const uint64_t start = SentTransfers().at(0).microframe;
    EXPECT_EQ(BytesSent(), 60u) << "MidiOutBufferSize at once";
    RunMs(5);
    EXPECT_EQ(BytesSent(), 60u) << "no credit yet";
    RunMs(30);
    EXPECT_EQ(BytesSent(), 100u);
    EXPECT_EQ(device->ReceivedMidi(0), Counting(100));

    // A long stream runs at 3100 bytes per second once the burst is spent.
    Give(c, Counting(1000));
    Kick();
    RunMs(400);
    auto sent = SentTransfers();
    ASSERT_EQ(BytesSent(), 1100u);
    const double seconds = static_cast<double>(sent.back().microframe - sent[1].microframe) / kMicroframesPerSecond;
    const double rate = static_cast<double>(1100 - 60 - sent[1].bytes.size() / 4) / seconds;
    EXPECT_NEAR(rate, 3100.0, 3100.0 * 0.05);
    bool timerIdle = false;
    AsDriver([&] { timerIdle = !Device()->MidiOut().IsTimerArmed(); });
    EXPECT_TRUE(timerIdle) << "no timer while nothing waits";
    (void)start;
}

TEST_F(MidiOutPortTest, WholePacketTransfersEndWithAZeroLengthPacket)
{
    PrepareMidi();
    SetCap(1000);
    Client& c = AddClient(false, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(400);  // credit for more than a transfer gathers
    Give(c, Counting(128 + 16));
    Kick();
    RunMs(5);
    auto sent = SentTransfers();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes.size(), 512u);
    EXPECT_TRUE(sent[1].ZeroLength()) << "512 bytes: a whole packet";
    EXPECT_EQ(sent[1].microframe, sent[0].microframe);
    EXPECT_EQ(sent[2].bytes.size(), 64u) << "64 bytes end with a short packet";
    EXPECT_GT(sent[2].microframe, sent[1].microframe) << "the next after both completed";
    EXPECT_EQ(device->ReceivedMidi(0), Counting(144));
}

TEST_F(MidiOutPortTest, TheOnlyTransferIsUsedAgainOnlyAfterItsDataAndItsZeroLengthPacketCompleted)
{
    PrepareMidi();
    SetCap(1000);
    Client& c = AddClient(false, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(400);
    // The data transfer's completion is held; its zero-length packet completes first.
    port->InjectTransferFault(kMidiOutEp, TransferFault{TransferFault::Kind::Withhold, 0, 1});
    Give(c, Counting(128 + 16));
    Kick();
    RunMs(5);
    EXPECT_EQ(SentTransfers().size(), 2u) << "nothing more while the data is on the bus";
    port->ReleaseWithheld(kMidiOutEp);
    RunMs(5);
    auto sent = SentTransfers();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].bytes.size(), 64u);
    EXPECT_EQ(device->ReceivedMidi(0), Counting(144));
    ULONG free = 0;
    AsDriver([&] { free = Device()->MidiOut().Pool().FreeCount(); });
    EXPECT_EQ(free, 1u);
}

TEST_F(MidiOutPortTest, NothingIsTakenFromAClientWhileThePortCannotSend)
{
    PrepareMidi();
    Client& c = AddClient(false, 0);
    Give(c, {0x90, 0x3C, 0x64});
    Kick();  // not started
    RunMs(2);
    EXPECT_TRUE(SentPackets().empty());
    EXPECT_TRUE(c.avs.released.empty()) << "the bytes stay with the client";
    RunMs(100);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);  // a start transmits at once
    RunMs(2);
    EXPECT_EQ(device->ReceivedMidi(0), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
}

TEST_F(MidiOutPortTest, TheTimerIsCancelledAtStop)
{
    PrepareMidi();
    Client& c = AddClient(false, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(100);
    Give(c, Counting(100));
    Kick();
    RunMs(1);
    bool armed = false;
    AsDriver([&] { armed = Device()->MidiOut().IsTimerArmed(); });
    EXPECT_TRUE(armed) << "waiting for credit";
    AsDriver([&] { Engine().StopAllStreams(); });
    AsDriver([&] { armed = Device()->MidiOut().IsTimerArmed(); });
    EXPECT_FALSE(armed);
    RunMs(50);
    EXPECT_EQ(BytesSent(), 60u);
}

}  // namespace
