/*
 * Plays the kernel side of the control device: requests arrive as IRPs at one dispatch routine,
 * which counts opens and closes, answers device-control codes from the shared gPeer and completes
 * each IRP before it returns. What a request brings along, such as a rate, a mapping or the buffer
 * switch, is stored in gPeer for the test to inspect, and the results a test has put there decide
 * what is refused. The one reference held across requests is that on the notification event, which
 * ReleasePeerEvent drops.
 */
#include "ScriptedControlDevice.h"

#include <algorithm>

#include "platform/machine/ModuleRegistry.h"

namespace asiotest {

// Assigning a new Peer over this loses notifyEvent without dropping its reference, so
// ReleasePeerEvent has to run first.
Peer gPeer;

namespace {

template <class Record>
NTSTATUS Answer(PIRP irp, const Record& record, ULONG outputLength)
{
    if (outputLength < sizeof(record))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &record, sizeof(record));
    irp->IoStatus.Information = sizeof(record);
    return STATUS_SUCCESS;
}

// Copies no more than the caller sent and leaves the rest zero, so a channel request without input
// reads as id 0.
template <class Record>
Record Input(PIRP irp)
{
    Record record{};
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
    std::memcpy(&record, irp->AssociatedIrp.SystemBuffer, std::min<size_t>(length, sizeof(record)));
    return record;
}

// An id without an entry succeeds, so a test enters just the ids to be refused.
NTSTATUS Failure(const std::map<uint32_t, NTSTATUS>& failures, uint32_t id)
{
    auto found = failures.find(id);
    return found == failures.end() ? STATUS_SUCCESS : found->second;
}

NTSTATUS DeviceControl(PIRP irp, ULONG code, ULONG out)
{
    gPeer.codes.push_back(code);
    if (code == IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT)
        return STATUS_SUCCESS;
    if (code == IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO)
        return Answer(irp, gPeer.info, out);
    if (code == IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST)
        return NT_SUCCESS(gPeer.listStatus) ? Answer(irp, gPeer.lists, out) : gPeer.listStatus;
    if (code == IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO) {
        auto found = gPeer.channels.find(Input<ZEL_USB_CHANNEL_ID>(irp).ChannelId);
        return found == gPeer.channels.end() ? static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_PARAMETER)
                                             : Answer(irp, found->second, out);
    }
    if (code == IOCTL_ZEL_USB_GET_ASIO_LATENCIES)
        return NT_SUCCESS(gPeer.latencyStatus) ? Answer(irp, gPeer.latencies, out) : gPeer.latencyStatus;
    if (code == IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE) {
        // The rate is noted even when setRateStatus refuses it.
        gPeer.ratesSet.push_back(Input<uint32_t>(irp));
        return gPeer.setRateStatus;
    }
    if (code == IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH) {
        gPeer.bufferSwitch = Input<ZEL_USB_BUFFER_SWITCH>(irp);
        return STATUS_SUCCESS;
    }
    if (code == IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT) {
        // An earlier registration is released first, so a second one leaks no reference and a
        // failed one leaves no event registered.
        ReleasePeerEvent();
        PVOID event = nullptr;
        // The handle is meaningful in the calling process, so it is resolved while the request is
        // being served. The reference keeps the event object alive even if the caller closes its
        // handle.
        NTSTATUS status = ObReferenceObjectByHandle(Input<ZEL_USB_NOTIFICATION_EVENT>(irp).Event, EVENT_MODIFY_STATE,
                                                    *ExEventObjectType, UserMode, &event, nullptr);
        if (NT_SUCCESS(status))
            gPeer.notifyEvent = static_cast<PKEVENT>(event);
        return status;
    }
    if (code == IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT) {
        ReleasePeerEvent();
        return STATUS_SUCCESS;
    }
    if (code == IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL)
        return Failure(gPeer.openFailures, Input<ZEL_USB_CHANNEL_ID>(irp).ChannelId);
    if (code == IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER) {
        const auto mapping = Input<ZEL_USB_CHANNEL_BUFFER>(irp);
        const NTSTATUS status = Failure(gPeer.mapFailures, mapping.ChannelId);
        if (NT_SUCCESS(status))
            gPeer.mappings.push_back(mapping);
        return status;
    }
    if (code == IOCTL_ZEL_USB_START_ASIO_STREAMING)
        return gPeer.startStatus;
    if (code == IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH || code == IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL ||
        code == IOCTL_ZEL_USB_STOP_ASIO_STREAMING)
        return STATUS_SUCCESS;
    if (code == IOCTL_ZEL_USB_GET_NOTIFICATION) {
        if (gPeer.notifications.empty())
            return static_cast<NTSTATUS>(ZEL_USB_STATUS_NO_MORE_ITEMS);
        // The front record is copied out before pop_front destroys it. With two records queued,
        // the third request gets ZEL_USB_STATUS_NO_MORE_ITEMS.
        const NTSTATUS status = Answer(irp, gPeer.notifications.front(), out);
        gPeer.notifications.pop_front();
        return status;
    }
    return static_cast<NTSTATUS>(ZEL_USB_STATUS_UNKNOWN_IOCTL);
}

NTSTATUS PeerDispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (stack->MajorFunction == IRP_MJ_CREATE) {
        ++gPeer.opens;
    } else if (stack->MajorFunction == IRP_MJ_CLOSE) {
        ++gPeer.closes;
    } else if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        status = DeviceControl(irp, stack->Parameters.DeviceIoControl.IoControlCode,
                               stack->Parameters.DeviceIoControl.OutputBufferLength);
    }
    // Set before completion, because the IRP must not be touched after IoCompleteRequest.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PeerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = &PeerDispatch;
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE(kPeerDriver, PeerEntry);

}  // namespace

ZEL_USB_ASIO_CHANNEL_INFO Channel(uint32_t id, ZEL_USB_DIRECTION direction, const char* name)
{
    ZEL_USB_ASIO_CHANNEL_INFO info{};
    info.ChannelId = id;
    info.Direction = direction;
    // A name of 40 characters fills its field without a terminator.
    std::memcpy(info.DisplayName, name, std::min(std::strlen(name), sizeof(info.DisplayName)));
    return info;
}

// The pointer is cleared once its reference is dropped, so a repeated call does nothing.
void ReleasePeerEvent()
{
    if (gPeer.notifyEvent)
        ObDereferenceObject(gPeer.notifyEvent);
    gPeer.notifyEvent = nullptr;
}

}  // namespace asiotest
