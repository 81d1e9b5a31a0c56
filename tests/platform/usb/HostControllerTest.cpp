// The USB host controller: URBs turned into wire traffic, completions in step with the microframe
// clock, pipes, faults and the bus interface.
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "MachineTest.h"
#include "platform/kernel/PnpManager.h"
#include "platform/usb/HostController.h"
#include "usbbusif.h"
#include "usbdlib.h"
#include "usbioctl.h"

using namespace platform;
using namespace platform::usb;
using testsupport::MachineTest;

namespace {

// A small device: interface 0 with an idle alternate 0 and an alternate 1 holding an isochronous
// IN (0x81, 3 x 1024 bytes) and OUT (0x02, 512 bytes) endpoint; interface 1 with bulk IN 0x83 and
// bulk OUT 0x04.
class TinyDevice : public WireDevice {
public:
    TinyDevice()
    {
        const uint8_t config[] = {
            9, 2, 0, 0, 2, 1, 0, 0x80, 50,            // configuration, wTotalLength patched below
            9, 4, 0, 0, 0, 0xFF, 0, 0, 0,             // interface 0 alt 0
            9, 4, 0, 1, 2, 0xFF, 0, 0, 0,             // interface 0 alt 1
            7, 5, 0x81, 0x05, 0x00, 0x14, 1,          // iso IN, 0x1400: 1024 x 3
            7, 5, 0x02, 0x05, 0x00, 0x02, 1,          // iso OUT, 512
            9, 4, 1, 0, 2, 0xFF, 0, 0, 0,             // interface 1
            7, 5, 0x83, 0x02, 0x00, 0x02, 0,          // bulk IN
            7, 5, 0x04, 0x02, 0x00, 0x02, 0,          // bulk OUT
        };
        configuration.assign(config, config + sizeof(config));
        // wTotalLength is a little-endian word at offset 2. The table holds 64 bytes (four 9-byte
        // and four 7-byte descriptors), so patching the low byte is enough while the high byte
        // stays 0. A table grown past 255 bytes would need offset 3 set as well.
        configuration[2] = static_cast<uint8_t>(configuration.size());
    }
    // The device keeps the host pointer so that it can report its own detach from IsoIn, and so
    // that tests can signal EndpointReady through it.
    void Connect(WireHost* h) override { host = h; }
    bool IsHighSpeed() const override { return highSpeed; }
    void BusReset() override { ++resets; }
    ControlReply Control(const SetupPacket& setup, std::span<uint8_t> data) override
    {
        // The packet is recorded before the stall check, so a request that is answered with a
        // stall still shows up in setups.
        setups.push_back(setup);
        if (stall)
            return {WireStatus::Stall, 0};
        // The descriptor type is the high byte of wValue, so 0x0200 asks for configuration
        // descriptor 0. A request for another descriptor type falls through to Ok with zero bytes.
        if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && (setup.wValue >> 8) == 2) {
            // The reply is cut to what the host asked for: a 9-byte request gets just the
            // configuration header, a 64-byte request gets the whole table.
            size_t n = std::min(data.size(), configuration.size());
            std::memcpy(data.data(), configuration.data(), n);
            return {WireStatus::Ok, n};
        }
        // SET_INTERFACE carries the interface number in wIndex and the alternate setting in
        // wValue, so alternates maps the first to the second.
        if (setup.bRequest == USB_REQUEST_SET_INTERFACE)
            alternates[setup.wIndex] = setup.wValue;
        if (setup.bRequest == USB_REQUEST_SET_CONFIGURATION)
            configurationValue = setup.wValue;
        return {WireStatus::Ok, 0};
    }
    WireStatus IsoIn(uint8_t, uint64_t microframe, std::span<uint8_t> buffer, size_t* length) override
    {
        // Both logs are written before the vanish check, so the microframe in which the device
        // disappears is logged too, although it delivers no data.
        inFrames.push_back(microframe);
        wire.push_back({'I', microframe});
        if (vanishAt && microframe >= *vanishAt) {
            // The flag is set before the call out, so a further packet, or a call that comes back
            // in during the detach, cannot report the device gone a second time.
            if (host && !gone) {
                gone = true;
                host->DeviceDetached();  // from inside the wire call, as a real detach arrives
            }
            return WireStatus::DeviceGone;
        }
        *length = std::min<size_t>(buffer.size(), 8 + microframe % 2);
        // Length and content both encode the microframe: even ones give 8 bytes, odd ones 9, and
        // each byte is the low 8 bits of the number. Microframe 25 yields nine bytes of value 25,
        // which lets a test tell which microframe filled which packet.
        std::memset(buffer.data(), static_cast<int>(microframe & 0xFF), *length);
        return WireStatus::Ok;
    }
    WireStatus IsoOut(uint8_t, uint64_t microframe, std::span<const uint8_t> data) override
    {
        // Keyed by microframe, so a second OUT packet in the same microframe would replace the
        // first. The wire log keeps both.
        outPackets[microframe] = std::vector<uint8_t>(data.begin(), data.end());
        wire.push_back({'O', microframe});
        return WireStatus::Ok;
    }
    WireStatus BulkIn(uint8_t, std::span<uint8_t> buffer, size_t* length) override
    {
        // Nak means no data yet, not an error: the host keeps the transfer waiting until
        // EndpointReady says there is something to fetch.
        if (bulkData.empty())
            return WireStatus::Nak;
        *length = std::min(buffer.size(), bulkData.size());
        std::memcpy(buffer.data(), bulkData.data(), *length);
        // One read uses up the stored data, so the next read gets Nak until a test fills bulkData
        // again.
        bulkData.clear();
        return WireStatus::Ok;
    }
    WireStatus BulkOut(uint8_t, uint64_t, std::span<const uint8_t> data) override
    {
        bulkOut.insert(bulkOut.end(), data.begin(), data.end());
        return WireStatus::Ok;
    }

