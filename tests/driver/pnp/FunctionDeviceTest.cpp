// The function device on a port's stack: attach, the Plug and Play state machine with its exact
// state values, device interfaces, sending down the stack, the id query.
#include <algorithm>
#include <cstring>

#include "PnpTestDriver.h"
#include "pnp/PnpPoolTags.h"

using namespace pnptest;
using platform::DeviceNodeState;
using platform::PnpManager;
using quel_usb::FunctionDevice;

namespace {

using FunctionDeviceTest = PnpScenarioTest;

// The status with which the test device refuses its start.
constexpr NTSTATUS kStartRefused = static_cast<NTSTATUS>(0xC0000182L);  // STATUS_DEVICE_CONFIGURATION_ERROR

// Forwards whatever minor code it is given, not just the stop codes. It goes to the device
// directly and so bypasses the manager's own record of the node's state.
PnpManager::Result SendStop(PnpManager& pnp, PDEVICE_OBJECT top, UCHAR minor) { return pnp.SendPnp(top, minor); }

TEST_F(FunctionDeviceTest, AttachesAboveThePortAndStartsWithTheStateOfEachStep)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    TestFunctionDevice* device = Device();
    ASSERT_NE(device, nullptr);
    // OnAttached sees the constructed state; the start sees itself started.
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[0].what, "OnAttached");
    EXPECT_EQ(gEvents[0].pnpState, FunctionDevice::PnpConstructed);
    // The bare number is checked next to the enumerator so that renumbering the enumeration fails
    // the test; comparing with the name alone would still pass.
    EXPECT_EQ(gEvents[0].pnpState, 7u);
    EXPECT_EQ(gEvents[1].what, "StartDevice");
    // The state is already 0 and the started flag already set when StartDevice runs, so the
    // callback can rely on both. A failed start therefore has to undo them.
    EXPECT_EQ(gEvents[1].pnpState, 0u);
    EXPECT_TRUE(gEvents[1].started);

    EXPECT_EQ(device->GetPnpState(), 0u);
    EXPECT_TRUE(device->IsStarted());
    EXPECT_EQ(device->GetDevicePowerState(), PowerDeviceD0);
    // Nothing else is attached between the two, so the next lower device and the physical device
    // are the same object here.
    EXPECT_EQ(device->LowerDeviceObject(), port.Pdo());
    EXPECT_EQ(device->PhysicalDeviceObject(), port.Pdo());
    EXPECT_EQ(device->ClassTagValue(), 0x11110003u);
    EXPECT_EQ(quel_usb::gFunctionDeviceCount, 1);
    PDEVICE_OBJECT fdo = device->GetDeviceObject();
    EXPECT_EQ(fdo->DeviceType, ULONG(FILE_DEVICE_UNKNOWN));
    EXPECT_EQ(fdo->Characteristics, ULONG(FILE_DEVICE_SECURE_OPEN));
    // The mask covers three flags while the expected value has two, so the check also demands that
    // DO_DEVICE_INITIALIZING has been cleared. While that flag is set, other devices cannot attach
    // above this one.
    EXPECT_EQ(fdo->Flags & (DO_POWER_PAGABLE | DO_BUFFERED_IO | DO_DEVICE_INITIALIZING),
              ULONG(DO_POWER_PAGABLE | DO_BUFFERED_IO));
    // One stack location for the port and one for the function device. IRPs sent to the top are
    // allocated with this size.
    EXPECT_EQ(fdo->StackSize, 2);
    EXPECT_EQ(fdo->DriverObject, Driver());
    // START went down the stack, and the capabilities query after it too.
    auto received = port.Received();
    // Searches the whole list, since START need not be the last request the port received.
    EXPECT_NE(std::find(received.begin(), received.end(), std::make_pair(UCHAR(IRP_MJ_PNP), UCHAR(IRP_MN_START_DEVICE))),
              received.end());
    EXPECT_EQ(device->Capabilities().Address, port.GetConfig().portNumber);
}

