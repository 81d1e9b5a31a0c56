// The Kernel Streaming class driver with a small minidriver on a bus port: the order of the device
// dispatch calls, the object bags, filter factories with their device interfaces and create items,
// and the device's power following the system's.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "MachineTest.h"
#include "ks.h"
#include "ksmedia.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/PortDevice.h"
#include "platform/ks/KsClassDriver.h"
#include "platform/machine/ModuleRegistry.h"

using namespace platform;

namespace {

// Runs a small minidriver under the Kernel Streaming class driver and checks which of its
// callbacks are called, and in what order. The callbacks and the free routine append strings to
// gProbe.calls, and the tests take that log and compare it. SetUp resets gProbe and binds the
// hardware id to the service, so plugging the port loads the driver and leads through ProbeEntry
// and ProbeAdd to ProbeStart. Tests set fields such as startStatus beforehand to steer the
// callbacks. TearDown expects the driver to be unloaded once the port is gone.
constexpr const char* kProbeService = "ks_probe";
constexpr const char16_t* kHardwareId = u"ROOT\\KS_PROBE";
constexpr ULONG kItemTag = PoolTag("ksPr");

// What the minidriver does and saw.
struct Probe {
    std::vector<std::string> calls;
    NTSTATUS startStatus = STATUS_SUCCESS;
    std::vector<std::u16string> factoriesInStart;  // reference strings of factories made in Start
    bool interfacesEnabledInStart = false;         // any of them already enabled during Start
    PKSFILTERFACTORY lastFactory = nullptr;
    NTSTATUS lastFactoryStatus = STATUS_SUCCESS;
    // The class driver's own unload routine, kept so that ProbeUnload can log and then pass the
    // call on.
    PDRIVER_UNLOAD classUnload = nullptr;
} gProbe;

// A factory gets one interface per category in this order, so links[0] is the audio interface and
// links[1] the render interface.
const GUID kCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
// Describes a filter with no pins and no nodes. The count 2 must agree with the length of
// kCategories.
const KSFILTER_DESCRIPTOR kFilter = {nullptr, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &KSNAME_Filter, 0,
                                     sizeof(KSPIN_DESCRIPTOR_EX), nullptr, 2, kCategories, 0,
                                     sizeof(KSNODE_DESCRIPTOR), nullptr, 0, nullptr, nullptr};

std::string Text(const std::u16string& s) { return testsupport::Narrow(s); }

// True as soon as one of the links is enabled, and false for an empty list. A false result
// therefore means that none of them is enabled, while a true one says something about a particular
// link just when it is passed alone.
bool AnyEnabled(const std::vector<std::u16string>& links)
{
    for (const DeviceInterface& i : Kernel::Current().Pnp().Interfaces().List())
        for (const std::u16string& link : links)
            if (i.symbolicLink == link && i.enabled)
                return true;
    return false;
}

// A pool item that logs its free routine's call.
VOID FreeLogged(PVOID item)
{
    // The log entry is built first, because the name is read from the very memory that is freed
    // next.
    gProbe.calls.push_back(std::string("free ") + static_cast<const char*>(item));
    ExFreePoolWithTag(item, kItemTag);
}

PVOID NewItem(const char* name)
{
    // Room for 15 characters and the terminator; snprintf cuts a longer name short.
    auto* item = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPoolNx, 16, kItemTag));
    std::snprintf(item, 16, "%s", name);
    return item;
}

// An item the bag refuses stays the caller's.
NTSTATUS AddItem(KSOBJECT_BAG bag, const char* name, PFNKSFREE free)
{
    PVOID item = NewItem(name);
    NTSTATUS status = KsAddItemToObjectBag(bag, item, free);
    if (!NT_SUCCESS(status))
        ExFreePoolWithTag(item, kItemTag);
    return status;
}

NTSTATUS MakeFactory(PKSDEVICE device, const WCHAR* reference)
{
    // The device is held across both the creation and the bag entry, and released on success and
    // failure alike.
    KsAcquireDevice(device);
    gProbe.lastFactoryStatus = KsCreateFilterFactory(device->FunctionalDeviceObject, &kFilter, reference, nullptr, 0,
                                                     nullptr, nullptr, &gProbe.lastFactory);
    // The reference string goes into the factory's own bag, so the end of the factory shows in the
    // log, for example as "free First".
    if (NT_SUCCESS(gProbe.lastFactoryStatus))
        AddItem(gProbe.lastFactory->Bag, Text(reference).c_str(), &FreeLogged);
    KsReleaseDevice(device);
    return gProbe.lastFactoryStatus;
}

