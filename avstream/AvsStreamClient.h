// What the USB audio driver's stream callbacks reach: the object that opened a stream (a pin)
// and gave itself as the stream context. Its table begins with these slots, after the destructor.
// The callbacks come at DISPATCH_LEVEL with the USB driver's spin lock held.
#pragma once

#include "AvsPoolObject.h"
#include "zelusb/DirectCall.h"

namespace quel_avs {

class AvsStreamClient : public AvsPoolObject {
public:
    // The buffer lent next, or null when none is ready.
    virtual PZEL_USB_CLIENT_BUFFER GetBuffer() = 0;
    // The lent buffer is used up (or, for capture, filled).
    virtual VOID ReleaseBuffer(PZEL_USB_CLIENT_BUFFER buffer) = 0;
    // The lent buffer comes back unused.
    virtual VOID CancelBuffer(PZEL_USB_CLIENT_BUFFER buffer) = 0;
};

}  // namespace quel_avs