TEST_F(FunctionDeviceTest, StopRemoveAndTheirCancelsMoveThroughTheExactStates)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    TestFunctionDevice* device = Device();
    PDEVICE_OBJECT top = device->GetDeviceObject();
    // Both pending states keep the started flag set, and their cancels lead back to PnpStarted.
    // Only the stop itself clears the flag, so the second query-stop in the table is there to lead
    // into a stop.
    struct Step {
        UCHAR minor;
        ULONG state;
        bool started;
    } steps[] = {
        {IRP_MN_QUERY_STOP_DEVICE, FunctionDevice::PnpStopPending, true},
        {IRP_MN_CANCEL_STOP_DEVICE, FunctionDevice::PnpStarted, true},
        {IRP_MN_QUERY_REMOVE_DEVICE, FunctionDevice::PnpRemovePending, true},
        {IRP_MN_CANCEL_REMOVE_DEVICE, FunctionDevice::PnpStarted, true},
        {IRP_MN_QUERY_STOP_DEVICE, FunctionDevice::PnpStopPending, true},
        {IRP_MN_STOP_DEVICE, FunctionDevice::PnpStopped, false},
    };
    for (const Step& step : steps) {
        // The minor code is a UCHAR, which a stream would print as a character; the cast makes a
        // failure message show the number.
        EXPECT_EQ(SendStop(Pnp(), top, step.minor).status, STATUS_SUCCESS) << int(step.minor);
        EXPECT_EQ(device->GetPnpState(), step.state) << int(step.minor);
        EXPECT_EQ(device->IsStarted(), step.started) << int(step.minor);
    }
    EXPECT_EQ(device->GetPnpState(), 2u);
    // Started again from stopped, through the manager's own start.
    Pnp().NodeOf(port.Pdo())->state = DeviceNodeState::Stopped;
    // Start goes by the node's state, which the steps sent straight to the device did not update.
    // That is why it was set to Stopped by hand just before.
    ASSERT_EQ(Pnp().Start(port.Pdo()), STATUS_SUCCESS);
    EXPECT_EQ(device->GetPnpState(), 0u);
    EXPECT_EQ(Pnp().Stop(port.Pdo()), STATUS_SUCCESS);
    EXPECT_EQ(device->GetPnpState(), 2u);
    ASSERT_EQ(Pnp().Start(port.Pdo()), STATUS_SUCCESS);

    gEvents.clear();
    ASSERT_EQ(Pnp().Remove(port.Pdo()), STATUS_SUCCESS);
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"QueryRemoveDevice", "RemoveDevice", "destroyed"}));
    // The query moved the device to PnpRemovePending, and RemoveDevice still sees that state.
    // PnpRemoved is set between this callback and the destruction, where it shows up as 4.
    EXPECT_EQ(gEvents[1].pnpState, FunctionDevice::PnpRemovePending);
    EXPECT_EQ(gEvents[2].pnpState, FunctionDevice::PnpRemoved);
    EXPECT_EQ(gEvents[2].pnpState, 4u);
    EXPECT_FALSE(gEvents[2].started);
    // The count returns to zero with the destruction, so an object kept alive by a stray reference
    // would be noticed here.
    EXPECT_EQ(quel_usb::gFunctionDeviceCount, 0);
    // The port stays (it is still plugged in); the driver had no other device and went.
    EXPECT_EQ(PnpManager::TopOfStack(port.Pdo()), port.Pdo());
    EXPECT_EQ(Pnp().NodeOf(port.Pdo())->state, DeviceNodeState::Removed);
    EXPECT_EQ(Driver(), nullptr);
}

