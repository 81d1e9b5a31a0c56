// The configuration copy, the configuration and alternate-setting selections with the interfaces
// and pipes they create, and the pipe requests.
#include <vector>

#include "UsbAudioDeviceTest.h"

using namespace usbtest;
using devsim::AlternateDesc;
using devsim::ControlAction;
using devsim::ControlFault;
using devsim::DefaultDevice;
using devsim::RequestMatch;
using quel_usb::UsbAudioDevice;
using quel_usb::UsbInterface;
using quel_usb::UsbPipe;

namespace {

using UsbConfigurationTest = UsbAudioDeviceTest;


// ReadConfigurationDescriptor first asks for the 9-byte configuration header, takes the total
// length from it, then reads the whole set into the copy. The audio control range is located
// inside that same copy, so its pointers live no longer than the copy does.
TEST_F(UsbConfigurationTest, TheCopyHoldsTheWholeSetReadInTwoStepsAndTheAudioControlRange)
{
    PlugDefault();
    // Plugging has already made the driver read the configuration, so the counter is compared with
    // this starting value and not with zero.
    const uint32_t readsAtStart = device->ConfigurationReads();
    std::vector<uint8_t> served = device->ConfigurationBytes();
    // A fatal assertion inside this body returns from the lambda alone; the checks after AsDriver
    // still run.
    AsDriver([&] {
        UsbAudioDevice* usb = Device();
        ASSERT_EQ(usb->ReadConfigurationDescriptor(0), STATUS_SUCCESS);
        ASSERT_EQ(usb->ConfigurationSize(), served.size());
        // ConfigurationEnd is one past the last byte, so the pair forms a half-open range that can
        // be compared with the served bytes directly.
        EXPECT_EQ(std::vector<uint8_t>(usb->Configuration(), usb->ConfigurationEnd()), served);
        ASSERT_NE(usb->AudioControlInterface(), nullptr);
        EXPECT_EQ(usb->AudioControlInterface()->bInterfaceNumber, DefaultDevice::kControlInterface);
        // The range ends at the first streaming interface's descriptor.
        auto* next = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(usb->AudioControlEnd());
        EXPECT_EQ(next->bDescriptorType, USB_INTERFACE_DESCRIPTOR_TYPE);
        EXPECT_EQ(next->bInterfaceNumber, DefaultDevice::kPlaybackInterface);
    });
    // One read for the header and one for the whole set. The request list can be checked from
    // index 0 because Plug cleared it after the start.
    EXPECT_EQ(device->ConfigurationReads(), readsAtStart + 2);
    auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].setup.wLength, 9);
    EXPECT_EQ(requests[1].setup.wLength, served.size());
}

