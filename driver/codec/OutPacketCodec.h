// The playback side of the packet codec: builds each packet of the playback stream, header and
// data blocks, from the attached bundles (the saturated mix of their ASIO rings and AVStream
// buffers, or S/PDIF subframes), filling every slot no client serves with the idle label.
//
// No lock of its own: everything runs with the driver's spin lock held, Build at DISPATCH_LEVEL
// once per microframe. Build neither allocates nor blocks; the slot tables are prepared at
// Configure and at attach and detach.
#pragma once

#include "codec/CodecClient.h"
#include "codec/PacketBatch.h"
#include "core/RateTable.h"
#include "framework/IntrusiveList.h"
#include "zelusb/Records.h"

namespace quel_usb {

class OutBoundle;

class OutPacketCodec {
public:
    // The tick counter advances by this much per packet: 24,576,000 ticks a second over 8000
    // microframes.
    static constexpr ULONG kTicksPerPacket = 3072;

    OutPacketCodec();
    // Frees the slot tables; clients still attached are let go.
    ~OutPacketCodec();
    OutPacketCodec(const OutPacketCodec&) = delete;
    OutPacketCodec& operator=(const OutPacketCodec&) = delete;

    // The rate and the channel count (DBS); the slot tables are made anew. When they cannot be
    // allocated, every packet is idle-filled whole before the clients write their slots. What is
    // held is filled first.
    void Configure(const RateRow& rate, ULONG channels);
    // At every stream start: the constant header parts, DBC 0, data off, nothing held. The tick
    // counter runs on.
    void Start(ULONG endpointAddress);
    // The stream engine lets client data in once all streams run.
    void EnableData()
    {
        mDataEnabled = 1;
        NoteFillState();
    }
    bool IsDataEnabled() const { return mDataEnabled != 0; }

    // Builds one packet of `blocks` data blocks for microframe `microframe` at `packet` (wire order,
    // 4-byte aligned), in at most `room` bytes: fewer blocks are built when they do not fit,
    // nothing at all when not even the header fits (result 0). Returns the packet's length. The
    // header and the slots no client serves are written at once; the clients write theirs at once,
    // or while data is held, when the held blocks are filled.
    ULONG Build(PVOID packet, ULONG room, ULONG blocks, ULONG microframe);

    // The period processor holds the clients' data over its period: they fill the data blocks of
    // many packets in one call, a channel at a time. The packets must not be sent before they are
    // filled (the stream fills before it lets a transfer go).
    void HoldData()
    {
        mHolding = 1;
        NoteFillState();
    }
    // The clients fill what is held; holding goes on.
    void FillHeld();
    // The clients fill what is held, and holding stops.
    void ReleaseData()
    {
        FillHeld();
        mHolding = 0;
        NoteFillState();
    }

    void ClearStatistics();
    void CopyStatistics(ZEL_USB_ISO_OUT_STREAM_STATISTICS* record) const;
    ZEL_USB_ISO_OUT_STREAM_STATISTICS& Statistics() { return mStatistics; }

    // Both fill what is held first: the clients change only between fills.
    bool Attach(OutBoundle* boundle);
    void Detach(OutBoundle* boundle);

    ULONG LargestPacketSize() const { return mLargestPacket; }
    ULONG Channels() const { return mChannels; }
    ULONG FreeSlotCount() const { return mFreeSlotCount; }

private:
    struct SlotFill {
        UCHAR inUse;
        ULONG slot;
        ULONG fill;  // wire word
    };

    void FreeTables();
    void RebuildFreeSlots();
    // Works out again whether a packet's data just joins the held batch; after every change of what
    // decides it.
    void NoteFillState()
    {
        mJoinsHeld = mDataEnabled && mSlotFills && mFreeSlotCount == 0 && mHolding && !mClients.IsEmpty();
    }
    // Every slot of every block: the table's fills, or the idle label without a table.
    void FillAllSlots(ULONG* data, ULONG blocks);
    // The slots no client serves, with their fill, in every block.
    void FillFreeSlots(ULONG* data, ULONG blocks);
    // The data of a packet that does not just join the held batch: idle and free-slot fills, the
    // hand-on of what is held when the packet does not fit whole (it may then be split), and the
    // clients at once when delivery is not held. Returns `length`.
    ULONG FillData(ULONG* data, ULONG blocks, ULONG length);

    ZEL_USB_ISO_OUT_STREAM_STATISTICS mStatistics;
    RateRow mRate;
    UCHAR mHasRate;  // 0 until configured
    ULONG mChannels;
    ULONG mLargestPacket;
    ULONG mCip0Wire;  // DBS and SID as they travel (the DBC byte 0)
    ULONG mCip1Wire;  // FDF and EOH/FMT as they travel (the SYT bytes 0)
    UCHAR mDataEnabled;
    UCHAR mDbc;
    ULONG mTicks;  // the low 16 bits are sent
    IntrusiveList<CodecClient> mClients;
    SlotFill* mSlotFills;  // one per slot
    SlotFill* mFreeSlots;  // the slots no attached client serves
    ULONG mFreeSlotCount;
    UCHAR mHolding;
    // Data on, slot tables without free slots, data held and a client attached: all a packet's
    // slots are the clients', to be filled at the hand-on. One test per packet instead of five.
    UCHAR mJoinsHeld;
    PacketBatch mHeld;  // built, not yet filled by the clients
};

}  // namespace quel_usb