TEST_F(FunctionDeviceTest, SurpriseRemovalThenRemovalAndAnUnplug)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    TestFunctionDevice* device = Device();
    // Surprise removal alone leaves the device object alive: the checks below still read it in
    // state 5, stopped and with its interface disabled. It goes away only with the removal that
    // follows.
    Pnp().SurpriseRemove(port.Pdo());
    EXPECT_EQ(device->GetPnpState(), FunctionDevice::PnpSurpriseRemoved);
    EXPECT_EQ(device->GetPnpState(), 5u);
    EXPECT_FALSE(device->IsStarted());
    EXPECT_FALSE(device->IsFirstInterfaceEnabled());
    gEvents.clear();
    ASSERT_EQ(Pnp().Remove(port.Pdo()), STATUS_SUCCESS);
    // No query after a surprise removal.
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"RemoveDevice", "destroyed"}));
    // With no query in between, RemoveDevice sees the surprise-removed state 5 instead of
    // PnpRemovePending. Code in that callback has to cope with either state.
    EXPECT_EQ(gEvents[0].pnpState, 5u);
    EXPECT_EQ(gEvents[1].pnpState, 4u);

    // Started again on the same port, then the device is pulled out.
    ASSERT_EQ(Pnp().Start(port.Pdo()), STATUS_SUCCESS);
    gEvents.clear();
    // Unplug runs both the surprise removal and the removal, and afterwards the port has no
    // physical device object. The device pointer from the start of the test must not be used any
    // more.
    Pnp().Unplug(port);
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"SurpriseRemoval", "RemoveDevice", "destroyed"}));
    EXPECT_EQ(port.Pdo(), nullptr);
    EXPECT_EQ(Driver(), nullptr);
}

TEST_F(FunctionDeviceTest, RefusedQueriesCompleteWithTheRefusalAndKeepTheState)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    TestFunctionDevice* device = Device();
    // Two different refusals, so that each result can be traced to its own callback and a fixed
    // error code would not pass.
    gSettings.queryStopStatus = STATUS_DEVICE_BUSY;
    gSettings.queryRemoveStatus = STATUS_ACCESS_DENIED;
    // Marks where the start traffic ends; the slice taken from this index holds only what the stop
    // and remove attempts sent to the port.
    size_t before = port.Received().size();
    EXPECT_EQ(Pnp().Stop(port.Pdo()), STATUS_DEVICE_BUSY);
    EXPECT_EQ(Pnp().Remove(port.Pdo()), STATUS_ACCESS_DENIED);
    EXPECT_EQ(device->GetPnpState(), 0u);
    EXPECT_TRUE(device->IsStarted());
    // The refused queries never went down; the cancels did.
    std::vector<std::pair<UCHAR, UCHAR>> received = port.Received();
    std::vector<std::pair<UCHAR, UCHAR>> down(received.begin() + static_cast<std::ptrdiff_t>(before), received.end());
    EXPECT_EQ(down, (std::vector<std::pair<UCHAR, UCHAR>>{{IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE},
                                                          {IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE}}));
    // The events were not cleared after Plug, so the list opens with the attach and start. Each
    // refused query is followed by its cancel, which the device must accept although it never
    // entered a pending state.
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"OnAttached", "StartDevice", "QueryStopDevice",
                                                      "CancelStopDevice", "QueryRemoveDevice",
                                                      "CancelRemoveDevice"}));
}

TEST_F(FunctionDeviceTest, AStartTheDeviceRefusesRestoresTheEarlierStateAndTheStackGoes)
{
    // Has to be set before Plug, because the device is started inside that call.
    gSettings.startStatus = kStartRefused;
    EXPECT_EQ(Pnp().Plug(port), kStartRefused);
    // The manager removes a stack whose start failed: the removal sees the restored state.
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"OnAttached", "StartDevice", "RemoveDevice", "destroyed"}));
    // During StartDevice the device already counts as started (0, true). After the refusal the
    // removal sees PnpAttached and false, so both values were put back and not merely left alone.
    EXPECT_EQ(gEvents[1].pnpState, 0u);
    EXPECT_TRUE(gEvents[1].started);
    EXPECT_EQ(gEvents[2].pnpState, FunctionDevice::PnpAttached);
    EXPECT_FALSE(gEvents[2].started);
    EXPECT_EQ(gEvents[2].value, ULONG(PowerDeviceD0));  // recorded whatever the outcome
    EXPECT_EQ(Pnp().NodeOf(port.Pdo())->state, DeviceNodeState::StartFailed);
    // The node keeps the device's own status as its problem code, so the reason for the failed
    // start can still be read after the stack is gone.
    EXPECT_EQ(Pnp().NodeOf(port.Pdo())->problem, kStartRefused);
    EXPECT_EQ(Driver(), nullptr);
}