// A failed read must not leave the earlier copy in place: each case first makes a good copy, then
// shows that the failure took it and the audio control range away.
TEST_F(UsbConfigurationTest, AConfigurationThatGrowsOrComesBackShortFailsAndLeavesNoCopy)
{
    PlugDefault();
    size_t total = device->ConfigurationBytes().size();
    auto configurationRead = RequestMatch::Descriptor(devsim::usb::kDescConfiguration);
    struct Case {
        const char* what;
        bool grows;
        std::optional<ControlFault> fault;
        NTSTATUS status;
    } cases[] = {
        {"grows between the reads", true, std::nullopt, Status(ZEL_USB_STATUS_FAILURE)},
        {"fewer bytes than wTotalLength", false, ControlFault{configurationRead, ControlAction::Short, total - 10, 1},
         Status(ZEL_USB_STATUS_FAILURE)},
        {"a short header", false, ControlFault{configurationRead, ControlAction::Short, 4},
         Status(ZEL_USB_STATUS_FAILURE)},
        {"stalled", false, ControlFault{configurationRead, ControlAction::Stall}, kStalled},
    };
    // The driver's own length checks report ZEL_USB_STATUS_FAILURE, while a stalled request passes
    // the bus status through unchanged. In the short-header case 4 of the 9 requested bytes
    // arrive, so there is no complete total length to go by.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AsDriver([&] {
            // Faults left from the previous case would otherwise hit the good read below.
            device->ClearFaults();
            ASSERT_EQ(Device()->ReadConfigurationDescriptor(0), STATUS_SUCCESS) << "a good copy first";
            if (c.grows)  // the header read as before, the whole set larger
                device->Inject(devsim::ConfigurationGrowth{device->ConfigurationReads() + 1, 300});
            if (c.fault)
                device->Inject(*c.fault);
            // With n reads counted after the good copy, the header is read n+1 and the whole set
            // read n+2. The growth case lets the first through unchanged and enlarges the second,
            // so the length announced in the header no longer fits.
            EXPECT_EQ(Device()->ReadConfigurationDescriptor(0), c.status);
            EXPECT_EQ(Device()->Configuration(), nullptr);
            EXPECT_EQ(Device()->ConfigurationEnd(), nullptr);
            EXPECT_EQ(Device()->ConfigurationSize(), 0u);
            EXPECT_EQ(Device()->AudioControlInterface(), nullptr);
            EXPECT_EQ(Device()->AudioControlEnd(), nullptr);
        });
    }
    // Never a third read.
    device->ClearFaults();
    // Drops the requests of the cases above, so that the count below belongs to this one attempt.
    device->ClearRequests();
    AsDriver([&] {
        device->Inject(devsim::ConfigurationGrowth{device->ConfigurationReads() + 1, 300});
        EXPECT_EQ(Device()->ReadConfigurationDescriptor(0), Status(ZEL_USB_STATUS_FAILURE));
    });
    // Header and whole set, then the driver gives up; a set that changed in between is reported as
    // a failure and not read again.
    EXPECT_EQ(device->Requests().size(), 2u);
}

// Running out of memory clears the old copy as well, so callers cannot go on with stale
// descriptors after an error.
TEST_F(UsbConfigurationTest, ACopyThatCannotBeAllocatedClearsEverything)
{
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->ReadConfigurationDescriptor(0), STATUS_SUCCESS);
        // The header's buffer is granted, the whole set's is not.
        Kernel().GetPool().FailAllocations(1, PoolTag("ZELd"), 1);
        // The last argument above lets one matching allocation through: the header buffer succeeds
        // and the next one, sized for the whole set, fails.
        EXPECT_EQ(Device()->ReadConfigurationDescriptor(0), Status(ZEL_USB_STATUS_NO_MEMORY));
        EXPECT_EQ(Device()->Configuration(), nullptr);
        EXPECT_EQ(Device()->ConfigurationSize(), 0u);
        EXPECT_EQ(Device()->AudioControlInterface(), nullptr);
    });
}

// A set that was read completely but has no audio control interface returns an error and still
// keeps the copy. A non-null Configuration() therefore does not mean that the read succeeded; the
// status has to be checked.
TEST_F(UsbConfigurationTest, AConfigurationWithoutAudioControlKeepsTheCopyWithAnEmptyRange)
{
    devsim::DeviceDescription firmware = DefaultDevice::Description();
    firmware.audioFunction = false;
    Plug(firmware);
    AsDriver([&] {
        // STATUS_UNSUCCESSFUL here comes from the missing interface, since both reads went
        // through.
        EXPECT_EQ(Device()->ReadConfigurationDescriptor(0), STATUS_UNSUCCESSFUL);
        EXPECT_NE(Device()->Configuration(), nullptr);
        EXPECT_EQ(Device()->AudioControlInterface(), nullptr);
        EXPECT_EQ(Device()->AudioControlEnd(), nullptr);
        // SetConfiguration reads the descriptor itself and hands this status on, leaving the
        // device unconfigured and without interface objects.
        EXPECT_EQ(Device()->SetConfiguration(0), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Device()->FirstInterface(), nullptr);
        EXPECT_FALSE(Device()->IsUsbConfigured());
    });
}

