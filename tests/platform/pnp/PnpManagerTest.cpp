// The Plug and Play manager with a plain function driver: device stacks, enumeration, binding,
// the request sequences of start, stop, removal and unplug, device interfaces and power requests.
#include <algorithm>
#include <string>
#include <vector>

#include "MachineTest.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/PortDevice.h"
#include "platform/kernel/UserIo.h"
#include "platform/machine/ModuleRegistry.h"

using namespace platform;
using testsupport::MachineTest;

namespace {

// Runs the Plug and Play manager against a port and a minimal function driver, and checks which
// requests arrive and in what order. A test binds a hardware or compatible id to the service name
// before it plugs the port; the manager then loads the driver, calls its AddDevice and sends
// requests down the stack. The driver logs what it gets in gPlain.trace, while PnpAtPort shows
// what reached the port below, so both ends of the stack can be compared. gPlain also works the
// other way: a test sets its statuses to make AddDevice or a query for removal fail.
constexpr const char* kPlainService = "pnp_plain";
// {0B6A5E3C-1D2F-4A8B-9C7D-6E5F4A3B2C1D}
constexpr GUID kClass = {0x0b6a5e3c, 0x1d2f, 0x4a8b, {0x9c, 0x7d, 0x6e, 0x5f, 0x4a, 0x3b, 0x2c, 0x1d}};

// A function driver in its plainest form: it attaches, passes everything down and logs it.
struct Plain {
    std::vector<std::string> trace;
    // A failure is returned before any device is created, so nothing is left attached.
    NTSTATUS addDeviceStatus = STATUS_SUCCESS;
    // A failure makes the driver complete the query itself instead of passing it down.
    NTSTATUS queryRemoveStatus = STATUS_SUCCESS;
    // The device added last. A REMOVE sent to any stack of this driver sets it to null, even while
    // a newer stack lives, so read it before that point.
    PDEVICE_OBJECT fdo = nullptr;
    int unloads = 0;
} gPlain;

// Holds the device that the attach returned: the target for everything passed down, and the
// argument IoDetachDevice needs at removal.
struct Extension {
    PDEVICE_OBJECT lower;
};

// Minor codes without a case of their own all appear in the trace as OTHER.
const char* MinorName(UCHAR minor)
{
    switch (minor) {
    case IRP_MN_START_DEVICE: return "START";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "QUERY_REMOVE";
    case IRP_MN_REMOVE_DEVICE: return "REMOVE";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "CANCEL_REMOVE";
    case IRP_MN_STOP_DEVICE: return "STOP";
    case IRP_MN_QUERY_STOP_DEVICE: return "QUERY_STOP";
    case IRP_MN_CANCEL_STOP_DEVICE: return "CANCEL_STOP";
    case IRP_MN_QUERY_DEVICE_RELATIONS: return "QUERY_RELATIONS";
    case IRP_MN_QUERY_CAPABILITIES: return "QUERY_CAPABILITIES";
    case IRP_MN_SURPRISE_REMOVAL: return "SURPRISE_REMOVAL";
    default: return "OTHER";
    }
}

NTSTATUS PlainPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    // Read up front because the IRP may be gone once IoCallDriver returns, and the minor code is
    // still needed then.
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    gPlain.trace.push_back(MinorName(minor));
    // A refused query ends here: the port never sees it, and the manager gets the status straight
    // from this driver.
    if (minor == IRP_MN_QUERY_REMOVE_DEVICE && !NT_SUCCESS(gPlain.queryRemoveStatus)) {
        irp->IoStatus.Status = gPlain.queryRemoveStatus;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return gPlain.queryRemoveStatus;
    }
    // The driver sets success for what it handles itself. The four excepted requests go down with
    // the status they came with, so that for the two queries the answer from below is what counts.
    if (minor != IRP_MN_QUERY_DEVICE_RELATIONS && minor != IRP_MN_QUERY_CAPABILITIES &&
        minor != IRP_MN_CANCEL_REMOVE_DEVICE && minor != IRP_MN_CANCEL_STOP_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    // No completion routine is needed, so the lower driver is given this same stack location.
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(ext->lower, irp);
    // The lower devices handle the removal first. The detach must come before the delete, because
    // the lower pointer is read from the extension that goes away with the device.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(ext->lower);
        IoDeleteDevice(device);
        gPlain.fdo = nullptr;
    }
    return status;
}

