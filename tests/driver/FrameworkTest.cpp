// The object framework and the driver entry: pool objects, class tags, the named device, the list
// type, entry and unload.
#include <vector>

#include "DriverTest.h"
#include "framework/IntrusiveList.h"
#include "framework/NamedDevice.h"
#include "framework/PoolTags.h"

using namespace quel_usb;
using testsupport::DriverTest;
using testsupport::kServiceKey;

namespace {

// Reads the class tag straight from memory, so it relies on the layout of the pool objects: a
// virtual table pointer at the start and the tag as the first member behind it.
ULONG TagWordOf(const void* object)
{
    // The word right after the table pointer.
    return *reinterpret_cast<const ULONG*>(static_cast<const char*>(object) + sizeof(void*));
}

// The empty constructor matters. Without one written out, `new Sentinel()` would zero the members
// by the language rules, and the test could not tell whether the pool had done so.
struct Sentinel : PoolObject {
    Sentinel() {}  // sets nothing: the pool's zero fill must
    ULONG untouched;
    void* pointer;
};

// Holds both answers to a request, what IoCallDriver returned and what the IRP carried on
// completion, since a dispatch routine must set the two alike.
struct RequestResult {
    NTSTATUS returned;
    NTSTATUS status;
    ULONG_PTR information;
};

NTSTATUS Capture(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* result = static_cast<RequestResult*>(context);
    result->status = irp->IoStatus.Status;
    result->information = irp->IoStatus.Information;
    // Stops the completion here, so the I/O manager leaves the IRP alone and Send can free it
    // itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one request and returns its outcome. It suits only devices that complete within the call:
// the result lives on this stack frame and the IRP is freed right after IoCallDriver returns.
RequestResult Send(PDEVICE_OBJECT device, UCHAR major)
{
    RequestResult result{STATUS_PENDING, STATUS_PENDING, 77};
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    // The parameters go into the next stack location, the one the called device will see as its
    // current one.
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    // A marker that no handler is expected to leave: a 0 read back later proves that the handler
    // wrote the field.
    irp->IoStatus.Information = 77;
    // The three TRUE values ask for the call on success, error and cancel, so a refused request is
    // captured too.
    IoSetCompletionRoutine(irp, &Capture, &result, TRUE, TRUE, TRUE);
    result.returned = IoCallDriver(device, irp);
    IoFreeIrp(irp);
    return result;
}

// A device object served by a bare DeviceBase, as the child and control devices bind theirs.
struct BoundDevice : DeviceBase {
    NTSTATUS Bind(PDRIVER_OBJECT driverObject)
    {
        NTSTATUS status =
            IoCreateDevice(driverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &mDeviceObject);
        // The device object is created with an extension size of 0, and the pointer is used to
        // lead back to the serving object instead. On failure there is no device object to write
        // to.
        if (NT_SUCCESS(status))
            mDeviceObject->DeviceExtension = this;
        return status;
    }
};

bool DriverOwns(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT device)
{
    // Compares pointers along the driver's list and never reads through `device`, so it may be
    // asked about one that is already deleted.
    for (PDEVICE_OBJECT d = driverObject->DeviceObject; d; d = d->NextDevice)
        if (d == device)
            return true;
    return false;
}

using FrameworkTest = DriverTest;

TEST_F(FrameworkTest, EntryCreatesTheSingletonWithEveryDefault)
{
    EXPECT_EQ(driver->DriverObject(), driverObject);
    EXPECT_EQ(TagWordOf(driver), 0x11110009u);
    const DriverSettings& s = driver->Settings();
    EXPECT_EQ(s.sampleRateHz, 48000u);
    EXPECT_EQ(s.sampleRateSelectionMode, 0u);
    EXPECT_EQ(s.domainSynchMode, 1u);
    EXPECT_EQ(s.isoStreamBufferDepthMs, 2u);
    EXPECT_EQ(s.asioBufferSamples, 1024u);
    EXPECT_EQ(s.ksBufferDepthUs, 10000u);
    EXPECT_EQ(s.prependDeviceNameToDisplayName, 0u);
    EXPECT_EQ(s.requestTimeoutMs, 1000u);
    EXPECT_EQ(s.midiOutBufferSize, 60u);
    EXPECT_EQ(s.midiTransmitRate, 31000u);
    EXPECT_FALSE(s.enableLatencyControl);
    EXPECT_EQ(driver->RankGenerationCount(), 1u);
    EXPECT_EQ(driver->RankNextValue(), 0u);
    EXPECT_EQ(driver->DeviceInputLatencyUs(), 3500u);
    EXPECT_EQ(driver->DeviceOutputLatencyUs(), 3500u);
    EXPECT_EQ(driver->Geometry().currentSampleRate, 0u);
    EXPECT_EQ(driver->Geometry().samplesPerTransfer, 0u);
    // Length counts bytes, hence the division by 2 for characters. The following check looks at
    // the character just past that length: the copy is also terminated, so it can be used as a
    // plain string.
    EXPECT_EQ(testsupport::Narrow(std::u16string(driver->RegistryPath()->Buffer,
                                                 driver->RegistryPath()->Length / 2)),
              testsupport::Narrow(kServiceKey));
    EXPECT_EQ(driver->RegistryPath()->Buffer[driver->RegistryPath()->Length / 2], 0);
    EXPECT_TRUE(driver->StartWorkItem().IsIdle());
}

TEST_F(FrameworkTest, UnloadDeletesTheSingletonAndLeavesNoObjectBlock)
{
    // The routine's address is fetched while the driver is loaded, because it is called once more
    // after the unload.
    auto unload = driverObject->DriverUnload;
    // Shows that the tag has blocks to begin with, so the zero after the unload means something.
    EXPECT_GT(Kernel().GetPool().BlocksInUse(kObjectPoolTag), 0u);
    UnloadDriver();
    EXPECT_EQ(gUsbAudioDriver, nullptr);
    EXPECT_EQ(Kernel().GetPool().BlocksInUse(kObjectPoolTag), 0u);
    EXPECT_EQ(Kernel().GetPool().BlocksInUse(kBufferPoolTag), 0u);
    DRIVER_OBJECT other{};
    unload(&other);  // without a singleton: nothing happens
}

// Lets the entry fail at its first allocation under each of the two tags in turn. Without the
// driver object the entry reports a general failure, without a buffer a lack of resources; in both
// cases the singleton pointer and the object blocks must be gone again.
TEST_F(FrameworkTest, FailedEntryLeavesNothingBehind)
{
    // The fixture has loaded the driver already. Unloading it here also clears `driver`, so
    // TearDown does not unload a second time.
    UnloadDriver();
    RecordViolations();
    for (ULONG tag : {kObjectPoolTag, kBufferPoolTag}) {
        Kernel().GetPool().FailAllocations(1, tag);
        NTSTATUS status = Kernel().LoadDriver("quel_usb");
        EXPECT_EQ(status, tag == kObjectPoolTag ? STATUS_UNSUCCESSFUL : STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(gUsbAudioDriver, nullptr);
        EXPECT_EQ(Kernel().GetPool().BlocksInUse(kObjectPoolTag), 0u);
    }
    Kernel().GetPool().ClearFailures();
}

TEST_F(FrameworkTest, PoolObjectsStartZeroedAndCarryTheirClassTag)
{
    // Makes what follows run as driver code, as AsDriver does, but without taking the driver's
    // mutex.
    platform::ModuleScope scope(driverObject->PlatformModule);
    auto* sentinel = new Sentinel();
    EXPECT_EQ(sentinel->untouched, 0u);
    EXPECT_EQ(sentinel->pointer, nullptr);
    EXPECT_EQ(TagWordOf(sentinel), 0x11110001u);
    delete sentinel;
    auto* named = new NamedDevice();
    EXPECT_EQ(TagWordOf(named), 0x11110007u);
    delete named;
    auto* base = new DeviceBase();
    EXPECT_EQ(TagWordOf(base), 0x11110002u);
    delete base;
}

TEST_F(FrameworkTest, DestroyingADeviceObjectsServerDeletesTheDeviceObject)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    auto* bound = new BoundDevice();
    ASSERT_EQ(bound->Bind(driverObject), STATUS_SUCCESS);
    // Kept because `bound` is about to go, and the driver's list is then searched for this
    // address.
    PDEVICE_OBJECT device = bound->GetDeviceObject();
    ASSERT_TRUE(DriverOwns(driverObject, device));
    delete bound;  // no DeleteDeviceObject first
    EXPECT_FALSE(DriverOwns(driverObject, device));

    // Deleted by hand first, the destructor finds nothing left to delete.
    bound = new BoundDevice();
    ASSERT_EQ(bound->Bind(driverObject), STATUS_SUCCESS);
    bound->DeleteDeviceObject();
    EXPECT_EQ(bound->GetDeviceObject(), nullptr);
    delete bound;
    // The list is empty altogether, so the driver's entry made no device object of its own either.
    EXPECT_EQ(driverObject->DeviceObject, nullptr);
}

TEST_F(FrameworkTest, NamedDeviceServesItsObjectAndDefaultsToNotSupported)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    auto* named = new NamedDevice();
    ASSERT_EQ(named->CreateNamedDevice(driverObject, u"ZelTest", false), STATUS_SUCCESS);
    PDEVICE_OBJECT device = named->GetDeviceObject();
    // The way from a request back to the object that serves it leads through the extension.
    EXPECT_EQ(device->DeviceExtension, named);
    EXPECT_TRUE(device->Flags & DO_BUFFERED_IO);
    // While this flag is set the I/O manager refuses to open the device. It is cleared for the
    // driver only for devices created in its entry routine, so one created later has to clear it
    // itself.
    EXPECT_FALSE(device->Flags & DO_DEVICE_INITIALIZING);
    EXPECT_EQ(device->DeviceType, ULONG(FILE_DEVICE_UNKNOWN));
    EXPECT_EQ(device->Characteristics, ULONG(FILE_DEVICE_SECURE_OPEN));

    RequestResult internal = Send(device, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(internal.returned, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(internal.status, STATUS_NOT_SUPPORTED);
    // Send had put 77 here, so the default handler does reset the field.
    EXPECT_EQ(internal.information, 0u);
    // Nothing is registered for read: the system answers.
    RequestResult read = Send(device, IRP_MJ_READ);
    EXPECT_EQ(read.status, STATUS_INVALID_DEVICE_REQUEST);

    EXPECT_EQ(named->CreateFirstLink(driverObject, u"\\DosDevices\\ZelTestLink"), STATUS_SUCCESS);
    EXPECT_EQ(Kernel().FindDevice(u"\\??\\ZelTestLink"), device);
    EXPECT_EQ(named->Teardown(), STATUS_SUCCESS);
    EXPECT_EQ(Kernel().FindDevice(u"\\??\\ZelTestLink"), nullptr);
    EXPECT_EQ(Kernel().FindDevice(u"\\Device\\ZelTest"), nullptr);
    EXPECT_EQ(named->GetDeviceObject(), nullptr);
    delete named;
}

// All devices stay alive until the end, because a deleted one would give its number back. The
// second is called ZelNum1, so the 257 creations reach number 256 and the next one finds none
// free.
TEST_F(FrameworkTest, NumberedNamedDeviceTakesTheNextFreeNumberUpTo256)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    std::vector<NamedDevice*> devices;
    for (int i = 0; i < 257; ++i) {
        auto* named = new NamedDevice();
        ASSERT_EQ(named->CreateNamedDevice(driverObject, u"ZelNum", true), STATUS_SUCCESS);
        devices.push_back(named);
    }
    EXPECT_EQ(testsupport::Narrow(std::u16string(devices[1]->DeviceName()->Buffer, devices[1]->DeviceName()->Length / 2)),
              "\\Device\\ZelNum1");
    auto* extra = new NamedDevice();
    EXPECT_EQ(extra->CreateNamedDevice(driverObject, u"ZelNum", true), STATUS_UNSUCCESSFUL);
    auto log = Kernel().GetEventLog().Entries();
    // One entry in all: the 257 successful creations logged nothing.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].strings, std::vector<std::u16string>{u"Unable to create static device object."});
    delete extra;
    for (NamedDevice* named : devices)
        delete named;
}

TEST_F(FrameworkTest, LinkThatCannotBeCreatedIsLoggedAndForgotten)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    auto* first = new NamedDevice();
    auto* second = new NamedDevice();
    ASSERT_EQ(first->CreateNamedDevice(driverObject, u"ZelA", false), STATUS_SUCCESS);
    ASSERT_EQ(second->CreateNamedDevice(driverObject, u"ZelB", false), STATUS_SUCCESS);
    ASSERT_EQ(first->CreateFirstLink(driverObject, u"\\DosDevices\\ZelShared"), STATUS_SUCCESS);
    EXPECT_EQ(second->CreateSecondLink(driverObject, u"\\DosDevices\\ZelShared"), STATUS_OBJECT_NAME_COLLISION);
    // The name of the failed link is dropped, so later cleanup of `second` cannot remove the link
    // of that name, which belongs to `first`.
    EXPECT_EQ(second->SecondLinkName()->Buffer, nullptr);
    auto log = Kernel().GetEventLog().Entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].strings[0], u"Unable to create link to static device object.");
    EXPECT_EQ(second->DeleteLinks(), STATUS_SUCCESS);  // none existed
    delete first;
    delete second;
    // Deleting the two devices has released the buffers for their names and links.
    EXPECT_EQ(Kernel().GetPool().BlocksInUse(kBufferPoolTag), 1u);  // the registry path copy
}

