// The USB audio device's requests to the bus driver, end to end through the machine's USB bus to
// a simulated device: add-device, the synchronous request path, the bus interface, descriptors,
// class and vendor requests, feature units and the port cycle.
#include <cstring>
#include <string>
#include <vector>

#include "UsbAudioDeviceTest.h"
#include "usbioctl.h"

using namespace usbtest;
using devsim::ControlAction;
using devsim::ControlFault;
using devsim::ControlRecord;
using devsim::DefaultDevice;
using devsim::RequestMatch;
using quel_usb::UsbAudioDevice;

namespace {

using UsbRequestsTest = UsbAudioDeviceTest;


// Copies the device's request log before clearing it, so each call returns only what arrived since
// the last clear. The order matters: clearing first would lose the records the tests are about to
// check.
std::vector<ControlRecord> RequestsOf(devsim::AudioDevice& device)
{
    std::vector<ControlRecord> records = device.Requests();
    device.ClearRequests();
    return records;
}

TEST_F(UsbRequestsTest, AddDeviceAttachesAUsbAudioDeviceThatStartsAndLeavesWithTheDevice)
{
    PlugDefault();
    UsbAudioDevice* usb = Device();
    EXPECT_EQ(usb->ClassTagValue(), 0x11110004u);
    // The driver's device sits directly on the port's own device object, with no other device
    // between them.
    EXPECT_EQ(usb->LowerDeviceObject(), port->Pdo());
    EXPECT_TRUE(usb->IsStarted());
    EXPECT_TRUE(usb->IsPresent());
    // The start read the strings and selected the configuration.
    EXPECT_EQ(usb->StringLanguage(), 0x0409);
    EXPECT_TRUE(usb->IsUsbConfigured());
    EXPECT_NE(usb->Configuration(), nullptr);
    EXPECT_NE(usb->FirstInterface(), nullptr);
    EXPECT_EQ(Kernel().Pnp().NodeOf(port->Pdo())->state, platform::DeviceNodeState::Started);
}

TEST_F(UsbRequestsTest, AddDeviceThatCannotAllocateItsDeviceFailsAndLeavesNothing)
{
    // The driver object is the first block with the object tag, the device the second.
    Kernel().GetPool().FailAllocations(1, PoolTag("wen_"), 1);
    // The device is plugged step by step here because the test needs the port's node even though
    // no driver device comes into being.
    device = std::make_unique<devsim::AudioDevice>(DefaultDevice::Description());
    port = &controller->Plug(*device);
    platform::DeviceNode* node = Kernel().Pnp().NodeOf(port->Pdo());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->state, platform::DeviceNodeState::StartFailed);
    EXPECT_EQ(node->problem, STATUS_INSUFFICIENT_RESOURCES);
    // The port's device object being the top of its own stack means that nothing stayed attached
    // above it after the failed add-device.
    EXPECT_EQ(platform::PnpManager::TopOfStack(port->Pdo()), port->Pdo());
    EXPECT_EQ(quel_usb::gFunctionDeviceCount, 0);
}