NTSTATUS ProbeAdd(PKSDEVICE device)
{
    gProbe.calls.push_back("Add");
    KsAcquireDevice(device);
    // The first refusal ends the sequence and becomes the result of Add. Bags free the last item
    // first, so "second" is logged before "first"; "plain" has no logging routine and leaves no
    // entry.
    NTSTATUS status = AddItem(device->Bag, "first", &FreeLogged);
    if (NT_SUCCESS(status))
        status = AddItem(device->Bag, "second", &FreeLogged);
    // Without a free routine the bag frees it with ExFreePool.
    if (NT_SUCCESS(status))
        status = AddItem(device->Bag, "plain", nullptr);
    KsReleaseDevice(device);
    return status;
}

NTSTATUS ProbeStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST untranslated)
{
    // The flag is still false on a first start and true when a running device is started again, so
    // the two cases log different strings.
    gProbe.calls.push_back(device->Started ? "Start (started)" : "Start");
    EXPECT_EQ(translated, nullptr);
    EXPECT_EQ(untranslated, nullptr);
    for (const std::u16string& reference : gProbe.factoriesInStart) {
        MakeFactory(device, reference.c_str());
        // Looks at the factories after each creation and keeps a true result, so one early
        // enabling at any point in Start is remembered.
        for (const ks::FilterFactoryInfo& f : ks::FilterFactoriesOf(device))
            gProbe.interfacesEnabledInStart = gProbe.interfacesEnabledInStart || AnyEnabled(f.links);
    }
    return gProbe.startStatus;
}

VOID ProbeStop(PKSDEVICE, PIRP) { gProbe.calls.push_back("Stop"); }
VOID ProbeRemove(PKSDEVICE, PIRP) { gProbe.calls.push_back("Remove"); }
VOID ProbeSetPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from)
{
    // PowerDeviceD0 has the value 1, so one is subtracted to print the usual digit: PowerDeviceD3
    // is 4 and gives "D3".
    gProbe.calls.push_back("SetPower D" + std::to_string(to - 1) + " from D" + std::to_string(from - 1));
}

// The entries are positional, so the nulls hold the places of callbacks the minidriver does not
// have. Moving one would attach a routine to a different event.
const KSDEVICE_DISPATCH kDispatch = {&ProbeAdd,    &ProbeStart, nullptr, nullptr, nullptr, &ProbeStop,
                                     nullptr,      nullptr,     &ProbeRemove, nullptr, nullptr, nullptr,
                                     &ProbeSetPower, nullptr};
const KSDEVICE_DESCRIPTOR kDescriptor = {&kDispatch, 0, nullptr, KSDEVICE_DESCRIPTOR_VERSION};

VOID ProbeUnload(PDRIVER_OBJECT driver)
{
    gProbe.calls.push_back("Unload");
    gProbe.classUnload(driver);
}

NTSTATUS ProbeEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    NTSTATUS status = KsInitializeDriver(driver, path, &kDescriptor);
    // The order matters: KsInitializeDriver sets DriverUnload, this line saves it, and the next
    // replaces it. Saved earlier, it would not be the class driver's routine.
    gProbe.classUnload = driver->DriverUnload;
    driver->DriverUnload = &ProbeUnload;
    return status;
}
// The image name must equal kProbeService, the name SetUp binds to the hardware id.
PLATFORM_KERNEL_DRIVER_IMAGE("ks_probe", ProbeEntry);

// A minidriver whose device dispatch sets entries the class driver does not call.
NTSTATUS AgreeToStop(PKSDEVICE, PIRP) { return STATUS_SUCCESS; }
KSDEVICE_DISPATCH OverreachingDispatch()
{
    // Entries are cleared and then set by name, which leaves QueryStop as the single one besides
    // Add.
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Add = &ProbeAdd;
    dispatch.QueryStop = &AgreeToStop;
    return dispatch;
}
const KSDEVICE_DISPATCH kOverreachingDispatch = OverreachingDispatch();
const KSDEVICE_DESCRIPTOR kOverreachingDescriptor = {&kOverreachingDispatch, 0, nullptr, KSDEVICE_DESCRIPTOR_VERSION};
NTSTATUS OverreachingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    return KsInitializeDriver(driver, path, &kOverreachingDescriptor);
}
PLATFORM_KERNEL_DRIVER_IMAGE("ks_overreaching", OverreachingEntry);

PortDevice::Config ProbeConfig()
{
    PortDevice::Config config;
    config.deviceId = kHardwareId;
    return config;
}