TEST_F(FunctionDeviceTest, AStartThatFailsBelowLeavesStateAndFlagAndSkipsTheDeviceStart)
{
    // The port holds START; a second machine thread plugs while this one answers for the port.
    port.HoldRequests([](const IO_STACK_LOCATION& s) {
        return s.MajorFunction == IRP_MJ_PNP && s.MinorFunction == IRP_MN_START_DEVICE;
    });
    // Starts as STATUS_PENDING, a value Plug is not expected to end with, so a result that was
    // never written would be noticed.
    NTSTATUS plugged = STATUS_PENDING;
    platform::MachineThread* plugger = machine.GetScheduler().CreateThread(
        "plug", &machine.SystemProcess(), false, [&] { plugged = Pnp().Plug(port); });
    // Runs the plugging thread up to the point where it waits for START. Completing the request
    // before the port holds it would have nothing to act on.
    machine.RunUntilIdle();
    ASSERT_EQ(port.HeldCount(), 1u);
    // Holding is switched off before the answer is given, so that nothing sent during the clean-up
    // that follows gets stuck in the port.
    port.HoldRequests(nullptr);
    port.CompleteHeld(STATUS_DEVICE_NOT_CONNECTED);
    DISPATCHER_HEADER* done = plugger->Object();
    // Plug must have returned before its result and the events are read; the thread also refers to
    // locals of this test.
    machine.GetScheduler().Wait(&done, 1, WaitAny, platform::kNever);
    EXPECT_EQ(plugged, STATUS_DEVICE_NOT_CONNECTED);
    // StartDevice is missing: with START failed below, the device's own start is not reached.
    // State and flag were thus never changed, but the power state is recorded as D0 all the same.
    ASSERT_EQ(EventNames(), (std::vector<std::string>{"OnAttached", "RemoveDevice", "destroyed"}));
    EXPECT_EQ(gEvents[1].pnpState, FunctionDevice::PnpAttached);
    EXPECT_FALSE(gEvents[1].started);
    EXPECT_EQ(gEvents[1].value, ULONG(PowerDeviceD0));
}

TEST_F(FunctionDeviceTest, InterfacesFollowStartStopAndRemoval)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    TestFunctionDevice* device = Device();
    ASSERT_NE(device->FirstInterfaceName()->Buffer, nullptr);
    // The test device registers one interface only; an unused second one is recognised by its null
    // buffer.
    EXPECT_EQ(device->SecondInterfaceName()->Buffer, nullptr);
    // Length counts bytes and leaves out any terminator, so half of it is the number of UTF-16
    // units.
    std::u16string link(device->FirstInterfaceName()->Buffer, device->FirstInterfaceName()->Length / 2);
    // The link joins the port's device id, its instance id and the interface class GUID with '#'.
    // The backslash in USB\VID_1234&PID_5678 becomes '#' as well, since it would otherwise
    // separate path components.
    EXPECT_EQ(link, u"\\??\\USB#VID_1234&PID_5678#5&2c8d7f1&0&1#{3c0e4b38-6f21-4c55-9a4e-5f3e0a1d2b77}");
    EXPECT_TRUE(device->IsFirstInterfaceEnabled());
    // The link leads to the physical device object, for which the interface is registered, and not
    // to the function device. An open reaches the function device because it goes to the top of
    // that stack.
    EXPECT_EQ(Kernel().FindDevice(link), port.Pdo());
    auto listed = Pnp().Interfaces().List(&kTestInterfaceClass);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].enabled);

    ASSERT_EQ(Pnp().Stop(port.Pdo()), STATUS_SUCCESS);
    EXPECT_FALSE(device->IsFirstInterfaceEnabled());
    // Disabling removes the link but keeps the registration: the interface is still listed, and a
    // restart brings the same link back.
    EXPECT_EQ(Kernel().FindDevice(link), nullptr);
    EXPECT_FALSE(Pnp().Interfaces().List(&kTestInterfaceClass)[0].enabled);
    ASSERT_EQ(Pnp().Start(port.Pdo()), STATUS_SUCCESS);
    EXPECT_TRUE(device->IsFirstInterfaceEnabled());
    EXPECT_EQ(Kernel().FindDevice(link), port.Pdo());
    // A second enable changes nothing.
    AsDriver([&] { EXPECT_EQ(device->EnableInterfaces(), STATUS_SUCCESS); });

    Pnp().Unplug(port);
    listed = Pnp().Interfaces().List(&kTestInterfaceClass);
    // The registration outlives the device. Its entry stays in the list, disabled and with a null
    // pdo, so code that walks the list has to check both.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].enabled);
    EXPECT_EQ(listed[0].pdo, nullptr);
    EXPECT_EQ(Kernel().FindDevice(link), nullptr);
}

