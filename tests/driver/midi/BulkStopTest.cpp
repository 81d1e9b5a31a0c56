// The owner's stop of a MIDI bulk pipe when the bus does not give its transfers back by the abort:
// an abort that is refused cancels them one by one; a transfer the bus keeps past abort and
// cancel ends the stop after a bounded wait, with the pipe's mutex free for its next start, and
// comes back later into a port that runs again.
#include <deque>

#include "MidiFixture.h"

using namespace miditest;

namespace {

std::vector<uint8_t> ReleasedBytes(const clienttest::FakeAvsClient::Returned& r)
{
    auto* p = static_cast<uint8_t*>(r.data);
    return std::vector<uint8_t>(p, p + r.length);
}

bool IsBulkIn(PURB urb)
{
    return urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
           (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
}

class BulkStopTest : public MidiFixture {
protected:
    void Lend(Client& c, int count, size_t size)
    {
        for (int i = 0; i < count; ++i) {
            buffers.push_back(std::make_unique<std::vector<uint8_t>>(size, 0xEE));
            c.avs.Lend(*buffers.back());
        }
    }

    // The bus between the driver and the port: `refuseAborts` fails every pipe abort; the first
    // `keep` bulk IN requests are kept here, pending and not cancelable, until Give.
    void Intercept(bool refuseAborts, size_t keep)
    {
        keepLeft = keep;
        port->Hub().SetInternalDeviceControlHandler([this, refuseAborts](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
            auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
            if (refuseAborts && urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
                urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
                irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_UNSUCCESSFUL;
            }
            if (keepLeft > 0 && IsBulkIn(urb)) {
                --keepLeft;
                IoMarkIrpPending(irp);
                kept.push_back(irp);
                return STATUS_PENDING;
            }
            return port->InternalDeviceControl(irp);
        });
    }

    // What was kept comes back cancelled, as the bus ends it at last.
    void Give()
    {
        while (!kept.empty()) {
            PIRP irp = kept.front();
            kept.pop_front();
            auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
            urb->UrbHeader.Status = USBD_STATUS_CANCELED;
            irp->IoStatus.Status = STATUS_CANCELLED;
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            KeLowerIrql(old);
        }
    }

    void TearDown() override
    {
        Give();
        port->Hub().SetInternalDeviceControlHandler(nullptr);
        MidiFixture::TearDown();
    }

    struct PipeState {
        bool running;
        LONG pending;
        ULONG free;
    };
    PipeState InState()
    {
        PipeState s{};
        AsDriver([&] {
            auto& in = Device()->MidiIn();
            s = {in.IsRunning(), in.PendingCount(), in.Pool().FreeCount()};
        });
        return s;
    }

    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
    std::deque<PIRP> kept;
    size_t keepLeft = 0;
};

TEST_F(BulkStopTest, AnAbortThatIsRefusedCancelsTheTransfersOneByOne)
{
    PrepareMidi();
    Intercept(true, 0);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    ASSERT_EQ(port->PendingTransfers(kMidiInEp), 3u);
    AsDriver([&] { Device()->MidiIn().Stop(); });
    const PipeState s = InState();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.free, 3u) << "every transfer came back";
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 0u);
}

TEST_F(BulkStopTest, AStopWithATransferKeptAtTheBusEndsAndThePortRunsAgainOnceItComesBack)
{
    PrepareMidi();
    Client& c = AddClient(true, 0);
    Lend(c, 2, 16);
    Intercept(false, 1);
    ASSERT_EQ(StartPorts(), STATUS_SUCCESS);
    ASSERT_EQ(kept.size(), 1u);
    // The abort takes back the two the port has; the one kept here answers neither the abort nor
    // the cancel, and the stop gives up on it after a round that brings nothing back.
    AsDriver([&] { Device()->MidiIn().Stop(); });
    PipeState s = InState();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.pending, 1);
    EXPECT_EQ(s.free, 0u) << "the two that came back wait behind it, in submission order";
    // A new pool would pull the storage from under it.
    NTSTATUS reopened = STATUS_SUCCESS;
    AsDriver([&] { reopened = Device()->MidiIn().Open(Device(), Device()->MidiIn().Pipe()); });
    EXPECT_EQ(reopened, static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_STATE));

    // The stop left its mutex free: the port starts again, behind the transfer still out.
    NTSTATUS started = STATUS_UNSUCCESSFUL;
    AsDriver([&] { started = Device()->MidiIn().Start(); });
    EXPECT_EQ(started, STATUS_SUCCESS);
    const std::vector<uint8_t> noteOn = {0x09, 0x90, 0x3C, 0x64};
    device->SendMidiPackets(noteOn);
    RunMs(2);
    EXPECT_TRUE(c.avs.released.empty()) << "delivered in order: after the transfer still out";
    // It comes back as a failure: the pipe recovers and posts again.
    Give();
    RunMs(20);
    ASSERT_EQ(c.avs.released.size(), 1u);
    EXPECT_EQ(ReleasedBytes(c.avs.released[0]), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    s = InState();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(port->PendingTransfers(kMidiInEp), 3u) << "all three posted again";
}

}  // namespace
