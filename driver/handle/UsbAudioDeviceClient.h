// The driver side of one handle opened on a USB audio device's own interface (the firmware
// library's way to the device): the handle's file object and device, its message slots, and its
// READ_MESSAGE requests waiting for a message.
//
// Created, served and destroyed under the driver's mutex; the pending reads may also be cancelled
// by the I/O manager at any time, which their cancel-safe list allows.
#pragma once

#include <cstddef>

#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "handle/MessageQueue.h"
#include "util/CancelSafeIrpList.h"

namespace quel_usb {

class UsbAudioDevice;

class UsbAudioDeviceClient : public PoolObject {
public:
    UsbAudioDeviceClient(PFILE_OBJECT fileObject, UsbAudioDevice* device);
    // Reads still pending are completed as cancelled; the message slots are freed.
    ~UsbAudioDeviceClient() override;

    PFILE_OBJECT FileObject() const { return mFileObject; }
    UsbAudioDevice* Device() const { return mDevice; }
    MessageQueue& Messages() { return mMessages; }

    // Keeps a READ_MESSAGE request until a message is there (one already cancelled completes at
    // once as cancelled). STATUS_PENDING: the request completes later.
    NTSTATUS QueueRead(PIRP irp);
    // Driver's spin lock held: hands one waiting message to each pending read, as long as there
    // are both.
    void SatisfyPendingReads();
    // Completes every pending read as cancelled, then takes and releases the device lock once, so
    // that nobody still holds it.
    void CancelPendingReads();

    static size_t ListLinkOffset();

private:
    ListLink mLink;  // in the device's handle list
    PFILE_OBJECT mFileObject;
    UsbAudioDevice* mDevice;
    CancelSafeIrpList mPendingReads;
    MessageQueue mMessages;
};

}  // namespace quel_usb