// The model holds pointers into the configuration copy. Replacing the copy would leave them
// dangling, so even a successful read empties the model, and BuildAudioFunction has to run again
// afterwards.
TEST_F(UsbConfigurationTest, ReadingTheCopyAgainClearsTheModelThatPointsIntoIt)
{
    PlugDefault();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    AsDriver([&] {
        // Shows that a model exists beforehand; without it the null checks below would prove
        // nothing.
        ASSERT_NE(Device()->Function().FirstInterface(), nullptr);
        ASSERT_EQ(Device()->ReadConfigurationDescriptor(0), STATUS_SUCCESS);
        EXPECT_EQ(Device()->Function().FirstInterface(), nullptr);
        EXPECT_EQ(Device()->Function().FirstClockSource(), nullptr);
        EXPECT_EQ(Device()->Function().CurrentClockSource(), nullptr);
        EXPECT_EQ(Device()->Function().MidiIn(), nullptr);
    });
}

// SetConfiguration takes the descriptor's index, 0 here, whereas the device is told the
// configuration value from that descriptor, which is 1.
TEST_F(UsbConfigurationTest, SetConfigurationSelectsAlternateZeroOfEveryInterfaceWithItsPipes)
{
    PlugDefault();
    AsDriver([&] {
        UsbAudioDevice* usb = Device();
        ASSERT_EQ(usb->SetConfiguration(0), STATUS_SUCCESS);
        EXPECT_TRUE(usb->IsUsbConfigured());
        EXPECT_NE(usb->ConfigurationHandle(), nullptr);
        // Counts along with the list: interfaces are created in descriptor order, so the numbers
        // run from 0 to 4 and the counter ends at 5.
        UCHAR expected = 0;
        for (UsbInterface* iface = usb->FirstInterface(); iface; iface = usb->NextInterface(iface), ++expected) {
            EXPECT_EQ(iface->InterfaceNumber(), expected);
            EXPECT_EQ(iface->AlternateSetting(), 0);
            EXPECT_EQ(iface->Descriptor().bInterfaceNumber, expected);
            EXPECT_EQ(iface->Device(), usb);
            EXPECT_NE(iface->Handle(), nullptr);
        }
        EXPECT_EQ(expected, 5);  // control, playback, capture, MIDI, DFU
        UsbInterface* midi = usb->FindInterface(DefaultDevice::kMidiInterface);
        ASSERT_NE(midi, nullptr);
        // Class 1 is audio and subclass 3 is MIDI streaming in the USB audio class.
        EXPECT_EQ(midi->Class(), 1);
        EXPECT_EQ(midi->SubClass(), 3);
        ASSERT_EQ(midi->NumberOfPipes(), 2u);
        for (UsbPipe* pipe = midi->FirstPipe(); pipe; pipe = midi->NextPipe(pipe)) {
            EXPECT_EQ(pipe->PipeType(), ULONG(UsbdPipeTypeBulk));
            EXPECT_EQ(pipe->Information().MaximumTransferSize, 0x10000u);
            EXPECT_EQ(pipe->Information().PipeFlags, 4u);
            // 512 bytes is the bulk packet size at high speed.
            EXPECT_EQ(pipe->MaximumPacketSize(), 512u);
            EXPECT_EQ(pipe->Interface(), midi);
            EXPECT_NE(pipe->Handle(), nullptr);
        }
        // Alternate 0 of a streaming interface has no endpoint and so reserves no bandwidth; its
        // pipe appears once another alternate is selected.
        EXPECT_EQ(usb->FindInterface(DefaultDevice::kCaptureInterface)->NumberOfPipes(), 0u);
        // Numbers end at 4, so looking up 5 yields null and not the last interface.
        EXPECT_EQ(usb->FindInterface(5), nullptr);
    });
    EXPECT_TRUE(device->Configured());
    EXPECT_EQ(device->ConfigurationValue(), 1);
}

