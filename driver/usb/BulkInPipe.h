// A bulk IN pipe: keeps its free transfers posted and hands the received ones to its client in
// submission order, whatever order they complete in.
#pragma once

#include "usb/BulkPipe.h"

namespace quel_usb {

class BulkInPipe : public BulkPipe {
public:
    BulkInPipe();
    ~BulkInPipe() override;

    // Transfers posted and not yet handed on (completed ones wait here behind earlier ones).
    ULONG SubmittedCount() const;

protected:
    NTSTATUS StartLocked() override;

private:
    static NTSTATUS Completion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static void ResubmitDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    void OnCompletion(BulkTransfer* transfer, NTSTATUS irpStatus);
    // Posts free transfers while running and the error count is at most 1. One submitter at a
    // time keeps the bus's order the list's order; a second caller leaves it to the first.
    void SubmitTransfers();
    // Device lock held: only while running and without errors.
    void RequestResubmission();

    KDPC mResubmitDpc;
    IntrusiveList<BulkTransfer> mSubmitted;  // submission order; device lock
    UCHAR mSubmitting;
    UCHAR mSubmitAgain;
};

}  // namespace quel_usb
