// The capture stream of a USB audio device on its isochronous IN pipe: six transfers kept in
// flight, each completed transfer queued as it came off the wire, and its packets read one per
// microframe by the stream engine's period processor into the capture codec.
#pragma once

#include "codec/InPacketCodec.h"
#include "streams/IsoStream.h"

namespace quel_usb {

class IsoInStream : public IsoStream {
public:
    static constexpr ULONG kTransfers = 6;

    explicit IsoInStream(UsbAudioDevice* device);
    // Leaves the stream engine and stops first, whatever the caller did. PASSIVE_LEVEL.
    ~IsoInStream();

    // For the rate (a table rate; another leaves the stream as it is), the channel count of the
    // chosen streaming interface and the microframes per transfer. The stream is stopped.
    NTSTATUS Configure(ULONG rate, ULONG channels, ULONG packetsPerTransfer);

    NTSTATUS AllocateTransfers() override;
    NTSTATUS ReleaseTransfers() override;
    bool IsDataEnabled() const override { return mCodec.IsDeliveryEnabled(); }
    ULONG GetStartPosition() const override { return mStreamPosition; }

    // ---- for the stream engine (spin lock held) ----
    // Takes the pipe the device has now, clears the statistics and starts at `startFrame`; the
    // ring's transfers join `submissions`, which the caller sends once it has released the spin
    // lock. ZEL_USB_STATUS_INVALID_STATE, and nothing started, when the device has no capture pipe.
    NTSTATUS Start(ULONG startFrame, TransferQueue& submissions);
    // Drops queued transfers and the position.
    void Reset();
    // While the stream runs and no more than five transfers failed in a row: every free transfer
    // joins `submissions`.
    void QueueFreeTransfers(TransferQueue& submissions);
    // The data blocks of the next packet, decoded; 0 for a missing, failed or empty packet.
    ULONG ReadPacket();
    void EnableData() { mCodec.EnableDelivery(); }
    // Over a period: the clients take the decoded packets a transfer at a time (when its last
    // packet is read, and at the release), not packet by packet.
    void HoldData() { mCodec.HoldDelivery(); }
    void ReleaseData() { mCodec.ReleaseDelivery(); }

    // Takes the spin lock: every free transfer goes to the bus.
    NTSTATUS Submit();

    void ClearStatistics();
    void CopyStatistics(ZEL_USB_ISO_IN_STREAM_STATISTICS* record) const;

    ULONG LeadCorrectionA() const { return mLeadCorrectionA; }
    ULONG LeadCorrectionB() const { return mLeadCorrectionB; }
    ULONG StartMicroframe() const { return mStartMicroframe; }
    InPacketCodec& Codec() { return mCodec; }
    ULONG CompletedTransfers() const { return mCompleted.Count(); }

    // Where the engine's list link lies in this class.
    static size_t EngineLinkOffset();

private:
    friend class IsoStream;

    void PrepareCaptureUrb(IsoTransfer* t);
    void OnCaptureComplete(IsoTransfer* t, PIRP irp);
    void ReturnCaptureTransfers();

    ULONG mLeadCorrectionA;
    ULONG mLeadCorrectionB;
    ULONG mStartMicroframe;
    TransferQueue mCompleted;
    IsoTransfer* mReading;  // the transfer whose packets are being read
    ULONG mNextPacket;      // its next packet descriptor
    InPacketCodec mCodec;
};

}  // namespace quel_usb