class KsClassDriverTest : public testsupport::MachineTest {
protected:
    KsClassDriverTest() : port(ProbeConfig()) {}
    void SetUp() override
    {
        // The callbacks share this global, so what an earlier test logged or set must be dropped.
        gProbe = Probe{};
        Kernel().Pnp().BindDriver(kHardwareId, kProbeService);
    }
    void TearDown() override
    {
        // A test may have unplugged the port itself. Either way the last device is gone after
        // this, and the driver must have been unloaded with it.
        if (port.IsPlugged())
            Kernel().Pnp().Unplug(port);
        EXPECT_EQ(Kernel().FindDriver(kProbeService), nullptr);
        MachineTest::TearDown();
    }
    PKSDEVICE Device() { return ks::DeviceOf(port.Pdo()); }
    PDEVICE_OBJECT Top() { return PnpManager::TopOfStack(port.Pdo()); }
    // Empties the log as it returns it, so a check sees just the calls since the previous one. The
    // clear is needed because a moved-from vector has no specified content.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> calls = std::move(gProbe.calls);
        gProbe.calls.clear();
        return calls;
    }

    PortDevice port;
};

TEST_F(KsClassDriverTest, TheDeviceDispatchIsCalledInTheClassDriversOrder)
{
    ASSERT_EQ(Kernel().Pnp().Plug(port), STATUS_SUCCESS);
    PKSDEVICE device = Device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->PhysicalDeviceObject, port.Pdo());
    // The stack has two devices: the class driver's device on top, directly above the port's
    // physical device.
    EXPECT_EQ(device->NextDeviceObject, port.Pdo());
    EXPECT_EQ(device->FunctionalDeviceObject, Top());
    EXPECT_EQ(device->FunctionalDeviceObject->DeviceType, ULONG(FILE_DEVICE_KS));
    EXPECT_TRUE(device->Started);
    // The START went down the stack before the minidriver saw it.
    auto received = port.Received();
    EXPECT_NE(std::find(received.begin(), received.end(), std::make_pair(UCHAR(IRP_MJ_PNP), UCHAR(IRP_MN_START_DEVICE))),
              received.end());
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Add", "Start"}));

    // A start of a started device reaches the minidriver, which sees it started; a failure of it
    // leaves the device started.
    gProbe.startStatus = STATUS_UNSUCCESSFUL;
    // Sends the request straight to the top of the stack, since the device is already started. The
    // minidriver's failure must come back as the status of the request.
    EXPECT_EQ(Kernel().Pnp().SendPnp(Top(), IRP_MN_START_DEVICE).status, STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(device->Started);
    gProbe.startStatus = STATUS_SUCCESS;

    ASSERT_EQ(Kernel().Pnp().Stop(port.Pdo()), STATUS_SUCCESS);
    EXPECT_FALSE(device->Started);
    ASSERT_EQ(Kernel().Pnp().Start(port.Pdo()), STATUS_SUCCESS);
    // No second Add appears: stopping keeps the device object, which is why the pointer taken at
    // the beginning is still used here.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Start (started)", "Stop", "Start"}));

    // Removal of a started device: Stop, Remove, then the bag (last item first), then unload.
    Kernel().Pnp().Unplug(port);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Stop", "Remove", "free second", "free first", "Unload"}));
}

TEST_F(KsClassDriverTest, AFailedStartOrARefusedBagItemLeavesNoDeviceBehind)
{
    gProbe.startStatus = STATUS_DEVICE_NOT_READY;
    EXPECT_EQ(Kernel().Pnp().Plug(port), STATUS_DEVICE_NOT_READY);
    // A stack that failed to start is removed: Remove without Stop.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Add", "Start", "Remove", "free second", "free first", "Unload"}));
    // The failed start removed the driver stack but left the port plugged, so it is unplugged
    // before the second attempt.
    Kernel().Pnp().Unplug(port);

    gProbe.startStatus = STATUS_SUCCESS;
    // The refused item is "first". ProbeAdd then returns without trying the other two, and AddItem
    // frees the refused item directly, so no "free" entry is logged.
    Kernel().FailNext(Kernel::Resource::ObjectBagItem);
    EXPECT_EQ(Kernel().Pnp().Plug(port), STATUS_INSUFFICIENT_RESOURCES);
    // With no device left above it, the physical device is the top of its own stack.
    EXPECT_EQ(Top(), port.Pdo());
    // The items added before the refusal go with the device.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Add", "Unload"}));
}