// Serves create, cleanup and close alike and completes them here, so file requests do not reach
// the port. The default case is a close, as only these three are routed to it.
NTSTATUS PlainFile(PDEVICE_OBJECT, PIRP irp)
{
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE: gPlain.trace.push_back("CREATE"); break;
    case IRP_MJ_CLEANUP: gPlain.trace.push_back("CLEANUP"); break;
    default: gPlain.trace.push_back("CLOSE"); break;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS PlainPower(PDEVICE_OBJECT device, PIRP irp)
{
    gPlain.trace.push_back("POWER");
    // Must be called while the IRP still points at this driver's stack location, hence before the
    // skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<Extension*>(device->DeviceExtension)->lower, irp);
}

NTSTATUS PlainAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    // Logged before the status check, so a failed attempt shows up in the trace too.
    gPlain.trace.push_back("AddDevice");
    if (!NT_SUCCESS(gPlain.addDeviceStatus))
        return gPlain.addDeviceStatus;
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    // The attach returns the device that was on top until now, which need not be pdo itself.
    static_cast<Extension*>(fdo->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // The I/O manager clears this flag only for devices created in the driver's entry routine; a
    // device created in AddDevice has to clear it itself, after it is attached.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    gPlain.fdo = fdo;
    return STATUS_SUCCESS;
}

VOID PlainUnload(PDRIVER_OBJECT) { ++gPlain.unloads; }

NTSTATUS PlainEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_PNP] = &PlainPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &PlainPower;
    driver->MajorFunction[IRP_MJ_CREATE] = &PlainFile;
    driver->MajorFunction[IRP_MJ_CLEANUP] = &PlainFile;
    driver->MajorFunction[IRP_MJ_CLOSE] = &PlainFile;
    driver->DriverExtension->AddDevice = &PlainAddDevice;
    driver->DriverUnload = &PlainUnload;
    return STATUS_SUCCESS;
}
// The image name has to match kPlainService, the name under which the tests bind, load and look up
// the driver.
PLATFORM_KERNEL_DRIVER_IMAGE("pnp_plain", PlainEntry);

// The port starts out unplugged, so a test can set up bindings and configuration before the
// enumeration reads them.
class PnpManagerTest : public MachineTest {
protected:
    // gPlain is global, so trace, statuses and counters from the test before would otherwise carry
    // over.
    void SetUp() override { gPlain = Plain{}; }
    void TearDown() override
    {
        // Several tests unplug the port themselves, and some leave it plugged.
        if (port.IsPlugged())
            Pnp().Unplug(port);
        MachineTest::TearDown();
    }
    PnpManager& Pnp() { return Kernel().Pnp(); }
    // Returns the major and minor codes of the PnP requests logged from index from onwards. Tests
    // note the size of the log before a step and pass it here to see that step alone.
    std::vector<std::pair<UCHAR, UCHAR>> PnpAtPort(size_t from)
    {
        std::vector<std::pair<UCHAR, UCHAR>> out;
        for (size_t i = from; i < port.Received().size(); ++i)
            if (port.Received()[i].first == IRP_MJ_PNP)
                out.push_back(port.Received()[i]);
        return out;
    }
    PortDevice port;
};