// Sends an IRP the test allocated (its next location prepared) to `top` and waits until it is
// back; the completion keeps it for the test, which frees it.
void CallAndWait(PDEVICE_OBJECT top, PIRP irp)
{
    // The event lives on this stack frame, which is why the function may not return before the
    // completion routine has signalled it.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The routine is stored in the next stack location, so the caller must have prepared that
    // location first; clearing or copying it afterwards would lose the routine. The three TRUE
    // values have it called on success, error and cancel.
    IoSetCompletionRoutine(
        irp, [](PDEVICE_OBJECT, PIRP, PVOID e) -> NTSTATUS {
            KeSetEvent(static_cast<PKEVENT>(e), IO_NO_INCREMENT, FALSE);
            // Stops completion processing at this point, so the I/O manager does not touch the IRP
            // again and the caller can read its status and free it.
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &done, TRUE, TRUE, TRUE);
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

TEST_F(FunctionDeviceTest, SystemControlAndUnknownMinorCodesArePassedDown)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    PDEVICE_OBJECT top = Device()->GetDeviceObject();
    EXPECT_EQ(Pnp().SendPnp(top, IRP_MN_QUERY_PNP_DEVICE_STATE).status, STATUS_SUCCESS);  // the port answers it
    EXPECT_EQ(Pnp().SendPnp(top, IRP_MN_QUERY_RESOURCES).status, STATUS_NOT_SUPPORTED);   // nobody does
    PnpManager::Result target = Pnp().SendPnp(top, IRP_MN_QUERY_DEVICE_RELATIONS, [](IO_STACK_LOCATION& s) {
        s.Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
    });
    ASSERT_EQ(target.status, STATUS_SUCCESS);
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(target.information);
    EXPECT_EQ(relations->Count, 1u);
    EXPECT_EQ(relations->Objects[0], port.Pdo());
    // The driver model has the answering driver reference the objects it returns and hand over the
    // pool block, so the receiver must release both.
    ObDereferenceObject(relations->Objects[0]);
    ExFreePool(relations);

    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_SYSTEM_CONTROL;
    // A status preset to failure shows that the port really handled the request; an IRP merely
    // completed as it came would not turn into STATUS_SUCCESS.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    CallAndWait(top, irp);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(port.Received().back(), std::make_pair(UCHAR(IRP_MJ_SYSTEM_CONTROL), UCHAR(0)));
    IoFreeIrp(irp);
}

TEST_F(FunctionDeviceTest, BusRelationsWithoutChildrenAreAnEmptyRecordAndNeedMemory)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    PDEVICE_OBJECT top = Device()->GetDeviceObject();
    auto bus = [](IO_STACK_LOCATION& s) { s.Parameters.QueryDeviceRelations.Type = BusRelations; };
    PnpManager::Result result = Pnp().SendPnp(top, IRP_MN_QUERY_DEVICE_RELATIONS, bus);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(result.information);
    ASSERT_NE(relations, nullptr);
    // A device without children still answers with an allocated record of count 0, which the
    // receiver must free like any other.
    EXPECT_EQ(relations->Count, 0u);
    ExFreePool(relations);

    // Limits the failure to one allocation with the driver's answer tag, so allocations under
    // other tags on the way are unaffected.
    Kernel().GetPool().FailAllocations(1, quel_usb::kPnpAnswerPoolTag);
    result = Pnp().SendPnp(top, IRP_MN_QUERY_DEVICE_RELATIONS, bus);
    EXPECT_EQ(result.status, STATUS_INSUFFICIENT_RESOURCES);
    // On failure the information field is zero, so a caller cannot mistake a leftover value for a
    // record to free.
    EXPECT_EQ(result.information, 0u);
    Kernel().GetPool().ClearFailures();
}