TEST_F(UsbRequestsTest, ARequestToAVanishedDeviceReportsItNotConnectedAndNothingMoreIsSent)
{
    PlugDefault();
    // The device disappears while it is handling the device descriptor request, so the driver
    // learns of the loss from a failed request and not from Plug and Play.
    device->Inject(ControlFault{RequestMatch::Descriptor(devsim::usb::kDescDevice), ControlAction::Vanish});
    AsDriver([&] {
        EXPECT_EQ(Device()->GetDeviceDescriptor(), STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_FALSE(Device()->IsPresent());
        // The count is taken after the first failure. If it is unchanged after the string request,
        // that request was refused in the driver and never reached the device.
        size_t seen = device->Requests().size();
        CHAR text[40] = "kept";
        EXPECT_EQ(Device()->GetStringDescriptor(1, text, sizeof(text)), STATUS_DEVICE_NOT_CONNECTED);
        // The caller's buffer must stay as it was on this path, so text preset by the caller
        // survives a lost device.
        EXPECT_STREQ(text, "kept");
        EXPECT_EQ(device->Requests().size(), seen);
    });
    // The bus tells Plug and Play; the device is removed and the driver unloaded.
    machine.RunUntilIdle();
    EXPECT_FALSE(port->Hub().IsPlugged());
}

TEST_F(UsbRequestsTest, ARequestTheBusNeverCompletesTimesOutAfterTheRequestTimeout)
{
    PlugDefault();
    // The hub keeps back each internal device control request, which is how USB requests travel,
    // so nothing but the driver's own timeout can end the wait.
    port->Hub().HoldRequests(
        [](const IO_STACK_LOCATION& stack) { return stack.MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL; });
    platform::Time before = machine.Now();
    AsDriver([&] {
        EXPECT_EQ(Device()->GetDeviceDescriptor(), STATUS_IO_TIMEOUT);
        // The cancelled request came back before the call returned; the device is still there.
        EXPECT_EQ(port->Hub().HeldCount(), 0u);
        EXPECT_TRUE(Device()->IsPresent());
    });
    // The time is the machine's simulated clock, so the elapsed time can be compared exactly with
    // the driver's timeout. An extra wait anywhere in the path would show up here.
    EXPECT_EQ(machine.Now() - before, platform::Milliseconds(quel_usb::gUsbAudioDriver->RequestTimeoutInUse()));
    // An empty predicate lifts the hold. The same request then has to succeed, which shows that a
    // timeout leaves the device usable.
    port->Hub().HoldRequests(nullptr);
    AsDriver([&] { EXPECT_EQ(Device()->GetDeviceDescriptor(), STATUS_SUCCESS); });
}

TEST_F(UsbRequestsTest, RequestsWithoutARequestPacketFailWithNoMemory)
{
    PlugDefault();
    AsDriver([&] {
        Kernel().FailNext(platform::Kernel::Resource::Irp);
        EXPECT_EQ(Device()->GetDeviceDescriptor(), Status(ZEL_USB_STATUS_NO_MEMORY));
        // Version 1, then version 0.
        Kernel().FailNext(platform::Kernel::Resource::Irp, 2);
        // The query needs one request packet for each version it tries, so both have to be
        // refused. With a single refusal the version 0 attempt would still go out and could
        // succeed.
        EXPECT_EQ(Device()->GetDirectCallInterfaces(), Status(ZEL_USB_STATUS_NO_MEMORY));
        EXPECT_EQ(Device()->BusInterface(), nullptr);
        // A port cycle without a request packet is a failure, not a wait result.
        Kernel().FailNext(platform::Kernel::Resource::Irp);
        EXPECT_EQ(Device()->CyclePort(), Status(ZEL_USB_STATUS_NO_MEMORY));
    });
    // Each failure above comes before anything is sent: the port was not cycled, no interface
    // reference was taken and the device saw no request.
    EXPECT_EQ(port->CycleCount(), 0);
    EXPECT_EQ(port->InterfaceReferences(), 0);
    EXPECT_TRUE(device->Requests().empty());
}

TEST_F(UsbRequestsTest, BusInterfaceVersionOneGivesBothPointersAndTheBusTime)
{
    PlugDefault();
    AsDriver([&] {
        UsbAudioDevice* usb = Device();
        ASSERT_EQ(usb->GetDirectCallInterfaces(), STATUS_SUCCESS);
        ASSERT_NE(usb->BusInterfaceV1(), nullptr);
        // The version 1 structure begins with the members of version 0, so one block serves both
        // pointers. They have different types and are compared as plain addresses.
        EXPECT_EQ(static_cast<void*>(usb->BusInterface()), static_cast<void*>(usb->BusInterfaceV1()));
        EXPECT_EQ(usb->BusInterfaceV1()->Version, USB_BUSIF_USBDI_VERSION_1);
        // The interface's functions take the bus context that came with them; the two belong
        // together and are valid only while the reference is held.
        EXPECT_TRUE(usb->BusInterfaceV1()->IsDeviceHighSpeed(usb->BusInterfaceV1()->BusContext));
        EXPECT_EQ(port->InterfaceReferences(), 1);
    });
    // Simulated time passes between the two driver calls, so that the frame number is read from a
    // bus that has moved on since the query.
    machine.RunFor(platform::Milliseconds(5));
    AsDriver([&] {
        EXPECT_EQ(Device()->QueryBusTime(), controller->CurrentFrame());
        Device()->ReleaseDirectCallInterfaces();
        EXPECT_EQ(Device()->BusInterface(), nullptr);
        EXPECT_EQ(Device()->BusInterfaceV1(), nullptr);
        // After the release there is no interface to call through, and the bus time reads as 0
        // instead of failing. Callers can't tell this from a real frame number 0.
        EXPECT_EQ(Device()->QueryBusTime(), 0u);
    });
    // The single reference taken by the query was given back by the release; a count left above
    // zero would mean the driver still holds the bus's interface.
    EXPECT_EQ(port->InterfaceReferences(), 0);
}

TEST_F(UsbRequestsTest, BusInterfaceFallsBackToVersionZeroAndReportsTheLastRefusal)
{
    PlugDefault();
    struct Query {
        USHORT size;
        USHORT version;
    };
    std::vector<Query> queries;
    bool refuseAll = false;
    // This handler stands in for the port. It logs the size and version of each query, refuses
    // version 1, and passes version 0 to the port until refuseAll is set, after which it refuses
    // both.
    port->Hub().SetQueryInterfaceHandler([&](PDEVICE_OBJECT, PIRP irp) {
        auto& q = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
        queries.push_back({q.Size, q.Version});
        EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);  // preset by the sender
        if (!refuseAll && q.Version == USB_BUSIF_USBDI_VERSION_0) {
            port->QueryInterface(irp);
            return irp->IoStatus.Status;
        }
        // The two versions are refused with different codes, so the status returned to the caller
        // shows which attempt it came from.
        NTSTATUS refusal = q.Version == USB_BUSIF_USBDI_VERSION_1 ? STATUS_NOT_SUPPORTED : STATUS_INVALID_PARAMETER;
        irp->IoStatus.Status = refusal;
        // The status must be in the packet before it is completed. The return value comes from the
        // local copy, because the packet may no longer be touched once it is complete.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return refusal;
    });
    AsDriver([&] {
        EXPECT_EQ(Device()->GetDirectCallInterfaces(), STATUS_SUCCESS);
        EXPECT_NE(Device()->BusInterface(), nullptr);
        EXPECT_EQ(Device()->BusInterfaceV1(), nullptr);
        EXPECT_EQ(Device()->BusInterface()->Version, USB_BUSIF_USBDI_VERSION_0);
        ASSERT_EQ(queries.size(), 2u);
        // Size and version change together: the fallback asks again with the smaller version 0
        // structure, not just with a lower version number.
        EXPECT_EQ(queries[0].size, sizeof(USB_BUS_INTERFACE_USBDI_V1));
        EXPECT_EQ(queries[0].version, 1);
        EXPECT_EQ(queries[1].size, sizeof(USB_BUS_INTERFACE_USBDI_V0));
        EXPECT_EQ(queries[1].version, 0);

        // A second query releases the reference taken by the first.
        refuseAll = true;
        // Both versions are refused now, and the result is the code given to version 0, the last
        // one tried. The pointers from the earlier success are cleared as well, so a failed query
        // leaves no old interface behind.
        EXPECT_EQ(Device()->GetDirectCallInterfaces(), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Device()->BusInterface(), nullptr);
        EXPECT_EQ(Device()->BusInterfaceV1(), nullptr);
    });
    EXPECT_EQ(port->InterfaceReferences(), 0);
    // The first handler refers to locals of this test, which are gone when the body ends. This
    // replacement uses only the fixture's port, so it can stay in place while the fixture is taken
    // down.
    port->Hub().SetQueryInterfaceHandler([&](PDEVICE_OBJECT, PIRP irp) {
        port->QueryInterface(irp);
        return irp->IoStatus.Status;
    });
}