TEST_F(PnpManagerTest, PlugEnumeratesThePortLoadsTheBoundDriverAndStartsTheStack)
{
    // The binding must exist before the plug, which is when the manager looks for a driver.
    Pnp().BindDriver(u"usb\\vid_1234&pid_5678", kPlainService);  // ids match without regard to case
    port.GetConfig().deviceStates[PowerSystemSleeping1] = PowerDeviceD1;
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    DeviceNode* node = Pnp().NodeOf(port.Pdo());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->state, DeviceNodeState::Started);
    EXPECT_EQ(node->deviceId, u"USB\\VID_1234&PID_5678");
    EXPECT_EQ(node->instanceId, u"5&2c8d7f1&0&1");
    EXPECT_EQ(node->hardwareIds, (std::vector<std::u16string>{u"USB\\VID_1234&PID_5678&REV_0100",
                                                              u"USB\\VID_1234&PID_5678"}));
    EXPECT_TRUE(node->compatibleIds.empty());
    EXPECT_EQ(node->description, u"USB Device");
    EXPECT_EQ(node->location, u"Port_#0001.Hub_#0001");
    EXPECT_EQ(node->service, kPlainService);
    EXPECT_EQ(node->capabilities.DeviceState[PowerSystemSleeping1], PowerDeviceD1);
    EXPECT_EQ(node->capabilities.Address, 1u);
    // The path is the device id and the instance id joined by a backslash, and it is matched
    // without regard to case as well.
    EXPECT_EQ(Pnp().FindNode(u"usb\\VID_1234&PID_5678\\5&2C8D7F1&0&1"), node);
    // The id queries are missing here because the ids are what select the driver: they are
    // answered before its device is on the stack.
    EXPECT_EQ(gPlain.trace, (std::vector<std::string>{"AddDevice", "START", "QUERY_CAPABILITIES", "QUERY_RELATIONS"}));
    ASSERT_NE(gPlain.fdo, nullptr);
    EXPECT_EQ(PnpManager::TopOfStack(port.Pdo()), gPlain.fdo);
    EXPECT_EQ(Pnp().NodeOf(gPlain.fdo), node);
    // One location for the port's device and one for the function driver's.
    EXPECT_EQ(Pnp().TopOfStack(port.Pdo())->StackSize, 2);

    // The port has a name and a hardware key that IoOpenDeviceRegistryKey opens.
    DeviceRecord* record = Kernel::RecordOf(port.Pdo());
    EXPECT_EQ(record->name.substr(0, 8), u"\\Device\\");
    EXPECT_EQ(Kernel().FindDevice(record->name), port.Pdo());
    const std::u16string keyPath = std::u16string(PnpManager::kEnumKey) +
                                   u"USB\\VID_1234&PID_5678\\5&2c8d7f1&0&1\\Device Parameters";
    EXPECT_EQ(record->hardwareKeyPath, keyPath);
    HANDLE key = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(port.Pdo(), PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    ZwClose(key);
    EXPECT_TRUE(Registry().KeyExists(keyPath));
}

TEST_F(PnpManagerTest, StopRemoveStartAndUnplugSendTheirRequestsInOrder)
{
    Pnp().BindDriver(u"USB\\VID_1234&PID_5678", kPlainService);
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    // Leaves the requests of the plug out of the comparison below.
    size_t mark = port.Received().size();
    ASSERT_EQ(Pnp().Stop(port.Pdo()), STATUS_SUCCESS);
    EXPECT_EQ(Pnp().NodeOf(port.Pdo())->state, DeviceNodeState::Stopped);
    ASSERT_EQ(Pnp().Start(port.Pdo()), STATUS_SUCCESS);
    ASSERT_EQ(Pnp().Remove(port.Pdo()), STATUS_SUCCESS);
    using P = std::pair<UCHAR, UCHAR>;
    // Stop gives the first two, Start the next three, and Remove the last two. A start is always
    // followed here by fresh capabilities and relations.
    EXPECT_EQ(PnpAtPort(mark),
              (std::vector<P>{{IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE}, {IRP_MJ_PNP, IRP_MN_STOP_DEVICE},
                              {IRP_MJ_PNP, IRP_MN_START_DEVICE}, {IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES},
                              {IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS},
                              {IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE}, {IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE}}));
    // The removed stack's driver had no other device: the manager unloaded it.
    EXPECT_EQ(gPlain.unloads, 1);
    EXPECT_EQ(Kernel().FindDriver(kPlainService), nullptr);
    // The device is removed but still in its port, so its node can be found and started again.
    EXPECT_EQ(Pnp().NodeOf(port.Pdo())->state, DeviceNodeState::Removed);

    // Enabled again: the driver is loaded and added once more.
    gPlain.trace.clear();
    ASSERT_EQ(Pnp().Start(port.Pdo()), STATUS_SUCCESS);
    EXPECT_EQ(gPlain.trace.front(), "AddDevice");
    mark = port.Received().size();
    Pnp().Unplug(port);
    // An unplugged device cannot refuse, so no query comes before the removal.
    EXPECT_EQ(PnpAtPort(mark),
              (std::vector<P>{{IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL}, {IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE}}));
    EXPECT_EQ(port.Pdo(), nullptr);  // the hub deleted it
    EXPECT_FALSE(port.IsPlugged());
    // One unload from the Remove above and one from this unplug.
    EXPECT_EQ(gPlain.unloads, 2);
    EXPECT_EQ(Pnp().FindNode(u"USB\\VID_1234&PID_5678\\5&2c8d7f1&0&1"), nullptr);
}