    std::vector<uint8_t> configuration;
    WireHost* host = nullptr;
    bool highSpeed = true;
    bool stall = false;
    // The first microframe at which the device no longer answers; later ones fail as well. Empty
    // means it stays.
    std::optional<uint64_t> vanishAt;
    bool gone = false;
    int resets = 0;
    // Stays at -1 until a SET_CONFIGURATION arrives, which keeps "never configured" apart from
    // configuration 0.
    int configurationValue = -1;
    std::map<int, int> alternates;
    std::vector<SetupPacket> setups;
    std::vector<uint64_t> inFrames;
    std::vector<std::pair<char, uint64_t>> wire;  // isochronous packets as they came: 'I' or 'O', microframe
    std::map<uint64_t, std::vector<uint8_t>> outPackets;
    std::vector<uint8_t> bulkData, bulkOut;
};

// An internal device-control request as a port sees it, with its completion recorded.
struct Request {
    // The IRP has a single stack location, and IoSetCompletionRoutine writes to the next one. The
    // routine therefore has to be set before IoSetNextIrpStackLocation makes that location
    // current; afterwards there would be no next location to write to. The port is called
    // directly, without IoCallDriver, so the location must already be current when it looks at the
    // request.
    explicit Request(PURB urb, ULONG code = IOCTL_INTERNAL_USB_SUBMIT_URB)
    {
        irp = IoAllocateIrp(1, FALSE);
        IoSetCompletionRoutine(irp, &Done, this, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(irp);
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        stack->Parameters.DeviceIoControl.IoControlCode = code;
        stack->Parameters.Others.Argument1 = urb;
    }
    // The IRP carries this object as its completion context, so a Request has to stay alive until
    // the port has completed it.
    ~Request() { IoFreeIrp(irp); }
    // Records the result, the IRQL and the simulated time at the moment of completion. Returning
    // STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from going on with the IRP, so it
    // remains readable and is freed by the destructor.
    static NTSTATUS Done(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* self = static_cast<Request*>(context);
        self->done = true;
        ++self->completions;
        self->status = irp->IoStatus.Status;
        self->irql = KeGetCurrentIrql();
        self->when = Machine::Current().Now();
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    PIRP irp;
    bool done = false;
    // Counted apart from done, because a flag could not show that the same IRP was completed
    // twice.
    int completions = 0;
    NTSTATUS status = STATUS_PENDING;
    KIRQL irql = 0;
    Time when = 0;
};

// The clock is simulated and moves when a test runs the machine, so completion times can be
// compared for exact equality. Configure makes two Submit calls of one microframe each, so a test
// that starts with it continues at microframe 2, and an ASAP isochronous transfer queued right
// then begins at frame 1, microframe 8.
class HostControllerTest : public MachineTest {
protected:
    HostControllerTest() : controller(machine), port(controller.AddPort(device)) {}

    // For requests that end within one microframe, such as control transfers. The Request is a
    // local whose address sits in the IRP, so a longer transfer must not go through here: its
    // completion would reach an object that no longer exists.
    NTSTATUS Submit(PURB urb)
    {
        Request request(urb);
        NTSTATUS returned = port.InternalDeviceControl(request.irp);
        // Wherever the clock stands, running one whole microframe reaches the next boundary, which
        // is where control requests complete.
        machine.RunFor(kMicroframe);
        EXPECT_TRUE(request.done);
        // STATUS_PENDING says nothing about the outcome, so the completion status replaces it. A
        // request refused on the spot reports through the return value.
        return returned == STATUS_PENDING ? request.status : returned;
    }

    // Selects the configuration with interface 0 in alternate 1 and returns its pipes.
    void Configure()
    {
        // The client side parses the very bytes the device serves, so the two cannot disagree
        // about the descriptors.
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(device.configuration.data());
        // Three entries for two interfaces: the zeroed last one, with its null descriptor, ends
        // the list.
        USBD_INTERFACE_LIST_ENTRY list[3] = {};
        list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 0, -1, -1, -1);
        list[1].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, 1, 0, -1, -1, -1);
        PURB urb = USBD_CreateConfigurationRequestEx(cd, list);
        ASSERT_EQ(Submit(urb), STATUS_SUCCESS);
        configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        // USBD_CreateConfigurationRequestEx points each list entry's Interface into the URB it
        // allocates. The pipe handles therefore have to be copied out before ExFreePool releases
        // that memory.
        bulkIn = list[1].Interface->Pipes[0].PipeHandle;
        bulkOut = list[1].Interface->Pipes[1].PipeHandle;
        ExFreePool(urb);

        // Alternate 0 of interface 0 has no endpoints, so the isochronous pipes exist only after
        // this second request. The record's size depends on the number of pipes, hence the byte
        // buffer with room for two.
        std::vector<uint8_t> buffer(GET_SELECT_INTERFACE_REQUEST_SIZE(2));
        auto* select = reinterpret_cast<PURB>(buffer.data());
        select->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        select->UrbHeader.Length = static_cast<USHORT>(buffer.size());
        select->UrbSelectInterface.ConfigurationHandle = configurationHandle;
        select->UrbSelectInterface.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(2));
        select->UrbSelectInterface.Interface.InterfaceNumber = 0;
        select->UrbSelectInterface.Interface.AlternateSetting = 1;
        ASSERT_EQ(Submit(select), STATUS_SUCCESS);
        // Pipes come back in the order of the endpoint descriptors: IN 0x81 first, then OUT 0x02.
        isoIn = select->UrbSelectInterface.Interface.Pipes[0];
        isoOut = select->UrbSelectInterface.Interface.Pipes[1];
    }

    // An isochronous transfer of `packets` microframes of `bytes` each.
    struct Iso {
        // The vectors are zero-filled, so header fields not set below, such as the MDL, the link
        // and the error count, start at zero. With the ASAP flag the controller picks the start
        // frame and writes it back to StartFrame, where the tests read it.
        Iso(USBD_PIPE_HANDLE pipe, bool in, ULONG packets, ULONG bytes) : data(packets * bytes), urbBytes(GET_ISO_URB_SIZE(packets))
        {
            urb = reinterpret_cast<PURB>(urbBytes.data());
            auto& r = urb->UrbIsochronousTransfer;
            urb->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
            urb->UrbHeader.Length = static_cast<USHORT>(urbBytes.size());
            r.PipeHandle = pipe;
            r.TransferFlags = USBD_START_ISO_TRANSFER_ASAP | (in ? USBD_TRANSFER_DIRECTION_IN : 0);
            r.TransferBufferLength = static_cast<ULONG>(data.size());
            r.TransferBuffer = data.data();
            r.NumberOfPackets = packets;
            // An isochronous packet is described by its offset alone; Length is filled in on
            // completion of an IN transfer. With 3072 bytes per packet, packet 1 starts at
            // data[3072], whatever length packet 0 really had.
            for (ULONG i = 0; i < packets; ++i)
                r.IsoPacket[i].Offset = i * bytes;
        }
        // urb and TransferBuffer point into these two vectors. A copied Iso would still point at
        // the buffers of its source, so tests keep it in place and bind to it by reference.
        std::vector<uint8_t> data;
        std::vector<uint8_t> urbBytes;
        PURB urb;
    };

    // Two isochronous IN transfers of eight packets queued back to back (microframes 8 .. 15 and
    // 16 .. 23), the clock run into microframe 12, while the first is on the bus.
    struct TwoOnTheBus {
        // The URBs must be submitted in this order, since the second transfer takes the
        // microframes after the first.
        explicit TwoOnTheBus(HostControllerTest& test)
            : one(test.isoIn.PipeHandle, true, 8, 3072), two(test.isoIn.PipeHandle, true, 8, 3072), a(one.urb), b(two.urb)
        {
            test.port.InternalDeviceControl(a.irp);
            test.port.InternalDeviceControl(b.irp);
            // RunFor takes a duration, so the current time is subtracted to stop at a fixed
            // moment: 300 units into microframe 12. By then the packets of microframes 8 to 11
            // have gone, four of the first transfer's eight, and none of the second's.
            test.machine.RunFor(12 * kMicroframe + 300 - test.machine.Now());
        }
        // Members are initialised in declaration order, and the requests take their URBs from the
        // transfers, so one and two must come before a and b.
        Iso one, two;
        Request a, b;
    };

    // The declaration order matters: the constructor hands device to the controller's AddPort and
    // binds port to the result. Destruction runs the other way, so the device outlives the
    // controller that refers to it.
    TinyDevice device;
    HostController controller;
    UsbPort& port;
    USBD_CONFIGURATION_HANDLE configurationHandle = nullptr;
    USBD_PIPE_INFORMATION isoIn{}, isoOut{};
    USBD_PIPE_HANDLE bulkIn = nullptr, bulkOut = nullptr;
};