TEST_F(UsbRequestsTest, DescriptorRequestsGoToTheirRecipientAndReportTheBytesReceived)
{
    PlugDefault();
    // In requestType, bit 7 set means device to host, and the low bits name the recipient: 0x80 is
    // the device, 0x81 an interface and 0x82 an endpoint.
    struct Case {
        ULONG recipient;
        NTSTATUS status;
        UCHAR requestType;  // 0: nothing is sent
    } cases[] = {
        {ZEL_USB_RECIPIENT_DEVICE, STATUS_SUCCESS, 0x80},
        {ZEL_USB_RECIPIENT_INTERFACE, kStalled, 0x81},  // the device answers none on its interfaces
        {ZEL_USB_RECIPIENT_ENDPOINT, kStalled, 0x82},
        {ZEL_USB_RECIPIENT_OTHER, Status(ZEL_USB_STATUS_INVALID_REQUEST), 0},
        {7, Status(ZEL_USB_STATUS_INVALID_REQUEST), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipient);
        device->ClearRequests();
        UCHAR buffer[64] = {};
        // The length works both ways: it goes in as the room in the buffer, 64, and comes back as
        // the bytes received, 18 for a device descriptor.
        ULONG length = sizeof(buffer);
        ZEL_USB_DESCRIPTOR_REQUEST request{c.recipient, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0x0409};
        AsDriver([&] { EXPECT_EQ(Device()->GetDescriptor(&request, &length, buffer), c.status); });
        auto records = RequestsOf(*device);
        if (c.requestType == 0) {
            EXPECT_TRUE(records.empty());
            // A recipient refused by the driver leaves the length untouched, so it must not be
            // read as a received count unless the call succeeded.
            EXPECT_EQ(length, sizeof(buffer));
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].setup.bmRequestType, c.requestType);
        // The high byte of wValue is the descriptor type and the low byte its index: type 1 and
        // index 0 give 0x0100.
        EXPECT_EQ(records[0].setup.wValue, 0x0100);
        EXPECT_EQ(records[0].setup.wIndex, 0x0409);
        EXPECT_EQ(records[0].setup.wLength, sizeof(buffer));
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(length, 18u);
            EXPECT_EQ(buffer[1], USB_DEVICE_DESCRIPTOR_TYPE);
        }
    }
    // Without a length nothing is transferred.
    ZEL_USB_DESCRIPTOR_REQUEST request{ZEL_USB_RECIPIENT_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0};
    AsDriver([&] { EXPECT_EQ(Device()->GetDescriptor(&request, nullptr, nullptr), STATUS_SUCCESS); });
    auto records = RequestsOf(*device);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].setup.wLength, 0);
}

