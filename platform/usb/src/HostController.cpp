/*
 * Plays the URBs of a client driver against a simulated USB device and completes their IRPs in bus
 * time. SubmitUrb sorts the requests; those that take bus time become Transfer records that travel
 * from a timer to a DPC, are settled under the port's wire lock and completed after it is dropped.
 * Isochronous packets move when RunBus catches up with the clock. Cancels, aborts, pipe removal
 * and loss of the device compete for the same records, and Claim and StopCompletion decide who
 * finishes each one. The wire lock is re-entered by nested calls and is taken before the scheduler
 * lock, not after it.
 */
#include "platform/usb/HostController.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"
#include "usbdlib.h"
#include "usbioctl.h"

namespace platform::usb {

namespace {

// Set by the constructor and cleared by the destructor. Current() dereferences it without a check,
// so it may be called just while a controller exists.
HostController* currentController = nullptr;

constexpr UCHAR kRequestTypeIn = 0x80;
// Type 1 in bits 6..5 of bmRequestType; the vendor value below is type 2. With recipient 1 a class
// request reads 0x21, or 0xA1 when it goes from device to host.
constexpr UCHAR kRequestTypeClass = 0x20;
constexpr UCHAR kRequestTypeVendor = 0x40;
// wLength has 16 bits, so a longer client buffer is offered to the device up to 65535 bytes.
constexpr uint16_t kMaxControlLength = 0xFFFF;
constexpr ULONG kUsbdiVersion = 0x600;
constexpr ULONG kUsbVersion = 0x200;

// Nak and NoResponse share one code. A Nak on a bulk IN endpoint does not get this far, because
// TryBulkIn leaves the transfer waiting instead.
USBD_STATUS UsbdStatusOf(WireStatus status)
{
    switch (status) {
    case WireStatus::Ok: return USBD_STATUS_SUCCESS;
    case WireStatus::Stall: return USBD_STATUS_STALL_PID;
    case WireStatus::Nak: return USBD_STATUS_DEV_NOT_RESPONDING;
    case WireStatus::DataError: return USBD_STATUS_CRC;
    case WireStatus::Babble: return USBD_STATUS_BABBLE_DETECTED;
    case WireStatus::NoResponse: return USBD_STATUS_DEV_NOT_RESPONDING;
    case WireStatus::DeviceGone: return USBD_STATUS_DEVICE_GONE;
    }
    // Reached just for a value outside the enumeration; the switch names each enumerator.
    return USBD_STATUS_CRC;
}

// Coarser than the URB status: a stall and a CRC error both become STATUS_UNSUCCESSFUL, and the
// client finds the precise cause in the URB.
NTSTATUS NtStatusOf(USBD_STATUS usbd)
{
    if (USBD_SUCCESS(usbd))
        return STATUS_SUCCESS;
    if (usbd == USBD_STATUS_DEVICE_GONE)
        return STATUS_NO_SUCH_DEVICE;
    if (usbd == USBD_STATUS_CANCELED)
        return STATUS_CANCELLED;
    if (usbd == USBD_STATUS_INVALID_PARAMETER || usbd == USBD_STATUS_INVALID_PIPE_HANDLE ||
        usbd == USBD_STATUS_INVALID_URB_FUNCTION)
        return STATUS_INVALID_PARAMETER;
    return STATUS_UNSUCCESSFUL;
}

// The bytes of a high-speed endpoint per microframe: bits 0..10 and the extra transactions in 11..12.
USHORT PacketBytes(USHORT wMaxPacketSize)
{
    // 0x0200 gives 512 * 1 = 512, and 0x1400 gives 1024 * (1 + 2) = 3072. Isochronous packets are
    // checked against this total, not against a single transaction.
    return static_cast<USHORT>((wMaxPacketSize & 0x7FF) * (1 + ((wMaxPacketSize >> 11) & 3)));
}

// Null comes back when the request has neither a buffer nor an MDL, or when the MDL cannot be
// mapped. Callers with data to move must handle that.
PVOID BufferOf(PVOID buffer, PMDL mdl)
{
    if (buffer)
        return buffer;
    return mdl ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : nullptr;
}

}  // namespace

// Lives in pipes_ through a unique_ptr so that its address stays fixed when the vector grows: that
// address is the client's pipe handle.
struct UsbPort::Pipe {
    USBD_PIPE_INFORMATION info{};
    UCHAR interfaceNumber = 0;
    uint64_t nextMicroframe = 0;     // where the next back-to-back isochronous transfer starts
    std::deque<Transfer*> pending;   // isochronous and bulk transfers in submission order
};

// Once queued it is held by raw pointers in the pipe, the timer and the DPC. SettleLocked or
// CompleteCancelled frees it, and the timer and DPC inside it must both be out of their queues by
// then.
struct UsbPort::Transfer {
    // An Abort is queued on the pipe like a transfer and marks a place in the order: the aborted
    // transfers ahead of it are the ones it completes.
    enum class Kind { Control, Isoch, Bulk, Abort };
    UsbPort* port = nullptr;
    PIRP irp = nullptr;
    PURB urb = nullptr;
    // Null for control transfers, and for others once they have been taken off their pipe.
    Pipe* pipe = nullptr;
    Kind kind = Kind::Control;
    uint64_t startMicroframe = 0;
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    bool hasFault = false;
    // Meaningful just while hasFault is set. It is a copy taken at submission, so faults injected
    // later do not touch this transfer.
    TransferFault fault;
    bool withheld = false;  // held after it became due
    bool ran = false;       // the wire work is done (control and bulk)
    // Isochronous: the next packet to move, the packets before `onTime` were late, and the
    // packets that failed.
    ULONG nextPacket = 0;
    // Index of the first packet that can still be reached: 3 means packets 0, 1 and 2 fail as
    // late.
    ULONG onTime = 0;
    ULONG errors = 0;
    bool aborted = false;  // an abort took it off the bus; its completion comes with the abort's
    // Its cancel routine is set: the first of the client's cancel and the bus's completion to
    // take the routine back completes the request.
    bool cancelable = false;
    // Its completion timer is set, or the timer expired and the DPC has not yet taken the
    // transfer under the wire lock.
    bool due = false;
    // Off the bus by a cancel while its DPC was already under way: that DPC completes it with
    // `usbd` and `status`.
    bool cancelled = false;
    PLATFORM_TIMER_NODE timer{};
    KDPC dpc{};
};

// ---- the controller ----

HostController::HostController(Machine& machine) : machine_(machine) { currentController = this; }

HostController::~HostController()
{
    // Each port's destructor unplugs its device through the kernel, so the ports go before the
    // controller stops being the current one.
    while (!ports_.empty())
        RemovePort(*ports_.back());
    currentController = nullptr;
}

HostController& HostController::Current() { return *currentController; }

uint64_t HostController::CurrentMicroframe() const { return static_cast<uint64_t>(machine_.Now() / kMicroframe); }

// A frame is 8 microframes of 125 us: microframe 8005 lies in frame 1000. The cast keeps the low
// 32 bits of the count.
ULONG HostController::CurrentFrame() const { return static_cast<ULONG>(CurrentMicroframe() / 8); }

// Creates the port without telling Plug and Play, which lets a caller set it up before the device
// is announced. Plug does both steps.
UsbPort& HostController::AddPort(WireDevice& device, PortDevice::Config config)
{
    auto port = std::make_unique<UsbPort>(*this, device, std::move(config));
    // Ports spread over the processors; one port's completions stay on one, in the bus's order.
    port->processor_ = static_cast<LONG>(ports_.size() % machine_.GetScheduler().ProcessorCount());
    ports_.push_back(std::move(port));
    return *ports_.back();
}

UsbPort& HostController::Plug(WireDevice& device, PortDevice::Config config)
{
    UsbPort& port = AddPort(device, std::move(config));
    machine_.GetKernel().Pnp().Plug(port.Hub());
    return port;
}

void HostController::Unplug(UsbPort& port)
{
    // Plug and Play removes the device while the port still exists to answer what the client sends
    // on its way out; after this call the port reference is dead.
    machine_.GetKernel().Pnp().Unplug(port.Hub());
    RemovePort(port);
}

void HostController::RemovePort(UsbPort& port)
{
    for (auto it = ports_.begin(); it != ports_.end(); ++it) {
        if (it->get() == &port) {
            // Moved out of the vector before it is destroyed: the destructor calls into Plug and
            // Play, and by then ports_ no longer lists a half-destroyed port. A port that is not
            // in the list is ignored.
            std::unique_ptr<UsbPort> gone = std::move(*it);
            ports_.erase(it);
            return;
        }
    }
}

// ---- a port ----

UsbPort::UsbPort(HostController& controller, WireDevice& device, PortDevice::Config config)
    : controller_(controller), device_(device), hub_(std::move(config))
{
    // Both handlers capture the raw port pointer, which is why the destructor clears them.
    hub_.SetInternalDeviceControlHandler([this](PDEVICE_OBJECT, PIRP irp) { return InternalDeviceControl(irp); });
    hub_.SetQueryInterfaceHandler([this](PDEVICE_OBJECT, PIRP irp) {
        if (QueryInterface(irp))
            return irp->IoStatus.Status;
        NTSTATUS status = irp->IoStatus.Status;  // not the bus interface: the sender's status stands
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    });
    // Queued work finds the port gone when a test removed it first.
    Machine& machine = controller_.GetMachine();
    // A weak pointer, so queued work does not keep the port alive but can tell that it is gone.
    // The test has to come before any use of the port in the work.
    std::weak_ptr<bool> alive = alive_;
    // Unplugging is queued rather than done here because ReportGone can call this from a DPC.
    onGone = [this, &machine, alive] {
        machine.GetKernel().QueueWork(nullptr, [this, &machine, alive] {
            if (!alive.expired())
                machine.GetKernel().Pnp().Unplug(hub_);
        });
    };
    onCycle = [this, &machine, alive] {
        machine.GetKernel().QueueWork(nullptr, [this, &machine, alive] {
            if (alive.expired())
                return;
            PnpManager& pnp = machine.GetKernel().Pnp();
            // The client driver sees a removal and then a fresh arrival. The second half is
            // skipped when the device has disappeared in the meantime.
            pnp.Unplug(hub_);
            if (present_)
                pnp.Plug(hub_);
        });
    };
    // Last, because from here on the device holds a pointer to this port and can call back through
    // WireHost.
    device_.Connect(this);
}

UsbPort::~UsbPort()
{
    // Plug and Play takes the device away while the port can still answer its requests.
    if (hub_.IsPlugged())
        Kernel::Current().Pnp().Unplug(hub_);
    hub_.SetInternalDeviceControlHandler(nullptr);
    hub_.SetQueryInterfaceHandler(nullptr);
    // The notices' DPCs carry a raw pointer to this port, so their timers and queue entries are
    // withdrawn before the members go.
    DisarmNotice(gone_);
    DisarmNotice(leave_);
    DisarmNotice(attach_);
    DisarmNotice(hold_);
    DropPipes(-1);
    // Null means unplugged and takes back the host pointer, which would otherwise dangle in the
    // device.
    device_.Connect(nullptr);
}

NTSTATUS UsbPort::InternalDeviceControl(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
        auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
        if (!urb) {
            irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_INVALID_PARAMETER;
        }
        return SubmitUrb(irp, urb);
    }
    case IOCTL_INTERNAL_USB_CYCLE_PORT:
        ++cycles_;
        // The client's transfers are cancelled before the reset, since the device loses its
        // configuration and could no longer serve them.
        DropPipes(-1);
        configured_ = false;
        configuration_.clear();
        {
            std::lock_guard wire(wire_);
            device_.BusReset();
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // The IRP is completed first, so the request that asked for the cycle is finished before
        // the removal of its sender is queued.
        if (onCycle)
            onCycle();
        return STATUS_SUCCESS;
    default: {
        // An unknown code is completed with the status already in the IRP, as a driver at the
        // bottom of a stack does for requests it does not handle.
        NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    }
}

// For requests that end within the submitting call. The status is returned from the parameter
// because the IRP may be gone after IoCompleteRequest.
NTSTATUS UsbPort::CompleteNow(PIRP irp, PURB urb, USBD_STATUS usbd, NTSTATUS status)
{
    urb->UrbHeader.Status = usbd;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS UsbPort::SubmitUrb(PIRP irp, PURB urb)
{
    // Once the device is away, each URB fails here, so a client that resubmits from a completion
    // routine gets an error and not another pending request.
    if (!present_)
        return CompleteNow(irp, urb, USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE);
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT: {
        auto& r = urb->UrbControlDescriptorRequest;
        UCHAR recipient = urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE      ? 0
                          : urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ? 1
                                                                                                   : 2;
        // A request for the device descriptor (type 1, index 0) becomes bmRequestType 0x80 and
        // wValue 0x0100. Short answers are accepted below because a descriptor is often smaller
        // than the buffer offered for it.
        SetupPacket setup{static_cast<uint8_t>(kRequestTypeIn | recipient), USB_REQUEST_GET_DESCRIPTOR,
                          static_cast<uint16_t>(r.DescriptorType << 8 | r.Index), r.LanguageId,
                          static_cast<uint16_t>(std::min<ULONG>(r.TransferBufferLength, kMaxControlLength))};
        return ControlTransfer(irp, urb, setup, BufferOf(r.TransferBuffer, r.TransferBufferMDL),
                               &r.TransferBufferLength, true);
    }
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER: {
        auto& r = urb->UrbControlVendorClassRequest;
        USHORT f = urb->UrbHeader.Function;
        bool isClass = f == URB_FUNCTION_CLASS_DEVICE || f == URB_FUNCTION_CLASS_INTERFACE ||
                       f == URB_FUNCTION_CLASS_ENDPOINT || f == URB_FUNCTION_CLASS_OTHER;
        UCHAR recipient = (f == URB_FUNCTION_CLASS_DEVICE || f == URB_FUNCTION_VENDOR_DEVICE)           ? 0
                          : (f == URB_FUNCTION_CLASS_INTERFACE || f == URB_FUNCTION_VENDOR_INTERFACE) ? 1
                          : (f == URB_FUNCTION_CLASS_ENDPOINT || f == URB_FUNCTION_VENDOR_ENDPOINT)   ? 2
                                                                                                       : 3;
        // The function code supplies type and recipient, the client the remaining bits. A class
        // request to an interface with the IN flag ends up as 0x20 | 1 | 0x80 = 0xA1.
        UCHAR type = static_cast<UCHAR>((isClass ? kRequestTypeClass : kRequestTypeVendor) | recipient |
                                        r.RequestTypeReservedBits);
        if (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN)
            type |= kRequestTypeIn;
        SetupPacket setup{type, r.Request, r.Value, r.Index,
                          static_cast<uint16_t>(std::min<ULONG>(r.TransferBufferLength, kMaxControlLength))};
        return ControlTransfer(irp, urb, setup, BufferOf(r.TransferBuffer, r.TransferBufferMDL),
                               &r.TransferBufferLength, (r.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0);
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return SelectConfiguration(irp, urb);
    case URB_FUNCTION_SELECT_INTERFACE:
        return SelectInterface(irp, urb);
    case URB_FUNCTION_ABORT_PIPE:
        return AbortPipe(irp, urb);
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        return ResetPipe(irp, urb);
    case URB_FUNCTION_ISOCH_TRANSFER:
        return IsochTransfer(irp, urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return BulkTransfer(irp, urb);
    default:
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER);
    }
}

// The device handles the request at once under the wire lock, and just the completion is delayed.
// The transfer gets no pipe and no cancel routine, so it runs to its timer.
NTSTATUS UsbPort::ControlTransfer(PIRP irp, PURB urb, const SetupPacket& setup, PVOID buffer, ULONG* length,
                                  bool shortOk)
{
    if (setup.wLength && !buffer)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    std::lock_guard wire(wire_);
    ControlReply reply =
        device_.Control(setup, std::span<uint8_t>(static_cast<uint8_t*>(buffer), setup.wLength));
    auto transfer = std::make_unique<Transfer>();
    transfer->kind = Transfer::Kind::Control;
    transfer->usbd = UsbdStatusOf(reply.status);
    if (reply.status == WireStatus::Ok) {
        // The device's count is capped at wLength, so a device that reports too much cannot make
        // the client read past its buffer.
        size_t moved = std::min<size_t>(reply.length, setup.wLength);
        *length = static_cast<ULONG>(moved);
        // If 18 bytes were asked for and 8 came without the short-transfer flag, the URB fails but
        // its length still says 8. OUT requests are not checked this way.
        if (moved < setup.wLength && !shortOk && (setup.bmRequestType & kRequestTypeIn))
            transfer->usbd = USBD_STATUS_ERROR_SHORT_TRANSFER;
    } else {
        *length = 0;
        if (reply.status == WireStatus::DeviceGone)
            present_ = false;
    }
    transfer->status = NtStatusOf(transfer->usbd);
    // The data stage is done; the completion arrives with the next microframe.
    Time due = static_cast<Time>(controller_.CurrentMicroframe() + 1) * kMicroframe;
    return QueueCompletion(irp, std::move(transfer), due);
}

// Takes over the transfer and starts its timer. Each field the DPC reads must be set before the
// insert, because completion can follow on another processor at once.
NTSTATUS UsbPort::QueueCompletion(PIRP irp, std::unique_ptr<Transfer> owned, Time due)
{
    Transfer* transfer = owned.release();
    transfer->port = this;
    transfer->irp = irp;
    transfer->urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    transfer->timer.Expire = &ExpireTransfer;
    KeInitializeDpc(&transfer->dpc, &TransferDpc, transfer);
    transfer->dpc.Module = nullptr;  // the bus's own code
    // Completions of one port run on one processor, which keeps them in bus order and lets
    // AbortPipe rely on an earlier DPC running before its own.
    transfer->dpc.TargetProcessor = processor_;
    IoMarkIrpPending(irp);
    // Tells StopCompletion that a timer or DPC may be holding this transfer; the DPC clears it
    // once it has the wire lock.
    transfer->due = true;
    Scheduler& scheduler = controller_.GetMachine().GetScheduler();
    std::lock_guard lock(scheduler.Mutex());
    scheduler.InsertTimerLocked(&transfer->timer, due);
    return STATUS_PENDING;
}

// The wire lock may not be taken here, since other paths take the scheduler lock while holding it.
// The DPC does the work that needs it.
void UsbPort::ExpireTransfer(PLATFORM_TIMER_NODE* node)
{
    // Under the scheduler lock: hand the completion to the DPC thread.
    Transfer* transfer = CONTAINING_RECORD(node, Transfer, timer);
    Kernel::Current().QueueDpcLocked(&transfer->dpc, nullptr, nullptr);
}

// Runs when a transfer is due. It ends in one of four ways: leave it to an abort, park it in
// held_, keep it as withheld, or settle and complete it.
void UsbPort::TransferDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* transfer = static_cast<Transfer*>(context);
    UsbPort* port = transfer->port;
    Settled settled;
    {
        std::lock_guard wire(port->wire_);
        transfer->due = false;
        if (transfer->aborted && !transfer->cancelled)
            return;  // taken off by an abort while this DPC was on its way: it completes with the abort
        if (!transfer->cancelled) {
            if (transfer->kind == Transfer::Kind::Isoch) {
                // The bus has moved every packet up to now, this transfer's last one included.
                port->RunBus(port->controller_.CurrentMicroframe());
                // Tested after RunBus, so a hold delays the completion but not the packets, which
                // still move in their own microframes. HoldDpc settles the parked transfers.
                if (port->controller_.GetMachine().Now() < port->holdUntil_) {
                    port->held_.push_back(transfer);
                    return;
                }
            }
            // The transfer stays on its pipe with no timer set. ReleaseWithheld, an abort, or the
            // removal of the pipe or device ends the wait.
            if (transfer->hasFault && transfer->fault.kind == TransferFault::Kind::Withhold) {
                transfer->withheld = true;
                return;
            }
        }
        // Settled under the same hold of the lock: a cancel finds it either still here or gone.
        settled = port->SettleLocked(transfer);
    }
    port->Complete(settled);
}

// Decides the race with a client's cancel. Swapping the cancel routine for null is atomic, and a
// null result means the cancel has already taken it and will finish the request. A transfer with
// no routine set is won at once.
bool UsbPort::Claim(Transfer* transfer)
{
    if (!transfer->cancelable)
        return true;
    transfer->cancelable = false;
    return IoSetCancelRoutine(transfer->irp, nullptr) != nullptr;
}

// Called with the wire lock held. It fixes the final status, takes the transfer off its pipe and
// frees it, and returns the IRPs that Complete must finish after the lock is dropped. An empty
// result means somebody else completes it.
UsbPort::Settled UsbPort::SettleLocked(Transfer* transfer)
{
    Settled settled;
    if (transfer->cancelled) {
        // Cancelled while its DPC was under way; off its pipe already.
        settled.cancelled.push_back(transfer);
        return settled;
    }
    if (!Claim(transfer))
        return settled;  // the client is cancelling it: the cancel routine completes it and frees the transfer
    if (transfer->kind == Transfer::Kind::Abort) {
        // The transfers the abort took off the bus complete first, then the abort itself. One
        // that is being cancelled is its cancel routine's.
        auto& pending = transfer->pipe->pending;
        // With pending = A (aborted), B (being cancelled), this abort, D (submitted later), A is
        // settled, B is kept and the walk stops at the abort, leaving B and D on the pipe.
        std::deque<Transfer*> kept;
        while (!pending.empty()) {
            Transfer* t = pending.front();
            pending.pop_front();
            if (t == transfer)
                break;
            if (!t->aborted) {
                kept.push_back(t);
                continue;
            }
            // The completion runs later without the lock, when the pipe may already be gone.
            t->pipe = nullptr;
            t->usbd = USBD_STATUS_CANCELED;
            t->status = STATUS_CANCELLED;
            settled.cancelled.push_back(t);
        }
        // Kept transfers return to the front, ahead of those submitted after the abort, so the
        // pipe stays in submission order.
        pending.insert(pending.begin(), kept.begin(), kept.end());
    } else if (transfer->kind == Transfer::Kind::Isoch) {
        auto& r = transfer->urb->UrbIsochronousTransfer;
        // The bound is exclusive: 8 packets from microframe 800 need a run up to 808, which moves
        // 800 to 807. Packets already moved are not repeated.
        RunBus(transfer->startMicroframe + r.NumberOfPackets);
        r.ErrorCount = transfer->errors;
        // The order sets the priority: an injected status, then a missing device, then failure of
        // each packet. With 3 bad packets out of 8 the URB still succeeds and ErrorCount says 3.
        if (transfer->hasFault && transfer->fault.kind == TransferFault::Kind::Status) {
            transfer->usbd = transfer->fault.status;
            transfer->status =
                NtStatusOf(transfer->fault.status) == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        } else if (!present_) {
            transfer->usbd = USBD_STATUS_DEVICE_GONE;
            transfer->status = STATUS_NO_SUCH_DEVICE;
        } else if (transfer->errors == r.NumberOfPackets) {
            transfer->usbd = USBD_STATUS_ISOCH_REQUEST_FAILED;
            transfer->status = STATUS_UNSUCCESSFUL;
        } else {
            transfer->usbd = USBD_STATUS_SUCCESS;
            transfer->status = STATUS_SUCCESS;
        }
    } else if (!transfer->ran) {
        transfer->ran = true;
    }
    // An abort has already popped itself in the walk above.
    if (transfer->pipe && transfer->kind != Transfer::Kind::Abort) {
        auto& pending = transfer->pipe->pending;
        pending.erase(std::remove(pending.begin(), pending.end(), transfer), pending.end());
    }
    PIRP irp = transfer->irp;
    transfer->urb->UrbHeader.Status = transfer->usbd;
    irp->IoStatus.Status = transfer->status;
    irp->IoStatus.Information = 0;
    // URB and IRP hold the results by now, so the record can go before the client's completion
    // routine runs. Complete needs just the IRP pointer saved above.
    delete transfer;
    settled.irp = irp;
    return settled;
}

void UsbPort::Complete(const Settled& settled)
{
    // The client's completion routines run without the wire lock: they may submit again.
    for (Transfer* t : settled.cancelled)
        CompleteCancelled(t, t->usbd, t->status);
    if (!settled.irp)
        return;
    KIRQL old;
    // Completion routines run at DISPATCH_LEVEL here whether the caller is a DPC or a call such as
    // ReleaseWithheld.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(settled.irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

// Moves the isochronous packets of microframes before `until`. Each round finds the earliest
// microframe with work and then runs the packets due in it across the pipes, so the device sees
// them in bus order, not pipe by pipe. Progress is kept in nextPacket, so calling again for the
// same time does nothing.
void UsbPort::RunBus(uint64_t until)
{
    std::lock_guard wire(wire_);
    for (;;) {
        // The earliest microframe with a packet still to move, over every pipe.
        uint64_t next = UINT64_MAX;
        for (auto& pipe : pipes_)
            for (Transfer* t : pipe->pending) {
                if (t->kind != Transfer::Kind::Isoch || t->aborted ||
                    t->nextPacket >= t->urb->UrbIsochronousTransfer.NumberOfPackets)
                    continue;
                next = std::min(next, t->startMicroframe + t->nextPacket);
                break;  // a pipe's transfers follow each other
            }
        // Also the way out when nothing is left to move, since `next` is then still UINT64_MAX.
        if (next >= until)
            return;
        for (auto& pipe : pipes_)
            for (Transfer* t : pipe->pending) {
                if (t->kind != Transfer::Kind::Isoch || t->aborted ||
                    t->nextPacket >= t->urb->UrbIsochronousTransfer.NumberOfPackets)
                    continue;
                // At most one packet per pipe in a round. If one pipe stands at 800 and another at
                // 801, the first round moves just the first pipe's packet and the second round
                // moves both.
                if (t->startMicroframe + t->nextPacket == next)
                    RunPacket(t);
                break;
            }
    }
}

bool UsbPort::Skipped(uint8_t endpointAddress, uint64_t microframe) const
{
    auto it = skipped_.find(endpointAddress);
    if (it == skipped_.end())
        return false;
    // The end is exclusive: the range {800, 804} covers 800 to 803. Ranges stay in the list after
    // use.
    for (const auto& [first, end] : it->second)
        if (microframe >= first && microframe < end)
            return true;
    return false;
}

// Moves one packet and records its outcome. The caller holds the wire lock and has checked that a
// packet is left and that its microframe has come.
void UsbPort::RunPacket(Transfer* transfer)
{
    auto& r = transfer->urb->UrbIsochronousTransfer;
    // Advanced before anything else, so the packet counts as used whatever its outcome and RunBus
    // cannot pick it again.
    const ULONG i = transfer->nextPacket++;
    const uint64_t microframe = transfer->startMicroframe + i;
    Pipe* pipe = transfer->pipe;
    const uint8_t endpoint = pipe->info.EndpointAddress;
    const bool in = USB_ENDPOINT_DIRECTION_IN(endpoint) != 0;
    r.IsoPacket[i].Length = 0;
    USBD_STATUS usbd;
    // The device is not asked at all in the first three cases: an injected status, a microframe
    // already missed at submission, and one skipped on purpose.
    if (transfer->hasFault && transfer->fault.kind == TransferFault::Kind::Status) {
        usbd = transfer->fault.status;
    } else if (i < transfer->onTime) {
        usbd = USBD_STATUS_ISO_NOT_ACCESSED_LATE;
    } else if (Skipped(endpoint, microframe)) {
        usbd = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
    } else {
        auto* buffer = static_cast<uint8_t*>(BufferOf(r.TransferBuffer, r.TransferBufferMDL));
        const ULONG offset = r.IsoPacket[i].Offset;
        // The last packet has no successor and reaches to the end of the buffer. IsochTransfer has
        // checked that offsets do not decrease, so the subtraction below cannot wrap.
        const ULONG next = i + 1 < r.NumberOfPackets ? r.IsoPacket[i + 1].Offset : r.TransferBufferLength;
        ULONG room = next - offset;
        WireStatus status;
        if (!present_) {
            status = WireStatus::DeviceGone;
        } else if (in) {
            // An IN packet may be given more space than the endpoint can fill, so the space is cut
            // to the packet size. An OUT packet that is too large is not sent and counts as
            // Babble.
            room = std::min<ULONG>(room, pipe->info.MaximumPacketSize);
            size_t length = 0;
            status = device_.IsoIn(endpoint, microframe, std::span<uint8_t>(buffer + offset, room), &length);
            // A device that reports more than its room is treated as an error, and the length then
            // stays zero.
            if (status == WireStatus::Ok && length > room)
                status = WireStatus::Babble;
            r.IsoPacket[i].Length = status == WireStatus::Ok ? static_cast<ULONG>(length) : 0;
        } else {
            status = room > pipe->info.MaximumPacketSize
                         ? WireStatus::Babble
                         : device_.IsoOut(endpoint, microframe, std::span<const uint8_t>(buffer + offset, room));
        }
        // Sticks for the whole port: later packets fail without a call to the device, and new URBs
        // are refused in SubmitUrb.
        if (status == WireStatus::DeviceGone)
            present_ = false;
        usbd = UsbdStatusOf(status);
    }
    r.IsoPacket[i].Status = usbd;
    if (!USBD_SUCCESS(usbd))
        ++transfer->errors;
}

bool UsbPort::TakeFault(uint8_t endpointAddress, TransferFault* fault)
{
    auto it = faults_.find(endpointAddress);
    if (it == faults_.end() || it->second.empty())
        return false;
    // The copy is made before the entry can be popped. A count of 2 serves two transfers and is
    // then removed; a count of 0 is not decremented and stays in front for those that follow.
    TransferFault& front = it->second.front();
    *fault = front;
    if (front.count > 0 && --front.count == 0)
        it->second.pop_front();
    return true;
}

// Validates the request, chooses its start microframe and queues it to complete when its last
// microframe has passed. No packet of it moves here; RunBus does that later.
NTSTATUS UsbPort::IsochTransfer(PIRP irp, PURB urb)
{
    auto& r = urb->UrbIsochronousTransfer;
    Pipe* pipe = FindPipe(r.PipeHandle);
    if (!pipe || pipe->info.PipeType != UsbdPipeTypeIsochronous)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    bool in = USB_ENDPOINT_DIRECTION_IN(pipe->info.EndpointAddress) != 0;
    // High speed: one packet per microframe, whole frames only.
    bool valid = r.NumberOfPackets > 0 && r.NumberOfPackets <= HostController::kMaxHighSpeedPackets &&
                 r.NumberOfPackets % 8 == 0 && r.TransferBufferLength > 0 &&
                 (r.TransferBuffer || r.TransferBufferMDL) && (in == ((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0)) &&
                 urb->UrbHeader.Length >= GET_ISO_URB_SIZE(r.NumberOfPackets);
    // Offsets must lie inside the buffer and not decrease, which RunPacket relies on for its
    // sizes. Two equal offsets are allowed and make a zero-length packet.
    for (ULONG i = 0; valid && i < r.NumberOfPackets; ++i) {
        ULONG next = i + 1 < r.NumberOfPackets ? r.IsoPacket[i + 1].Offset : r.TransferBufferLength;
        valid = r.IsoPacket[i].Offset < r.TransferBufferLength && next >= r.IsoPacket[i].Offset;
    }
    if (!valid)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);

    std::unique_lock wire(wire_);
    // The bus has moved everything before now: a transfer that continues a stream is scheduled
    // against what it really left.
    uint64_t now = controller_.CurrentMicroframe();
    RunBus(now);
    const uint64_t earliest = now + kIsochronousSchedulingThreshold;
    uint64_t start;
    if (r.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        // Right after the pipe's last transfer while its microframes are still to come; a pipe
        // that ran dry starts again at the first frame the controller can still reach.
        bool streaming = !pipe->pending.empty() && pipe->nextMicroframe > now;
        // A running stream continues without a gap: with now at 803 and nextMicroframe at 808 it
        // starts at 808. A dry pipe rounds up to a whole frame: an earliest of 805 gives (805 + 7)
        // / 8 * 8 = 808.
        start = streaming ? pipe->nextMicroframe : (earliest + 7) / 8 * 8;
    } else {
        start = static_cast<uint64_t>(r.StartFrame) * 8;
        // Refused when no packet could be reached any more, or when the start lies beyond the
        // schedule. A transfer that is partly late is accepted, and its missed packets fail one by
        // one.
        if (start + r.NumberOfPackets <= earliest || start > now + kIsochronousScheduleFrames * 8) {
            wire.unlock();
            return CompleteNow(irp, urb, USBD_STATUS_BAD_START_FRAME, STATUS_UNSUCCESSFUL);
        }
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->kind = Transfer::Kind::Isoch;
    transfer->pipe = pipe;
    transfer->startMicroframe = start;
    // With a start of 800 and an earliest of 803, packets 0 to 2 are too late and packet 3 is the
    // first to move.
    transfer->onTime = start < earliest ? static_cast<ULONG>(earliest - start) : 0;
    // The division is exact: each branch gives a start that is a multiple of 8, as packet counts
    // are too.
    r.StartFrame = static_cast<ULONG>(start / 8);
    r.ErrorCount = 0;
    transfer->hasFault = TakeFault(pipe->info.EndpointAddress, &transfer->fault);
    pipe->nextMicroframe = start + r.NumberOfPackets;
    // One microframe past the last packet: 8 packets from 800 are due at 808.
    Time due = static_cast<Time>(start + r.NumberOfPackets) * kMicroframe;
    Transfer* raw = transfer.get();
    NTSTATUS status = QueueCompletion(irp, std::move(transfer), due);
    // Adding it after the timer is set is fine because the wire lock is still held, and the DPC
    // needs that lock before it touches the transfer.
    pipe->pending.push_back(raw);
    // True when the IRP was cancelled before its routine was set and the completion could be
    // stopped, so this call has to finish it. If the DPC is already under way, it completes the
    // request instead.
    if (ArmCancel(raw) && TakeOffLocked(raw, USBD_STATUS_CANCELED, STATUS_CANCELLED)) {
        wire.unlock();
        CompleteCancelled(raw, USBD_STATUS_CANCELED, STATUS_CANCELLED);
    }
    return status;
}

// Sets up the record itself instead of using QueueCompletion, since an IN transfer may wait for
// data without a timer. The timer starts once data, an error or an injected status is there.
NTSTATUS UsbPort::BulkTransfer(PIRP irp, PURB urb)
{
    auto& r = urb->UrbBulkOrInterruptTransfer;
    Pipe* pipe = FindPipe(r.PipeHandle);
    if (!pipe || (pipe->info.PipeType != UsbdPipeTypeBulk && pipe->info.PipeType != UsbdPipeTypeInterrupt))
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    PVOID buffer = BufferOf(r.TransferBuffer, r.TransferBufferMDL);
    if (r.TransferBufferLength && !buffer)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    std::unique_lock wire(wire_);
    auto transfer = std::make_unique<Transfer>();
    transfer->kind = Transfer::Kind::Bulk;
    transfer->pipe = pipe;
    transfer->port = this;
    transfer->irp = irp;
    transfer->urb = urb;
    transfer->hasFault = TakeFault(pipe->info.EndpointAddress, &transfer->fault);
    Transfer* raw = transfer.release();
    IoMarkIrpPending(irp);
    raw->timer.Expire = &ExpireTransfer;
    KeInitializeDpc(&raw->dpc, &TransferDpc, raw);
    raw->dpc.Module = nullptr;
    raw->dpc.TargetProcessor = processor_;
    pipe->pending.push_back(raw);
    // Done before any data moves, so a request that was cancelled beforehand does not reach the
    // device.
    if (ArmCancel(raw)) {
        if (TakeOffLocked(raw, USBD_STATUS_CANCELED, STATUS_CANCELLED)) {
            wire.unlock();
            CompleteCancelled(raw, USBD_STATUS_CANCELED, STATUS_CANCELLED);
        }
        return STATUS_PENDING;
    }
    if (USB_ENDPOINT_DIRECTION_IN(pipe->info.EndpointAddress))
        TryBulkIn(pipe);
    else {
        WireStatus status =
            device_.BulkOut(pipe->info.EndpointAddress, controller_.CurrentMicroframe(),
                            std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), r.TransferBufferLength));
        raw->ran = true;
        // An injected status replaces the result after the device has been given the data; it does
        // not keep the data off the wire.
        raw->usbd = raw->hasFault && raw->fault.kind == TransferFault::Kind::Status ? raw->fault.status
                                                                                    : UsbdStatusOf(status);
        raw->status = NtStatusOf(raw->usbd);
        raw->due = true;
        Scheduler& scheduler = controller_.GetMachine().GetScheduler();
        std::lock_guard lock(scheduler.Mutex());
        scheduler.InsertTimerLocked(&raw->timer, static_cast<Time>(controller_.CurrentMicroframe() + 1) * kMicroframe);
    }
    return STATUS_PENDING;
}

// Offers waiting transfers to the device in submission order until it answers Nak. Called for a
// new transfer and whenever the device reports data.
void UsbPort::TryBulkIn(Pipe* pipe)
{
    std::lock_guard wire(wire_);
    // The oldest waiting IN transfer takes what the device has.
    for (Transfer* transfer : pipe->pending) {
        // Passes over transfers that have their result and await completion, those taken off by an
        // abort, and the abort markers.
        if (transfer->ran || transfer->timer.Queued || transfer->aborted || transfer->kind == Transfer::Kind::Abort)
            continue;
        auto& r = transfer->urb->UrbBulkOrInterruptTransfer;
        size_t length = 0;
        WireStatus status;
        if (transfer->hasFault && transfer->fault.kind == TransferFault::Kind::Status) {
            // The device is not asked, so the transfer completes with zero bytes and the device
            // keeps its data for the next one.
            transfer->usbd = transfer->fault.status;
            status = WireStatus::Ok;
        } else {
            status = present_ ? device_.BulkIn(pipe->info.EndpointAddress,
                                               std::span<uint8_t>(static_cast<uint8_t*>(BufferOf(
                                                                      r.TransferBuffer, r.TransferBufferMDL)),
                                                                  r.TransferBufferLength),
                                               &length)
                              : WireStatus::DeviceGone;
            // Returns instead of trying the next transfer, since a later one must not overtake the
            // oldest. No timer is set, so the request stays pending.
            if (status == WireStatus::Nak)
                return;  // waits for EndpointReady
            transfer->usbd = UsbdStatusOf(status);
        }
        r.TransferBufferLength = static_cast<ULONG>(std::min<size_t>(length, r.TransferBufferLength));
        transfer->status = NtStatusOf(transfer->usbd);
        transfer->ran = true;
        transfer->due = true;
        Scheduler& scheduler = controller_.GetMachine().GetScheduler();
        std::lock_guard lock(scheduler.Mutex());
        scheduler.InsertTimerLocked(&transfer->timer,
                                    static_cast<Time>(controller_.CurrentMicroframe() + 1) * kMicroframe);
        // The host goes on polling with the next waiting transfer: it takes more data or hears Nak
        // (and with it the device's next EndpointReady).
    }
}

// Makes the request cancellable. True means it was cancelled already and this caller won the
// claim, so the caller must take it off the bus and complete it.
bool UsbPort::ArmCancel(Transfer* transfer)
{
    // A transfer the bus withholds is not given up to a cancel either: it stays until it is
    // released, aborted or the device goes.
    if (transfer->hasFault && transfer->fault.kind == TransferFault::Kind::Withhold)
        return false;
    // The cancel routine is given just the IRP and finds the transfer through this slot, so it
    // must be filled before the routine is set.
    transfer->irp->Tail.Overlay.DriverContext[3] = transfer;
    transfer->cancelable = true;
    IoSetCancelRoutine(transfer->irp, &CancelTransfer);
    // The flag is read after the routine is set. A cancel sets the flag first and then takes the
    // routine, so one side is sure to notice the other, and Claim settles the case where both do.
    return transfer->irp->Cancel && Claim(transfer);
}

void UsbPort::CancelTransfer(PDEVICE_OBJECT, PIRP irp)
{
    // The I/O manager calls this with the cancel spin lock held. It is released first because the
    // wire lock and the client's completion routine follow.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* transfer = static_cast<Transfer*>(irp->Tail.Overlay.DriverContext[3]);
    UsbPort* port = transfer->port;
    {
        std::lock_guard wire(port->wire_);
        if (!port->TakeOffLocked(transfer, USBD_STATUS_CANCELED, STATUS_CANCELLED))
            return;  // its DPC completes it
    }
    port->CompleteCancelled(transfer, USBD_STATUS_CANCELED, STATUS_CANCELLED);
}

// The caller holds the wire lock and has won the right to finish the transfer. True means the
// caller completes it after unlocking; false means its DPC is on the way and completes it with the
// status stored here.
bool UsbPort::TakeOffLocked(Transfer* transfer, USBD_STATUS usbd, NTSTATUS status)
{
    transfer->cancelable = false;
    if (transfer->pipe) {
        // What the bus moved before now stays moved; nothing more of it goes on the wire.
        if (transfer->kind == Transfer::Kind::Isoch)
            RunBus(controller_.CurrentMicroframe());
        auto& pending = transfer->pipe->pending;
        pending.erase(std::remove(pending.begin(), pending.end(), transfer), pending.end());
        // Marks it as off its pipe, so SettleLocked and the DPC do not reach for a pipe that may
        // be gone.
        transfer->pipe = nullptr;
    }
    if (StopCompletion(transfer))
        return true;
    transfer->cancelled = true;
    transfer->usbd = usbd;
    transfer->status = status;
    return false;
}

// Looks in the three places a completion can wait: the timer, the DPC queue and held_. False means
// the DPC has left its queue and is waiting for the wire lock, so the transfer must not be freed.
bool UsbPort::StopCompletion(Transfer* transfer)
{
    bool stopped;
    {
        Scheduler& scheduler = controller_.GetMachine().GetScheduler();
        std::lock_guard lock(scheduler.Mutex());
        stopped = scheduler.RemoveTimerLocked(&transfer->timer);
    }
    if (KeRemoveQueueDpc(&transfer->dpc))
        stopped = true;
    ForgetHeld(transfer);
    // Expired, and the DPC out of its queue but not yet under the wire lock: it has the transfer.
    if (transfer->due && !stopped)
        return false;
    // A bulk IN transfer still waiting for data arrives here with `due` already false: there was
    // nothing to stop, and the caller may complete it.
    transfer->due = false;
    return true;
}

// The device may call this from inside a wire call, with the wire lock already held by the same
// thread.
void UsbPort::EndpointReady(uint8_t endpointAddress)
{
    std::lock_guard wire(wire_);
    for (auto& pipe : pipes_)
        if (pipe->info.EndpointAddress == endpointAddress)
            TryBulkIn(pipe.get());
}

// The handle is compared, not dereferenced, so a null or foreign value gives null.
UsbPort::Pipe* UsbPort::FindPipe(USBD_PIPE_HANDLE handle)
{
    std::lock_guard wire(wire_);
    for (auto& pipe : pipes_)
        if (pipe.get() == handle)
            return pipe.get();
    return nullptr;
}

// Empties the pipe one transfer at a time. The lock is dropped for each completion and the queue
// read afresh, because the client's routine may submit or cancel others meanwhile.
void UsbPort::CancelTransfers(Pipe* pipe, USBD_STATUS usbd, NTSTATUS status)
{
    for (;;) {
        std::unique_lock wire(wire_);
        if (pipe->pending.empty())
            break;
        Transfer* transfer = pipe->pending.front();
        pipe->pending.pop_front();
        transfer->pipe = nullptr;  // the pipe may go once this returns
        if (!Claim(transfer))
            continue;  // its cancel routine is running: it completes the IRP and frees the transfer
        // The DPC still holds a pointer to the transfer, so it is left to free it.
        if (!StopCompletion(transfer)) {
            // Its DPC is under way: that completes it, with this status.
            transfer->cancelled = true;
            transfer->usbd = usbd;
            transfer->status = status;
            continue;
        }
        wire.unlock();
        CompleteCancelled(transfer, usbd, status);
    }
}

// Without this HoldDpc could later settle a transfer that has been freed.
void UsbPort::ForgetHeld(Transfer* transfer)
{
    std::lock_guard wire(wire_);
    held_.erase(std::remove(held_.begin(), held_.end(), transfer), held_.end());
}

void UsbPort::CompleteCancelled(Transfer* transfer, USBD_STATUS usbd, NTSTATUS status)
{
    // Off every list already, so only this caller sees it; the wire lock is not held (the client's
    // completion routine runs here).
    PIRP irp = transfer->irp;
    PURB urb = transfer->urb;
    if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER) {
        // Packets that went on the bus keep what they brought; the rest were cancelled.
        auto& r = urb->UrbIsochronousTransfer;
        for (ULONG i = transfer->nextPacket; i < r.NumberOfPackets; ++i) {
            r.IsoPacket[i].Status = usbd;
            r.IsoPacket[i].Length = 0;
        }
        // With 8 packets, nextPacket at 3 and 1 earlier error, packets 3 to 7 are marked above and
        // the count becomes 1 + 5 = 6.
        r.ErrorCount = transfer->errors + (r.NumberOfPackets - std::min(transfer->nextPacket, r.NumberOfPackets));
    }
    delete transfer;
    urb->UrbHeader.Status = usbd;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

// A negative number drops the pipes of each interface. The pipes leave pipes_ under the lock
// first, so their handles stop working and RunBus no longer sees them; their transfers are then
// cancelled without the lock, and the records are freed on return.
void UsbPort::DropPipes(int interfaceNumber)
{
    std::vector<std::unique_ptr<Pipe>> dropped;
    {
        std::lock_guard wire(wire_);
        for (auto it = pipes_.begin(); it != pipes_.end();) {
            if (interfaceNumber < 0 || (*it)->interfaceNumber == interfaceNumber) {
                dropped.push_back(std::move(*it));
                it = pipes_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& pipe : dropped)
        CancelTransfers(pipe.get(), USBD_STATUS_CANCELED, STATUS_CANCELLED);
}

// Marks the pipe's transfers as aborted and queues the abort behind them. They stay on the pipe
// until the abort's own DPC settles them in order.
NTSTATUS UsbPort::AbortPipe(PIRP irp, PURB urb)
{
    Pipe* pipe = FindPipe(urb->UrbPipeRequest.PipeHandle);
    if (!pipe)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    ++aborts_[pipe->info.EndpointAddress];
    // What the bus moved before now stays moved; the rest comes off the schedule. As on a real
    // controller, the abort completes later, after every transfer it took off.
    std::lock_guard wire(wire_);
    RunBus(controller_.CurrentMicroframe());
    for (Transfer* t : pipe->pending) {
        if (!Claim(t))
            continue;  // its cancel routine is running: it completes the IRP and frees the transfer
        // A DPC already under way for it leaves it to the abort (both run on the port's processor,
        // that DPC first).
        StopCompletion(t);
        // Keeps RunBus and TryBulkIn from moving more of it, and tells its DPC to leave it alone.
        t->aborted = true;
    }
    // Makes the next ASAP transfer start afresh and not after the microframes of the aborted ones.
    pipe->nextMicroframe = 0;
    auto abort = std::make_unique<Transfer>();
    abort->kind = Transfer::Kind::Abort;
    abort->pipe = pipe;
    abort->usbd = USBD_STATUS_SUCCESS;
    abort->status = STATUS_SUCCESS;
    Transfer* raw = abort.get();
    NTSTATUS status =
        QueueCompletion(irp, std::move(abort), static_cast<Time>(controller_.CurrentMicroframe() + 1) * kMicroframe);
    // Behind the transfers it aborts and ahead of later submissions, which is how SettleLocked
    // knows where to stop.
    pipe->pending.push_back(raw);
    return status;
}

NTSTATUS UsbPort::ResetPipe(PIRP irp, PURB urb)
{
    Pipe* pipe = FindPipe(urb->UrbPipeRequest.PipeHandle);
    if (!pipe)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    // CLEAR_FEATURE(ENDPOINT_HALT) to the endpoint.
    SetupPacket setup{0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, pipe->info.EndpointAddress, 0};
    ControlReply reply;
    {
        std::lock_guard wire(wire_);
        reply = device_.Control(setup, {});
    }
    USBD_STATUS usbd = UsbdStatusOf(reply.status);
    return CompleteNow(irp, urb, usbd, NtStatusOf(usbd));
}

// Builds the pipes of one interface from the descriptors and writes their handles into the
// client's record. `room` is what is left of the URB from `info` on, and nothing is written until
// the record is known to fit.
NTSTATUS UsbPort::FillInterface(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSBD_INTERFACE_INFORMATION info,
                                ULONG room)
{
    if (room < GET_USBD_INTERFACE_SIZE(0) || info->Length < GET_USBD_INTERFACE_SIZE(0) || info->Length > room)
        return STATUS_INVALID_PARAMETER;
    PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(configuration, configuration,
                                                                      info->InterfaceNumber, info->AlternateSetting,
                                                                      -1, -1, -1);
    // The client must have made room for each endpoint of the chosen setting: 3 endpoints need at
    // least GET_USBD_INTERFACE_SIZE(3) bytes.
    if (!d || info->Length < GET_USBD_INTERFACE_SIZE(d->bNumEndpoints))
        return STATUS_INVALID_PARAMETER;
    // The pipes of the previous setting go first, with their transfers cancelled, so an interface
    // does not own two sets at once.
    DropPipes(d->bInterfaceNumber);
    info->Class = d->bInterfaceClass;
    info->SubClass = d->bInterfaceSubClass;
    info->Protocol = d->bInterfaceProtocol;
    // Points into the port's own descriptor copy and is valid until that copy is replaced or
    // cleared.
    info->InterfaceHandle = d;
    info->NumberOfPipes = d->bNumEndpoints;
    // The search starts behind the interface descriptor and goes by type, so class descriptors
    // between the endpoints are passed over. A setting without endpoints skips the loop and
    // succeeds with no pipes.
    auto* p = reinterpret_cast<PUCHAR>(d) + d->bLength;
    PUCHAR end = reinterpret_cast<PUCHAR>(configuration) + configuration->wTotalLength;
    ULONG total = configuration->wTotalLength;
    for (ULONG i = 0; i < d->bNumEndpoints; ++i) {
        auto* e = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(
            USBD_ParseDescriptors(configuration, total, p, USB_ENDPOINT_DESCRIPTOR_TYPE));
        // An endpoint must belong to this interface: before the next interface descriptor.
        auto* nextInterface = USBD_ParseDescriptors(configuration, total, p, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (!e || e->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR) || reinterpret_cast<PUCHAR>(e) >= end ||
            (nextInterface && reinterpret_cast<PUCHAR>(nextInterface) < reinterpret_cast<PUCHAR>(e)))
            return STATUS_INVALID_PARAMETER;
        auto pipe = std::make_unique<Pipe>();
        pipe->interfaceNumber = d->bInterfaceNumber;
        USBD_PIPE_INFORMATION& pi = info->Pipes[i];
        pi.MaximumPacketSize = PacketBytes(e->wMaxPacketSize);
        pi.EndpointAddress = e->bEndpointAddress;
        pi.Interval = e->bInterval;
        pi.PipeType = static_cast<USBD_PIPE_TYPE>(e->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        pi.PipeHandle = pipe.get();
        // Copied after the fields are set, so the pipe also keeps the transfer size and flags the
        // client supplied.
        pipe->info = pi;
        {
            std::lock_guard wire(wire_);
            pipes_.push_back(std::move(pipe));
        }
        p = reinterpret_cast<PUCHAR>(e) + e->bLength;
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbPort::SelectConfiguration(PIRP irp, PURB urb)
{
    auto& r = urb->UrbSelectConfiguration;
    // The part of the URB in front of the first interface record. Unconfiguring needs no more than
    // this.
    ULONG fixed = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    if (urb->UrbHeader.Length < fixed)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    // Before the device hears of the change: old handles stop working and old transfers are
    // cancelled even if the new configuration is refused.
    DropPipes(-1);
    if (!r.ConfigurationDescriptor) {
        SetupPacket unconfigure{0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0};
        {
            std::lock_guard wire(wire_);
            device_.Control(unconfigure, {});
        }
        configured_ = false;
        configuration_.clear();
        return CompleteNow(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
    }
    PUSB_CONFIGURATION_DESCRIPTOR cd = r.ConfigurationDescriptor;
    if (cd->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || cd->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    // The bus keeps its own copy: the interface handles point into it.
    configuration_.assign(reinterpret_cast<uint8_t*>(cd), reinterpret_cast<uint8_t*>(cd) + cd->wTotalLength);
    auto* copy = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
    // bmRequestType 0x00 is host to device, standard, recipient device. The value comes from the
    // port's copy and not from the client's descriptor.
    SetupPacket setup{0x00, USB_REQUEST_SET_CONFIGURATION, copy->bConfigurationValue, 0, 0};
    ControlReply reply;
    {
        std::lock_guard wire(wire_);
        reply = device_.Control(setup, {});
    }
    if (reply.status != WireStatus::Ok) {
        USBD_STATUS usbd = UsbdStatusOf(reply.status);
        return CompleteNow(irp, urb, usbd, NtStatusOf(usbd));
    }
    auto* info = &r.Interface;
    auto* end = reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length;
    for (UCHAR i = 0; i < copy->bNumInterfaces; ++i) {
        ULONG room = static_cast<ULONG>(end - reinterpret_cast<PUCHAR>(info));
        if (reinterpret_cast<PUCHAR>(info) >= end)
            break;  // fewer interfaces requested than the configuration has
        NTSTATUS status = FillInterface(copy, info, room);
        if (!NT_SUCCESS(status)) {
            // If a later interface is malformed, the pipes already made for earlier ones are
            // removed again, so the client is not left with half a configuration.
            DropPipes(-1);
            return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, status);
        }
        // FillInterface has checked that Length is at least the minimum size and within the room
        // left, so the walk moves forward and does not pass the end.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(info) + info->Length);
    }
    configured_ = true;
    // SelectInterface compares this address, so a handle from before a cleared configuration is
    // refused there.
    r.ConfigurationHandle = configuration_.data();
    return CompleteNow(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

NTSTATUS UsbPort::SelectInterface(PIRP irp, PURB urb)
{
    auto& r = urb->UrbSelectInterface;
    ULONG fixed = sizeof(_URB_SELECT_INTERFACE) - sizeof(USBD_INTERFACE_INFORMATION);
    if (!configured_ || r.ConfigurationHandle != configuration_.data() || urb->UrbHeader.Length < fixed)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    auto* copy = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
    PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(copy, copy, r.Interface.InterfaceNumber,
                                                                      r.Interface.AlternateSetting, -1, -1, -1);
    if (!d)
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    // bmRequestType 0x01 addresses an interface, with the setting in wValue and the interface
    // number in wIndex. The device switches first; the old pipes are replaced after it agrees.
    SetupPacket setup{0x01, USB_REQUEST_SET_INTERFACE, d->bAlternateSetting, d->bInterfaceNumber, 0};
    ControlReply reply;
    {
        std::lock_guard wire(wire_);
        reply = device_.Control(setup, {});
    }
    if (reply.status != WireStatus::Ok) {
        USBD_STATUS usbd = UsbdStatusOf(reply.status);
        return CompleteNow(irp, urb, usbd, NtStatusOf(usbd));
    }
    // The room runs from the interface record to the end of the URB, the same meaning it has in
    // SelectConfiguration.
    NTSTATUS status = FillInterface(copy, &r.Interface, urb->UrbHeader.Length - fixed);
    if (!NT_SUCCESS(status))
        return CompleteNow(irp, urb, USBD_STATUS_INVALID_PARAMETER, status);
    return CompleteNow(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

// Faults of an endpoint queue up in order and are taken when a transfer is submitted, so transfers
// already pending are not affected.
void UsbPort::InjectTransferFault(uint8_t endpointAddress, TransferFault fault)
{
    std::lock_guard wire(wire_);
    faults_[endpointAddress].push_back(fault);
}

void UsbPort::SkipMicroframes(uint8_t endpointAddress, uint64_t firstMicroframe, uint64_t count)
{
    std::lock_guard wire(wire_);
    // Stored with an exclusive end: first 800 and count 4 cover 800 to 803. It takes effect for
    // packets that have not moved yet.
    skipped_[endpointAddress].push_back({firstMicroframe, firstMicroframe + count});
}

void UsbPort::HoldCompletions(Time duration)
{
    std::lock_guard wire(wire_);
    // TransferDpc parks isochronous transfers that come due before this time; one due exactly then
    // is settled normally.
    holdUntil_ = controller_.GetMachine().Now() + duration;
    ArmNotice(hold_, &HoldDpc, holdUntil_);
}

// Follows the same path from timer to DPC as a transfer, on the same processor, with the port as
// context.
void UsbPort::ArmNotice(Notice& notice, PKDEFERRED_ROUTINE routine, Time due)
{
    notice.timer.Expire = &ExpireNotice;
    KeInitializeDpc(&notice.dpc, routine, this);
    notice.dpc.Module = nullptr;  // the bus's own code
    notice.dpc.TargetProcessor = processor_;
    Scheduler& scheduler = controller_.GetMachine().GetScheduler();
    std::lock_guard lock(scheduler.Mutex());
    scheduler.InsertTimerLocked(&notice.timer, due);
}

void UsbPort::DisarmNotice(Notice& notice)
{
    Scheduler& scheduler = controller_.GetMachine().GetScheduler();
    {
        std::lock_guard lock(scheduler.Mutex());
        scheduler.RemoveTimerLocked(&notice.timer);
    }
    // A notice that was not armed has no routine and its DPC was not initialised, so there is
    // nothing to take out of the queue.
    if (notice.dpc.DeferredRoutine)
        KeRemoveQueueDpc(&notice.dpc);
}

void UsbPort::ExpireNotice(PLATFORM_TIMER_NODE* node)
{
    // Under the scheduler lock: hand the work to the DPC thread.
    auto* notice = CONTAINING_RECORD(node, Notice, timer);
    Kernel::Current().QueueDpcLocked(&notice->dpc, nullptr, nullptr);
}

// Ends a hold by settling the parked transfers in the order they came due. The lock is dropped
// around each completion, whose routine may cancel another parked transfer, so held_ is read
// afresh each time.
void UsbPort::HoldDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* port = static_cast<UsbPort*>(context);
    port->RunBus(port->controller_.CurrentMicroframe());
    for (;;) {
        Settled settled;
        {
            std::lock_guard wire(port->wire_);
            if (port->held_.empty())
                return;
            Transfer* transfer = port->held_.front();
            port->held_.pop_front();
            settled = port->SettleLocked(transfer);
        }
        port->Complete(settled);
    }
}

void UsbPort::ReleaseWithheld(uint8_t endpointAddress)
{
    std::vector<Settled> released;
    {
        std::lock_guard wire(wire_);
        // Collected first and settled afterwards, since SettleLocked erases from the very pending
        // lists this loop walks.
        std::vector<Transfer*> held;
        for (auto& pipe : pipes_)
            if (pipe->info.EndpointAddress == endpointAddress)
                for (Transfer* t : pipe->pending)
                    if (t->withheld && !t->aborted) {
                        t->hasFault = false;
                        t->withheld = false;
                        held.push_back(t);
                    }
        for (Transfer* t : held)
            released.push_back(SettleLocked(t));
    }
    for (const Settled& settled : released)
        Complete(settled);
}

// Counts accepted abort requests for the endpoint address, and keeps counting when the pipe is
// replaced.
int UsbPort::AbortCount(uint8_t endpointAddress) const
{
    auto it = aborts_.find(endpointAddress);
    return it == aborts_.end() ? 0 : it->second;
}

// Includes transfers that wait for an abort to finish and the abort marker itself, so an aborted
// pipe reads zero only after the abort has settled.
size_t UsbPort::PendingTransfers(uint8_t endpointAddress) const
{
    std::lock_guard wire(wire_);
    size_t n = 0;
    for (auto& pipe : pipes_)
        if (pipe->info.EndpointAddress == endpointAddress)
            n += pipe->pending.size();
    return n;
}

size_t UsbPort::WithheldTransfers(uint8_t endpointAddress) const
{
    std::lock_guard wire(wire_);
    size_t n = 0;
    for (auto& pipe : pipes_)
        if (pipe->info.EndpointAddress == endpointAddress)
            for (Transfer* t : pipe->pending)
                n += t->withheld;
    return n;
}

void UsbPort::Vanish()
{
    // Cleared before the transfers are cancelled, so what their completion routines submit is
    // refused at once.
    present_ = false;
    ReportGone();
}

void UsbPort::ReportGone()
{
    std::vector<Pipe*> pipes;
    {
        std::lock_guard wire(wire_);
        // Vanish and the gone notice can both lead here; the flag lets the first one through and
        // also stops a later AttachDpc from bringing the device back.
        if (goneReported_)
            return;
        goneReported_ = true;
        for (auto& pipe : pipes_)
            pipes.push_back(pipe.get());
    }
    for (Pipe* pipe : pipes)
        CancelTransfers(pipe, USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE);
    if (onGone)
        onGone();
}

void UsbPort::DeviceDetached()
{
    // Called from inside a wire call (a transfer may be running): the rest happens right after it.
    present_ = false;
    // Due now, but run as a DPC, because completing the client's transfers inside the wire call
    // would run its routines under the wire lock.
    ArmNotice(gone_, &GoneDpc, controller_.GetMachine().Now());
}

void UsbPort::GoneDpc(PKDPC, PVOID context, PVOID, PVOID) { static_cast<UsbPort*>(context)->ReportGone(); }

void UsbPort::DeviceReattaching(uint64_t awayMicroframes)
{
    // Called from inside a wire call, as DeviceDetached is: the hub sees the disconnect right
    // after it, and the connect once the device is back.
    present_ = false;
    const Time now = controller_.GetMachine().Now();
    ArmNotice(leave_, &LeaveDpc, now);
    // An absence of zero is raised to one microframe, so the attach comes due after the leave.
    ArmNotice(attach_, &AttachDpc, now + static_cast<Time>(std::max<uint64_t>(awayMicroframes, 1)) * kMicroframe);
}

// Transfers fail right here in the DPC; dropping the pipes and unplugging are queued as work.
// goneReported_ stays unset, since the device is expected back.
void UsbPort::LeaveDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* port = static_cast<UsbPort*>(context);
    std::vector<Pipe*> pipes;
    {
        std::lock_guard wire(port->wire_);
        for (auto& pipe : port->pipes_)
            pipes.push_back(pipe.get());
    }
    for (Pipe* pipe : pipes)
        port->CancelTransfers(pipe, USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE);
    // As after a port cycle, the device comes back unconfigured; Plug and Play sees it leave.
    Machine& machine = port->controller_.GetMachine();
    std::weak_ptr<bool> alive = port->alive_;
    machine.GetKernel().QueueWork(nullptr, [port, &machine, alive] {
        if (alive.expired())
            return;
        port->DropPipes(-1);
        {
            std::lock_guard wire(port->wire_);
            port->configured_ = false;
            port->configuration_.clear();
        }
        if (port->hub_.IsPlugged())
            machine.GetKernel().Pnp().Unplug(port->hub_);
    });
}

void UsbPort::AttachDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* port = static_cast<UsbPort*>(context);
    Machine& machine = port->controller_.GetMachine();
    std::weak_ptr<bool> alive = port->alive_;
    // Queued behind the disconnect's work, so Plug and Play sees the device leave first.
    machine.GetKernel().QueueWork(nullptr, [port, &machine, alive] {
        // Nothing to attach when the port was removed or the device has gone for good in the
        // meantime.
        if (alive.expired() || port->goneReported_)
            return;
        // Set before Plug, because SubmitUrb refuses the client's first requests while the device
        // counts as absent.
        port->present_ = true;
        if (!port->hub_.IsPlugged())
            machine.GetKernel().Pnp().Plug(port->hub_);
    });
}

// ---- the bus interface ----

bool UsbPort::QueryInterface(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto& q = stack->Parameters.QueryInterface;
    // False means the IRP has not been touched and the caller must complete it. After true it is
    // already completed.
    if (!q.InterfaceType || !(*q.InterfaceType == USB_BUS_INTERFACE_USBDI_GUID))
        return false;
    NTSTATUS status = STATUS_SUCCESS;
    if ((q.Version == USB_BUSIF_USBDI_VERSION_0 && q.Size >= sizeof(USB_BUS_INTERFACE_USBDI_V0)) ||
        (q.Version == USB_BUSIF_USBDI_VERSION_1 && q.Size >= sizeof(USB_BUS_INTERFACE_USBDI_V1))) {
        // Version 0 is filled through the V1 type as well, since the two records agree up to the
        // last field.
        auto* bus = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface);
        bus->Size = q.Version == USB_BUSIF_USBDI_VERSION_0 ? sizeof(USB_BUS_INTERFACE_USBDI_V0)
                                                          : sizeof(USB_BUS_INTERFACE_USBDI_V1);
        bus->Version = q.Version;
        bus->BusContext = this;
        bus->InterfaceReference = &BusReference;
        bus->InterfaceDereference = &BusDereference;
        bus->GetUSBDIVersion = &BusGetUsbdiVersion;
        bus->QueryBusTime = &BusQueryBusTime;
        bus->SubmitIsoOutUrb = &BusSubmitIsoOutUrb;
        bus->QueryBusInformation = &BusQueryBusInformation;
        // Just V1 has this field; writing it for version 0 would run past a buffer of the smaller
        // size.
        if (q.Version == USB_BUSIF_USBDI_VERSION_1)
            bus->IsDeviceHighSpeed = &BusIsDeviceHighSpeed;
        BusReference(this);  // an interface is handed out referenced
    } else {
        // The right interface, but an unknown version or too small a buffer: the request is still
        // answered here, and nothing is written to the buffer.
        status = STATUS_NOT_SUPPORTED;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

// This and the function below only move a count; reaching zero frees nothing here.
VOID UsbPort::BusReference(PVOID context) { static_cast<UsbPort*>(context)->interfaceReferences_++; }
VOID UsbPort::BusDereference(PVOID context) { static_cast<UsbPort*>(context)->interfaceReferences_--; }

// Either output may be null and is then skipped. Zero capabilities means that no optional feature
// is reported.
VOID UsbPort::BusGetUsbdiVersion(PVOID, PUSBD_VERSION_INFORMATION version, PULONG capabilities)
{
    if (version) {
        version->USBDI_Version = kUsbdiVersion;
        version->Supported_USB_Version = kUsbVersion;
    }
    if (capabilities)
        *capabilities = 0;
}

NTSTATUS UsbPort::BusQueryBusTime(PVOID context, PULONG frame)
{
    *frame = static_cast<UsbPort*>(context)->controller_.CurrentFrame();
    // The frame number has the unit of StartFrame, so a client can add a few frames to it and
    // submit a transfer with an explicit start.
    return STATUS_SUCCESS;
}

// Refused whatever is passed in; isochronous OUT transfers are accepted through
// IOCTL_INTERNAL_USB_SUBMIT_URB.
NTSTATUS UsbPort::BusSubmitIsoOutUrb(PVOID, union _URB*) { return STATUS_NOT_SUPPORTED; }

NTSTATUS UsbPort::BusQueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) { return STATUS_NOT_SUPPORTED; }

BOOLEAN UsbPort::BusIsDeviceHighSpeed(PVOID context)
{
    // Asks the device itself on each call and turns the answer into the kernel's BOOLEAN.
    return static_cast<UsbPort*>(context)->device_.IsHighSpeed() ? TRUE : FALSE;
}

}  // namespace platform::usb