// Goes through an unplug with no file open, then one with an open handle, a second plug while the
// first removal is held, and finally the close that releases it.
TEST_F(PnpManagerTest, AfterASurpriseRemovalTheRemoveWaitsForTheLastCloseWhileTheDeviceComesBack)
{
    Pnp().BindDriver(u"USB\\VID_1234&PID_5678", kPlainService);
    using P = std::pair<UCHAR, UCHAR>;
    const std::vector<P> surpriseThenRemove{{IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL}, {IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE}};

    // No file open: the removal follows the surprise removal at once.
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    size_t mark = port.Received().size();
    Pnp().Unplug(port);
    EXPECT_EQ(PnpAtPort(mark), surpriseThenRemove);
    EXPECT_EQ(Pnp().HeldRemovals(), 0u);
    EXPECT_EQ(gPlain.fdo, nullptr);
    EXPECT_EQ(gPlain.unloads, 1);

    // A program holds the device open when it leaves its port.
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    // Kept only to be compared with the device of the second plug.
    PDEVICE_OBJECT firstFdo = gPlain.fdo;
    // Its state is read long after the unplug, so the test counts on the manager keeping the node
    // object even once it is deleted.
    DeviceNode* first = Pnp().NodeOf(port.Pdo());
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, u"Wave");
    UNICODE_STRING link{};
    // The plain driver registers no interface of its own, so the test does it to give the program
    // a name to open.
    ASSERT_EQ(IoRegisterDeviceInterface(port.Pdo(), &kClass, &reference, &link), STATUS_SUCCESS);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    // Length counts bytes and a character takes two, hence the division. The copy outlives the
    // link, which is freed next.
    const std::u16string name(link.Buffer, link.Length / 2);
    RtlFreeUnicodeString(&link);
    Process& process = machine.CreateProcess("app.exe");
    HANDLE handle = nullptr;
    // An ASSERT inside the lambda leaves only the lambda; the test itself would go on.
    machine.RunInProcess(process, "open", [&] {
        ASSERT_EQ(IoOpenDeviceFile(name, GENERIC_READ, true, &handle), STATUS_SUCCESS);
    });
    gPlain.trace.clear();
    mark = port.Received().size();
    Pnp().Unplug(port);
    machine.RunUntilIdle();
    // The open file holds back the REMOVE, even though the machine has run until idle.
    EXPECT_EQ(gPlain.trace, (std::vector<std::string>{"SURPRISE_REMOVAL"}));
    EXPECT_EQ(PnpAtPort(mark), (std::vector<P>{{IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL}}));
    EXPECT_EQ(Pnp().HeldRemovals(), 1u);
    EXPECT_EQ(first->state, DeviceNodeState::SurpriseRemoved);
    EXPECT_EQ(port.Pdo(), nullptr);  // the port let go of it; the device object waits for its removal
    EXPECT_EQ(gPlain.unloads, 1);  // the driver stays with its device
    // No new open reaches the departing stack.
    std::u16string rest;
    EXPECT_EQ(Kernel().ResolveDevicePath(name, &rest), nullptr);

    // Plugged again meanwhile: a new node and stack, the old one still waiting.
    gPlain.trace.clear();
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    DeviceNode* second = Pnp().NodeOf(port.Pdo());
    // Both nodes stand for the same device in the same port, yet the old one is not reused while
    // its removal is pending.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->state, DeviceNodeState::Started);
    // The first device object still exists, so the new one cannot have landed at the same address.
    EXPECT_NE(gPlain.fdo, firstFdo);
    EXPECT_EQ(std::count(gPlain.trace.begin(), gPlain.trace.end(), "REMOVE"), 0);

    // The last close sends the held removal, on a worker thread; the new stack stays.
    gPlain.trace.clear();
    mark = port.Received().size();
    // The handle belongs to this process, so it must be closed from there.
    machine.RunInProcess(process, "close", [&] { EXPECT_EQ(IoCloseUserHandle(handle), STATUS_SUCCESS); });
    machine.RunUntilIdle();
    EXPECT_EQ(gPlain.trace, (std::vector<std::string>{"CLEANUP", "CLOSE", "REMOVE"}));
    EXPECT_EQ(PnpAtPort(mark), std::vector<P>{});  // the port's current device object got nothing
    // The REMOVE in the trace went to the old stack: its node is finished, while the second is
    // still started.
    EXPECT_EQ(first->state, DeviceNodeState::Deleted);
    EXPECT_EQ(second->state, DeviceNodeState::Started);
    EXPECT_EQ(Pnp().HeldRemovals(), 0u);
    EXPECT_EQ(gPlain.unloads, 1);  // the new stack keeps its driver

    mark = port.Received().size();
    Pnp().Unplug(port);
    EXPECT_EQ(PnpAtPort(mark), surpriseThenRemove);
    // The second stack was the driver's last device, so this unplug unloads it.
    EXPECT_EQ(gPlain.unloads, 2);
}

