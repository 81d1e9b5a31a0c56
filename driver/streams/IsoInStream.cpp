#include "streams/IsoInStream.h"

#include <cstddef>

#include "codec/PacketQuadlets.h"
#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "engine/EngineLock.h"
#include "engine/StreamEngine.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
constexpr ULONG kCaptureTransferFlags =
    USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
// Set before submission; no completion leaves it in place.
constexpr USBD_STATUS kUnsetPacketStatus = static_cast<USBD_STATUS>(0xFFFFFFFF);
// The first wire byte of a transfer's first packet: lead correction A in bits 5-7, B in bits 2-4.
constexpr ULONG kLeadCorrectionAShift = 5;
constexpr ULONG kLeadCorrectionBShift = 2;
constexpr ULONG kLeadCorrectionMask = 0x7;
}  // namespace

IsoInStream::IsoInStream(UsbAudioDevice* device)
    : IsoStream(device, kCapture),
      mLeadCorrectionA(0),
      mLeadCorrectionB(0),
      mStartMicroframe(0),
      mReading(nullptr),
      mNextPacket(0)
{
}

size_t IsoInStream::EngineLinkOffset() { return QUEL_LINK_OFFSET(IsoInStream, mEngineLink); }

IsoInStream::~IsoInStream()
{
    // Removal while streaming: nothing the bus holds may lose its request packet under it.
    Teardown();
}

NTSTATUS IsoInStream::Configure(ULONG rate, ULONG channels, ULONG packetsPerTransfer)
{
    const RateRow* row;
    NTSTATUS check = CheckConfiguration(rate, channels, &row);
    if (!NT_SUCCESS(check))
        return check;
    NTSTATUS status = SetGeometry(LargestPacketBytes(row->sytInterval, channels), packetsPerTransfer, kTransfers, 0);
    if (!NT_SUCCESS(status))
        return status;
    mCodec.Configure(*row, channels);
    return STATUS_SUCCESS;
}

NTSTATUS IsoInStream::AllocateTransfers()
{
    if (mRunning || mPendingTransfers)
        return ZEL_USB_STATUS_INVALID_STATE;  // transfers in flight would be freed under the bus
    return AllocatePool();
}

NTSTATUS IsoInStream::ReleaseTransfers()
{
    NTSTATUS status = Stop();
    ReleasePool();
    return status;
}

void IsoInStream::Reset()
{
    mStreamPosition = 0;
    // Held blocks lie in the transfers that go back now.
    mCodec.DeliverHeld();
    if (mReading) {
        mReading->Return();
        mReading = nullptr;
    }
    mNextPacket = 0;
    mCompleted.ReturnAll();
    mConsecutiveErrors = 0;
}

void IsoInStream::ReturnCaptureTransfers()
{
    mCodec.DeliverHeld();
    if (mReading) {
        mReading->Return();
        mReading = nullptr;
    }
    mNextPacket = 0;
    mCompleted.ReturnAll();
}

NTSTATUS IsoInStream::Start(ULONG startFrame, TransferQueue& submissions)
{
    NTSTATUS status = TakeCurrentPipe();
    if (!NT_SUCCESS(status))
        return status;
    Reset();
    mCodec.StartClear();
    ClearStatistics();
    mFrameCounter = startFrame;
    mRunning = 1;
    QueueFreeTransfers(submissions);
    return STATUS_SUCCESS;
}

void IsoInStream::QueueFreeTransfers(TransferQueue& submissions)
{
    while (mRunning && mConsecutiveErrors <= kRestartErrorCount) {
        IsoTransfer* t = mPool.GetTransfer();
        if (!t)
            break;
        QueueForSubmission(t, submissions);
    }
}

NTSTATUS IsoInStream::Submit()
{
    TransferQueue submissions;
    GlobalSpinLock& lock = gUsbAudioDriver->SpinLock();
    AcquireEngineLock(lock);
    QueueFreeTransfers(submissions);
    ReleaseEngineLock(lock);
    return SendTransfers(submissions);
}