TEST_F(HostControllerTest, ControlRequestCompletesAsynchronouslyAtTheNextMicroframeAtDispatchLevel)
{
    std::vector<uint8_t> buffer(64);
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, buffer.data(), nullptr, 64, nullptr);
    machine.RunFor(300);  // mid-microframe
    Request request(&urb);
    EXPECT_EQ(port.InternalDeviceControl(request.irp), STATUS_PENDING);
    EXPECT_FALSE(request.done);
    // Runs the work that is due without reaching the next microframe; a completion queued as
    // immediate work would show up here.
    machine.RunUntilIdle();
    EXPECT_FALSE(request.done);
    machine.RunFor(kMicroframe);
    ASSERT_TRUE(request.done);
    // Submitted at 300, completed on the first boundary, not one full microframe after submission.
    EXPECT_EQ(request.when, kMicroframe);
    EXPECT_EQ(request.irql, DISPATCH_LEVEL);
    EXPECT_EQ(request.status, STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, device.configuration.size());
    EXPECT_EQ(device.setups[0].bmRequestType, 0x80);
    EXPECT_EQ(device.setups[0].wValue, 0x0200);
    EXPECT_EQ(device.setups[0].wLength, 64);

    // The URB can be sent again as it is: the device returned the full 64 bytes, so
    // TransferBufferLength still holds the requested size.
    device.stall = true;
    EXPECT_EQ(Submit(&urb), STATUS_UNSUCCESSFUL);
    // The IRP status is the general failure; the URB status carries the exact USB cause, and both
    // have to be set.
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_STALL_PID);
}

TEST_F(HostControllerTest, VendorAndClassRequestsBuildTheSetupPacket)
{
    uint8_t data[4] = {1, 2, 3, 4};
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_SHORT_TRANSFER_OK | USBD_TRANSFER_DIRECTION_IN, 0, 2, 0x0100, 0x0A00, data, nullptr, 4,
                          nullptr);
    EXPECT_EQ(Submit(&urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 0u);  // the device sent nothing: short is fine
    // With no direction flag the request goes OUT, and the function code alone selects vendor type
    // and "other" recipient.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_OTHER, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 9, 1,
                          2, data, nullptr, 4, nullptr);
    EXPECT_EQ(Submit(&urb), STATUS_SUCCESS);
    ASSERT_EQ(device.setups.size(), 2u);
    // The byte is the sum of direction 0x80, type 0x20 and recipient 0x01. The second request
    // gives 0x40 + 0x03 = 0x43.
    EXPECT_EQ(device.setups[0].bmRequestType, 0xA1);  // IN, class, interface
    EXPECT_EQ(device.setups[0].wIndex, 0x0A00);
    EXPECT_EQ(device.setups[1].bmRequestType, 0x43);  // OUT, vendor, other
    EXPECT_EQ(device.setups[1].bRequest, 9);
}