// A bus-relations query whose IRP already carries `previous` (another driver's answer, or null),
// sent to the top of the stack as the Plug and Play manager sends it after a filter answered.
PnpManager::Result QueryBusRelationsOver(PDEVICE_OBJECT top, PDEVICE_RELATIONS previous)
{
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
    next->Parameters.QueryDeviceRelations.Type = BusRelations;
    // STATUS_NOT_SUPPORTED is what a Plug and Play IRP carries until some driver handles it, and
    // Information brings the earlier record along. The device has to merge with that record
    // instead of overwriting the pointer.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(previous);
    CallAndWait(top, irp);
    // Status and information are copied out first, because the IRP is freed on the next line.
    PnpManager::Result result{irp->IoStatus.Status, irp->IoStatus.Information};
    IoFreeIrp(irp);
    return result;
}

// A tag of its own lets the test count the earlier driver's blocks apart from those of the driver
// under test.
constexpr ULONG kOtherDriverTag = PoolTag("Fltr");

// Builds a record as another driver would. count is what the record claims and entries is what it
// has room for; the callers pass equal values. No references are taken on the object.
PDEVICE_RELATIONS RelationsOf(ULONG count, ULONG entries, PDEVICE_OBJECT object)
{
    // Measures from the start of Objects, because the structure already declares one element and
    // adding its full size would count that one twice. Two entries on a 64-bit target take 8 + 2 *
    // 8 = 24 bytes.
    SIZE_T size = FIELD_OFFSET(DEVICE_RELATIONS, Objects) + SIZE_T(entries) * sizeof(PDEVICE_OBJECT);
    auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, kOtherDriverTag));
    relations->Count = count;
    for (ULONG i = 0; i < entries; ++i)
        relations->Objects[i] = object;
    return relations;
}

TEST_F(FunctionDeviceTest, BusRelationsKeepAnotherDriversRecordsAheadOfTheChildren)
{
    gSettings.createChildOnStart = true;
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    PDEVICE_OBJECT top = Device()->GetDeviceObject();
    PDEVICE_OBJECT child = Device()->FirstChild()->GetDeviceObject();
    // Two earlier entries and one child make three. The earlier ones must keep positions 0 and 1,
    // with the child appended at 2.
    PnpManager::Result result = QueryBusRelationsOver(top, RelationsOf(2, 2, port.Pdo()));
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(result.information);
    ASSERT_NE(relations, nullptr);
    ASSERT_EQ(relations->Count, 3u);
    EXPECT_EQ(relations->Objects[0], port.Pdo());
    EXPECT_EQ(relations->Objects[1], port.Pdo());
    EXPECT_EQ(relations->Objects[2], child);
    // The old record was freed.
    EXPECT_EQ(Kernel().GetPool().BlocksInUse(kOtherDriverTag), 0u);
    // Only the child was referenced for this answer; the two port entries came from RelationsOf,
    // which took no references, so releasing them would unbalance the port's count.
    ObDereferenceObject(child);
    ExFreePool(relations);
}

