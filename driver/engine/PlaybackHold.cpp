#include "engine/PlaybackHold.h"

#include "streams/IsoOutStream.h"

namespace quel_usb {

ULONG PlaybackHold::Microframes(const IsoOutStream& reference, bool latencyControl)
{
    const ULONG perTransfer = reference.PacketsPerTransfer();
    // A period's packets go out after the transfers already queued: at the start all but the two
    // kept back went out empty, and each period adds one as its capture transfer completes, so the
    // packets of a capture microframe go out that many transfers later. Latency control instead
    // steers the lead past the capture transfer's end to the target.
    const ULONG ahead = latencyControl ? reference.LatencyTarget() + perTransfer
                                       : (reference.TransferCount() - IsoOutStream::kTransfersKeptAtStart) * perTransfer;
    return ahead + kBusAndDeviceMicroframes;
}

}  // namespace quel_usb