TEST_F(HostControllerTest, ConfigurationAndAlternateSettingOpenThePipes)
{
    Configure();
    EXPECT_EQ(device.configurationValue, 1);
    EXPECT_EQ(device.alternates[0], 1);
    EXPECT_EQ(isoIn.EndpointAddress, 0x81);
    // From wMaxPacketSize 0x1400: the low 11 bits are 0x400 = 1024, and bits 11 and 12 hold 2
    // additional transactions, so 1024 x (2 + 1) = 3072.
    EXPECT_EQ(isoIn.MaximumPacketSize, 3072);  // 1024 bytes, three transactions per microframe
    EXPECT_EQ(isoIn.PipeType, UsbdPipeTypeIsochronous);
    EXPECT_EQ(isoOut.MaximumPacketSize, 512);
    EXPECT_NE(bulkIn, nullptr);

    // An alternate setting that does not exist is refused and leaves the pipes.
    std::vector<uint8_t> buffer(std::max(GET_SELECT_INTERFACE_REQUEST_SIZE(0), sizeof(URB)));
    // The buffer is at least sizeof(URB) because it is accessed through the whole union, while the
    // Length fields below still state the smaller size for zero pipes.
    auto* select = reinterpret_cast<PURB>(buffer.data());
    select->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    select->UrbHeader.Length = static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(0));
    select->UrbSelectInterface.ConfigurationHandle = configurationHandle;
    select->UrbSelectInterface.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(0));
    // InterfaceNumber stays 0 from the zeroed buffer; interface 0 has alternates 0 and 1, so 7
    // matches nothing.
    select->UrbSelectInterface.Interface.AlternateSetting = 7;
    EXPECT_EQ(Submit(select), STATUS_INVALID_PARAMETER);
}

TEST_F(HostControllerTest, IsochronousTransfersRunBackToBackOnTheMicroframeClock)
{
    Configure();
    machine.RunFor(Microseconds(2600));  // microframe 20.8 -> the first transfer starts at frame 3
    Iso first(isoIn.PipeHandle, true, 16, 3072), second(isoIn.PipeHandle, true, 16, 3072);
    Request a(first.urb), b(second.urb);
    EXPECT_EQ(port.InternalDeviceControl(a.irp), STATUS_PENDING);
    EXPECT_EQ(port.InternalDeviceControl(b.irp), STATUS_PENDING);
    EXPECT_EQ(port.PendingTransfers(0x81), 2u);
    machine.RunFor(Milliseconds(10));
    ASSERT_TRUE(a.done && b.done);
    // StartFrame counts frames of eight microframes. Frame 3 is microframe 24; sixteen packets
    // fill 24 to 39, so the second transfer follows without a gap at 40, which is frame 5.
    EXPECT_EQ(first.urb->UrbIsochronousTransfer.StartFrame, 3u);
    EXPECT_EQ(second.urb->UrbIsochronousTransfer.StartFrame, 5u);
    // A transfer completes when its last microframe is over: 39 ends at 40, 55 ends at 56.
    EXPECT_EQ(a.when, 40 * kMicroframe);
    EXPECT_EQ(b.when, 56 * kMicroframe);
    EXPECT_EQ(a.irql, DISPATCH_LEVEL);
    EXPECT_EQ(device.inFrames.front(), 24u);
    EXPECT_EQ(device.inFrames.back(), 55u);
    auto& r = first.urb->UrbIsochronousTransfer;
    EXPECT_EQ(r.IsoPacket[0].Length, 8u);  // microframe 24
    EXPECT_EQ(r.IsoPacket[1].Length, 9u);
    // The first byte of packet 1, filled by the device with its microframe number, 25.
    EXPECT_EQ(first.data[3072], 25);
    EXPECT_EQ(r.ErrorCount, 0u);
    EXPECT_EQ(first.urb->UrbHeader.Status, USBD_STATUS_SUCCESS);
}

TEST_F(HostControllerTest, OutPacketsReachTheDeviceInTheirMicroframes)
{
    Configure();
    Iso out(isoOut.PipeHandle, false, 8, 100);
    // Each byte holds its packet's index, so a packet sent in the wrong microframe or cut at the
    // wrong offset would show in the data.
    for (size_t i = 0; i < out.data.size(); ++i)
        out.data[i] = static_cast<uint8_t>(i / 100);
    Request request(out.urb);
    EXPECT_EQ(port.InternalDeviceControl(request.irp), STATUS_PENDING);
    machine.RunFor(Milliseconds(3));
    EXPECT_EQ(request.status, STATUS_SUCCESS);
    ASSERT_EQ(device.outPackets.size(), 8u);
    EXPECT_EQ(device.outPackets.begin()->first, 8u);
    // Microframe 15 is the eighth from 8, so it carries packet 7. No offset follows it, so its 100
    // bytes run from 700 to the end of the 800-byte buffer.
    EXPECT_EQ(device.outPackets[15], std::vector<uint8_t>(100, 7));
}

