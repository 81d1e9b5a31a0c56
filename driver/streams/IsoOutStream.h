// The playback stream of a USB audio device on its isochronous OUT pipe: packets built one per
// microframe by the stream engine's period processor into transfers, each full transfer
// byte-swapped into wire order and sent; the completions tell which bus microframe the packets
// went out in.
#pragma once

#include "codec/OutPacketCodec.h"
#include "streams/IsoStream.h"

namespace quel_usb {

class IsoOutStream : public IsoStream {
public:
    // Transfers and latency target (packets) by transfer length: 1 ms, 2 or 3 ms, longer.
    static constexpr ULONG kTransfersOneMs = 6;
    static constexpr ULONG kTargetOneMs = 24;
    static constexpr ULONG kTransfersTwoOrThreeMs = 5;
    static constexpr ULONG kTargetTwoOrThreeMs = 32;
    static constexpr ULONG kTransfersLonger = 4;
    // Transfers kept back at a start for the period processor to fill; the others go out empty.
    static constexpr ULONG kTransfersKeptAtStart = 2;

    explicit IsoOutStream(UsbAudioDevice* device);
    // Leaves the stream engine and stops first, whatever the caller did. PASSIVE_LEVEL.
    ~IsoOutStream();

    // As the capture stream; also the ring size and latency target for the transfer length.
    NTSTATUS Configure(ULONG rate, ULONG channels, ULONG packetsPerTransfer);

    // The pool and the scratch packet, which holds the largest packet of the configuration.
    NTSTATUS AllocateTransfers() override;
    NTSTATUS ReleaseTransfers() override;
    bool IsDataEnabled() const override { return mCodec.IsDataEnabled(); }

    // ---- for the stream engine (spin lock held) ----
    // Takes the pipe the device has now, clears the statistics, starts at `startFrame` and sends
    // all transfers but two as empty packets: they join `submissions`, which the caller sends once
    // it has released the spin lock. ZEL_USB_STATUS_INVALID_STATE, and nothing started, when the
    // device has no playback pipe.
    NTSTATUS Start(ULONG startFrame, TransferQueue& submissions);
    // Drops the transfer being filled and the filled ones; the packet counter runs on.
    void Reset();
    // The next packet, of `blocks` data blocks. Without a free transfer it is built into the
    // scratch area: the clients' samples are used up, nothing is sent.
    void BuildPacket(ULONG blocks);
    // A packet built into the scratch area only (the clients stay in step, nothing is sent).
    void BuildScratchPacket(ULONG blocks);
    // One transfer of empty packets.
    void Prefill();
    // Over a period: the clients fill the built packets a transfer at a time (when its last packet
    // is built, and at the release), not packet by packet.
    void HoldData() { mCodec.HoldData(); }
    void ReleaseData() { mCodec.ReleaseData(); }
    // While the stream runs and fewer than six transfers failed in a row, every filled transfer
    // joins `submissions`; the others go back to the pool. True when the last one went back.
    bool QueueFilledTransfers(TransferQueue& submissions);
    void EnableData() { mCodec.EnableData(); }

    // Takes the spin lock: every filled transfer goes to the bus. The status of the last send,
    // 0 when none, 0xC0000001 when the last one was held back.
    NTSTATUS SubmitFilled();

    void ClearStatistics();
    void CopyStatistics(ZEL_USB_ISO_OUT_STREAM_STATISTICS* record) const;

    ULONG PacketCounter() const { return mPacketCounter; }
    ULONG MicroframeBase() const { return mMicroframeBase; }
    void SetMicroframeBase(ULONG base) { mMicroframeBase = base; }
    OutPacketCodec& Codec() { return mCodec; }
    ULONG FilledTransfers() const { return mFilled.Count(); }
    ULONG ScratchSize() const { return mScratchSize; }

    // Where the engine's list link lies in this class.
    static size_t EngineLinkOffset();

private:
    friend class IsoStream;

    void PreparePlaybackUrb(IsoTransfer* t);
    void OnPlaybackComplete(IsoTransfer* t, PIRP irp);
    void ReturnPlaybackTransfers();
    void FreeScratch();

    ULONG mPacketCounter;
    ULONG mMicroframeBase;
    PUCHAR mScratch;  // one packet of the largest size
    ULONG mScratchSize;
    IsoTransfer* mFilling;  // the transfer being filled
    ULONG mFillIndex;       // its packet being filled
    ULONG mWriteOffset;     // where that packet starts in its buffer
    TransferQueue mFilled;
    OutPacketCodec mCodec;
};

}  // namespace quel_usb