TEST_F(UsbRequestsTest, DeviceDescriptorIsKeptOnlyWhenItCameBackWhole)
{
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->GetDeviceDescriptor(), STATUS_SUCCESS);
        const USB_DEVICE_DESCRIPTOR& d = Device()->DeviceDescriptor();
        EXPECT_EQ(d.bLength, 18);
        EXPECT_EQ(USHORT(d.idVendor), DefaultDevice::kVendorId);
        EXPECT_EQ(USHORT(d.idProduct), DefaultDevice::kProductId);
        EXPECT_EQ(USHORT(d.bcdDevice), 0x0102);
        EXPECT_NE(d.iProduct, 0);

        // Only 8 of the 18 bytes come back. The bus counts that as a good transfer, so it is the
        // driver that must notice the missing bytes and report a failure.
        device->Inject(ControlFault{RequestMatch::Descriptor(devsim::usb::kDescDevice), ControlAction::Short, 8});
        USB_DEVICE_DESCRIPTOR before = Device()->DeviceDescriptor();
        EXPECT_EQ(Device()->GetDeviceDescriptor(), Status(ZEL_USB_STATUS_FAILURE));
        // The copy kept from the earlier good read must not be partly overwritten by the 8 bytes
        // that did arrive.
        EXPECT_EQ(std::memcmp(&before, &Device()->DeviceDescriptor(), sizeof(before)), 0);
    });
}

TEST_F(UsbRequestsTest, StringDescriptorsBecomeEightBitTextInTheCachedLanguage)
{
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->GetDeviceDescriptor(), STATUS_SUCCESS);
        // The string indexes come from the device descriptor, so that has to be read before any
        // string can be asked for.
        UCHAR product = Device()->DeviceDescriptor().iProduct;
        UCHAR manufacturer = Device()->DeviceDescriptor().iManufacturer;
        device->ClearRequests();
        CHAR text[40];
        ASSERT_EQ(Device()->GetStringDescriptor(product, text, sizeof(text)), STATUS_SUCCESS);
        EXPECT_STREQ(text, "Varnesia 8x8");
        EXPECT_EQ(Device()->StringLanguage(), 0x0409);
        ASSERT_EQ(Device()->GetStringDescriptor(manufacturer, text, sizeof(text)), STATUS_SUCCESS);
        EXPECT_STREQ(text, "Zelmarco");
        // The language list was read once, by the start: one request for each string.
        auto records = RequestsOf(*device);
        ASSERT_EQ(records.size(), 2u);
        // The string descriptor type, 3, is in the high byte and the string's index in the low
        // byte.
        EXPECT_EQ(records[0].setup.wValue, 0x0300 | product);
        EXPECT_EQ(records[0].setup.wIndex, 0x0409);
        EXPECT_EQ(records[1].setup.wValue, 0x0300 | manufacturer);

        // Cut to the room of the caller's buffer.
        CHAR small[5];
        // Five bytes hold four characters and the terminator, so the text is cut after the fourth.
        // The cut is not an error and the status is still success.
        ASSERT_EQ(Device()->GetStringDescriptor(product, small, sizeof(small)), STATUS_SUCCESS);
        EXPECT_STREQ(small, "Varn");
        // No room even for the terminator: refused, nothing sent.
        device->ClearRequests();
        EXPECT_EQ(Device()->GetStringDescriptor(product, small, 0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Device()->GetStringDescriptor(product, nullptr, 40), STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(device->Requests().empty());
    });
}