TEST_F(HostControllerTest, AnAbortCompletesLaterAfterEveryTransferItTookOff)
{
    Configure();
    TwoOnTheBus queued(*this);
    // Bound by reference, because the port holds pointers to these very requests and URBs.
    auto& [one, two, a, b] = queued;
    URB abort{};
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbPipeRequest.PipeHandle = isoIn.PipeHandle;
    Request request(&abort);
    EXPECT_EQ(port.InternalDeviceControl(request.irp), STATUS_PENDING);
    EXPECT_FALSE(a.done || b.done || request.done) << "nothing completes inside the abort call";
    // The cancelled transfers and the abort itself complete together within this microframe, the
    // abort not before the transfers it removed.
    machine.RunFor(kMicroframe);
    ASSERT_TRUE(a.done && b.done && request.done);
    EXPECT_EQ(request.status, STATUS_SUCCESS);
    EXPECT_EQ(abort.UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_LE(a.when, request.when);
    EXPECT_EQ(a.irql, DISPATCH_LEVEL);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    EXPECT_EQ(one.urb->UrbHeader.Status, USBD_STATUS_CANCELED);
    // What went on the bus before the abort keeps its data.
    auto& r = one.urb->UrbIsochronousTransfer;
    // Packet 3 went in microframe 11, an odd one, hence 9 bytes. Packet 4 belonged to microframe
    // 12 and was still unsent, so packets 4 to 7 give the error count of 4.
    EXPECT_EQ(r.IsoPacket[3].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(r.IsoPacket[3].Length, 9u);
    EXPECT_EQ(r.IsoPacket[4].Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(r.ErrorCount, 4u);
    EXPECT_EQ(two.urb->UrbIsochronousTransfer.ErrorCount, 8u);
    EXPECT_EQ(port.PendingTransfers(0x81), 0u);
    // Running well past microframe 23 shows that neither transfer left packets behind in the
    // schedule.
    machine.RunFor(Milliseconds(5));
    EXPECT_EQ(device.inFrames, (std::vector<uint64_t>{8, 9, 10, 11}));
}

TEST_F(HostControllerTest, ACancelledIsochronousTransferLeavesTheBusAndCompletesOnceAndAWithheldOneStays)
{
    Configure();
    TwoOnTheBus queued(*this);
    auto& [one, two, a, b] = queued;
    // TRUE means a cancel routine was set and has run. Unlike an abort, the completion happens
    // inside this call, before the clock moves.
    EXPECT_TRUE(IoCancelIrp(a.irp));
    ASSERT_TRUE(a.done) << "the cancel completes it";
    EXPECT_FALSE(b.done);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    EXPECT_EQ(a.irql, DISPATCH_LEVEL);
    EXPECT_EQ(one.urb->UrbHeader.Status, USBD_STATUS_CANCELED);
    // What went on the bus before the cancel keeps its data; the rest never goes.
    auto& r = one.urb->UrbIsochronousTransfer;
    EXPECT_EQ(r.IsoPacket[3].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(r.IsoPacket[3].Length, 9u);
    EXPECT_EQ(r.IsoPacket[4].Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(r.IsoPacket[4].Length, 0u);
    EXPECT_EQ(r.ErrorCount, 4u);
    // The second transfer keeps its place: it still runs in 16 to 23, and microframes 12 to 15
    // stay empty instead of being filled by moving it forward.
    EXPECT_EQ(port.PendingTransfers(0x81), 1u);
    machine.RunFor(Milliseconds(3));
    EXPECT_EQ(a.completions, 1) << "its own end on the bus completes nothing more";
    ASSERT_TRUE(b.done);
    EXPECT_EQ(b.status, STATUS_SUCCESS);
    EXPECT_EQ(device.inFrames, (std::vector<uint64_t>{8, 9, 10, 11, 16, 17, 18, 19, 20, 21, 22, 23}));

    // One cancelled before it reaches the bus ends at once and moves nothing.
    Iso early(isoIn.PipeHandle, true, 8, 3072);
    Request c(early.urb);
    EXPECT_FALSE(IoCancelIrp(c.irp));  // nobody holds it yet: only the flag
    // The port still returns STATUS_PENDING although the IRP has already completed, so the caller
    // must take the result from the completion routine.
    EXPECT_EQ(port.InternalDeviceControl(c.irp), STATUS_PENDING);
    ASSERT_TRUE(c.done);
    EXPECT_EQ(c.status, STATUS_CANCELLED);
    EXPECT_EQ(port.PendingTransfers(0x81), 0u);

    // A transfer the bus withholds does not answer a cancel; released, it completes as it ran.
    port.InjectTransferFault(0x81, TransferFault{TransferFault::Kind::Withhold, 0, 1});
    Iso held(isoIn.PipeHandle, true, 8, 3072);
    Request d(held.urb);
    port.InternalDeviceControl(d.irp);
    // FALSE means no cancel routine was there to run; the IRP stays with the port, which later
    // completes it with its real result, STATUS_SUCCESS.
    EXPECT_FALSE(IoCancelIrp(d.irp));
    machine.RunFor(Milliseconds(5));
    EXPECT_FALSE(d.done);
    EXPECT_EQ(port.WithheldTransfers(0x81), 1u);
    port.ReleaseWithheld(0x81);
    ASSERT_TRUE(d.done);
    EXPECT_EQ(d.status, STATUS_SUCCESS);
    EXPECT_EQ(d.completions, 1);
    // Release just completes the IRP: the packets went earlier, and no further microframe may be
    // used for them.
    const size_t frames = device.inFrames.size();
    machine.RunFor(Milliseconds(5));
    EXPECT_EQ(device.inFrames.size(), frames);
}

TEST_F(HostControllerTest, PacketsOfAllPipesTravelInMicroframeOrder)
{
    Configure();
    Iso in(isoIn.PipeHandle, true, 16, 3072), out(isoOut.PipeHandle, false, 8, 100);
    Request a(in.urb), b(out.urb);
    port.InternalDeviceControl(a.irp);  // microframes 8 .. 23
    // Moves from microframe 2 to 11, so the next whole frame for the OUT transfer is frame 2,
    // microframe 16, halfway through the IN transfer.
    machine.RunFor(9 * kMicroframe);
    port.InternalDeviceControl(b.irp);  // 16 .. 23
    machine.RunFor(Milliseconds(3));
    ASSERT_TRUE(a.done && b.done);
    ASSERT_EQ(device.wire.size(), 24u);
    // Equal neighbours are allowed, since microframes 16 to 23 each carry one IN and one OUT
    // packet. The total is 16 + 8 = 24.
    for (size_t i = 1; i < device.wire.size(); ++i)
        EXPECT_LE(device.wire[i - 1].second, device.wire[i].second) << i;
    EXPECT_EQ(out.urb->UrbIsochronousTransfer.StartFrame, 2u);
}

TEST_F(HostControllerTest, LatePacketsAndSkippedMicroframesAreNotAccessed)
{
    Configure();
    machine.RunFor(Microseconds(2600) - machine.Now());  // in microframe 20: 20 and 21 are too close to be scheduled
    Iso late(isoIn.PipeHandle, true, 8, 3072);
    // Dropping the ASAP flag makes the controller honour StartFrame as given, even when part of
    // that range has already passed.
    late.urb->UrbIsochronousTransfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    late.urb->UrbIsochronousTransfer.StartFrame = 2;  // microframes 16 .. 23
    Request a(late.urb);
    EXPECT_EQ(port.InternalDeviceControl(a.irp), STATUS_PENDING);
    // Leaves out microframes 26, 27 and 28, which are packets 2 to 4 of the second transfer.
    port.SkipMicroframes(0x81, 26, 3);
    Iso skipped(isoIn.PipeHandle, true, 8, 3072);
    Request b(skipped.urb);
    port.InternalDeviceControl(b.irp);  // 24 .. 31, after the queued one
    machine.RunFor(Milliseconds(2));
    ASSERT_TRUE(a.done && b.done);
    EXPECT_EQ(device.inFrames, (std::vector<uint64_t>{22, 23, 24, 25, 29, 30, 31}));
    auto& r = late.urb->UrbIsochronousTransfer;
    EXPECT_EQ(r.IsoPacket[5].Status, USBD_STATUS_ISO_NOT_ACCESSED_LATE);
    EXPECT_EQ(r.IsoPacket[5].Length, 0u);
    EXPECT_EQ(r.IsoPacket[6].Status, USBD_STATUS_SUCCESS);
    // Packets 0 to 5 stood for microframes 16 to 21 and came too late; 6 and 7 went in 22 and 23.
    // Lost packets are counted per packet and do not fail the URB as long as some were carried.
    EXPECT_EQ(r.ErrorCount, 6u);
    EXPECT_EQ(late.urb->UrbHeader.Status, USBD_STATUS_SUCCESS) << "some packets went";
    auto& q = skipped.urb->UrbIsochronousTransfer;
    EXPECT_EQ(q.IsoPacket[2].Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);
    EXPECT_EQ(q.IsoPacket[5].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(q.ErrorCount, 3u);

    // A transfer none of whose microframes can still be reached is refused.
    Iso past(isoIn.PipeHandle, true, 8, 3072);
    past.urb->UrbIsochronousTransfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    // Frame 1 is microframes 8 to 15, long over by now, so the port refuses the request in the
    // call itself and does not queue it.
    past.urb->UrbIsochronousTransfer.StartFrame = 1;
    Request c(past.urb);
    EXPECT_EQ(port.InternalDeviceControl(c.irp), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(past.urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
}

TEST_F(HostControllerTest, HeldCompletionsArriveInOrderAfterTheBusRanOnWithoutPolling)
{
    Configure();
    Iso one(isoIn.PipeHandle, true, 8, 3072), two(isoIn.PipeHandle, true, 8, 3072);
    Request a(one.urb), b(two.urb);
    port.InternalDeviceControl(a.irp);  // 8 .. 15
    port.InternalDeviceControl(b.irp);  // 16 .. 23
    // Taken before the hold begins, at the same simulated time, so it is the exact moment when the
    // held completions are due.
    const Time released = machine.Now() + Milliseconds(10);
    port.HoldCompletions(Milliseconds(10));
    // The clock reaches 5.25 ms. Both transfers ended on the bus at 3 ms, microframe 24, but their
    // completions are still held.
    machine.RunFor(Milliseconds(5));
    EXPECT_FALSE(a.done || b.done);
    EXPECT_EQ(device.inFrames.size(), 16u) << "the packets went in their microframes";
    machine.RunFor(Milliseconds(6));
    ASSERT_TRUE(a.done && b.done);
    EXPECT_EQ(a.when, released);
    EXPECT_EQ(b.when, released);
    EXPECT_EQ(one.urb->UrbHeader.Status, USBD_STATUS_SUCCESS);
    // The pipe ran dry meanwhile: the next transfer starts at the next reachable frame.
    Iso three(isoIn.PipeHandle, true, 8, 3072);
    Request c(three.urb);
    port.InternalDeviceControl(c.irp);
    machine.RunFor(Milliseconds(2));
    // The clock stood at 11.25 ms, inside frame 11, when this was queued, so frame 12 is the next
    // one. It does not continue from microframe 24, where the second transfer ended.
    EXPECT_EQ(three.urb->UrbIsochronousTransfer.StartFrame, 12u);
}

TEST_F(HostControllerTest, InjectedFaultsAndAVanishedDevice)
{
    Configure();
    // Faults on an endpoint queue up and are used in order: this one hits the first transfer, the
    // next one the second. The third transfer is submitted after both are used up.
    port.InjectTransferFault(0x81, TransferFault{TransferFault::Kind::Status, USBD_STATUS_ISOCH_REQUEST_FAILED, 1});
    port.InjectTransferFault(0x81, TransferFault{TransferFault::Kind::Withhold, 0, 1});
    Iso failed(isoIn.PipeHandle, true, 8, 3072), held(isoIn.PipeHandle, true, 8, 3072), gone(isoIn.PipeHandle, true, 8, 3072);
    Request a(failed.urb), b(held.urb), c(gone.urb);
    port.InternalDeviceControl(a.irp);
    port.InternalDeviceControl(b.irp);
    machine.RunFor(Milliseconds(5));
    EXPECT_TRUE(a.done);
    EXPECT_EQ(a.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(failed.urb->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    EXPECT_FALSE(b.done);
    EXPECT_EQ(port.WithheldTransfers(0x81), 1u);
    port.ReleaseWithheld(0x81);
    EXPECT_TRUE(b.done);
    EXPECT_EQ(b.status, STATUS_SUCCESS);

    port.InternalDeviceControl(c.irp);
    // Vanish completes what is pending inside the call, without the clock moving.
    port.Vanish();
    EXPECT_TRUE(c.done);
    EXPECT_EQ(gone.urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    URB later{};
    // The 18 bytes would go into the buffer of the finished transfer, which is merely borrowed as
    // memory; the request is refused before it reaches the device.
    UsbBuildGetDescriptorRequest(&later, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), 1, 0, 0, failed.data.data(), nullptr,
                                 18, nullptr);
    Request d(&later);
    EXPECT_EQ(port.InternalDeviceControl(d.irp), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(later.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
}

TEST_F(HostControllerTest, DeviceLeavingDuringATransferFailsItAndThePendingOnes)
{
    Configure();
    int goneReports = 0;
    port.onGone = [&] { ++goneReports; };
    // Microframe 12 is packet 4 of the first transfer, so packets 0 to 3 keep their success while
    // the last one reports the device gone.
    device.vanishAt = 12;  // inside the first transfer (microframes 8..23)
    Iso one(isoIn.PipeHandle, true, 16, 3072), two(isoIn.PipeHandle, true, 16, 3072);
    Request a(one.urb), b(two.urb);
    port.InternalDeviceControl(a.irp);
    port.InternalDeviceControl(b.irp);
    machine.RunFor(Milliseconds(10));
    ASSERT_TRUE(a.done && b.done);
    EXPECT_EQ(one.urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(one.urb->UrbIsochronousTransfer.IsoPacket[0].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(one.urb->UrbIsochronousTransfer.IsoPacket[15].Status, USBD_STATUS_DEVICE_GONE);
    // The second transfer had not reached the bus, yet it must be completed too, or its owner
    // would wait forever.
    EXPECT_EQ(two.urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(goneReports, 1);
    EXPECT_FALSE(port.Present());
}

TEST_F(HostControllerTest, BulkInWaitsForDataAndCanBeCancelled)
{
    Configure();
    uint8_t buffer[16] = {};
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), bulkIn, buffer, nullptr, 16,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    Request first(&urb);
    EXPECT_EQ(port.InternalDeviceControl(first.irp), STATUS_PENDING);
    // Five milliseconds of Nak neither complete nor fail the transfer.
    machine.RunFor(Milliseconds(5));
    EXPECT_FALSE(first.done);
    // The data has to be in place before EndpointReady, since that signal makes the controller ask
    // the device again.
    device.bulkData = {0x09, 0x90, 0x3C, 0x7F};
    device.host->EndpointReady(0x83);
    machine.RunFor(Milliseconds(1));
    ASSERT_TRUE(first.done);
    // On completion the field changes from the size of the buffer, 16, to the bytes received, 4.
    EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 4u);
    EXPECT_EQ(buffer[1], 0x90);

    URB again{};
    UsbBuildInterruptOrBulkTransferRequest(&again, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), bulkIn, buffer, nullptr, 16,
                                           USBD_TRANSFER_DIRECTION_IN, nullptr);
    Request second(&again);
    port.InternalDeviceControl(second.irp);
    EXPECT_TRUE(IoCancelIrp(second.irp));
    EXPECT_TRUE(second.done);
    EXPECT_EQ(second.status, STATUS_CANCELLED);
    EXPECT_EQ(port.PendingTransfers(0x83), 0u);
}

TEST_F(HostControllerTest, AnAbortOfABulkPipeCancelsTheWaitingTransferAndLeavesLaterOnesToRun)
{
    Configure();
    uint8_t first[16] = {}, later[16] = {};
    URB waiting{}, next{};
    UsbBuildInterruptOrBulkTransferRequest(&waiting, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), bulkIn, first, nullptr,
                                           16, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    UsbBuildInterruptOrBulkTransferRequest(&next, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), bulkIn, later, nullptr, 16,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    Request a(&waiting);
    port.InternalDeviceControl(a.irp);
    URB abort{};
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbPipeRequest.PipeHandle = bulkIn;
    Request request(&abort);
    // The waiting transfer is taken off when the abort is submitted. The one queued next, before
    // the clock moves, comes after it and must not be cancelled with it.
    EXPECT_EQ(port.InternalDeviceControl(request.irp), STATUS_PENDING);
    Request b(&next);
    port.InternalDeviceControl(b.irp);
    device.bulkData = {0x09, 0x90};
    device.host->EndpointReady(0x83);
    machine.RunFor(Milliseconds(1));
    ASSERT_TRUE(a.done && request.done && b.done);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    EXPECT_EQ(request.status, STATUS_SUCCESS);
    EXPECT_EQ(b.status, STATUS_SUCCESS);
    EXPECT_EQ(later[1], 0x90) << "the data went to the transfer after the abort";
    EXPECT_EQ(port.PendingTransfers(0x83), 0u);
}

TEST_F(HostControllerTest, BusInterfaceVersionsAndBusTime)
{
    USB_BUS_INTERFACE_USBDI_V1 bus{};
    // The order is deliberate: version 1 fills the larger record, version 0 then rewrites the part
    // it covers, and the refused version 2 must leave that result alone. That is why Size is the
    // version 0 size afterwards.
    for (USHORT version : {USHORT(1), USHORT(0), USHORT(2)}) {
        // Built as a device-control request and then turned into a PnP one: the stack parameters
        // are a union, so the query fields overwrite what the constructor stored.
        Request request(nullptr);
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request.irp);
        stack->MajorFunction = IRP_MJ_PNP;
        stack->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
        stack->Parameters.QueryInterface.Version = version;
        stack->Parameters.QueryInterface.Size = version == 0 ? sizeof(USB_BUS_INTERFACE_USBDI_V0) : sizeof(bus);
        stack->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bus);
        // PnP requests start out as not supported, and a handler changes that when it answers.
        // QueryInterface returns true for version 2 as well, but the status stays as set here.
        request.irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        EXPECT_TRUE(port.QueryInterface(request.irp));
        EXPECT_EQ(request.status, version <= 1 ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED) << version;
    }
    EXPECT_EQ(bus.Size, sizeof(USB_BUS_INTERFACE_USBDI_V0));
    // This test does not call Configure, so the clock starts at 0 and ends 300 units into frame 7.
    machine.RunFor(Milliseconds(7) + 300);
    ULONG frame = 0;
    EXPECT_EQ(bus.QueryBusTime(bus.BusContext, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, 7u);
    // Each successful query took one reference, versions 1 and 0, so two dereferences are needed
    // to get back to zero.
    EXPECT_EQ(port.InterfaceReferences(), 2);
    bus.InterfaceDereference(bus.BusContext);
    bus.InterfaceDereference(bus.BusContext);
    EXPECT_EQ(port.InterfaceReferences(), 0);
}

TEST(UsbBusTest, PluggedDeviceAnswersUrbsThroughItsPdoAndLeavesWhenItVanishes)
{
    Machine machine;
    TinyDevice device;
    HostController controller(machine);
    // Unlike the fixture's AddPort, this route gives the device a PDO and a device node, so the
    // request below takes the normal driver path.
    UsbPort& port = controller.Plug(device);
    PDEVICE_OBJECT pdo = port.Pdo();
    ASSERT_NE(pdo, nullptr);
    PnpManager& pnp = machine.GetKernel().Pnp();
    ASSERT_NE(pnp.NodeOf(pdo), nullptr);

    // Nine bytes fetch the configuration header alone; its second byte is the descriptor type
    // checked below.
    std::vector<uint8_t> buffer(9);
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, buffer.data(), nullptr, 9, nullptr);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // An IRP built this way belongs to the I/O manager, which frees it after completion, fills
    // iosb and signals the event. It must not be freed here, and both locals must live until the
    // wait is over.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo, nullptr, 0, nullptr, 0, TRUE, &done,
                                             &iosb);
    // The next stack location is the one to fill here, because IoCallDriver advances to it before
    // the driver sees the IRP.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
    EXPECT_EQ(IoCallDriver(pdo, irp), STATUS_PENDING);
    // Nothing else in this test moves the clock, so the wait itself has to let the machine run on
    // until the control request completes.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(buffer[1], USB_CONFIGURATION_DESCRIPTOR_TYPE);

    port.Vanish();
    // The removal is finished by queued work, so the hub reports the device unplugged only after
    // that work has run.
    machine.RunUntilIdle();
    EXPECT_FALSE(port.Hub().IsPlugged());
    controller.RemovePort(port);
}

TEST(UsbRecordsTest, RecordsHaveTheBusDriversSizesIn32Bit)
{
    // These records contain pointers and handles, so the numbers hold for 4-byte pointers and
    // differ in a 64-bit build.
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "the 32-bit sizes";
    EXPECT_EQ(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), 80u);
    EXPECT_EQ(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 80u);
    EXPECT_EQ(sizeof(_URB_PIPE_REQUEST), 24u);
    // 36 is the 16-byte URB header, the 4-byte configuration handle and the 16-byte interface
    // header; each pipe adds 20 bytes.
    EXPECT_EQ(GET_SELECT_INTERFACE_REQUEST_SIZE(2), 36u + 40u);
    EXPECT_EQ(GET_USBD_INTERFACE_SIZE(2), 16u + 40u);
    EXPECT_EQ(sizeof(USB_BUS_INTERFACE_USBDI_V0), 32u);
    // Version 1 adds one 4-byte function pointer to the end of version 0.
    EXPECT_EQ(sizeof(USB_BUS_INTERFACE_USBDI_V1), 36u);
    // The isochronous transfer's header: 84 bytes before the packet descriptors, as a 32-bit
    // client sizes its URBs ((packets + 8) x 12 bytes holds it).
    EXPECT_EQ(sizeof(_URB_HEADER), 16u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, PipeHandle), 16u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, TransferFlags), 20u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, TransferBufferLength), 24u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, TransferBuffer), 28u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, TransferBufferMDL), 32u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, UrbLink), 36u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, hca), 40u);
    // The hca area takes the 32 bytes from 40 to 72. Clients read StartFrame and ErrorCount at
    // these fixed offsets, so its size must not change.
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, StartFrame), 72u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, NumberOfPackets), 76u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, ErrorCount), 80u);
    EXPECT_EQ(offsetof(_URB_ISOCH_TRANSFER, IsoPacket), 84u);
    EXPECT_EQ(sizeof(USBD_ISO_PACKET_DESCRIPTOR), 12u);
    EXPECT_EQ(sizeof(_URB_ISOCH_TRANSFER), 96u);
    // 84 + 8 x 12 = 180. The structure itself already includes one descriptor, which is why its
    // own size is 84 + 12 = 96.
    EXPECT_EQ(GET_ISO_URB_SIZE(8), 180u);
}

}  // namespace