TEST_F(KsClassDriverTest, FilterFactoriesHaveInterfacesEnabledWhileTheDeviceIsStartedAndGoWithTheirCreateItems)
{
    // Set before plugging, because ProbeStart reads the list during the start.
    gProbe.factoriesInStart = {u"First", u"Second"};
    ASSERT_EQ(Kernel().Pnp().Plug(port), STATUS_SUCCESS);
    PKSDEVICE device = Device();
    // The result is held by value, so the links in it can still be looked up after a factory has
    // been freed.
    std::vector<ks::FilterFactoryInfo> factories = ks::FilterFactoriesOf(device);
    ASSERT_EQ(factories.size(), 2u);
    // Registered during Start, enabled once it succeeded.
    EXPECT_FALSE(gProbe.interfacesEnabledInStart);
    for (const ks::FilterFactoryInfo& f : factories) {
        ASSERT_EQ(f.links.size(), 2u);
        EXPECT_TRUE(AnyEnabled({f.links[0]}));
        EXPECT_TRUE(AnyEnabled({f.links[1]}));
        EXPECT_EQ(f.factory->FilterDescriptor, &kFilter);
    }
    EXPECT_NE(Text(factories[0].links[0]).find("{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\First"), std::string::npos);
    EXPECT_NE(Text(factories[0].links[1]).find("{65e8773e-8f56-11d0-a3b9-00a0c9223196}\\First"), std::string::npos);

    // One more while started: enabled at once. The same reference string again: refused.
    {
        // These calls come from the test body and not from a driver callback, so the scope names
        // the probe's module for them.
        ModuleScope scope(Kernel().FindDriver(kProbeService)->PlatformModule);
        EXPECT_EQ(MakeFactory(device, u"Third"), STATUS_SUCCESS);
        EXPECT_TRUE(AnyEnabled(ks::FilterFactoriesOf(device).back().links));
        // "second" collides with the factory "Second", so reference strings are compared without
        // regard to case. Nothing is created and the count stays at three.
        EXPECT_EQ(MakeFactory(device, u"second"), STATUS_OBJECT_NAME_COLLISION);
    }
    ASSERT_EQ(ks::FilterFactoriesOf(device).size(), 3u);

    // Freeing a factory's create item takes the factory with its bag; its interfaces are disabled.
    KSDEVICE_HEADER header = static_cast<PKSDEVICE_EXTENSION>(device->FunctionalDeviceObject->DeviceExtension)->DeviceHeader;
    // Drops the entries logged so far, leaving the log to show what freeing the create item does.
    TakeCalls();
    {
        ModuleScope scope(Kernel().FindDriver(kProbeService)->PlatformModule);
        // The factory pointer is the context by which its create item is found. The second call
        // passes the same value, finds no item and reports that.
        EXPECT_EQ(KsFreeObjectCreateItemsByContext(header, factories[0].factory), STATUS_SUCCESS);
        EXPECT_EQ(KsFreeObjectCreateItemsByContext(header, factories[0].factory), STATUS_OBJECT_NAME_NOT_FOUND);
    }
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"free First"}));
    EXPECT_FALSE(AnyEnabled(factories[0].links));
    ASSERT_EQ(ks::FilterFactoriesOf(device).size(), 2u);

    // A surprise removal disables the rest; the removal frees them before the device's own bag.
    std::vector<std::u16string> rest;
    // The links are gathered now, as the factories will no longer be there to ask after the
    // removal.
    for (const ks::FilterFactoryInfo& f : ks::FilterFactoriesOf(device))
        rest.insert(rest.end(), f.links.begin(), f.links.end());
    Kernel().Pnp().SurpriseRemove(port.Pdo());
    EXPECT_FALSE(AnyEnabled(rest));
    Kernel().Pnp().Unplug(port);
    // Case tells the entries apart: "free Third" and "free Second" come from the factories' bags,
    // newest factory first, and "free second" and "free first" from the device's bag.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Stop", "Remove", "free Third", "free Second", "free second",
                                                     "free first", "Unload"}));
}

TEST_F(KsClassDriverTest, TheDevicePowerFollowsTheSystemsAndReachesTheMinidriver)
{
    ASSERT_EQ(Kernel().Pnp().Plug(port), STATUS_SUCCESS);
    // Discards Add and Start so that the final comparison holds the power calls alone.
    TakeCalls();
    // System sleep state S3 takes the device to D3 and the working state brings it back to D0. The
    // minidriver is told the new state first and the old one second.
    ASSERT_EQ(Kernel().Pnp().SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(Device()->DevicePowerState, PowerDeviceD3);
    EXPECT_EQ(Device()->SystemPowerState, PowerSystemSleeping3);
    ASSERT_EQ(Kernel().Pnp().SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(Device()->DevicePowerState, PowerDeviceD0);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"SetPower D3 from D0", "SetPower D0 from D3"}));
}

TEST_F(KsClassDriverTest, ADeviceDispatchWithEntriesTheClassDriverDoesNotCallIsReported)
{
    RecordViolations();
    ExpectViolations();
    // No device is plugged: loading the driver, which runs OverreachingEntry, and unloading it are
    // enough to produce the report.
    ASSERT_EQ(Kernel().LoadDriver("ks_overreaching"), STATUS_SUCCESS);
    Kernel().UnloadDriver("ks_overreaching");
    // Exactly one violation, since Add is an entry the class driver does call and QueryStop is the
    // other one set.
    ASSERT_EQ(Verifier().Violations().size(), 1u);
    EXPECT_EQ(Verifier().Violations()[0].check, Check::Misuse);
    EXPECT_NE(Verifier().Violations()[0].what.find("QueryStop"), std::string::npos);
}

}  // namespace