// One link member for each list that an item can be in at the same time. A list is told the offset
// of its link and gets from the link back to the item with it.
struct Item {
    int value;
    ListLink byValue;
    ListLink byOrder;
};

TEST(IntrusiveListTest, OneObjectSitsInTwoListsThroughTwoLinks)
{
    IntrusiveList<Item> values(offsetof(Item, byValue));
    IntrusiveList<Item> order(offsetof(Item, byOrder));
    Item a{1, {}, {}}, b{2, {}, {}}, c{3, {}, {}};
    EXPECT_TRUE(values.IsEmpty());
    EXPECT_FALSE(a.byValue.IsLinked());
    values.Append(&a);
    values.Append(&c);
    // Inserted between the two, so the walk sees 1, 2, 3 although b was added last.
    values.InsertBefore(&b, &c);
    order.Append(&c);
    order.InsertBefore(&a, nullptr);  // tail
    std::vector<int> seen;
    for (Item* i = values.First(); i; i = values.Next(i))
        seen.push_back(i->value);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(order.First(), &c);
    values.Remove(&b);
    EXPECT_FALSE(b.byValue.IsLinked());
    // Taking items out of one list touches only that list's link: c stays in `order` even after
    // `values` has been emptied.
    EXPECT_TRUE(c.byOrder.IsLinked());
    EXPECT_EQ(values.RemoveFirst(), &a);
    EXPECT_EQ(values.RemoveFirst(), &c);
    EXPECT_EQ(values.RemoveFirst(), nullptr);
    EXPECT_TRUE(values.IsEmpty());
    EXPECT_EQ(order.Next(&c), &a);
    EXPECT_EQ(order.Next(&a), nullptr);
}