TEST_F(PnpManagerTest, ARefusedQueryRemoveIsCancelledAndTheStackStays)
{
    Pnp().BindDriver(u"USB\\VID_1234&PID_5678", kPlainService);
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    // Set after the plug; from here on the driver turns down each query for removal.
    gPlain.queryRemoveStatus = STATUS_DEVICE_BUSY;
    gPlain.trace.clear();
    EXPECT_EQ(Pnp().Remove(port.Pdo()), STATUS_DEVICE_BUSY);
    // The manager follows the refusal with a cancel, so a driver that had prepared for removal can
    // go back to work.
    EXPECT_EQ(gPlain.trace, (std::vector<std::string>{"QUERY_REMOVE", "CANCEL_REMOVE"}));
    EXPECT_EQ(Pnp().NodeOf(port.Pdo())->state, DeviceNodeState::Started);
    EXPECT_NE(gPlain.fdo, nullptr);
}

TEST_F(PnpManagerTest, WithoutABindingTheDeviceStartsRawAndAFailedAddDeviceLeavesItStopped)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    DeviceNode* node = Pnp().NodeOf(port.Pdo());
    // With no service bound, the port's own device is the whole stack and is started as it is.
    EXPECT_TRUE(node->service.empty());
    EXPECT_EQ(node->state, DeviceNodeState::Started);
    EXPECT_EQ(PnpManager::TopOfStack(port.Pdo()), port.Pdo());
    Pnp().Unplug(port);

    // Bound by a compatible id; its AddDevice fails: no START, and the driver goes again.
    port.GetConfig().compatibleIds = {u"USB\\Class_01&SubClass_01", u"USB\\Class_01"};
    // Names the second entry of the list, so the search has to go past the first compatible id.
    Pnp().BindDriver(u"USB\\Class_01", kPlainService);
    gPlain.addDeviceStatus = STATUS_INSUFFICIENT_RESOURCES;
    size_t mark = port.Received().size();
    // Plug hands on the status of AddDevice, but the device stays in the port with its node, which
    // records the same status as its problem.
    EXPECT_EQ(Pnp().Plug(port), STATUS_INSUFFICIENT_RESOURCES);
    node = Pnp().NodeOf(port.Pdo());
    EXPECT_EQ(node->compatibleIds, port.GetConfig().compatibleIds);
    EXPECT_EQ(node->state, DeviceNodeState::StartFailed);
    EXPECT_EQ(node->problem, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(gPlain.trace, (std::vector<std::string>{"AddDevice"}));
    // The port is checked as well as the trace, because with no function device attached a START
    // would show only there.
    for (auto& request : PnpAtPort(mark))
        EXPECT_NE(request.second, IRP_MN_START_DEVICE);
    EXPECT_EQ(Kernel().FindDriver(kPlainService), nullptr);
}