// Whichever step fails, SetConfiguration ends with no interfaces and not configured. The first,
// successful call gives the later failures something to take down.
TEST_F(UsbConfigurationTest, AFailedConfigurationLeavesNoInterfaces)
{
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->SetConfiguration(0), STATUS_SUCCESS);
        device->Inject(ControlFault{RequestMatch::Standard(devsim::usb::kSetConfiguration), ControlAction::Stall});
        EXPECT_EQ(Device()->SetConfiguration(0), kStalled);
        EXPECT_EQ(Device()->FirstInterface(), nullptr);
        EXPECT_FALSE(Device()->IsUsbConfigured());
        // Alternate settings can be selected only on a configured device, so this is refused with
        // the driver's own failure status.
        EXPECT_EQ(Device()->SetAlternateSetting(1, 1), Status(ZEL_USB_STATUS_FAILURE));

        device->ClearFaults();
        // The interface list cannot be allocated (after the two buffers of the copy).
        Kernel().GetPool().FailAllocations(1, PoolTag("ZELd"), 2);
        // Two allocations with this tag are let through, for the header and for the whole set; the
        // third, the interface list, fails.
        EXPECT_EQ(Device()->SetConfiguration(0), Status(ZEL_USB_STATUS_NO_MEMORY));
        EXPECT_EQ(Device()->FirstInterface(), nullptr);
        // Nor the request (the bus library's block).
        Kernel().GetPool().FailAllocations(1, PoolTag("USBD"));
        EXPECT_EQ(Device()->SetConfiguration(0), Status(ZEL_USB_STATUS_NO_MEMORY));
        // Nor an interface object.
        Kernel().GetPool().FailAllocations(1, PoolTag("wen_"), 2);
        // Two allocations with this tag succeed before the failure, so whatever was built up to
        // then has to be removed again.
        EXPECT_EQ(Device()->SetConfiguration(0), Status(ZEL_USB_STATUS_NO_MEMORY));
        EXPECT_EQ(Device()->FirstInterface(), nullptr);
        EXPECT_FALSE(Device()->IsUsbConfigured());
        // Each injected failure was used up by its own call, and none of them left state behind
        // that blocks a later selection.
        ASSERT_EQ(Device()->SetConfiguration(0), STATUS_SUCCESS);
    });
}

// Selecting an alternate does not change the interface object in place: the old one is removed and
// a new one with the new pipes is created. Pointers to the interface or its pipes taken before the
// call are invalid afterwards.
TEST_F(UsbConfigurationTest, SetAlternateSettingReplacesTheInterfaceWithTheNewPipes)
{
    PlugDefault();
    // After the plug the configuration is still selected, so it has to be undone for the first
    // call below to meet an unconfigured device.
    Unconfigure();
    AsDriver([&] {
        UsbAudioDevice* usb = Device();
        // Not configured yet.
        EXPECT_EQ(usb->SetAlternateSetting(DefaultDevice::kCaptureInterface, 2), Status(ZEL_USB_STATUS_FAILURE));
        ASSERT_EQ(usb->SetConfiguration(0), STATUS_SUCCESS);
        // Leaves out the configuration's own requests, so that the list checked at the end starts
        // with the interface selection.
        device->ClearRequests();
        ASSERT_EQ(usb->SetAlternateSetting(DefaultDevice::kCaptureInterface, DefaultDevice::kAlternateUpTo192k),
                  STATUS_SUCCESS);
        // Looked up after the selection, because the call replaced the object.
        UsbInterface* capture = usb->FindInterface(DefaultDevice::kCaptureInterface);
        ASSERT_NE(capture, nullptr);
        EXPECT_EQ(capture->AlternateSetting(), DefaultDevice::kAlternateUpTo192k);
        EXPECT_EQ(capture->Descriptor().bAlternateSetting, DefaultDevice::kAlternateUpTo192k);
        ASSERT_EQ(capture->NumberOfPipes(), 1u);
        UsbPipe* pipe = capture->FirstPipe();
        EXPECT_EQ(pipe->EndpointAddress(), DefaultDevice::kCaptureEndpoint);
        EXPECT_TRUE(pipe->IsIn());
        EXPECT_EQ(pipe->PipeType(), ULONG(UsbdPipeTypeIsochronous));
        // The whole wMaxPacketSize of the endpoint.
        EXPECT_EQ(pipe->MaximumPacketSize(), AlternateDesc::PacketSizeFor(DefaultDevice::kChannels, 192000, DefaultDevice::kSpareBlocks));
        EXPECT_EQ(pipe->Information().MaximumTransferSize, 0x10000u);
        EXPECT_EQ(pipe->Information().PipeFlags, 4u);
        // Interfaces keep their order of creation: the replaced one is now the last.
        UsbInterface* last = nullptr;
        // The list goes from 0, 1, 2, 3, 4 to 0, 1, 3, 4, 2, so position in the list must not be
        // taken for the interface number.
        for (UsbInterface* i = usb->FirstInterface(); i; i = usb->NextInterface(i))
            last = i;
        EXPECT_EQ(last, capture);

        // An alternate the interface does not have, or an interface without an object.
        EXPECT_EQ(usb->SetAlternateSetting(DefaultDevice::kCaptureInterface, 7), Status(ZEL_USB_STATUS_FAILURE));
        // An unknown alternate is refused before the current object is touched, unlike a request
        // that fails on the bus.
        EXPECT_EQ(usb->FindInterface(DefaultDevice::kCaptureInterface), capture);
        EXPECT_EQ(usb->SetAlternateSetting(9, 0), Status(ZEL_USB_STATUS_FAILURE));
    });
    EXPECT_EQ(device->AlternateSetting(DefaultDevice::kCaptureInterface), DefaultDevice::kAlternateUpTo192k);
    auto requests = device->Requests();
    // One request for three calls on the configured device: the unknown alternate and the unknown
    // interface were turned down without asking the device.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].setup.bRequest, devsim::usb::kSetInterface);
    // SET_INTERFACE carries the alternate in wValue and the interface number in wIndex.
    EXPECT_EQ(requests[0].setup.wValue, DefaultDevice::kAlternateUpTo192k);
    EXPECT_EQ(requests[0].setup.wIndex, DefaultDevice::kCaptureInterface);
}