TEST_F(UsbRequestsTest, ShortOrFailedStringDescriptorsLeaveAnEmptyOrTheCallersText)
{
    PlugDefault();
    // A string descriptor is a two-byte header followed by 16-bit characters. Two bytes give no
    // character, three give half of one, which is dropped, and four give exactly one. A stall
    // differs from these: the caller's text is left alone.
    struct Case {
        const char* what;
        ControlAction action;
        size_t shortLength;
        NTSTATUS status;
        const char* text;
    } cases[] = {
        {"two bytes", ControlAction::Short, 2, STATUS_SUCCESS, ""},
        {"three bytes", ControlAction::Short, 3, STATUS_SUCCESS, ""},
        {"four bytes: one character", ControlAction::Short, 4, STATUS_SUCCESS, "V"},
        {"stalled", ControlAction::Stall, 0, kStalled, "preset"},
    };
    UCHAR product = 0;
    AsDriver([&] {
        ASSERT_EQ(Device()->GetDeviceDescriptor(), STATUS_SUCCESS);
        product = Device()->DeviceDescriptor().iProduct;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are cleared before each case so that one case's fault can't answer the next
        // case's request.
        device->ClearFaults();
        // The match names the product string's index, so a request for the language list, which is
        // index 0, is not affected.
        device->Inject(ControlFault{RequestMatch::Descriptor(devsim::usb::kDescString, product), c.action,
                                    c.shortLength});
        // The preset text separates the two outcomes: an empty string means the driver wrote a
        // terminator, while the preset means it wrote nothing.
        CHAR text[40] = "preset";
        AsDriver([&] { EXPECT_EQ(Device()->GetStringDescriptor(product, text, sizeof(text)), c.status); });
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(UsbRequestsTest, ADeviceWithoutALanguageListIsAskedInLanguageZero)
{
    // The stall has to be in place before the device is plugged, because the start already reads
    // the language list. Index 0 is the list itself.
    beforePlug = [](devsim::AudioDevice& d) {
        d.Inject(ControlFault{RequestMatch::Descriptor(devsim::usb::kDescString, 0), ControlAction::Stall});
    };
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->GetDeviceDescriptor(), STATUS_SUCCESS);
        device->ClearRequests();
        CHAR text[40];
        ASSERT_EQ(Device()->GetStringDescriptor(Device()->DeviceDescriptor().iProduct, text, sizeof(text)),
                  STATUS_SUCCESS);
        EXPECT_STREQ(text, "Varnesia 8x8");
        EXPECT_EQ(Device()->StringLanguage(), 0);
        // The start asked for the list already.
        auto records = RequestsOf(*device);
        // One request means that the failed read of the list is not repeated for each string;
        // language 0 is used straight away.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].setup.wIndex, 0);
    });
}

