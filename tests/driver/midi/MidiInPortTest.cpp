// MIDI input end to end on the simulated bus: USB-MIDI event packets from the bulk IN endpoint
// reach the clients of their cable as plain bytes, one client buffer per packet, in the order the
// device sent them whatever order the bus completes the transfers in; a stall is recovered once,
// and a gone device ends the posting until the next start.
#include "MidiFixture.h"

using namespace miditest;
using platform::usb::TransferFault;

namespace {

std::vector<uint8_t> Bytes(const clienttest::FakeAvsClient::Returned& r)
{
    auto* p = static_cast<uint8_t*>(r.data);
    return std::vector<uint8_t>(p, p + r.length);
}

class MidiInPortTest : public MidiFixture {
protected:
    // Buffers of `size` bytes lent by the client, kept alive by the test.
    void Lend(Client& c, int count, size_t size)
    {
        for (int i = 0; i < count; ++i) {
            buffers.push_back(std::make_unique<std::vector<uint8_t>>(size, 0xEE));
            c.avs.Lend(*buffers.back());
        }
    }
    void Send(std::vector<uint8_t> packets) { device->SendMidiPackets(packets); }

    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
};

TEST_F(MidiInPortTest, EventPacketsBecomeBytesForTheClientsOfTheirCable)
{
    PrepareMidi();
    Client& cable0 = AddClient(true, 0);
    Client& cable1 = AddClient(true, 1);
    Lend(cable0, 4, 16);
    Lend(cable1, 4, 16);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 3u) << "three transfers wait for data";

    // Note on (cable 0), clock (cable 1), a reserved CIN 0 (nothing), a program change and a
    // trailing part of a packet, which is ignored.
    Send({0x09, 0x90, 0x3C, 0x64, 0x1F, 0xF8, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x0C, 0xC0, 0x05, 0x00});
    RunMs(2);
    ASSERT_EQ(cable0.avs.released.size(), 2u);
    EXPECT_EQ(Bytes(cable0.avs.released[0]), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(Bytes(cable0.avs.released[1]), (std::vector<uint8_t>{0xC0, 0x05})) << "a packet per buffer";
    ASSERT_EQ(cable1.avs.released.size(), 1u);
    EXPECT_EQ(Bytes(cable1.avs.released[0]), (std::vector<uint8_t>{0xF8}));
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 3u) << "the transfer went back and was posted again";
    bool idle = false;
    AsDriver([&] { idle = Device()->MidiIn().Pool().FreeCount() == 0 && Device()->MidiIn().ErrorCount() == 0; });
    EXPECT_TRUE(idle);
}

TEST_F(MidiInPortTest, BytesBeyondTheClientBuffersRoomAreDroppedAndCablesWithoutChannelSkipped)
{
    PrepareMidi();
    Client& c = AddClient(true, 0);
    Lend(c, 1, 2);
    Lend(c, 1, 8);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    // Cable 5 has no channel; the 2-byte buffer takes 2 of the 3 bytes.
    Send({0x59, 0x90, 0x01, 0x02, 0x09, 0x90, 0x3C, 0x64, 0x0F, 0xFE, 0x00, 0x00});
    RunMs(2);
    ASSERT_EQ(c.avs.released.size(), 2u);
    EXPECT_EQ(Bytes(c.avs.released[0]), (std::vector<uint8_t>{0x90, 0x3C}));
    EXPECT_EQ(Bytes(c.avs.released[1]), (std::vector<uint8_t>{0xFE}));
}

TEST_F(MidiInPortTest, AOneByteBufferGetsThePacketsFirstByte)
{
    PrepareMidi();
    Client& c = AddClient(true, 0);
    Lend(c, 2, 1);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    Send({0x09, 0x90, 0x3C, 0x64, 0x0F, 0xFE, 0x00, 0x00});
    RunMs(2);
    ASSERT_EQ(c.avs.released.size(), 2u);
    EXPECT_EQ(Bytes(c.avs.released[0]), (std::vector<uint8_t>{0x90}));
    EXPECT_EQ(Bytes(c.avs.released[1]), (std::vector<uint8_t>{0xFE}));
}

TEST_F(MidiInPortTest, TransfersCompletingOutOfOrderAreDeliveredInOrder)
{
    PrepareMidi();
    Client& c = AddClient(true, 0);
    Lend(c, 4, 16);
    // The first transfer posted holds its completion until released.
    port->InjectTransferFault(kMidiInEp, TransferFault{TransferFault::Kind::Withhold, 0, 1});
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    Send({0x09, 0x90, 0x3C, 0x64});
    RunMs(1);
    EXPECT_EQ(port->WithheldTransfers(kMidiInEp), 1u);
    Send({0x08, 0x80, 0x3C, 0x00});
    RunMs(1);
    EXPECT_TRUE(c.avs.released.empty()) << "the second completed first and waits for the first";
    port->ReleaseWithheld(kMidiInEp);
    RunMs(1);
    ASSERT_EQ(c.avs.released.size(), 2u);
    EXPECT_EQ(Bytes(c.avs.released[0]), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(Bytes(c.avs.released[1]), (std::vector<uint8_t>{0x80, 0x3C, 0x00}));
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 3u);
}

TEST_F(MidiInPortTest, AStallIsRecoveredByOneAbortResetAndResubmission)
{
    PrepareMidi();
    Client& c = AddClient(true, 0);
    Lend(c, 2, 16);
    // The device halts the endpoint at its first IN transfer: all three posted transfers fail.
    FailNextBulkTransfer(kMidiInEp, devsim::WireStatus::Stall);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    const int abortsAtStart = port->AbortCount(kMidiInEp);
    RunMs(20);
    EXPECT_EQ(port->AbortCount(kMidiInEp), abortsAtStart + 1);
    int clears = 0;
    for (const auto& r : device->Requests())
        if (r.setup.bRequest == 0x01 && r.setup.bmRequestType == 0x02 && r.setup.wIndex == kMidiInEp)
            ++clears;
    EXPECT_EQ(clears, 2) << "the reset of the start and the one of the recovery";
    bool recovered = false;
    AsDriver([&] {
        auto& in = Device()->MidiIn();
        recovered = in.IsRunning() && in.ErrorCount() == 0 && !in.IsRecoveryPending() && in.ReferenceCount() == 3;
    });
    EXPECT_TRUE(recovered);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 3u);
    Send({0x09, 0x90, 0x3C, 0x64});
    RunMs(2);
    ASSERT_EQ(c.avs.released.size(), 1u);
    EXPECT_EQ(Bytes(c.avs.released[0]), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
}

TEST_F(MidiInPortTest, AGoneDevicePostsNothingUntilTheNextStart)
{
    PrepareMidi();
    Client& c = AddClient(true, 0);
    Lend(c, 4, 16);
    port->InjectTransferFault(kMidiInEp, TransferFault{TransferFault::Kind::Status, USBD_STATUS_DEVICE_GONE, 1});
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    RunMs(2);
    bool running = true;
    AsDriver([&] { running = Device()->MidiIn().IsRunning(); });
    EXPECT_FALSE(running);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 2u);
    // The two still posted deliver; nothing takes their place.
    Send({0x09, 0x90, 0x3C, 0x64});
    RunMs(2);
    Send({0x08, 0x80, 0x3C, 0x00});
    RunMs(20);
    EXPECT_EQ(c.avs.released.size(), 2u);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 0u);
    EXPECT_EQ(Aborts(kMidiInEp), 0) << "no recovery";
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 3u);
}

}  // namespace