TEST_F(FunctionDeviceTest, BusRelationsOverARecordOfMoreThan0x10000EntriesAreRefused)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    PDEVICE_OBJECT top = Device()->GetDeviceObject();
    // The two values sit on either side of the limit: 0x10000 entries are still accepted, one more
    // is refused with STATUS_INVALID_PARAMETER.
    const struct {
        ULONG count;
        NTSTATUS status;
    } cases[] = {{0x10000, STATUS_SUCCESS}, {0x10001, STATUS_INVALID_PARAMETER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        PDEVICE_RELATIONS previous = RelationsOf(c.count, c.count, port.Pdo());
        PnpManager::Result result = QueryBusRelationsOver(top, previous);
        EXPECT_EQ(result.status, c.status);
        if (NT_SUCCESS(c.status)) {
            auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(result.information);
            ASSERT_NE(relations, nullptr);
            // No child was created in this test, so the answer carries exactly the count that came
            // in.
            EXPECT_EQ(relations->Count, c.count);
            ExFreePool(relations);
        } else {
            // Refused: the record stays in the IRP as it came, for its owner to free.
            EXPECT_EQ(result.information, reinterpret_cast<ULONG_PTR>(previous));
            ExFreePool(previous);
        }
    }
}

TEST_F(FunctionDeviceTest, QueryLowerIdCopiesWholeUnitsAndAlwaysTheTerminator)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    TestFunctionDevice* device = Device();
    const std::u16string deviceId = u"USB\\VID_1234&PID_5678";
    // Size is in bytes, text in UTF-16 units. Sixteen bytes hold eight units, so seven characters
    // and the terminator; fifteen bytes hold only seven whole units, so six characters; two bytes
    // have room for the terminator alone.
    struct Case {
        BUS_QUERY_ID_TYPE type;
        ULONG size;
        NTSTATUS status;
        std::u16string text;
    } cases[] = {
        {BusQueryDeviceID, 240, STATUS_SUCCESS, deviceId},
        {BusQueryDeviceID, 16, STATUS_SUCCESS, u"USB\\VID"},  // 7 units and the terminator
        {BusQueryDeviceID, 15, STATUS_SUCCESS, u"USB\\VI"},   // an odd size: whole units only
        {BusQueryDeviceID, 2, STATUS_SUCCESS, u""},
        {BusQueryInstanceID, 40, STATUS_SUCCESS, u"5&2c8d7f1&0&1"},
        {BusQueryHardwareIDs, 240, STATUS_SUCCESS, deviceId + u"&REV_0100"},  // the first of the list
    };
    for (const Case& c : cases) {
        // 121 units are 242 bytes, two more than the largest size in the table, so the byte just
        // past the stated size can always be read.
        WCHAR buffer[121];
        // A non-zero pattern makes zeroed bytes and untouched bytes tell apart.
        std::memset(buffer, 0x5A, sizeof(buffer));
        NTSTATUS status = STATUS_PENDING;
        AsDriver([&] { status = device->QueryLowerId(c.type, buffer, c.size); });
        EXPECT_EQ(status, c.status) << c.size;
        // Reading stops at the first terminator, so for the hardware ids, a list of strings, just
        // the first one is compared.
        EXPECT_EQ(std::u16string(buffer), c.text) << c.size;
        // Every byte of the buffer is zeroed first; none beyond it is touched.
        for (ULONG b = (c.text.size() + 1) * 2; b < c.size; ++b)
            EXPECT_EQ(reinterpret_cast<UCHAR*>(buffer)[b], 0) << c.size << " byte " << b;
        // With size 15 the text and its terminator fill bytes 0 to 13; byte 14 must be zero
        // although no whole unit fits there, and byte 15 must still hold the pattern.
        EXPECT_EQ(reinterpret_cast<UCHAR*>(buffer)[c.size], 0x5A) << c.size;
    }

    WCHAR buffer[8] = {u'x', 0};
    NTSTATUS status = STATUS_PENDING;
    AsDriver([&] { status = device->QueryLowerId(BusQueryCompatibleIDs, buffer, sizeof(buffer)); });
    EXPECT_EQ(status, STATUS_NOT_SUPPORTED);  // the port answers no compatible ids
    // The marker survives, so a query that fails below leaves the caller's buffer as it was,
    // without the zeroing seen on success.
    EXPECT_EQ(buffer[0], u'x');
    // One byte cannot even hold the terminator, so the smallest usable size is 2.
    AsDriver([&] { status = device->QueryLowerId(BusQueryDeviceID, buffer, 1); });
    EXPECT_EQ(status, STATUS_BUFFER_TOO_SMALL);
    Kernel().FailNext(platform::Kernel::Resource::Irp);
    AsDriver([&] { status = device->QueryLowerId(BusQueryDeviceID, buffer, sizeof(buffer)); });
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(FunctionDeviceTest, SendAndWaitCancelsAtTheTimeOutAndReturnsOnlyOnceTheLowerDeviceCompleted)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    TestFunctionDevice* device = Device();
    port.HoldRequests([](const IO_STACK_LOCATION& s) { return s.MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL; });
    // The delay separates the moment of cancelling from the moment of completion. Without it, a
    // SendAndWait that returned right after cancelling would look just the same.
    port.SetCancelDelay(platform::Milliseconds(7));
    AsDriver([&] {
        // Sized for the lower device, since SendAndWait sends the IRP below the function device,
        // which needs no location of its own.
        PIRP irp = IoAllocateIrp(device->LowerDeviceObject()->StackSize, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        platform::Time start = machine.Now();
        NTSTATUS status = device->SendAndWait(irp, 100);
        platform::Time end = machine.Now();
        // The two statuses differ on purpose: the caller is told of the time-out, while the IRP
        // keeps the STATUS_CANCELLED it was completed with.
        EXPECT_EQ(status, STATUS_IO_TIMEOUT);
        EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
        ASSERT_EQ(port.CancelCompletions().size(), 1u);
        // Cancelled at 100 ms, completed by the port 7 ms later, and only then returned.
        EXPECT_EQ(port.CancelCompletions()[0], start + platform::Milliseconds(107));
        // The clock is the simulated machine's, so exact equality can be asked for: 100 ms of
        // waiting plus 7 ms of cancel delay. Returning at 100 would let the caller free an IRP the
        // port still holds.
        EXPECT_EQ(end, start + platform::Milliseconds(107));
        EXPECT_EQ(port.HeldCount(), 0u);
        IoFreeIrp(irp);  // the IRP is the caller's again

        // Within the time-out the lower device's status comes back.
        port.HoldRequests(nullptr);
        irp = IoAllocateIrp(device->LowerDeviceObject()->StackSize, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        EXPECT_EQ(device->SendAndWait(irp, 100), STATUS_SUCCESS);
        // The port completes this request at once, so no simulated time passes; the time-out is an
        // upper limit and not a fixed delay.
        EXPECT_EQ(machine.Now(), end);
        IoFreeIrp(irp);
    });
}

}  // namespace

