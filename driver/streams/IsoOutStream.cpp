#include "streams/IsoOutStream.h"

#include <cstddef>

#include "codec/PacketQuadlets.h"
#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "engine/EngineLock.h"
#include "framework/PoolTags.h"
#include "util/PoolAllocation.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
constexpr ULONG kPlaybackTransferFlags = USBD_START_ISO_TRANSFER_ASAP;
// Set before submission; no completion leaves it in place.
constexpr USBD_STATUS kUnsetStatus = static_cast<USBD_STATUS>(0xFFFFFFFF);
// The part of an isochronous URB before its packet descriptors, in this width.
constexpr SIZE_T kIsoUrbHeaderBytes = offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket);
// Scratch packets carry no bus microframe.
constexpr ULONG kScratchMicroframe = 0;
}  // namespace

IsoOutStream::IsoOutStream(UsbAudioDevice* device)
    : IsoStream(device, kPlayback),
      mPacketCounter(0),
      mMicroframeBase(0),
      mScratch(nullptr),
      mScratchSize(0),
      mFilling(nullptr),
      mFillIndex(0),
      mWriteOffset(0)
{
}

size_t IsoOutStream::EngineLinkOffset() { return QUEL_LINK_OFFSET(IsoOutStream, mEngineLink); }

IsoOutStream::~IsoOutStream()
{
    // Removal while streaming: nothing the bus holds may lose its request packet under it.
    Teardown();
    FreeScratch();
}

NTSTATUS IsoOutStream::Configure(ULONG rate, ULONG channels, ULONG packetsPerTransfer)
{
    const RateRow* row;
    NTSTATUS check = CheckConfiguration(rate, channels, &row);
    if (!NT_SUCCESS(check))
        return check;
    const ULONG milliseconds = packetsPerTransfer / kMicroframesPerFrame;
    ULONG transfers = kTransfersLonger;
    ULONG target = packetsPerTransfer;
    if (milliseconds == 1) {
        transfers = kTransfersOneMs;
        target = kTargetOneMs;
    } else if (milliseconds == 2 || milliseconds == 3) {
        transfers = kTransfersTwoOrThreeMs;
        target = kTargetTwoOrThreeMs;
    }
    NTSTATUS status =
        SetGeometry(LargestPacketBytes(row->sytInterval, channels), packetsPerTransfer, transfers, target);
    if (!NT_SUCCESS(status))
        return status;
    FreeScratch();
    mCodec.Configure(*row, channels);
    return STATUS_SUCCESS;
}

void IsoOutStream::FreeScratch()
{
    if (mScratch)
        ExFreePoolWithTag(mScratch, kBufferPoolTag);
    mScratch = nullptr;
    mScratchSize = 0;
}

NTSTATUS IsoOutStream::AllocateTransfers()
{
    if (mRunning || mPendingTransfers)
        return ZEL_USB_STATUS_INVALID_STATE;  // transfers in flight would be freed under the bus
    FreeScratch();
    NTSTATUS status = AllocatePool();
    if (!NT_SUCCESS(status))
        return status;
    // Room for the largest packet this configuration builds, whatever its channel count.
    mScratch = static_cast<PUCHAR>(AllocateNonPaged(mLargestPacketSize, kBufferPoolTag, true));
    if (!mScratch) {
        mPool.FreeTransfers();
        return ZEL_USB_STATUS_NO_MEMORY;
    }
    mScratchSize = mLargestPacketSize;
    return STATUS_SUCCESS;
}

NTSTATUS IsoOutStream::ReleaseTransfers()
{
    NTSTATUS status = Stop();
    ReleasePool();
    FreeScratch();
    return status;
}

void IsoOutStream::ReturnPlaybackTransfers()
{
    // Held blocks lie in the transfers that go back now.
    mCodec.FillHeld();
    if (mFilling) {
        mFilling->Return();
        mFilling = nullptr;
    }
    mFillIndex = 0;
    mWriteOffset = 0;
    mFilled.ReturnAll();
}

void IsoOutStream::Reset()
{
    mStreamPosition = 0;
    ReturnPlaybackTransfers();
    mConsecutiveErrors = 0;
}

NTSTATUS IsoOutStream::Start(ULONG startFrame, TransferQueue& submissions)
{
    NTSTATUS status = TakeCurrentPipe();
    if (!NT_SUCCESS(status))
        return status;
    Reset();
    mPacketCounter = 0;
    mCodec.Start(mEndpointAddress);
    ClearStatistics();
    mFrameCounter = startFrame;
    mRunning = 1;
    for (ULONG i = 0; i + kTransfersKeptAtStart < mTransferCount; ++i)
        Prefill();
    QueueFilledTransfers(submissions);
    return STATUS_SUCCESS;
}