TEST_F(UsbRequestsTest, ControlRequestsChooseTheFunctionByTypeAndRecipient)
{
    PlugDefault();
    // The expected wire byte adds up from its parts: 0x80 for IN, 0x20 for class or 0x40 for
    // vendor, and the recipient. Vendor, IN, recipient 1 gives 0x80 + 0x40 + 1 = 0xC1. The device
    // stalls all the valid ones, which doesn't matter here, since the setup packet is what is
    // checked.
    struct Case {
        ULONG type;
        ULONG recipient;
        UCHAR direction;
        NTSTATUS status;
        UCHAR requestType;  // on the wire; 0: nothing sent
    } cases[] = {
        {ZEL_USB_REQUEST_TYPE_CLASS, 0, 1, kStalled, 0xA0},
        {ZEL_USB_REQUEST_TYPE_CLASS, 1, 0, kStalled, 0x21},
        {ZEL_USB_REQUEST_TYPE_CLASS, 2, 1, kStalled, 0xA2},
        {ZEL_USB_REQUEST_TYPE_CLASS, 3, 0, kStalled, 0x23},
        {ZEL_USB_REQUEST_TYPE_VENDOR, 0, 0, kStalled, 0x40},
        {ZEL_USB_REQUEST_TYPE_VENDOR, 1, 7, kStalled, 0xC1},  // any non-zero direction is IN
        {ZEL_USB_REQUEST_TYPE_VENDOR, 2, 0, kStalled, 0x42},
        {ZEL_USB_REQUEST_TYPE_VENDOR, 3, 1, kStalled, 0xC3},
        {0, 0, 1, Status(ZEL_USB_STATUS_INVALID_REQUEST), 0},
        {3, 1, 1, Status(ZEL_USB_STATUS_INVALID_REQUEST), 0},
        {ZEL_USB_REQUEST_TYPE_CLASS, 4, 1, Status(ZEL_USB_STATUS_INVALID_REQUEST), 0},
        {ZEL_USB_REQUEST_TYPE_VENDOR, 0xFFFFFFFF, 1, Status(ZEL_USB_STATUS_INVALID_REQUEST), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " recipient " << c.recipient);
        device->ClearRequests();
        UCHAR buffer[4] = {};
        ZEL_USB_CONTROL_REQUEST request{};
        request.Direction = c.direction;
        request.RequestType = c.type;
        request.Recipient = c.recipient;
        // The request code, value and index all differ, so a mix-up of fields on the way to the
        // wire would be seen.
        request.bRequest = 0x42;
        request.wValue = 0x1234;
        request.wIndex = 0x5678;
        request.wLength = sizeof(buffer);
        AsDriver([&] { EXPECT_EQ(Device()->SendControlRequest(&request, buffer), c.status); });
        auto records = RequestsOf(*device);
        // Unknown types and recipients are turned down before anything goes to the bus.
        if (c.requestType == 0) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].setup.bmRequestType, c.requestType);
        EXPECT_EQ(records[0].setup.bRequest, 0x42);
        EXPECT_EQ(records[0].setup.wValue, 0x1234);
        EXPECT_EQ(records[0].setup.wIndex, 0x5678);
        EXPECT_EQ(records[0].setup.wLength, sizeof(buffer));
    }
}

