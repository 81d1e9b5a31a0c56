// Device stacks and the hub's port device: attach and detach, and the answers of the port.
#include <cstring>

#include "MachineTest.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/PortDevice.h"

using namespace platform;
using testsupport::MachineTest;

namespace {

// Checks the calls that build and take apart device stacks, and the answers a plugged port gives
// to requests sent to it. Each test starts with the port plugged and no driver bound, so
// port.Pdo() is a live device to attach above or to send to. Requests go out through SendPnp or as
// hand-built IRPs, and the tests change the port's configuration, handlers and holds in between to
// see the answer change. Devices made by NewDevice borrow the driver object of the port's device.
class DeviceStackTest : public MachineTest {
protected:
    // A fatal failure here keeps the test body from running, so the bodies use port.Pdo() without
    // checking it.
    void SetUp() override { ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS); }
    void TearDown() override
    {
        // Unplugging needs the manager behind Kernel(), so it goes ahead of the base class
        // teardown.
        Pnp().Unplug(port);
        MachineTest::TearDown();
    }
    PnpManager& Pnp() { return Kernel().Pnp(); }
    // The caller owns the device and ends it with IoDeleteDevice. The check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value; after a failure the result may be
    // null.
    PDEVICE_OBJECT NewDevice()
    {
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(IoCreateDevice(port.Pdo()->DriverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
                  STATUS_SUCCESS);
        return device;
    }
    PortDevice port;
};

TEST_F(DeviceStackTest, DevicesStackAboveTheTopAndDetachFromIt)
{
    PDEVICE_OBJECT middle = NewDevice();
    PDEVICE_OBJECT upper = NewDevice();
    EXPECT_EQ(IoAttachDeviceToDeviceStack(middle, port.Pdo()), port.Pdo());
    // Attaching to the bottom lands on the top.
    EXPECT_EQ(IoAttachDeviceToDeviceStack(upper, port.Pdo()), middle);
    EXPECT_EQ(middle->StackSize, 2);
    // Each attach makes the stack size one more than that of the device below: 1 for the port, 2
    // for middle, 3 for upper.
    EXPECT_EQ(upper->StackSize, 3);
    EXPECT_EQ(port.Pdo()->AttachedDevice, middle);
    EXPECT_EQ(middle->AttachedDevice, upper);
    EXPECT_EQ(PnpManager::TopOfStack(port.Pdo()), upper);
    EXPECT_EQ(PnpManager::BottomOfStack(upper), port.Pdo());
    // The node is found from any height of the stack, not only from its physical device object.
    EXPECT_EQ(Pnp().NodeOf(upper), Pnp().NodeOf(port.Pdo()));
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(middle);
    EXPECT_EQ(top, upper);
    // IoGetAttachedDeviceReference took a reference on the device it returned, which has to be
    // given back.
    ObDereferenceObject(top);

    // IoDetachDevice takes the lower device: this call frees upper from middle, and middle itself
    // stays on the port.
    IoDetachDevice(middle);
    EXPECT_EQ(middle->AttachedDevice, nullptr);
    EXPECT_EQ(PnpManager::BottomOfStack(upper), upper);
    IoDetachDevice(port.Pdo());
    EXPECT_EQ(PnpManager::TopOfStack(port.Pdo()), port.Pdo());
    IoDeleteDevice(upper);
    IoDeleteDevice(middle);
    // A deleted device takes nothing above it.
    PDEVICE_OBJECT gone = NewDevice();
    PDEVICE_OBJECT late = NewDevice();
    // The extra reference keeps the object's memory valid past IoDeleteDevice, so the attach below
    // can still be handed the pointer.
    ObReferenceObject(gone);
    IoDeleteDevice(gone);
    EXPECT_EQ(IoAttachDeviceToDeviceStack(late, gone), nullptr);
    ObDereferenceObject(gone);
    IoDeleteDevice(late);
}

TEST_F(DeviceStackTest, ThePortAnswersIdsCapabilitiesAndTextsOfItsConfiguration)
{
    // Returns the text with its terminator, or an empty string when the request brought back no
    // buffer.
    auto queryId = [&](BUS_QUERY_ID_TYPE type, NTSTATUS* status) {
        PnpManager::Result r = Pnp().SendPnp(port.Pdo(), IRP_MN_QUERY_ID,
                                             [type](IO_STACK_LOCATION& s) { s.Parameters.QueryId.IdType = type; });
        *status = r.status;
        std::u16string text;
        if (auto* p = reinterpret_cast<const WCHAR*>(r.information)) {
            // A list keeps its separators: it is read up to the double terminator.
            bool list = type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs;
            size_t n = 0;
            // For a list A, 0, B, 0, 0 the loop passes index 1 because B follows, and stops at 3,
            // where two zeros meet. The text is then four characters long.
            while (p[n] || (list && p[n + 1]))
                ++n;
            text.assign(p, n + 1);
            // The answer to an id query is pool memory that the sender must free.
            ExFreePool(const_cast<WCHAR*>(p));
        }
        return text;
    };
    // Changed after the plug: the port reads its configuration when it is asked.
    port.GetConfig().compatibleIds = {u"A", u"B"};
    NTSTATUS status;
    EXPECT_EQ(queryId(BusQueryDeviceID, &status), std::u16string(u"USB\\VID_1234&PID_5678") + u'\0');
    // The explicit length is needed, since a string built from the bare literal would end at the
    // first zero.
    EXPECT_EQ(queryId(BusQueryCompatibleIDs, &status), std::u16string(u"A\0B\0", 4));
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(queryId(BusQueryContainerID, &status), u"");
    EXPECT_EQ(status, STATUS_NOT_SUPPORTED);

    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof(caps);
    caps.Version = 2;  // a record version this bus does not know
    // Captures caps by reference, so a version changed between calls is what the port sees.
    auto queryCaps = [&] {
        return Pnp().SendPnp(port.Pdo(), IRP_MN_QUERY_CAPABILITIES, [&](IO_STACK_LOCATION& s) {
            s.Parameters.DeviceCapabilities.Capabilities = &caps;
        }).status;
    };
    EXPECT_EQ(queryCaps(), STATUS_UNSUCCESSFUL);
    caps.Version = 1;
    port.GetConfig().deviceStates[PowerSystemHibernate] = PowerDeviceD2;
    port.GetConfig().portNumber = 3;
    EXPECT_EQ(queryCaps(), STATUS_SUCCESS);
    EXPECT_EQ(caps.DeviceState[PowerSystemHibernate], PowerDeviceD2);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    EXPECT_EQ(caps.Address, 3u);
    EXPECT_EQ(caps.UniqueID, 1u);
    EXPECT_EQ(caps.SurpriseRemovalOK, 0u);
}

TEST_F(DeviceStackTest, ThePortCompletesPassedDownRequestsAndHoldsThemUntilCancelled)
{
    // Sends an IRP whose completion routine stops completion there, so the IRP stays with the
    // test, which can read its status and must free it through finish.
    auto send = [&](UCHAR major, NTSTATUS* status) {
        PIRP irp = IoAllocateIrp(port.Pdo()->StackSize, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = major;
        // A status the port has to replace, so a success read later is the port's own.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        // On the heap because a held request signals it long after this lambda has returned.
        KEVENT* done = new KEVENT;
        KeInitializeEvent(done, NotificationEvent, FALSE);
        IoSetCompletionRoutine(
            irp,
            [](PDEVICE_OBJECT, PIRP, PVOID e) -> NTSTATUS {
                KeSetEvent(static_cast<PKEVENT>(e), IO_NO_INCREMENT, FALSE);
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            done, TRUE, TRUE, TRUE);
        *status = IoCallDriver(port.Pdo(), irp);
        return std::make_pair(irp, done);
    };
    auto finish = [](std::pair<PIRP, KEVENT*> sent) {
        // Only a completed IRP may be freed, so the event must already be set.
        EXPECT_EQ(KeReadStateEvent(sent.second), 1);
        NTSTATUS status = sent.first->IoStatus.Status;
        IoFreeIrp(sent.first);
        delete sent.second;
        return status;
    };
    NTSTATUS returned;
    EXPECT_EQ(finish(send(IRP_MJ_INTERNAL_DEVICE_CONTROL, &returned)), STATUS_SUCCESS);
    EXPECT_EQ(finish(send(IRP_MJ_SYSTEM_CONTROL, &returned)), STATUS_SUCCESS);

    // The USB bus takes the URBs over.
    int taken = 0;
    // A handler that takes a request over also has to complete it.
    port.SetInternalDeviceControlHandler([&](PDEVICE_OBJECT, PIRP irp) {
        ++taken;
        irp->IoStatus.Status = STATUS_DEVICE_NOT_CONNECTED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_CONNECTED;
    });
    EXPECT_EQ(finish(send(IRP_MJ_INTERNAL_DEVICE_CONTROL, &returned)), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(taken, 1);
    port.SetInternalDeviceControlHandler(nullptr);

    // The hold stays in force for the rest of the test.
    port.HoldRequests([](const IO_STACK_LOCATION& s) { return s.MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL; });
    auto held = send(IRP_MJ_INTERNAL_DEVICE_CONTROL, &returned);
    EXPECT_EQ(returned, STATUS_PENDING);
    EXPECT_EQ(port.HeldCount(), 1u);
    EXPECT_EQ(KeReadStateEvent(held.second), 0);
    // TRUE means a cancel routine was found and called. Without a delay the request is complete
    // when the call returns.
    EXPECT_TRUE(IoCancelIrp(held.first));
    EXPECT_EQ(port.HeldCount(), 0u);
    EXPECT_EQ(finish(held), STATUS_CANCELLED);

    // Released instead of cancelled; a later cancel finds nothing to do.
    held = send(IRP_MJ_INTERNAL_DEVICE_CONTROL, &returned);
    port.CompleteHeld(STATUS_SUCCESS);
    EXPECT_FALSE(IoCancelIrp(held.first));
    EXPECT_EQ(finish(held), STATUS_SUCCESS);

    // A delayed cancel completes from a DPC once the delay has passed.
    port.SetCancelDelay(Milliseconds(3));
    held = send(IRP_MJ_INTERNAL_DEVICE_CONTROL, &returned);
    Time cancelled = machine.Now();
    EXPECT_TRUE(IoCancelIrp(held.first));
    // The cancel was accepted, but the request is still out until the DPC runs.
    EXPECT_EQ(KeReadStateEvent(held.second), 0);
    machine.RunFor(Milliseconds(5));
    ASSERT_FALSE(port.CancelCompletions().empty());
    // The completion is stamped at 3 ms, when the delay ended, not at the 5 ms the machine ran.
    EXPECT_EQ(port.CancelCompletions().back(), cancelled + Milliseconds(3));
    EXPECT_EQ(finish(held), STATUS_CANCELLED);
}

TEST_F(DeviceStackTest, QueryInterfaceKeepsTheSendersStatusUntilTheBusTakesItOver)
{
    auto query = [&] {
        return Pnp().SendPnp(port.Pdo(), IRP_MN_QUERY_INTERFACE).status;
    };
    EXPECT_EQ(query(), STATUS_NOT_SUPPORTED);
    // The handler sets the status before it completes the IRP, since the IRP may not be touched
    // afterwards.
    port.SetQueryInterfaceHandler([](PDEVICE_OBJECT, PIRP irp) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    });
    EXPECT_EQ(query(), STATUS_SUCCESS);
}

}  // namespace
