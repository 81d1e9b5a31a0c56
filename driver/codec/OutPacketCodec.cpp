#include "codec/OutPacketCodec.h"

#include <cstddef>

#include "bundles/BoundleChannel.h"
#include "bundles/BoundleTypes.h"
#include "bundles/OutBoundle.h"
#include "codec/CodecCallbacks.h"
#include "codec/PacketQuadlets.h"
#include "codec/ReceivedSyt.h"
#include "codec/StatisticsMinimum.h"
#include "framework/PoolTags.h"
#include "util/PoolAllocation.h"

namespace quel_usb {

namespace {

constexpr ULONG kNoRateCode = 0xFFFFFFFF;
constexpr ULONG kSpdifChannels = 2;  // subframes A and B
constexpr ULONG kMaxDbsByte = 255;   // 256 slots and more are sent as DBS 0

constexpr ULONG kIdleQuadlet = WireQuadlet(kLabelIdle, 0);

// The timestamp quadlet as it travels: microframe bits 0-7 in byte 1, bits 8-9 and the frame-start
// flag in byte 0, the tick counter high byte first in bytes 2-3.
ULONG TimestampWire(ULONG microframe, ULONG ticks)
{
    ULONG word = (microframe & kTimestampMicroframeMask) << kTimestampMicroframeShift | (ticks & kTimestampTickMask);
    if (microframe % kMicroframesPerFrame == 0)
        word |= kTimestampFrameStartBit;
    return HeaderToWire(word);
}

// CIP quadlet 1 of a data packet as it travels: the capture SYT echoed with its two bytes exchanged
// (byte 8 = the received byte 9, byte 9 = the received byte 8). In host form that is the SYT swapped
// into bits 16-31; turned round as a wire word it is the received SYT unswapped in bits 0-15.
ULONG Cip1DataWire(ULONG constantWire)
{
    return constantWire | gLastReceivedSyt;
}

// The CIP quadlet 1 of the NO-DATA form, as it travels.
constexpr ULONG kCip1EmptyWire = HeaderToWire(kSytNoInformation << kCip1SytShift | kFdfNoData << kCip1FdfShift | kEohFormAm824);

// The DBC is wire byte 4: the low byte of the turned-round CIP quadlet 0.
static_assert(HeaderToWire(0xFFu << kCip0DbcShift) == 0xFF);

}  // namespace

OutPacketCodec::OutPacketCodec()
    : mStatistics{},
      mRate{},
      mHasRate(0),
      mChannels(0),
      mLargestPacket(0),
      mCip0Wire(0),
      mCip1Wire(0),
      mDataEnabled(0),
      mDbc(0),
      mTicks(0),
      mClients(offsetof(CodecClient, link)),
      mSlotFills(nullptr),
      mFreeSlots(nullptr),
      mFreeSlotCount(0),
      mHolding(0),
      mJoinsHeld(0)
{
    ClearStatistics();
}

OutPacketCodec::~OutPacketCodec()
{
    while (CodecClient* client = mClients.RemoveFirst())
        client->codec = nullptr;
    FreeTables();
}

void OutPacketCodec::FreeTables()
{
    if (mSlotFills)
        ExFreePoolWithTag(mSlotFills, kBufferPoolTag);
    if (mFreeSlots)
        ExFreePoolWithTag(mFreeSlots, kBufferPoolTag);
    mSlotFills = nullptr;
    mFreeSlots = nullptr;
    mFreeSlotCount = 0;
    NoteFillState();
}

void OutPacketCodec::Configure(const RateRow& rate, ULONG channels)
{
    FillHeld();
    mRate = rate;
    mHasRate = 1;
    mChannels = channels;
    mLargestPacket = LargestPacketBytes(rate.sytInterval, channels);
    FreeTables();
    if (channels == 0)
        return;
    const SIZE_T bytes = static_cast<SIZE_T>(channels) * sizeof(SlotFill);
    mSlotFills = static_cast<SlotFill*>(AllocateNonPaged(bytes, kBufferPoolTag, true));
    mFreeSlots = static_cast<SlotFill*>(AllocateNonPaged(bytes, kBufferPoolTag, true));
    if (!mSlotFills || !mFreeSlots) {
        FreeTables();
        return;
    }
    for (ULONG i = 0; i < channels; ++i)
        mSlotFills[i] = SlotFill{0, i, kIdleQuadlet};
    // Attached clients keep their slots across a configuration.
    RebuildFreeSlots();
}

void OutPacketCodec::Start(ULONG endpointAddress)
{
    const ULONG dbsByte = mChannels > kMaxDbsByte ? 0 : mChannels;
    mCip0Wire = HeaderToWire(dbsByte << kCip0DbsShift | (endpointAddress & kSidMask));
    mCip1Wire = HeaderToWire((mHasRate ? mRate.code : 0) << kCip1FdfShift | kEohFormAm824);
    mDbc = 0;
    mDataEnabled = 0;
    mHeld.Clear();
    mHolding = 0;
    RebuildFreeSlots();
}

void OutPacketCodec::RebuildFreeSlots()
{
    mFreeSlotCount = 0;
    if (!mSlotFills || !mFreeSlots) {
        NoteFillState();
        return;
    }
    for (ULONG i = 0; i < mChannels; ++i)
        mSlotFills[i].inUse = 0;
    // Only a client that Build calls serves its slots: one reaching past the data block (the
    // stream was configured smaller under it) writes none, so all of them stay free.
    for (CodecClient* client = mClients.First(); client; client = mClients.Next(client)) {
        if (client->slotLimit > mChannels)
            continue;
        for (BoundleChannel** c = client->channels; *c; ++c)
            mSlotFills[(*c)->SlotIndex()].inUse = 1;
    }
    for (ULONG i = 0; i < mChannels; ++i)
        if (!mSlotFills[i].inUse)
            mFreeSlots[mFreeSlotCount++] = mSlotFills[i];
    NoteFillState();
}

void OutPacketCodec::FillAllSlots(ULONG* data, ULONG blocks)
{
    for (ULONG b = 0; b < blocks; ++b) {
        ULONG* block = data + b * mChannels;
        if (mSlotFills) {
            for (ULONG i = 0; i < mChannels; ++i)
                block[mSlotFills[i].slot] = mSlotFills[i].fill;
        } else {
            for (ULONG i = 0; i < mChannels; ++i)
                block[i] = kIdleQuadlet;
        }
    }
}

void OutPacketCodec::FillFreeSlots(ULONG* data, ULONG blocks)
{
    const ULONG dbs = mChannels;
    for (ULONG i = 0; i < mFreeSlotCount; ++i) {
        const ULONG slot = mFreeSlots[i].slot;
        const ULONG fill = mFreeSlots[i].fill;
        for (ULONG b = 0; b < blocks; ++b)
            data[b * dbs + slot] = fill;
    }
}

ULONG OutPacketCodec::Build(PVOID packet, ULONG room, ULONG blocks, ULONG microframe)
{
    if (room < kPacketHeaderBytes)
        return 0;
    const ULONG dbs = mChannels;
    // Data blocks without a slot carry nothing: a stream of no channels sends the NO-DATA form.
    // Otherwise no more blocks than the room holds, so every loop below is bounded by it (the
    // division only when they do not all fit).
    if (dbs == 0) {
        blocks = 0;
    } else if (static_cast<ULONGLONG>(blocks) * dbs > (room - kPacketHeaderBytes) / kQuadletBytes) {
        blocks = static_cast<ULONG>((room - kPacketHeaderBytes) / (static_cast<ULONGLONG>(kQuadletBytes) * dbs));
    }

    ULONG* words = static_cast<ULONG*>(packet);
    words[kTimestampQuadlet] = TimestampWire(microframe, mTicks);
    mTicks += kTicksPerPacket;
    words[kCip0Quadlet] = mCip0Wire | mDbc;
    if (blocks == 0) {
        // The IEC 61883-6 NO-DATA form; the DBC is that of the next data packet.
        words[kCip1Quadlet] = kCip1EmptyWire;
        ++mStatistics.EmptyPacketsSent;
        return kPacketHeaderBytes;
    }
    words[kCip1Quadlet] = Cip1DataWire(mCip1Wire);

    ULONG* data = words + kPacketHeaderQuadlets;
    // Counted first (the clients read neither), so that the data is the last thing done: the
    // common packet (slot tables without free slots, delivery held, room in the batch) joins the
    // held batch inline, and any other goes out of line as a tail call, with nothing kept across.
    mDbc = static_cast<UCHAR>(mDbc + blocks);
    ++mStatistics.DataPacketsSent;
    ++mStatistics.DataPacketsBuilt;
    const ULONG length = kPacketHeaderBytes + kQuadletBytes * dbs * blocks;
    if (mJoinsHeld && mHeld.Append(data, blocks, dbs, 0))
        return length;
    return FillData(data, blocks, length);
}

ULONG OutPacketCodec::FillData(ULONG* data, ULONG blocks, ULONG length)
{
    const ULONG dbs = mChannels;
    if (mDataEnabled) {
        // Without slot tables nothing says which slots are free: all are idle-filled first.
        if (!mSlotFills)
            FillAllSlots(data, blocks);
        // The free slots are the ones no client writes, so they need not wait for the clients.
        if (mFreeSlotCount)
            FillFreeSlots(data, blocks);
        if (!mClients.IsEmpty()) {
            if (!mHeld.Append(data, blocks, dbs, 0))
                mHeld.Gather(data, blocks, dbs, 0, [this] { FillHeld(); });
            if (!mHolding)
                FillHeld();
        }
    } else {
        FillAllSlots(data, blocks);
    }
    return length;
}

void OutPacketCodec::FillHeld()
{
    HandToClients(mClients, mHeld);
}

void OutPacketCodec::ClearStatistics()
{
    mStatistics = ZEL_USB_ISO_OUT_STREAM_STATISTICS{};
    mStatistics.MinPacketSize = kNotMaintainedMinimum;
    mStatistics.MinDataBlocksPerPacket = kNotMaintainedMinimum;
}

void OutPacketCodec::CopyStatistics(ZEL_USB_ISO_OUT_STREAM_STATISTICS* record) const
{
    *record = mStatistics;
    record->CurrentDBS = mChannels;
    record->CurrentSFC = mHasRate ? mRate.code : kNoRateCode;
}

bool OutPacketCodec::Attach(OutBoundle* boundle)
{
    CodecClient& client = boundle->Client();
    if (client.link.IsLinked())
        return false;
    FillHeld();
    const ULONG type = boundle->Type();
    CodecCallback callback = nullptr;
    if (IsPcmBoundleType(type)) {
        callback = &PlaybackPcm;
    } else if (type == ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT) {
        if (boundle->ChannelCount() != kSpdifChannels) {
            client.Clear();
            return false;
        }
        // Data of a stream handle goes out as subframes; ASIO clients alone send plain samples.
        callback = boundle->StreamHandles().IsEmpty() ? &PlaybackPcm : &PlaybackSpdif;
    } else if (type == ZEL_USB_BUNDLE_TYPE_MIDI) {
        // MIDI output travels on the bulk pipes: nothing to attach.
        return true;
    } else {
        client.Clear();
        return false;
    }
    if (!TakeBoundleChannels(client, boundle, mChannels, callback))
        return false;
    boundle->ChannelStatus().RestartBlock();
    client.owner = boundle;
    InsertBySlot(mClients, &client);
    client.codec = this;
    RebuildFreeSlots();
    return true;
}

void OutPacketCodec::Detach(OutBoundle* boundle)
{
    CodecClient& client = boundle->Client();
    if (client.codec != this || !client.link.IsLinked())
        return;
    FillHeld();
    mClients.Remove(&client);
    client.codec = nullptr;
    RebuildFreeSlots();
}

}  // namespace quel_usb