TEST_F(UsbRequestsTest, AShortControlTransferSucceedsWithTheRealCount)
{
    PlugDefault();
    // The handler claims request 0x90 only. An IN transfer gets two bytes however many were asked
    // for, and an OUT transfer is accepted in full.
    device->SetRequestHandler([](const devsim::SetupPacket& setup, std::span<uint8_t> data)
                                  -> std::optional<devsim::ControlReply> {
        if (setup.bRequest != 0x90)
            return std::nullopt;
        if (devsim::IsIn(setup)) {
            data[0] = 0xAB;
            data[1] = 0xCD;
            return devsim::ControlReply{devsim::WireStatus::Ok, 2};
        }
        return devsim::ControlReply{devsim::WireStatus::Ok, data.size()};
    });
    UCHAR buffer[16] = {};
    ZEL_USB_CONTROL_REQUEST request{1, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_DEVICE, 0x90, 0, 0, 16};
    AsDriver([&] { ASSERT_EQ(Device()->SendControlRequest(&request, buffer), STATUS_SUCCESS); });
    // The driver writes the real count back into the caller's request: 16 asked for, 2 received. A
    // caller that reuses the request must set the length again.
    EXPECT_EQ(USHORT(request.wLength), 2);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(buffer[1], 0xCD);

    UCHAR out[3] = {1, 2, 3};
    ZEL_USB_CONTROL_REQUEST send{0, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_DEVICE, 0x90, 7, 0, 3};
    device->ClearRequests();
    AsDriver([&] { ASSERT_EQ(Device()->SendControlRequest(&send, out), STATUS_SUCCESS); });
    EXPECT_EQ(USHORT(send.wLength), 3);
    auto records = RequestsOf(*device);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(UsbRequestsTest, Uac2RequestsAddressTheEntityOnTheAudioControlInterface)
{
    PlugDefault();
    // Drops the configuration first, so that the opening calls run without the copy from which the
    // audio-control interface is found.
    Unconfigure();
    AsDriver([&] {
        // Without a configuration copy there is no audio-control interface to address.
        ULONG count = 99;
        UCHAR bytes[4] = {};
        EXPECT_EQ(Device()->Uac2GetRequest(DefaultDevice::kClockInternal, 1, 1, 0, 4, bytes, &count),
                  Status(ZEL_USB_STATUS_FAILURE));
        // The count started at 99, so 0 shows that a get that fails before sending still resets
        // it.
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(Device()->Uac2SetRequest(DefaultDevice::kClockInternal, 1, 1, 0, 4, bytes),
                  Status(ZEL_USB_STATUS_FAILURE));
        EXPECT_TRUE(device->Requests().empty());

        ASSERT_EQ(Device()->SetConfiguration(0), STATUS_SUCCESS);
        // Selecting the configuration sends requests of its own; they are cleared so that the two
        // records checked below are the get and the set.
        device->ClearRequests();
        // Asked for more than the value: the short answer is the value.
        UCHAR wide[16] = {};
        ASSERT_EQ(Device()->Uac2GetRequest(DefaultDevice::kClockInternal, 1, 1, 0, sizeof(wide), wide, &count),
                  STATUS_SUCCESS);
        EXPECT_EQ(count, 4u);
        // The value arrives low byte first; its top byte is zero for rates in this range and is
        // left out.
        EXPECT_EQ(wide[0] | wide[1] << 8 | wide[2] << 16, 48000);
        UCHAR rate[4] = {0x00, 0x77, 0x01, 0x00};  // 96000
        ASSERT_EQ(Device()->Uac2SetRequest(DefaultDevice::kClockInternal, 1, 1, 0, 4, rate), STATUS_SUCCESS);
    });
    EXPECT_EQ(device->ClockFrequency(DefaultDevice::kClockInternal), 96000u);
    auto records = RequestsOf(*device);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].setup.bmRequestType, 0xA1);
    EXPECT_EQ(records[0].setup.bRequest, 1);
    EXPECT_EQ(records[0].setup.wValue, 0x0100);
    // The high byte of wIndex is the entity and the low byte the interface number. Both are
    // needed, as the request goes to the interface and the entity is found behind it.
    EXPECT_EQ(records[0].setup.wIndex, DefaultDevice::kClockInternal << 8 | DefaultDevice::kControlInterface);
    EXPECT_EQ(records[1].setup.bmRequestType, 0x21);
    EXPECT_EQ(records[1].data, (std::vector<uint8_t>{0x00, 0x77, 0x01, 0x00}));
}

TEST_F(UsbRequestsTest, FeatureUnitVolumeAndMuteTravelAsSignedAndByteValues)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    const UCHAR unit = DefaultDevice::kAnalogOutFeature;
    // Volumes are signed steps of 1/256 dB, so -12 * 256 is -12 dB and -3 * 256 - 128 is -3.5 dB.
    // The fraction and the sign both have to survive the trip.
    device->SetVolume(unit, 0, -12 * 256);
    device->SetMute(unit, 0, true);
    device->ClearRequests();
    AsDriver([&] {
        SHORT volume = 0;
        ASSERT_EQ(Device()->GetFeatureVolume(unit, 0, &volume), STATUS_SUCCESS);
        EXPECT_EQ(volume, -12 * 256);
        UCHAR mute = 0;
        ASSERT_EQ(Device()->GetFeatureMute(unit, 0, &mute), STATUS_SUCCESS);
        EXPECT_EQ(mute, 1);
        ASSERT_EQ(Device()->SetFeatureVolume(unit, 0, -3 * 256 - 128), STATUS_SUCCESS);
        ASSERT_EQ(Device()->SetFeatureMute(unit, 0, 0), STATUS_SUCCESS);
    });
    EXPECT_EQ(device->Volume(unit, 0), -3 * 256 - 128);
    EXPECT_EQ(device->Mute(unit, 0), false);
    auto records = RequestsOf(*device);
    ASSERT_EQ(records.size(), 4u);
    // The control selector is in the high byte and the channel in the low byte, with volume as 2
    // and mute as 1.
    EXPECT_EQ(records[0].setup.wValue, 0x0200);  // volume, master channel
    EXPECT_EQ(records[0].setup.wLength, 2);
    EXPECT_EQ(records[1].setup.wValue, 0x0100);  // mute
    EXPECT_EQ(records[1].setup.wLength, 1);
    EXPECT_EQ(records[0].setup.wIndex, unit << 8 | DefaultDevice::kControlInterface);
}

