// The AVStream driver on a child device that is not the USB audio driver's: one that does not
// answer the interface query, one whose interface is of another version, and the start and
// removal against a well-behaved one; the driver's entry and Add when pool or the object bag
// refuse. The child is a bus port whose query-interface answer the test gives (a USB audio driver
// of another version is a peer this machine does not have).
#include <cstring>

#include "AvsDevice.h"
#include "MachineTest.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/PortDevice.h"
#include "platform/ks/KsClassDriver.h"
#include "zelusb/DirectCallGuid.h"

namespace {

constexpr const char* kAvsService = "quel_usb_avs";
constexpr const char16_t* kForeignId = u"ZELUSB_ENUM\\FOREIGN";

// The direct-call interface as another USB audio driver might answer it.
class ForeignUsbDriver : public IZelUsbAvsDevice {
public:
    uint32_t GetVersion() override { return version; }
    void Unregister() override { ++unregisters; }
    void GetDeviceInfo(PZEL_USB_AVS_DEVICE_INFO info) override
    {
        std::memset(info, 0, sizeof(*info));
        info->SampleRate = 44100;
        ++reads;
    }
    void GetSoundDeviceList(PZEL_USB_SOUND_DEVICE_LIST list) override
    {
        std::memset(list, 0, sizeof(*list));
        ++reads;
    }
    PZEL_USB_AVS_STREAM OpenStream(PZEL_USB_STREAM_SELECTOR, void*, uint32_t) override { return nullptr; }
    void CloseStream(PZEL_USB_AVS_STREAM) override {}
    void StartStream(PZEL_USB_AVS_STREAM, PZEL_USB_STREAM_FORMAT) override {}
    void StopStream(PZEL_USB_AVS_STREAM) override {}
    uint64_t GetPosition() override { return 0; }
    int32_t GetVolume(uint32_t, uint32_t, uint32_t, int32_t*) override { return STATUS_NOT_SUPPORTED; }
    int32_t SetVolume(uint32_t, uint32_t, uint32_t, const int32_t*) override { return STATUS_NOT_SUPPORTED; }
    int32_t GetMute(uint32_t, uint32_t, uint8_t*) override { return STATUS_NOT_SUPPORTED; }
    int32_t SetMute(uint32_t, uint32_t, uint32_t) override { return STATUS_NOT_SUPPORTED; }
    void KickMidiOut() override {}

    uint32_t version = ZEL_USB_AVS_INTERFACE_VERSION;
    int unregisters = 0;
    int reads = 0;
    IZelUsbAvsClient* client = nullptr;
};

class AvsForeignChildTest : public testsupport::MachineTest {
protected:
    AvsForeignChildTest() : port(Config()) {}

    static platform::PortDevice::Config Config()
    {
        platform::PortDevice::Config config;
        config.deviceId = kForeignId;
        config.description = u"Foreign child";
        return config;
    }

    void SetUp() override { Kernel().Pnp().BindDriver(kForeignId, kAvsService); }

    void TearDown() override
    {
        if (port.IsPlugged())
            Kernel().Pnp().Unplug(port);
        EXPECT_EQ(Kernel().FindDriver(kAvsService), nullptr);
        MachineTest::TearDown();
    }

    // The child answers the query with `answer` (or fills no interface when it is null).
    void Answer(ForeignUsbDriver* answer)
    {
        port.SetQueryInterfaceHandler([this, answer](PDEVICE_OBJECT, PIRP irp) {
            PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
            EXPECT_TRUE(*stack->Parameters.QueryInterface.InterfaceType == GUID_ZEL_USB_AVS_INTERFACE);
            EXPECT_EQ(stack->Parameters.QueryInterface.Size, sizeof(ZEL_USB_AVS_INTERFACE));
            EXPECT_EQ(stack->Parameters.QueryInterface.Version, 0x613);
            EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);  // as the sender presets it
            auto* record = reinterpret_cast<PZEL_USB_AVS_INTERFACE>(stack->Parameters.QueryInterface.Interface);
            if (answer)
                answer->client = record->Client;
            record->Device = answer;
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        });
    }