namespace {

TEST_F(FunctionDeviceTest, TheVerifierFindsNothingLeftAfterRemovalAndUnloadAndWouldFindALeak)
{
    RecordViolations();
    // A child makes the removal path longer, so the check also covers what is allocated for
    // children and not just for the function device.
    gSettings.createChildOnStart = true;
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    Pnp().Unplug(port);
    EXPECT_EQ(Driver(), nullptr);
    EXPECT_TRUE(Verifier().Violations().empty());
    EXPECT_EQ(Kernel().GetPool().BlocksInUse(PoolTag("wen_")), 0u);

    // The same path with a block the driver forgets to free: the unload check reports it.
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    PVOID forgotten = nullptr;
    // Allocated through AsDriver so that the block is charged to the driver; its own tag keeps it
    // apart from the driver's regular blocks.
    AsDriver([&] { forgotten = ExAllocatePoolWithTag(NonPagedPool, 16, PoolTag("lost")); });
    ExpectViolations();
    Pnp().Unplug(port);
    // Exactly one violation proves that the clean result above comes from a check that does work,
    // and that the forgotten block is the sole thing reported.
    ASSERT_EQ(Verifier().Violations().size(), 1u);
    EXPECT_EQ(Verifier().Violations()[0].check, platform::Check::PoolLeak);
    // The verifier reports the leak but does not free the block, so the test has to return it to
    // the pool itself.
    ExFreePool(forgotten);
}

}  // namespace