void IsoOutStream::BuildPacket(ULONG blocks)
{
    if (!mFilling) {
        mFilling = mPool.GetTransfer();
        mFillIndex = 0;
        mWriteOffset = 0;
        if (mFilling) {
            TransferFields::SetFirstPacket(mFilling, mPacketCounter);
            TransferFields::SetUsedLength(mFilling, 0);
        }
    }
    if (!mFilling) {
        // Every transfer is out: the samples are used up so that clients keep the device's pace.
        BuildScratchPacket(blocks);
        return;
    }
    IsoTransfer* t = mFilling;
    ULONG room = t->SliceLength() - mWriteOffset;
    if (room > mLargestPacketSize)
        room = mLargestPacketSize;
    const ULONG microframe = mFrameCounter * kMicroframesPerFrame + mFillIndex;
    const ULONG length = mCodec.Build(t->SliceStart() + mWriteOffset, room, blocks, microframe);
    USBD_ISO_PACKET_DESCRIPTOR& packet = t->Urb()->UrbIsochronousTransfer.IsoPacket[mFillIndex];
    packet.Offset = mWriteOffset;
    packet.Length = length;
    mWriteOffset += length;
    TransferFields::SetUsedLength(t, TransferFields::UsedLength(t) + length);
    ++mPacketCounter;
    ++mCodec.Statistics().TotalPacketsSent;
    if (++mFillIndex >= mPacketsPerTransfer) {
        // While the period processor holds data, the clients fill the transfer's packets together,
        // before it can be sent.
        mCodec.FillHeld();
        mFilled.Append(t);
        mFilling = nullptr;
        mFillIndex = 0;
        mWriteOffset = 0;
    }
}

void IsoOutStream::BuildScratchPacket(ULONG blocks)
{
    if (mScratch)
        mCodec.Build(mScratch, mScratchSize, blocks, kScratchMicroframe);
}

void IsoOutStream::Prefill()
{
    for (ULONG i = 0; i < mPacketsPerTransfer; ++i)
        BuildPacket(0);
}

bool IsoOutStream::QueueFilledTransfers(TransferQueue& submissions)
{
    bool heldBack = false;
    while (IsoTransfer* t = mFilled.RemoveFirst()) {
        heldBack = !mRunning || mConsecutiveErrors >= kPlaybackSendErrorLimit;
        if (heldBack)
            t->Return();
        else
            QueueForSubmission(t, submissions);
    }
    return heldBack;
}

NTSTATUS IsoOutStream::SubmitFilled()
{
    TransferQueue submissions;
    GlobalSpinLock& lock = gUsbAudioDriver->SpinLock();
    AcquireEngineLock(lock);
    const bool heldBack = QueueFilledTransfers(submissions);
    ReleaseEngineLock(lock);
    const NTSTATUS status = SendTransfers(submissions);
    return heldBack ? STATUS_UNSUCCESSFUL : status;
}

void IsoOutStream::PreparePlaybackUrb(IsoTransfer* t)
{
    PURB urb = t->Urb();
    // The packet descriptors behind the header hold the offsets and lengths of the built packets.
    RtlZeroMemory(urb, kIsoUrbHeaderBytes);
    auto& r = urb->UrbIsochronousTransfer;
    r.Hdr.Status = kUnsetStatus;
    r.Hdr.Length = static_cast<USHORT>(t->UrbBufferSize());
    r.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    r.PipeHandle = mPipeHandle;
    r.TransferFlags = kPlaybackTransferFlags;
    const ULONG used = TransferFields::UsedLength(t);
    r.TransferBufferLength = used;
    r.TransferBuffer = nullptr;
    r.TransferBufferMDL = t->Mdl();
    r.StartFrame = 0;
    r.NumberOfPackets = mPacketsPerTransfer;
    for (ULONG i = 0; i < mPacketsPerTransfer; ++i)
        r.IsoPacket[i].Status = kUnsetStatus;
}

void IsoOutStream::OnPlaybackComplete(IsoTransfer* t, PIRP irp)
{
    const auto& r = t->Urb()->UrbIsochronousTransfer;
    const USBD_STATUS urbStatus = r.Hdr.Status;
    const NTSTATUS irpStatus = irp->IoStatus.Status;
    bool bad = urbStatus < 0 || irpStatus < 0;
    for (ULONG i = 0; i < mPacketsPerTransfer && !bad; ++i)
        bad = r.IsoPacket[i].Status < 0;
    // Read before the transfer goes back: the period processor may refill it at once.
    const ULONG startMicroframe = r.StartFrame * kMicroframesPerFrame;
    const ULONG firstPacket = TransferFields::FirstPacket(t);
    t->Return();

    GlobalSpinLock& lock = gUsbAudioDriver->SpinLock();
    AcquireEngineLock(lock);
    if (!bad) {
        if (mPendingTransfers > 1)
            mConsecutiveErrors = 0;
        // Packet counter + base = the bus microframe of a packet.
        mMicroframeBase = startMicroframe - firstPacket;
    } else {
        CountFailure(urbStatus, irpStatus);
    }
    if (mRunning && mConsecutiveErrors >= kRestartErrorCount && urbStatus != kDeviceGone) {
        mConsecutiveErrors = 0;
        RequestRestart();
    }
    // The ring runs empty with this one: that counts as a failure too.
    if (mPendingTransfers == 1)
        ++mConsecutiveErrors;
    TransferDone();
    ReleaseEngineLock(lock);
}

void IsoOutStream::ClearStatistics()
{
    mCodec.ClearStatistics();
    ClearErrorStatistics();
}

void IsoOutStream::CopyStatistics(ZEL_USB_ISO_OUT_STREAM_STATISTICS* record) const
{
    mCodec.CopyStatistics(record);
    FillCommonStatistics(record);
}

}  // namespace quel_usb