// The old object is given up before the outcome of the request is known, so a failure leaves the
// interface without one. Code that looks it up afterwards must expect null.
TEST_F(UsbConfigurationTest, AFailedSelectionLeavesTheInterfaceWithoutAnObject)
{
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->SetConfiguration(0), STATUS_SUCCESS);
        device->Inject(ControlFault{RequestMatch::Standard(devsim::usb::kSetInterface), ControlAction::Stall});
        EXPECT_EQ(Device()->SetAlternateSetting(DefaultDevice::kPlaybackInterface, 1), kStalled);
        EXPECT_EQ(Device()->FindInterface(DefaultDevice::kPlaybackInterface), nullptr);
        device->ClearFaults();
        // The device would accept the request now, but with no object for the interface the
        // selection is refused. A retry needs SetConfiguration first, which creates all interfaces
        // anew.
        EXPECT_EQ(Device()->SetAlternateSetting(DefaultDevice::kPlaybackInterface, 1), Status(ZEL_USB_STATUS_FAILURE));
        // The request buffer cannot be allocated: the old object is gone all the same.
        Kernel().GetPool().FailAllocations(1, PoolTag("ZELd"));
        EXPECT_EQ(Device()->SetAlternateSetting(DefaultDevice::kCaptureInterface, 1),
                  Status(ZEL_USB_STATUS_NO_MEMORY));
        EXPECT_EQ(Device()->FindInterface(DefaultDevice::kCaptureInterface), nullptr);
    });
}

// Interfaces 1 and 2, playback and capture, are put on alternates with endpoints first, so that
// going back to 0 is a real change.
TEST_F(UsbConfigurationTest, ResetStreamingInterfacesReturnsBothToZeroBandwidth)
{
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->SetConfiguration(0), STATUS_SUCCESS);
        ASSERT_EQ(Device()->SetAlternateSetting(1, 2), STATUS_SUCCESS);
        ASSERT_EQ(Device()->SetAlternateSetting(2, 1), STATUS_SUCCESS);
        EXPECT_EQ(Device()->ResetStreamingInterfaces(), STATUS_SUCCESS);
        EXPECT_EQ(Device()->FindInterface(1)->AlternateSetting(), 0);
        EXPECT_EQ(Device()->FindInterface(2)->AlternateSetting(), 0);
        // The capture pipe went together with the old interface object.
        EXPECT_EQ(Device()->FindInterface(2)->NumberOfPipes(), 0u);
        // The status is the second request's.
        device->Inject(ControlFault{{std::nullopt, devsim::usb::kSetInterface, 0, 0, 1, 0xFFFF},
                                    ControlAction::Stall});
        // The fault matches wIndex 1, so the playback request stalls while the capture request
        // succeeds, and success is what comes back. A caller cannot learn from this status that
        // interface 1 failed.
        EXPECT_EQ(Device()->ResetStreamingInterfaces(), STATUS_SUCCESS);
        device->ClearFaults();
        device->Inject(ControlFault{{std::nullopt, devsim::usb::kSetInterface, 0, 0, 2, 0xFFFF},
                                    ControlAction::Stall});
        // Now wIndex 2 stalls. It is the later of the two requests, so its error is the one
        // returned.
        EXPECT_EQ(Device()->ResetStreamingInterfaces(), kStalled);
    });
    // The first reset, made without faults, had already brought interface 1 to 0, and a stalled
    // request does not move it.
    EXPECT_EQ(device->AlternateSetting(1), 0);
}