    platform::DeviceNode* Node() { return Kernel().Pnp().NodeOf(port.Pdo()); }

    platform::PortDevice port;
};

TEST_F(AvsForeignChildTest, AStartThatCannotBindFailsWithTheReasonAndHoldsNoInterface)
{
    struct Case {
        const char* what;
        bool answers;
        bool withInterface;
        uint32_t version;
        NTSTATUS problem;
        int unregisters;
    } cases[] = {
        {"a child that does not know the interface", false, false, 0, STATUS_NOT_SUPPORTED, 0},
        {"an answer without an interface", true, false, 0, STATUS_NOT_SUPPORTED, 0},
        {"an interface of version 0x612", true, true, 0x612, STATUS_INSUFFICIENT_RESOURCES, 1},
        {"an interface of version 0x614", true, true, 0x614, STATUS_INSUFFICIENT_RESOURCES, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForeignUsbDriver foreign;
        foreign.version = c.version;
        if (c.answers)
            Answer(c.withInterface ? &foreign : nullptr);
        else
            port.SetQueryInterfaceHandler(nullptr);
        EXPECT_EQ(Kernel().Pnp().Plug(port), c.problem);
        EXPECT_EQ(Node()->state, platform::DeviceNodeState::StartFailed);
        EXPECT_EQ(Node()->problem, c.problem);
        // Unregistered at once, and nothing else read through it.
        EXPECT_EQ(foreign.unregisters, c.unregisters);
        EXPECT_EQ(foreign.reads, 0);
        // The failed stack was taken down and the driver unloaded.
        EXPECT_EQ(Kernel().FindDriver(kAvsService), nullptr);
        Kernel().Pnp().Unplug(port);
    }
}

TEST_F(AvsForeignChildTest, AChildAnswering1555IsBoundUntilItsRemovalUnregistersIt)
{
    ForeignUsbDriver foreign;
    Answer(&foreign);
    ASSERT_EQ(Kernel().Pnp().Plug(port), STATUS_SUCCESS);
    PKSDEVICE ks = platform::ks::DeviceOf(port.Pdo());
    ASSERT_NE(ks, nullptr);
    auto* avs = static_cast<quel_avs::AvsDevice*>(ks->Context);
    EXPECT_EQ(foreign.client, static_cast<IZelUsbAvsClient*>(avs));
    EXPECT_EQ(foreign.reads, 2);  // the device information and the sound-device list
    EXPECT_EQ(avs->DeviceInfo().SampleRate, 44100u);
    EXPECT_TRUE(platform::ks::FilterFactoriesOf(ks).empty());
    Kernel().Pnp().Unplug(port);
    EXPECT_EQ(foreign.unregisters, 1);
}

TEST_F(AvsForeignChildTest, RefusedResourcesAtEntryOrAddLeaveNothingBehind)
{
    constexpr ULONG kObjectTag = PoolTag("avsB");
    struct Case {
        const char* what;
        int skip;         // avsB allocations that succeed first
        bool bagRefuses;  // the KS device's object bag refuses the device
    } cases[] = {
        {"the pin format list at entry", 0, false},
        {"the device at Add", 1, false},
        {"the device's place in the object bag", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForeignUsbDriver foreign;
        Answer(&foreign);
        if (c.skip >= 0)
            Kernel().GetPool().FailAllocations(1, kObjectTag, c.skip);
        if (c.bagRefuses)
            Kernel().FailNext(platform::Kernel::Resource::ObjectBagItem);
        EXPECT_EQ(Kernel().Pnp().Plug(port), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(Node()->state, platform::DeviceNodeState::StartFailed);
        EXPECT_EQ(platform::PnpManager::TopOfStack(port.Pdo()), port.Pdo());
        EXPECT_EQ(foreign.unregisters, 0);
        Kernel().GetPool().ClearFailures();
        Kernel().Pnp().Unplug(port);
    }
}

}  // namespace