TEST_F(PnpManagerTest, DeviceInterfacesAreRegisteredEnabledListedAndDisabledOnRemoval)
{
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, u"Wave");
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(port.Pdo(), &kClass, &reference, &link), STATUS_SUCCESS);
    std::u16string name(link.Buffer, link.Length / 2);
    // Made of the prefix, the device path with # in place of its backslashes, the class GUID in
    // lower case and the reference string.
    EXPECT_EQ(name, u"\\??\\USB#VID_1234&PID_5678#5&2c8d7f1&0&1#{0b6a5e3c-1d2f-4a8b-9c7d-6e5f4a3b2c1d}\\Wave");
    // Length leaves out the terminator, but the buffer has one.
    EXPECT_EQ(link.Buffer[link.Length / 2], 0);
    EXPECT_EQ(DeviceInterfaceList::UserModePath(name).substr(0, 8), u"\\\\?\\USB#");
    // Registering again gives the same name.
    UNICODE_STRING again{};
    ASSERT_EQ(IoRegisterDeviceInterface(port.Pdo(), &kClass, &reference, &again), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(again.Buffer, again.Length / 2), name);
    // Each registration returns a string of its own, though the name is the same, so both have to
    // be freed.
    RtlFreeUnicodeString(&again);

    // Registering only reserves the name; it leads to a device once the interface is enabled.
    EXPECT_EQ(Kernel().FindDevice(name), nullptr);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    // The link leads to the device, with the reference string as the file an open names.
    std::u16string rest;
    EXPECT_EQ(Kernel().ResolveDevicePath(name, &rest), port.Pdo());
    EXPECT_EQ(rest, u"\\Wave");
    auto listed = Pnp().Interfaces().List(&kClass);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].enabled);
    EXPECT_EQ(listed[0].pdo, port.Pdo());
    EXPECT_EQ(listed[0].referenceString, u"Wave");
    GUID other{};
    EXPECT_TRUE(Pnp().Interfaces().List(&other).empty());

    ASSERT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    // Disabling an interface that is already disabled is an error, not a silent success.
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Kernel().ResolveDevicePath(name, &rest), nullptr);
    UNICODE_STRING unknown;
    RtlInitUnicodeString(&unknown, u"\\??\\nothing");
    EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);

    // The system disables a removed device's interfaces; an unplugged one cannot be enabled.
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    Pnp().Unplug(port);
    EXPECT_EQ(Kernel().ResolveDevicePath(name, &rest), nullptr);
    // The entry stays in the list after the unplug and is only marked as disabled, so a caller has
    // to look at the flag.
    EXPECT_FALSE(Pnp().Interfaces().List(&kClass)[0].enabled);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_INVALID_DEVICE_STATE);
    RtlFreeUnicodeString(&link);
}

// Covers the refusals: a function device instead of the physical one, a missing class GUID, and a
// failed allocation.
TEST_F(PnpManagerTest, InterfacesNeedAPhysicalDeviceObjectOfTheTree)
{
    Pnp().BindDriver(u"USB\\VID_1234&PID_5678", kPlainService);
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    UNICODE_STRING link{};
    EXPECT_EQ(IoRegisterDeviceInterface(gPlain.fdo, &kClass, nullptr, &link), STATUS_INVALID_DEVICE_REQUEST);
    // A refused registration leaves the caller's string as it was, so there is nothing to free.
    EXPECT_EQ(link.Buffer, nullptr);
    EXPECT_EQ(IoRegisterDeviceInterface(port.Pdo(), nullptr, nullptr, &link), STATUS_INVALID_PARAMETER);
    // Makes an allocation with this tag fail, so the otherwise valid call below runs out of
    // memory.
    Kernel().GetPool().FailAllocations(1, PoolTag("Strg"));
    EXPECT_EQ(IoRegisterDeviceInterface(port.Pdo(), &kClass, nullptr, &link), STATUS_INSUFFICIENT_RESOURCES);
    // Keeps the injected failure from reaching the teardown.
    Kernel().GetPool().ClearFailures();
}

// What the power callback saw. The status starts as pending, so a callback that never ran cannot
// pass for a success.
struct PowerDone {
    int calls = 0;
    NTSTATUS status = STATUS_PENDING;
    PDEVICE_OBJECT device = nullptr;
    UCHAR minor = 0;
    void* module = nullptr;
} gPowerDone;

VOID RecordPowerDone(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE, PVOID, PIO_STATUS_BLOCK status)
{
    ++gPowerDone.calls;
    gPowerDone.status = status->Status;
    gPowerDone.device = device;
    gPowerDone.minor = minor;
    // Shows on whose behalf the callback runs, which the test compares with the module that made
    // the request.
    gPowerDone.module = CurrentModule();
}

