#include "codec/InPacketCodec.h"

#include <cstddef>

#include "bundles/Boundle.h"
#include "bundles/BoundleTypes.h"
#include "codec/CodecCallbacks.h"
#include "codec/PacketQuadlets.h"
#include "codec/ReceivedSyt.h"
#include "codec/StatisticsMinimum.h"

namespace quel_usb {

namespace {
// MIDI cables are multiplexed over eight data blocks; a bundle with more cables cannot attach.
constexpr ULONG kMaxMidiCaptureChannels = 8;
// Up to this DBS the reciprocal gives every block count of a packet within the largest size
// exactly (payload x error stays below 1 / block bytes).
constexpr ULONG kMaxReciprocalDbs = 256;
constexpr ULONGLONG kReciprocalOne = 1ull << 32;
// The header bits a packet of the configured stream has fixed (host form): FN/QPC/SPH/reserved,
// DBS and the SID byte's EOH/form bits of quadlet 0; FDF and EOH/form/FMT of quadlet 1.
constexpr ULONG kCip0Fixed = kCip0ReservedMask | 0xFFu << kCip0DbsShift | kCip0SidEohFormMask;
constexpr ULONG kCip1Fixed = 0xFFu << kCip1FdfShift | kCip1FormatMask;
// A bit outside both masks: no header matches it, so every packet takes the checks one by one.
constexpr ULONG kNoFixedHeader = 1u << 31;
constexpr ULONG kDbsByteMask = 0xFF;
}  // namespace

InPacketCodec::InPacketCodec()
    : mStatistics{},
      mDeliveryEnabled(0),
      mLargestPacket(0),
      mExpectedDbs(0),
      mExpectedSfc(0),
      mExpectedDbc(0),
      mDbcValid(0),
      mPacketDbc(0),
      mSytInterval(0),
      mBlockBytes(0),
      mBlockReciprocal(0),
      mPayloadLimit(0),
      mFixedCip0(kNoFixedHeader),
      mFixedCip1(kNoFixedHeader),
      mClients(offsetof(CodecClient, link)),
      mHolding(0),
      mJoinsHeld(0)
{
    ClearStatistics();
}

InPacketCodec::~InPacketCodec()
{
    while (CodecClient* client = mClients.RemoveFirst())
        client->codec = nullptr;
}

void InPacketCodec::Configure(const RateRow& rate, ULONG channels)
{
    DeliverHeld();
    mExpectedSfc = static_cast<UCHAR>(rate.code);
    mExpectedDbs = channels;
    mSytInterval = rate.sytInterval;
    mLargestPacket = LargestPacketBytes(rate.sytInterval, channels);
    mBlockBytes = channels * kQuadletBytes;
    mBlockReciprocal = channels > 0 && channels <= kMaxReciprocalDbs ? (kReciprocalOne + mBlockBytes - 1) / mBlockBytes : 0;
    // The one test stands for the checks only where it says the same: a DBS a header can carry
    // (with its reciprocal) and an SFC an FDF can carry without reserved bits.
    mPayloadLimit = mLargestPacket - kPacketHeaderBytes;
    const bool fixed = mBlockReciprocal != 0 && rate.code <= kFdfSfcMask;
    mFixedCip0 = fixed ? (channels & kDbsByteMask) << kCip0DbsShift : kNoFixedHeader;
    mFixedCip1 = fixed ? rate.code << kCip1FdfShift | kEohFormAm824 : kNoFixedHeader;
}

void InPacketCodec::StartClear()
{
    mHeld.Clear();
    mHolding = 0;
    mDeliveryEnabled = 0;
    NoteDeliveryState();
    mExpectedDbc = 0;
    mDbcValid = 0;
}

[[gnu::always_inline]] inline ULONG InPacketCodec::TakeBlocks(ULONG* words, ULONG payload, ULONG dbs)
{
    ZEL_USB_ISO_IN_STREAM_STATISTICS& s = mStatistics;
    if (mExpectedDbc != mPacketDbc && mDbcValid)
        ++s.DataBlockSequenceError;
    mExpectedDbc = mPacketDbc;
    mDbcValid = 1;

    // Whole data blocks only; trailing bytes are ignored.
    const ULONG blocks = dbs == mExpectedDbs && mBlockReciprocal
                             ? static_cast<ULONG>((payload * mBlockReciprocal) >> 32)
                             : payload / (kQuadletBytes * dbs);
    if (blocks == 0) {
        ++s.EmptyPacketsReceived;
        return 0;
    }
    ++s.DataPacketsReceived;
    mExpectedDbc = static_cast<UCHAR>(mExpectedDbc + blocks);
    if (dbs != mExpectedDbs) {
        // Nothing is delivered; the period still gets no more blocks than a packet of the rate
        // holds, so the playback side is never asked for more than its packets can carry.
        ++s.DataBlockSizeChanged;
        return blocks < mSytInterval ? blocks : mSytInterval;
    }
    s.SamplesReceived += blocks;
    ULONG* const first = words + kPacketHeaderQuadlets;
    // Held and fitting whole, the common case, calls nothing; the rest in one tail call.
    if (mJoinsHeld && mHeld.Append(first, blocks, dbs, mPacketDbc))
        return blocks;
    if (mDeliveryEnabled && !mClients.IsEmpty())
        return DeliverRest(first, blocks);
    return blocks;
}

[[gnu::noinline]] ULONG InPacketCodec::DeliverRest(ULONG* first, ULONG blocks)
{
    mHeld.Gather(first, blocks, mExpectedDbs, mPacketDbc, [this] { DeliverHeld(); });
    if (!mHolding)
        DeliverHeld();
    return blocks;
}

ULONG InPacketCodec::Decode(PVOID packet, ULONG length)
{
    ULONG* const words = static_cast<ULONG*>(packet);
    // A length below the header wraps round to a payload beyond any limit.
    const ULONG payload = length - kPacketHeaderBytes;
    if (payload <= mPayloadLimit) {
        const ULONG cip0 = HeaderFromWire(words[kCip0Quadlet]);
        const ULONG cip1 = HeaderFromWire(words[kCip1Quadlet]);
        if ((((cip0 & kCip0Fixed) ^ mFixedCip0) | ((cip1 & kCip1Fixed) ^ mFixedCip1)) == 0) {
            // What the checks would find: the expected DBS and SFC.
            ZEL_USB_ISO_IN_STREAM_STATISTICS& s = mStatistics;
            s.CurrentDBS = mExpectedDbs;
            mPacketDbc = static_cast<UCHAR>(cip0 >> kCip0DbcShift);
            gLastReceivedSyt = static_cast<USHORT>(cip1 >> kCip1SytShift);
            s.CurrentSFC = mExpectedSfc;
            return TakeBlocks(words, payload, mExpectedDbs);
        }
    }
    return DecodeChecked(words, length);
}

ULONG InPacketCodec::DecodeChecked(ULONG* words, ULONG length)
{
    ZEL_USB_ISO_IN_STREAM_STATISTICS& s = mStatistics;
    if (length < kPacketHeaderBytes) {
        ++s.PacketTooShort;
        return 0;
    }
    if (length > mLargestPacket) {
        ++s.PacketTooLong;
        return 0;
    }
    const ULONG cip0 = HeaderFromWire(words[kCip0Quadlet]);
    const ULONG cip1 = HeaderFromWire(words[kCip1Quadlet]);
    if ((cip0 & kCip0ReservedMask) || (cip0 & kCip0SidEohFormMask)) {
        ++s.InvalidCipHeader;
        return 0;
    }
    ULONG dbs = (cip0 >> kCip0DbsShift) & kDbsByteMask;
    if (dbs == 0)
        dbs = kDbsWhenZero;
    s.CurrentDBS = dbs;
    mPacketDbc = static_cast<UCHAR>(cip0 >> kCip0DbcShift);
    if ((cip1 & kCip1FormatMask) != kEohFormAm824) {
        ++s.InvalidCipHeader;
        return 0;
    }
    gLastReceivedSyt = static_cast<USHORT>(cip1 >> kCip1SytShift);
    const ULONG fdf = (cip1 >> kCip1FdfShift) & 0xFF;
    s.CurrentSFC = fdf & kFdfSfcMask;
    if (fdf & kFdfReservedMask) {
        if (fdf == kFdfNoData)
            ++s.NoDataPacketsReceived;
        else
            ++s.UnsupportedFormat;
        return 0;
    }
    if ((fdf & kFdfSfcMask) != mExpectedSfc) {
        ++s.SamplingFrequencyChanged;
        return 0;
    }
    return TakeBlocks(words, length - kPacketHeaderBytes, dbs);
}

void InPacketCodec::DeliverHeld()
{
    HandToClients(mClients, mHeld);
}

void InPacketCodec::ClearStatistics()
{
    mStatistics = ZEL_USB_ISO_IN_STREAM_STATISTICS{};
    mStatistics.MinPacketSize = kNotMaintainedMinimum;
    mStatistics.MinDataBlocksPerPacket = kNotMaintainedMinimum;
}

void InPacketCodec::CopyStatistics(ZEL_USB_ISO_IN_STREAM_STATISTICS* record) const
{
    *record = mStatistics;
    record->ExpectedDBS = mExpectedDbs;
    record->ExpectedSFC = mExpectedSfc;
}

bool InPacketCodec::Attach(Boundle* boundle)
{
    CodecClient& client = boundle->Client();
    // Attached already (here or elsewhere): linking it again would break the list.
    if (client.link.IsLinked())
        return false;
    DeliverHeld();
    CodecCallback callback = nullptr;
    const ULONG type = boundle->Type();
    if (IsPcmBoundleType(type))
        callback = &CapturePcm;
    else if (type == ZEL_USB_BUNDLE_TYPE_MIDI && boundle->ChannelCount() <= kMaxMidiCaptureChannels)
        callback = &CaptureMidi;
    if (!callback) {
        client.Clear();
        return false;
    }
    if (!TakeBoundleChannels(client, boundle, mExpectedDbs, callback))
        return false;
    client.owner = boundle;
    InsertBySlot(mClients, &client);
    client.codec = this;
    NoteDeliveryState();
    return true;
}

void InPacketCodec::Detach(Boundle* boundle)
{
    CodecClient& client = boundle->Client();
    if (client.codec != this || !client.link.IsLinked())
        return;
    DeliverHeld();
    mClients.Remove(&client);
    client.codec = nullptr;
    NoteDeliveryState();
}

}  // namespace quel_usb
