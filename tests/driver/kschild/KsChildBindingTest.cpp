// The KS child device on Plug and Play: its ids and texts, the query for the direct-call interface
// with each of its checks, the client's registration with the parent's link, and the device
// information it reads.
#include <cstring>

#include "kschild/AvsPeer.h"
#include "kschild/KsChildDevice.h"
#include "pnp/PnpTestDriver.h"

using namespace pnptest;
using kschildtest::AvsPeer;
using platform::DeviceNode;
using platform::DeviceNodeState;
using quel_usb::KsChildDevice;

namespace {

constexpr const char* kChildId = "VID_1234&PID_5678&AVS";
// The record size of the other width: the pointers of such a record are elsewhere.
constexpr USHORT kOtherWidthSize = sizeof(void*) == 8 ? 24 : 48;
// {99EA69A9-8CEB-405D-9993-78E9ACF28AFE}: one bit off the interface type.
constexpr GUID kOtherInterface = {0x99ea69a9, 0x8ceb, 0x405d, {0x99, 0x93, 0x78, 0xe9, 0xac, 0xf2, 0x8a, 0xfe}};

class KsChildBindingTest : public PnpScenarioTest {
protected:
    void PlugWithChild(const std::string& enumerator = KsChildDevice::kDefaultEnumerator,
                       const std::string& id = kChildId)
    {
        gSettings.createChildOnStart = true;
        gSettings.childIsKsChild = true;
        gSettings.childEnumerator = enumerator;
        gSettings.childId = id;
        gSettings.childDescription = KsChildDevice::kDefaultDescription;
        ASSERT_EQ(Pnp().Plug(port), STATUS_SUCCESS);
        ASSERT_EQ(Device()->ChildCount(), 1u);
        peer = std::make_unique<AvsPeer>(Kernel(), Driver()->PlatformModule);
    }

    KsChildDevice* Child() { return static_cast<KsChildDevice*>(Device()->FirstChild()); }
    PDEVICE_OBJECT ChildPdo() { return Child()->GetDeviceObject(); }

    void TearDown() override
    {
        if (peer) {
            EXPECT_TRUE(peer->violations.empty()) << peer->violations.front();
        }
        PnpScenarioTest::TearDown();
    }

    std::unique_ptr<AvsPeer> peer;
};

TEST_F(KsChildBindingTest, TheChildAnswersItsIdsAndTextAndIsEnumeratedUnderTheParentsInstance)
{
    PlugWithChild();
    EXPECT_EQ(Child()->ClassTagValue(), 0x11110006u);
    DeviceNode* node = Pnp().NodeOf(ChildPdo());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->state, DeviceNodeState::Started);
    EXPECT_EQ(node->deviceId, u"ZELUSB_ENUM\\VID_1234&PID_5678&AVS");
    EXPECT_EQ(node->hardwareIds, (std::vector<std::u16string>{u"ZELUSB_ENUM\\VID_1234&PID_5678&AVS"}));
    EXPECT_TRUE(node->compatibleIds.empty());
    EXPECT_EQ(node->instanceId, kInstanceText);
    EXPECT_EQ(node->description, u"USB WDM Audio Device");
    EXPECT_EQ(node->location, u"USB WDM Audio Device");
}

TEST_F(KsChildBindingTest, AQueryOfTheInterfaceFillsTheRecordKeepsTheClientAndLinksTheParent)
{
    PlugWithChild();
    ASSERT_EQ(peer->Bind(ChildPdo()), STATUS_SUCCESS);
    ASSERT_NE(peer->device, nullptr);
    EXPECT_EQ(peer->device, Child()->Interface());
    EXPECT_EQ(peer->Call([&] { return peer->device->GetVersion(); }), 1555u);
    EXPECT_EQ(Child()->Client(), peer.get());
    EXPECT_EQ(Device()->BoundChild(), Child());
    // Only the device interface is written; the header stays as the sender filled it.
    ZEL_USB_AVS_INTERFACE expected = peer->sent;
    expected.Device = Child()->Interface();
    EXPECT_EQ(std::memcmp(&peer->record, &expected, sizeof(expected)), 0);

    // The device information of a driver that has not chosen a rate yet.
    EXPECT_EQ(peer->info.MinSampleRate, 32000u);
    EXPECT_EQ(peer->info.MaxSampleRate, 192000u);
    EXPECT_EQ(peer->info.SampleRate, 0u);
    EXPECT_EQ(std::u16string(peer->info.Enumerator), u"ZELUSB_ENUM");
    EXPECT_EQ(std::u16string(peer->info.DeviceId), u"VID_1234&PID_5678&AVS");
    // A parent that is no USB audio device has no sound devices.
    EXPECT_EQ(peer->soundDevices.NumberOfDevices, 0u);

    // Unregister ends the client and the link; a new query binds again.
    peer->Unbind();
    EXPECT_EQ(Child()->Client(), nullptr);
    EXPECT_EQ(Device()->BoundChild(), nullptr);
    ASSERT_EQ(peer->Bind(ChildPdo()), STATUS_SUCCESS);
    EXPECT_EQ(Device()->BoundChild(), Child());
    peer->Unbind();
}