TEST_F(PnpManagerTest, PowerRequestsReachTheTopOfTheStackAndCallBackAsTheRequester)
{
    Pnp().BindDriver(u"USB\\VID_1234&PID_5678", kPlainService);
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    // SetUp resets gPlain but not this record.
    gPowerDone = PowerDone{};
    gPlain.trace.clear();
    void* module = Kernel().FindDriver(kPlainService)->PlatformModule;
    POWER_STATE d2;
    d2.DeviceState = PowerDeviceD2;
    {
        // Within this scope the test acts as the driver's module, so the callback is expected to
        // run as that module too.
        ModuleScope scope(module);
        PIRP irp = nullptr;
        // Pending is the normal answer even though the request is already finished on return. The
        // pointer is only compared with null, as the IRP may no longer exist.
        EXPECT_EQ(PoRequestPowerIrp(port.Pdo(), IRP_MN_SET_POWER, d2, &RecordPowerDone, nullptr, &irp), STATUS_PENDING);
        EXPECT_NE(irp, nullptr);
        EXPECT_EQ(PoRequestPowerIrp(port.Pdo(), IRP_MN_WAIT_WAKE, d2, &RecordPowerDone, nullptr, nullptr),
                  STATUS_INVALID_PARAMETER_2);
        POWER_STATE bad;
        // The end marker of the enumeration, one past the last real device state.
        bad.DeviceState = PowerDeviceMaximum;
        EXPECT_EQ(PoRequestPowerIrp(port.Pdo(), IRP_MN_SET_POWER, bad, &RecordPowerDone, nullptr, nullptr),
                  STATUS_INVALID_PARAMETER_2);
    }
    EXPECT_EQ(gPlain.trace, (std::vector<std::string>{"POWER"}));  // through the function driver first
    // The two refused requests called nothing back.
    EXPECT_EQ(gPowerDone.calls, 1);
    EXPECT_EQ(gPowerDone.status, STATUS_SUCCESS);
    EXPECT_EQ(gPowerDone.device, port.Pdo());
    EXPECT_EQ(gPowerDone.minor, IRP_MN_SET_POWER);
    EXPECT_EQ(gPowerDone.module, module);
    EXPECT_EQ(port.PowerState(), PowerDeviceD2);

    // The recorded state, and the one before it.
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    // Returns the state recorded before. It is still unspecified because the plain driver passes
    // power requests down without calling PoSetPowerState.
    EXPECT_EQ(PoSetPowerState(gPlain.fdo, DevicePowerState, d3).DeviceState, PowerDeviceUnspecified);
    // Returns the D3 just set through the function device, so both devices of the stack share one
    // record.
    EXPECT_EQ(PoSetPowerState(port.Pdo(), DevicePowerState, d2).DeviceState, PowerDeviceD3);
    EXPECT_EQ(Pnp().NodeOf(port.Pdo())->devicePowerState, PowerDeviceD2);

    // A machine-wide sleep reaches the stack; the machine records its state.
    gPlain.trace.clear();
    EXPECT_EQ(Pnp().SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(gPlain.trace, (std::vector<std::string>{"POWER", "POWER"}));  // query, then set
    EXPECT_EQ(Pnp().CurrentSystemPowerState(), PowerSystemSleeping3);
    // Brings the machine back to the working state before the teardown unplugs the port.
    EXPECT_EQ(Pnp().SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
}

TEST_F(PnpManagerTest, MisuseIsReportedByTheVerifier)
{
    // Both calls come before the first misuse, so the violations are collected for the checks
    // below.
    RecordViolations();
    ExpectViolations();
    ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
    // Loaded by hand and bound to nothing, so the manager creates no device for it and the test
    // has to unload it.
    ASSERT_EQ(Kernel().LoadDriver(kPlainService), STATUS_SUCCESS);
    PDRIVER_OBJECT driver = Kernel().FindDriver(kPlainService);
    PDEVICE_OBJECT loose = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &loose), STATUS_SUCCESS);
    IoInvalidateDeviceRelations(loose, BusRelations);  // not a physical device object of the tree
    EXPECT_TRUE(Verifier().Has(Check::Misuse));
    // Each misuse is checked on an empty record, so an earlier violation cannot stand in for a
    // later one.
    Verifier().Clear();
    IoDetachDevice(loose);  // nothing attached
    EXPECT_TRUE(Verifier().Has(Check::Misuse));
    Verifier().Clear();
    // This attach is valid and sets up the next line, where the same device is attached a second
    // time.
    EXPECT_EQ(IoAttachDeviceToDeviceStack(loose, port.Pdo()), port.Pdo());
    EXPECT_EQ(IoAttachDeviceToDeviceStack(loose, port.Pdo()), nullptr);  // attached already
    EXPECT_TRUE(Verifier().Has(Check::Misuse));
    // Names the lower device, which frees loose. It is then deleted before its driver is unloaded.
    IoDetachDevice(port.Pdo());
    IoDeleteDevice(loose);
    Kernel().UnloadDriver(kPlainService);
}

}  // namespace