void IsoInStream::PrepareCaptureUrb(IsoTransfer* t)
{
    PURB urb = t->Urb();
    RtlZeroMemory(urb, t->UrbBufferSize());
    auto& r = urb->UrbIsochronousTransfer;
    r.Hdr.Length = static_cast<USHORT>(t->UrbBufferSize());
    r.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    r.PipeHandle = mPipeHandle;
    r.TransferFlags = kCaptureTransferFlags;
    r.TransferBufferLength = mTransferBufferSize;
    r.TransferBuffer = nullptr;
    r.TransferBufferMDL = t->Mdl();
    r.StartFrame = 0;
    r.NumberOfPackets = mPacketsPerTransfer;
    for (ULONG i = 0; i < mPacketsPerTransfer; ++i) {
        r.IsoPacket[i].Offset = i * mLargestPacketSize;
        r.IsoPacket[i].Length = mLargestPacketSize;
        r.IsoPacket[i].Status = kUnsetPacketStatus;
    }
}

void IsoInStream::OnCaptureComplete(IsoTransfer* t, PIRP irp)
{
    GlobalSpinLock& lock = gUsbAudioDriver->SpinLock();
    const auto& r = t->Urb()->UrbIsochronousTransfer;
    const USBD_STATUS urbStatus = r.Hdr.Status;
    const NTSTATUS irpStatus = irp->IoStatus.Status;

    if (urbStatus < 0 || irpStatus < 0) {
        AcquireEngineLock(lock);
        CountFailure(urbStatus, irpStatus);
        if (mRunning && mConsecutiveErrors >= kRestartErrorCount && urbStatus != kDeviceGone)
            RequestRestart();
        t->Return();
        TransferDone();
        ReleaseEngineLock(lock);
        return;
    }

    // The first wire byte, read only when the first packet arrived with a whole first word (a
    // packet that brought nothing leaves an earlier transfer's bytes in the buffer).
    UCHAR leadByte = 0;
    if (r.IsoPacket[0].Status >= 0 && r.IsoPacket[0].Length >= kQuadletBytes)
        leadByte = t->SliceStart()[0];
    const ULONG startMicroframe = r.StartFrame * kMicroframesPerFrame;

    AcquireEngineLock(lock);
    mConsecutiveErrors = 0;
    if (leadByte != 0) {
        mLeadCorrectionA = (leadByte >> kLeadCorrectionAShift) & kLeadCorrectionMask;
        mLeadCorrectionB = (leadByte >> kLeadCorrectionBShift) & kLeadCorrectionMask;
    }
    mStartMicroframe = startMicroframe;
    mCompleted.Append(t);
    // Releases the spin lock, after the period processor when this completion ends the period.
    gUsbAudioDriver->Engine().CountCaptureCompletion();

    AcquireEngineLock(lock);
    TransferDone();
    ReleaseEngineLock(lock);
}

ULONG IsoInStream::ReadPacket()
{
    ZEL_USB_ISO_IN_STREAM_STATISTICS& s = mCodec.Statistics();
    if (!mReading) {
        mReading = mCompleted.RemoveFirst();
        mNextPacket = 0;
    }
    if (!mReading) {
        ++s.MissingPacket;
        return 0;
    }
    IsoTransfer* t = mReading;
    const ULONG i = mNextPacket++;
    const USBD_ISO_PACKET_DESCRIPTOR& packet = t->Urb()->UrbIsochronousTransfer.IsoPacket[i];
    // The last packet read: the transfer can go out again in this period's submissions.
    if (mNextPacket >= mPacketsPerTransfer) {
        mReading = nullptr;
        mNextPacket = 0;
    }

    ULONG blocks = 0;
    if (packet.Status < 0) {
        ++s.IsoRxError;
        s.IsoRxLastPacketError = static_cast<ULONG>(packet.Status);
    } else if (packet.Length != 0) {
        ++s.TotalPacketsReceived;
        // A length beyond the packet's slot is refused by the codec before it reads anything.
        blocks = mCodec.Decode(t->SliceStart() + static_cast<SIZE_T>(i) * mLargestPacketSize, packet.Length);
        mStreamPosition += blocks;
    }
    if (!mReading) {
        // While the period processor holds delivery, the clients take the transfer's packets
        // together, before its buffer can be filled again.
        mCodec.DeliverHeld();
        t->Return();
    }
    return blocks;
}

void IsoInStream::ClearStatistics()
{
    mCodec.ClearStatistics();
    ClearErrorStatistics();
}

void IsoInStream::CopyStatistics(ZEL_USB_ISO_IN_STREAM_STATISTICS* record) const
{
    mCodec.CopyStatistics(record);
    FillCommonStatistics(record);
}

}  // namespace quel_usb