// FindPipe searches after the pipe given, or from the first one for null. Passing each result back
// in therefore walks through all matches until null.
TEST_F(UsbConfigurationTest, FindPipeFiltersByDirectionAndType)
{
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->SetConfiguration(0), STATUS_SUCCESS);
        UsbInterface* midi = Device()->FindInterface(DefaultDevice::kMidiInterface);
        ASSERT_NE(midi, nullptr);
        UsbPipe* in = midi->FindPipe(nullptr, UsbPipe::kDirectionIn, UsbdPipeTypeBulk);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->EndpointAddress(), DefaultDevice::kMidiInEndpoint);
        UsbPipe* out = midi->FindPipe(nullptr, UsbPipe::kDirectionOut, UsbdPipeTypeBulk);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->EndpointAddress(), DefaultDevice::kMidiOutEndpoint);
        // Direction and type must both match: there is an IN pipe, but it is bulk.
        EXPECT_EQ(midi->FindPipe(nullptr, UsbPipe::kDirectionIn, UsbdPipeTypeIsochronous), nullptr);
        UsbPipe* first = midi->FindPipe(nullptr, UsbPipe::kAny, UsbPipe::kAny);
        EXPECT_EQ(first, midi->FirstPipe());
        UsbPipe* second = midi->FindPipe(first, UsbPipe::kAny, UsbPipe::kAny);
        EXPECT_EQ(second, midi->NextPipe(first));
        // The interface has two pipes, so a search after the second finds nothing and does not
        // wrap round.
        EXPECT_EQ(midi->FindPipe(second, UsbPipe::kAny, UsbPipe::kAny), nullptr);
    });
}

// ResetPipe reaches the device as a control request, while AbortPipe is checked by the transfers
// pending on the port.
TEST_F(UsbConfigurationTest, PipeResetClearsTheStallAndAbortEndsPendingTransfers)
{
    PlugDefault();
    AsDriver([&] {
        ASSERT_EQ(Device()->SetConfiguration(0), STATUS_SUCCESS);
        UsbPipe* in = Device()->FindInterface(DefaultDevice::kMidiInterface)
                          ->FindPipe(nullptr, UsbPipe::kDirectionIn, UsbdPipeTypeBulk);
        device->ClearRequests();
        EXPECT_EQ(in->ResetPipe(), STATUS_SUCCESS);
        auto requests = device->Requests();
        ASSERT_EQ(requests.size(), 1u);
        // 0x02 is a standard host-to-device request addressed to an endpoint, which is why wIndex
        // holds the endpoint address, direction bit included.
        EXPECT_EQ(requests[0].setup.bmRequestType, 0x02);
        EXPECT_EQ(requests[0].setup.bRequest, devsim::usb::kClearFeature);
        EXPECT_EQ(requests[0].setup.wIndex, DefaultDevice::kMidiInEndpoint);
        // This test queues no transfer itself, so aborting has to succeed on an idle pipe too.
        EXPECT_EQ(in->AbortPipe(), STATUS_SUCCESS);
        EXPECT_EQ(port->PendingTransfers(DefaultDevice::kMidiInEndpoint), 0u);
    });
}

}  // namespace