// Copying a record must not copy its place in a list. A plain copy of the link would point at the
// original's neighbours, and removing the copy would then damage a list it never joined.
TEST(IntrusiveListTest, ACopiedObjectIsNotListedAndLeavesTheOriginalsListAlone)
{
    IntrusiveList<Item> values(offsetof(Item, byValue));
    Item a{1, {}, {}};
    values.Append(&a);
    Item copy = a;
    EXPECT_FALSE(copy.byValue.IsLinked());
    // Assigned over, a record starts unlisted too (a client record filled anew, for one).
    Item assigned{2, {}, {}};
    assigned = Item{3, {}, {}};
    EXPECT_FALSE(assigned.byValue.IsLinked());
    values.Append(&assigned);
    std::vector<int> seen;
    for (Item* i = values.First(); i; i = values.Next(i))
        seen.push_back(i->value);
    // Finds a and the assigned item but not `copy`, so the list was neither cut nor extended by
    // the copies.
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

// The rank order of devices and bundles: unsigned keys, so the unassigned rank 0xFFFFFFFF goes
// last, and equal keys keep the order they had.
TEST(IntrusiveListTest, TheStableSortKeepsEqualKeysInTheirOrderAndComparesUnsigned)
{
    struct Ranked {
        ULONG rank;
        int joined;
        ListLink link;
    };
    // `joined` is the position before sorting. Rank 0 is held by 2 and 5, rank 5 by 1 and 3, the
    // highest by 0 and 4, which gives 2, 5, 1, 3, 0, 4. A signed comparison would take 0xFFFFFFFF
    // for -1 and put 0 and 4 first.
    Ranked items[] = {{0xFFFFFFFF, 0, {}}, {5, 1, {}}, {0, 2, {}}, {5, 3, {}}, {0xFFFFFFFF, 4, {}}, {0, 5, {}}};
    IntrusiveList<Ranked> list(offsetof(Ranked, link));
    for (Ranked& r : items)
        list.Append(&r);
    list.SortStable([](const Ranked* r) { return r->rank; });
    std::vector<int> order;
    for (Ranked* r = list.First(); r; r = list.Next(r))
        order.push_back(r->joined);
    EXPECT_EQ(order, (std::vector<int>{2, 5, 1, 3, 0, 4}));
    // The sort relinks the items, and each must still count as listed afterwards.
    for (Ranked& r : items)
        EXPECT_TRUE(r.link.IsLinked());

    // An empty list has no first item to start from, and sorting it must leave it empty.
    IntrusiveList<Ranked> empty(offsetof(Ranked, link));
    empty.SortStable([](const Ranked* r) { return r->rank; });
    EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
