// The capture side of the packet codec: checks each received packet's header, counts what it
// finds and hands the data blocks to the attached bundles (PCM into ASIO rings and lent AVStream
// buffers, MIDI bytes into MIDI handles).
//
// No lock of its own: everything runs with the driver's spin lock held, Decode at DISPATCH_LEVEL
// once per microframe. Decode neither allocates nor blocks.
#pragma once

#include "codec/CodecClient.h"
#include "codec/PacketBatch.h"
#include "core/RateTable.h"
#include "framework/IntrusiveList.h"
#include "zelusb/Records.h"

namespace quel_usb {

class Boundle;

class InPacketCodec {
public:
    InPacketCodec();
    // Clients still attached are let go (their bundles detach first in an orderly stop).
    ~InPacketCodec();
    InPacketCodec(const InPacketCodec&) = delete;
    InPacketCodec& operator=(const InPacketCodec&) = delete;

    // The rate's code and SYT interval and the stream's channel count (the expected DBS). What is
    // held is delivered first.
    void Configure(const RateRow& rate, ULONG channels);
    // At every stream start: nothing is delivered (what is held is dropped), and the first packet
    // starts the DBC sequence.
    void StartClear();
    // The stream engine lets data through once all streams run.
    void EnableDelivery()
    {
        mDeliveryEnabled = 1;
        NoteDeliveryState();
    }
    bool IsDeliveryEnabled() const { return mDeliveryEnabled != 0; }

    // One packet as it came off the wire, `length` bytes (a multiple of 4 or not). Returns the data
    // blocks it carries for the period; 0 for a rejected or empty packet. Its header is checked and
    // counted at once; its data blocks reach the clients at once, or while delivery is held, when
    // the held blocks are delivered.
    ULONG Decode(PVOID packet, ULONG length);

    // The period processor holds delivery over its period: the clients take the data blocks of
    // many packets in one call, a channel at a time. The packets' memory must stay as it is until
    // they are delivered (the stream delivers before it lets a transfer go).
    void HoldDelivery()
    {
        mHolding = 1;
        NoteDeliveryState();
    }
    // Hands the clients what is held; holding goes on.
    void DeliverHeld();
    // Hands the clients what is held and stops holding.
    void ReleaseDelivery()
    {
        DeliverHeld();
        mHolding = 0;
        NoteDeliveryState();
    }

    void ClearStatistics();
    // The block, then the expected DBS and SFC of the configuration.
    void CopyStatistics(ZEL_USB_ISO_IN_STREAM_STATISTICS* record) const;
    // The stream keeps its own words of the block here.
    ZEL_USB_ISO_IN_STREAM_STATISTICS& Statistics() { return mStatistics; }

    // Both deliver what is held first: the clients change only between deliveries.
    bool Attach(Boundle* boundle);
    void Detach(Boundle* boundle);

    ULONG LargestPacketSize() const { return mLargestPacket; }
    ULONG ExpectedDbs() const { return mExpectedDbs; }
    bool HasClients() const { return !mClients.IsEmpty(); }

private:
    // Works out again whether a packet's blocks just join the held batch; after every change of
    // what decides it.
    void NoteDeliveryState() { mJoinsHeld = mDeliveryEnabled && mHolding && !mClients.IsEmpty(); }
    // Every check in turn, counting the one a packet fails.
    ULONG DecodeChecked(ULONG* words, ULONG length);
    // A packet whose header passed: the DBC, the block count and the delivery.
    ULONG TakeBlocks(ULONG* words, ULONG payload, ULONG dbs);
    // The blocks of a packet that does not just join the held batch (delivery not held, or the
    // blocks do not fit whole beside what is held), with the hand-on when delivery is not held;
    // returns `blocks`.
    ULONG DeliverRest(ULONG* first, ULONG blocks);

    ZEL_USB_ISO_IN_STREAM_STATISTICS mStatistics;
    UCHAR mDeliveryEnabled;
    ULONG mLargestPacket;  // SYT interval x channels x 4 + 12
    ULONG mExpectedDbs;
    UCHAR mExpectedSfc;
    UCHAR mExpectedDbc;
    UCHAR mDbcValid;
    UCHAR mPacketDbc;
    ULONG mSytInterval;  // the most blocks a packet may hand the period
    // The bytes of a data block of the expected DBS and their reciprocal (2^32 / bytes, rounded
    // up): a packet's block count is then a multiplication, not a division, every microframe.
    ULONG mBlockBytes;
    ULONGLONG mBlockReciprocal;
    // A packet of the configured stream in one test: its payload within the largest packet, and
    // the header bits every such packet has fixed (host form, masked by kCip0Fixed/kCip1Fixed).
    // Only packets that fail it take the checks one by one, which count why.
    ULONG mPayloadLimit;
    ULONG mFixedCip0;
    ULONG mFixedCip1;
    IntrusiveList<CodecClient> mClients;
    UCHAR mHolding;
    // Delivery on and held, and a client attached: a packet's blocks just join the held batch. One
    // test per packet instead of three.
    UCHAR mJoinsHeld;
    PacketBatch mHeld;  // decoded, not yet delivered
};

}  // namespace quel_usb
