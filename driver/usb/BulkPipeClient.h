// What a bulk pipe tells the port that uses it.
#pragma once

namespace quel_usb {

class BulkTransfer;

class BulkPipeClient {
public:
    // IN: a completed transfer holding received data, in submission order; the client gives it
    // back to the pool when done. OUT: null, the pipe can take more data. DISPATCH_LEVEL.
    virtual void OnTransferDone(BulkTransfer* transfer) = 0;

protected:
    ~BulkPipeClient() = default;
};

}  // namespace quel_usb