TEST_F(KsChildBindingTest, ARefusedQueryLeavesTheRecordAndTheRequestsPresetStatus)
{
    PlugWithChild();
    struct Case {
        const char* what;
        GUID type;
        USHORT size;
        USHORT version;
        bool client;
    } cases[] = {
        {"another interface type", kOtherInterface, sizeof(ZEL_USB_AVS_INTERFACE), 0x613, true},
        {"the other width's size", GUID_ZEL_USB_AVS_INTERFACE, kOtherWidthSize, 0x613, true},
        {"a size of 0", GUID_ZEL_USB_AVS_INTERFACE, 0, 0x613, true},
        {"version 0x612", GUID_ZEL_USB_AVS_INTERFACE, sizeof(ZEL_USB_AVS_INTERFACE), 0x612, true},
        {"version 0x614", GUID_ZEL_USB_AVS_INTERFACE, sizeof(ZEL_USB_AVS_INTERFACE), 0x614, true},
        {"no client", GUID_ZEL_USB_AVS_INTERFACE, sizeof(ZEL_USB_AVS_INTERFACE), 0x613, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(peer->Bind(ChildPdo(), c.size, c.version, c.client, c.type), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(std::memcmp(&peer->record, &peer->sent, sizeof(peer->sent)), 0);
        EXPECT_EQ(Child()->Client(), nullptr);
        EXPECT_EQ(Device()->BoundChild(), nullptr);
    }
    // A query without a record at all.
    platform::PnpManager::Result r = Pnp().SendPnp(ChildPdo(), IRP_MN_QUERY_INTERFACE, [](IO_STACK_LOCATION& s) {
        s.Parameters.QueryInterface.InterfaceType = &GUID_ZEL_USB_AVS_INTERFACE;
        s.Parameters.QueryInterface.Size = sizeof(ZEL_USB_AVS_INTERFACE);
        s.Parameters.QueryInterface.Version = ZEL_USB_AVS_INTERFACE_VERSION;
        s.Parameters.QueryInterface.Interface = nullptr;
    });
    EXPECT_EQ(r.status, STATUS_NOT_SUPPORTED);
    // The child's own answer to each, under the request's status.
    AsDriverLocked([&] {
        ZEL_USB_AVS_INTERFACE record{};
        record.Client = peer.get();
        auto* iface = reinterpret_cast<PINTERFACE>(&record);
        EXPECT_EQ(Child()->OnQueryInterface(&kOtherInterface, sizeof(record), 0x613, iface), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Child()->OnQueryInterface(&GUID_ZEL_USB_AVS_INTERFACE, kOtherWidthSize, 0x613, iface),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Child()->OnQueryInterface(&GUID_ZEL_USB_AVS_INTERFACE, sizeof(record), 0x612, iface),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Child()->OnQueryInterface(&GUID_ZEL_USB_AVS_INTERFACE, sizeof(record), 0x613, nullptr),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(record.Device, nullptr);
    });
}

TEST_F(KsChildBindingTest, TheDeviceInformationCutsTextsLongerThanItsFields)
{
    // Too long for the ids as well: the child is not started, but it still answers the query.
    PlugWithChild(std::string(85, 'E'), std::string(130, 'I'));
    ASSERT_EQ(peer->Bind(ChildPdo()), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(peer->info.Enumerator), std::u16string(79, u'E'));
    EXPECT_EQ(std::u16string(peer->info.DeviceId), std::u16string(119, u'I'));
    peer->Unbind();
}

TEST_F(KsChildBindingTest, AChildItsParentDropsGoesAndTakesTheParentsLinkWithIt)
{
    PlugWithChild();
    ASSERT_EQ(peer->Bind(ChildPdo()), STATUS_SUCCESS);
    ASSERT_EQ(Device()->BoundChild(), Child());
    AsDriverLocked([&] { Device()->ReportChildrenGone(); });
    machine.RunUntilIdle();
    EXPECT_EQ(Device()->ChildCount(), 0u);
    EXPECT_EQ(Device()->BoundChild(), nullptr);
}

TEST_F(KsChildBindingTest, ThePeerNoticesCallbacksFromWhereTheDriverMustNotCall)
{
    PlugWithChild();
    kschildtest::PeerStream& s = peer->NewStream();
    s.QueueSilence(1, 16);
    // At PASSIVE_LEVEL without the driver's spin lock, and with a context the peer never gave.
    EXPECT_NE(peer->GetBuffer(&s), nullptr);
    EXPECT_EQ(peer->GetBuffer(peer.get()), nullptr);
    EXPECT_EQ(peer->violations,
              (std::vector<std::string>{"GetBuffer not at DISPATCH_LEVEL", "GetBuffer without the driver's spin lock",
                                        "GetBuffer not at DISPATCH_LEVEL", "GetBuffer without the driver's spin lock",
                                        "GetBuffer with a context that is no stream of the peer"}));
    peer->violations.clear();
}

}  // namespace