TEST_F(UsbRequestsTest, AFailedFeatureUnitRequestIsReportedAsAFailureAndLeavesThePresetValue)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    const UCHAR unit = DefaultDevice::kAnalogOutFeature;
    // The first two cases need no fault, because the device itself stalls an unknown unit or
    // channel. In the last, the transfer succeeds with one byte of two, and the driver reports the
    // failure itself.
    struct Case {
        const char* what;
        UCHAR unit;
        UCHAR channel;
        std::optional<ControlFault> fault;
        NTSTATUS status;
    } cases[] = {
        {"unknown unit", 0x7E, 0, std::nullopt, kStalled},
        {"channel beyond the unit", unit, 40, std::nullopt, kStalled},
        {"no answer", unit, 0, ControlFault{RequestMatch::Uac2(1, unit), ControlAction::NoResponse}, kStalled},
        {"a damaged answer", unit, 0, ControlFault{RequestMatch::Uac2(1, unit), ControlAction::DataError}, kStalled},
        {"a one-byte volume", unit, 0, ControlFault{RequestMatch::Uac2(1, unit), ControlAction::Short, 1},
         Status(ZEL_USB_STATUS_FAILURE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->ClearFaults();
        if (c.fault)
            device->Inject(*c.fault);
        AsDriver([&] {
            // The marker value shows whether the driver wrote to the caller's variable; after a
            // failure it must still be there, even when one byte did arrive.
            SHORT volume = 0x1111;
            NTSTATUS status = Device()->GetFeatureVolume(c.unit, c.channel, &volume);
            EXPECT_EQ(status, c.status);
            EXPECT_FALSE(NT_SUCCESS(status));
            EXPECT_EQ(volume, 0x1111);
        });
    }
    // Sets fail the same way: a value out of the unit's range is stalled by the device.
    device->ClearFaults();
    AsDriver([&] {
        // This asks for +12 dB, which is above what the unit accepts.
        EXPECT_EQ(Device()->SetFeatureVolume(unit, 0, 12 * 256), kStalled);
        EXPECT_EQ(Device()->SetFeatureMute(0x7E, 0, 1), kStalled);
        UCHAR mute = 7;
        // The match covers the request code and the unit but not the control, so the same fault
        // that served the volume reads also stops a mute read.
        device->Inject(ControlFault{RequestMatch::Uac2(1, unit), ControlAction::Stall});
        EXPECT_EQ(Device()->GetFeatureMute(unit, 0, &mute), kStalled);
        EXPECT_EQ(mute, 7);
    });
    // The refused set left the device's volume where it was.
    EXPECT_EQ(device->Volume(unit, 0), 0);
}

TEST_F(UsbRequestsTest, CyclePortMakesTheDeviceLeaveAndComeBack)
{
    PlugDefault();
    // The call returns success once the cycle is asked for; the removal and the return of the
    // device happen as the machine runs on.
    AsDriver([&] { EXPECT_EQ(Device()->CyclePort(), STATUS_SUCCESS); });
    machine.RunUntilIdle();
    // The new stack's start reads the device's descriptors on the bus's clock.
    machine.RunFor(platform::usb::kMicroframe * 8 * 100);  // 100 ms
    machine.RunUntilIdle();
    EXPECT_EQ(port->CycleCount(), 1);
    EXPECT_EQ(device->BusResets(), 1u);
    // Plug and Play removed the stack and built a new one for the device that came back.
    ASSERT_NE(Device(), nullptr);
    // A count of one means the old device object is gone and not merely joined by the new one.
    EXPECT_EQ(quel_usb::gFunctionDeviceCount, 1);
    EXPECT_EQ(Kernel().Pnp().NodeOf(port->Pdo())->state, platform::DeviceNodeState::Started);
    // The device is looked up afresh, since a pointer taken before the cycle would refer to the
    // removed object.
    AsDriver([&] { EXPECT_EQ(Device()->GetDeviceDescriptor(), STATUS_SUCCESS); });
}

}  // namespace
