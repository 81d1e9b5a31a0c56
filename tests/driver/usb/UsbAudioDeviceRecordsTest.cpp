// The USB audio device's records for the control codes and its clock-source choice, on a started
// device on the simulated bus.
#include <cstring>
#include <string>

#include "UsbAudioDeviceTest.h"
#include "platform/kernel/Registry.h"
#include "util/RegistryKey.h"

namespace usbtest {
namespace {

using devsim::ControlAction;
using devsim::ControlFault;
using devsim::DefaultDevice;
using devsim::RequestMatch;
using quel_usb::UsbAudioDevice;

// The path is the service key, ConfigDB\Devices, the device id text and the instance id. The last
// part, the instance id, is also what the failure injections below name as the key, so the two
// must change together.
const std::u16string kDeviceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\quel_usb"
                                  u"\\ConfigDB\\Devices\\VID_1234&PID_5678\\5&2c8d7f1&0&1";
// Not zero, so a field the driver leaves unwritten shows as 0xCC and cannot pass for a cleared
// one.
constexpr uint8_t kGarbage = 0xCC;

// The tests call the device's record functions directly, inside AsDriver, and compare the result
// with what the simulated device and the registry hold. Tests that need the clock model plug with
// PlugBuilt; the others do with PlugDefault.
class UsbAudioDeviceRecordsTest : public UsbAudioDeviceTest {
protected:
    // Started, and its audio function built as discovery builds it.
    void PlugBuilt(const devsim::DeviceDescription& description = DefaultDevice::Description())
    {
        // Plug and Configure both send requests of their own. They are dropped at the end, so what
        // Requests() holds later comes from the call under test.
        Plug(description);
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        device->ClearRequests();
    }
    // Counts GET_DESCRIPTOR requests for strings. The high byte of wValue is the descriptor type
    // and the low byte the index, which is ignored here: 0x0302 asks for string 2 and counts,
    // 0x0200 asks for a configuration and does not.
    size_t StringRequests()
    {
        size_t n = 0;
        for (const auto& r : device->Requests())
            if (r.setup.bRequest == devsim::usb::kGetDescriptor && (r.setup.wValue >> 8) == devsim::usb::kDescString)
                ++n;
        return n;
    }
};

TEST_F(UsbAudioDeviceRecordsTest, DevicePropertiesCarryTheIdentityAndStringsReadAgainFromTheDevice)
{
    struct Case {
        const char* name;
        bool stringsRefused;
        const char* manufacturer;
        const char* product;
    } cases[] = {
        {"strings answered", false, "Zelmarco", "Varnesia 8x8"},
        // Read at each query: a device that no longer answers gives empty texts, the rest stands.
        {"strings refused", true, "", ""},
    };
    // One plug serves both cases, and nothing takes the injected stall away again, so the case
    // with answered strings has to come first.
    PlugDefault();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stringsRefused)
            device->Inject(ControlFault{RequestMatch::Descriptor(devsim::usb::kDescString), ControlAction::Stall});
        // Cleared at each turn, so the count below covers one call of FillDeviceProperties.
        device->ClearRequests();
        ZEL_USB_DEVICE_PROPERTIES record;
        std::memset(&record, kGarbage, sizeof(record));
        UsbAudioDevice* d = Device();
        AsDriver([&] { d->FillDeviceProperties(&record); });
        // One request for the manufacturer and one for the product. A refusal of the first neither
        // stops the second nor brings a retry, so the count is the same in both cases.
        EXPECT_EQ(StringRequests(), 2u);
        EXPECT_EQ(record.DeviceId, d->DeviceId());
        EXPECT_EQ(record.Rank, 0u);
        EXPECT_EQ(record.VendorId, DefaultDevice::kVendorId);
        EXPECT_EQ(record.ProductId, DefaultDevice::kProductId);
        EXPECT_STREQ(record.Manufacturer, c.manufacturer);
        EXPECT_STREQ(record.Product, c.product);
        // The nickname and the texts after it come from what the device keeps since its start,
        // which is why they stand even when the strings are refused.
        EXPECT_STREQ(record.Nickname, "Varnesia 8x8");
        EXPECT_STREQ(record.SerialNumber, "5&2c8d7f1&0&1");
        EXPECT_STREQ(record.DeviceIdText, "VID_1234&PID_5678");
        EXPECT_STREQ(record.InstanceId, "5&2c8d7f1&0&1");
        // Every byte past the texts is zero: nothing of what the buffer held goes back.
        EXPECT_EQ(record.Manufacturer[sizeof(record.Manufacturer) - 1], 0);
        EXPECT_EQ(record.DeviceIdText[sizeof(record.DeviceIdText) - 1], 0);
        EXPECT_EQ(record.InstanceId[sizeof(record.InstanceId) - 1], 0);
    }
}

TEST_F(UsbAudioDeviceRecordsTest, RankAndNicknameAreTakenBoundedAndSavedOnRequest)
{
    PlugDefault();
    UsbAudioDevice* d = Device();
    ZEL_USB_DEVICE_PROPERTIES record{};
    // The rank is the one the device already has, so the call returns false although the nickname
    // is new: the result tells of the rank alone.
    record.Rank = d->Rank();
    // A nickname from user mode without its terminator.
    std::memset(record.Nickname, 'N', sizeof(record.Nickname));
    // Starts as true, so the false expected below can only come from the call.
    bool changed = true;
    AsDriver([&] { changed = d->SetRankAndNickname(record); });
    EXPECT_FALSE(changed);
    // The last place is kept for the terminator, so a field full of 'N' is cut by one character.
    EXPECT_EQ(std::string(d->Nickname()), std::string(ZEL_USB_NAME_LENGTH - 1, 'N'));
    // Taken, not saved.
    EXPECT_EQ(Registry().GetString(kDeviceKey, u"Nickname"), u"Varnesia 8x8");

    // A rank other than the device's own, so this time the call returns true.
    record.Rank = 4;
    std::strcpy(record.Nickname, "Studio");
    AsDriver([&] {
        changed = d->SetRankAndNickname(record);
        // SetRankAndNickname changes only the values in memory; each of the two saves writes its
        // own value to the registry.
        EXPECT_EQ(d->SaveNickname(), STATUS_SUCCESS);
        EXPECT_EQ(d->SaveRank(), STATUS_SUCCESS);
    });
    EXPECT_TRUE(changed);
    EXPECT_EQ(d->Rank(), 4u);
    EXPECT_EQ(Registry().GetString(kDeviceKey, u"Nickname"), u"Studio");
    EXPECT_EQ(Registry().GetDword(kDeviceKey, u"Rank"), 4u);
    // The generation belongs to the saved rank: a start keeps a stored rank only if its generation
    // is the current one.
    EXPECT_EQ(Registry().GetDword(kDeviceKey, u"RankGeneration"), 1u);

    // A rank that cannot be written is reported.
    Registry().InjectFailure(platform::Registry::Op::SetValue, u"5&2c8d7f1&0&1", u"Rank", STATUS_ACCESS_DENIED);
    AsDriver([&] { EXPECT_EQ(d->SaveRank(), STATUS_ACCESS_DENIED); });
}

TEST_F(UsbAudioDeviceRecordsTest, StreamStatusGivesTheChildStateAndFourUnconnectedPlugs)
{
    PlugDefault();
    UsbAudioDevice* d = Device();
    // The state is set by hand, so the record can be checked for each value without a child being
    // made or removed.
    for (ULONG state : {0u, UsbAudioDevice::kChildCreated, UsbAudioDevice::kChildRemoved}) {
        SCOPED_TRACE(state);
        ZEL_USB_DEVICE_STREAM_STATUS record;
        // Filled anew at each turn; otherwise the zeros of the turn before could hide a field that
        // is no longer written.
        std::memset(&record, kGarbage, sizeof(record));
        AsDriver([&] {
            d->SetChildState(state);
            d->GetStreamStatus(&record);
        });
        EXPECT_EQ(record.DeviceState, state);
        for (const ZEL_USB_PLUG_STATUS* plug :
             {&record.AudioOutPlug, &record.AudioInPlug, &record.SynchOutPlug, &record.SynchInPlug}) {
            // The plugs read the same in each child state: having a child does not make them
            // connected.
            EXPECT_EQ(plug->State, ZEL_USB_PLUG_STATE_NOT_CONNECTED);
            EXPECT_EQ(plug->ErrorCode, ZEL_USB_STATUS_NOT_FOUND);
            EXPECT_EQ(plug->IsoStreamNumber, ZEL_USB_NO_ISO_STREAM);
            EXPECT_EQ(plug->CurrentSampleRate, 0u);
            EXPECT_EQ(plug->NumberOfSampleRates, 0u);
            for (uint32_t rate : plug->SampleRates)
                EXPECT_EQ(rate, 0u);
        }
    }
}

TEST_F(UsbAudioDeviceRecordsTest, SynchModeInfoListsTheClockSourcesWithTheCurrentOne)
{
    PlugBuilt();
    ZEL_USB_DEVICE_SYNCH_MODE_INFO record;
    std::memset(&record, kGarbage, sizeof(record));
    AsDriver([&] { Device()->GetSynchModeInfo(&record); });
    EXPECT_EQ(record.DeviceId, Device()->DeviceId());
    // ASSERT and not EXPECT, since the loop below reads this many entries.
    ASSERT_EQ(record.NumberOfClockSources, 3u);
    const uint8_t ids[] = {DefaultDevice::kClockInternal, DefaultDevice::kClockSpdif, DefaultDevice::kClockWord};
    const char* names[] = {"Internal", "S/PDIF", "Word Clock"};
    // The order counts as well as the content: entry i has to be the i-th of the expected ids.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.ClockSources[i].Reserved, 0u);
        EXPECT_EQ(record.ClockSources[i].ClockId, ids[i]);
        EXPECT_STREQ(record.ClockSources[i].Name, names[i]);
    }
    // The first entry past the count. The buffer held 0xCC before the call, so zero here shows
    // that unused entries are cleared too.
    EXPECT_EQ(record.ClockSources[3].ClockId, 0u);
    // The selector stands on its first input.
    EXPECT_EQ(record.CurrentClockSource.ClockId, DefaultDevice::kClockInternal);
    EXPECT_STREQ(record.CurrentClockSource.Name, "Internal");

    // Without a model (before discovery) the record says only which device it is.
    AsDriver([&] {
        // The record still holds the three sources of the first call, so the zeros below show that
        // the call clears it even when there is no model to list.
        Device()->Function().ClearAudioFunction();
        Device()->GetSynchModeInfo(&record);
    });
    EXPECT_EQ(record.DeviceId, Device()->DeviceId());
    EXPECT_EQ(record.NumberOfClockSources, 0u);
    EXPECT_EQ(record.CurrentClockSource.ClockId, 0u);
    EXPECT_EQ(record.CurrentClockSource.Name[0], 0);
}

TEST_F(UsbAudioDeviceRecordsTest, SynchModeInfoLeavesOutTheSourcesBeyondSixteen)
{
    devsim::DeviceDescription description = DefaultDevice::Description();
    auto& ac = description.audio;
    // A copy, not a reference: the vector it comes from is emptied on the next line.
    const devsim::ClockSourceDesc model = ac.clocks[0];
    ac.clocks.clear();
    ac.selectors[0].inputs.clear();
    constexpr uint8_t kFirstId = 0x30;
    constexpr uint8_t kSources = 18;
    // Gives ids 0x30 to 0x41 with the names "Clock 1" to "Clock 18". The selector's inputs follow
    // the same order, so input n is the clock with id 0x30 + n - 1.
    for (uint8_t i = 0; i < kSources; ++i) {
        devsim::ClockSourceDesc clock = model;
        clock.id = kFirstId + i;
        clock.name = u"Clock " + testsupport::U16(std::to_string(i + 1));
        ac.clocks.push_back(clock);
        ac.selectors[0].inputs.push_back(clock.id);
    }
    PlugBuilt(description);
    // The current source is the seventeenth: not listed, so not named either.
    device->SetSelectorPosition(DefaultDevice::kClockSelector, 17);
    ZEL_USB_DEVICE_SYNCH_MODE_INFO record{};
    AsDriver([&] {
        // The position was moved on the simulated device after discovery, so the driver has to
        // read it again before the record is asked for.
        ASSERT_TRUE(Device()->Function().GetCurrentClockSource());
        Device()->GetSynchModeInfo(&record);
    });
    ASSERT_EQ(record.NumberOfClockSources, ZEL_USB_MAX_CLOCK_SOURCES);
    // The last entry that fits is index 15: id 0x3F, "Clock 16".
    EXPECT_EQ(record.ClockSources[15].ClockId, kFirstId + 15u);
    EXPECT_STREQ(record.ClockSources[15].Name, "Clock 16");
    EXPECT_EQ(record.CurrentClockSource.ClockId, 0u);

    // The second input is current: it is listed and named.
    AsDriver([&] {
        // SelectClockSource takes an input number from 1, so 2 is id 0x31. The record is reused,
        // and its current source goes from zero to this one.
        ASSERT_TRUE(Device()->Function().SelectClockSource(2));
        Device()->GetSynchModeInfo(&record);
    });
    EXPECT_EQ(record.CurrentClockSource.ClockId, kFirstId + 1u);
    EXPECT_STREQ(record.CurrentClockSource.Name, "Clock 2");
}

TEST_F(UsbAudioDeviceRecordsTest, ChangeClockSourceSelectsTheEntityOfTheLowByteAndSavesItsInput)
{
    // What stands in the way of the change in each case. The three values after the status are
    // checked apart because a fault can part them: with a refusal they end as 1, 3, 3, with a
    // failed save as 3, 3, 1.
    enum class Fault { None, UnknownId, SelectorRefuses, SaveFails };
    struct Case {
        const char* name;
        ULONG clockId;
        Fault fault;
        NTSTATUS status;
        uint8_t position;   // the device's selector afterwards
        ULONG index;        // the device's choice afterwards
        ULONG storedIndex;  // ClockSourceIndex in its key afterwards
    } cases[] = {
        // Only the low byte names the entity.
        {"0x111 selects entity 0x11", 0x111, Fault::None, STATUS_SUCCESS, 2, 2, 2},
        {"an id of no clock source", 0x05, Fault::UnknownId, Status(ZEL_USB_STATUS_INVALID_PARAMETER), 1, 1, 1},
        // The device did not switch: reported, and the choice kept and saved for the next start.
        {"the device refuses", DefaultDevice::kClockWord, Fault::SelectorRefuses, Status(ZEL_USB_STATUS_FAILURE), 1,
         3, 3},
        // The device switched; the value that could not be stored is not the caller's concern.
        {"the value cannot be saved", DefaultDevice::kClockWord, Fault::SaveFails, STATUS_SUCCESS, 3, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the first input, as stored by the case before it or not.
        Registry().SetDword(kDeviceKey, u"ClockSourceIndex", 1);
        PlugBuilt();
        // The faults come after PlugBuilt, so the start and the discovery still meet a selector
        // that answers and a registry that can be written.
        if (c.fault == Fault::SelectorRefuses)
            device->Inject(ControlFault{RequestMatch::Uac2(devsim::uac2::kCur, DefaultDevice::kClockSelector),
                                        ControlAction::Stall});
        if (c.fault == Fault::SaveFails)
            Registry().InjectFailure(platform::Registry::Op::SetValue, u"5&2c8d7f1&0&1", u"ClockSourceIndex",
                                     STATUS_ACCESS_DENIED);
        ZEL_USB_DEVICE_SYNCH_MODE_INFO record{};
        record.DeviceId = Device()->DeviceId();
        record.CurrentClockSource.ClockId = c.clockId;
        // No case expects this value, so it would show if the call had not run.
        NTSTATUS status = STATUS_PENDING;
        AsDriver([&] { status = Device()->ChangeClockSource(record); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(device->SelectorPosition(DefaultDevice::kClockSelector), c.position);
        EXPECT_EQ(Device()->ClockSourceIndex(), c.index);
        EXPECT_EQ(Registry().GetDword(kDeviceKey, u"ClockSourceIndex"), c.storedIndex);
        // An unknown id is turned down before anything goes to the device. The log was emptied by
        // PlugBuilt, so it must still be empty.
        if (c.fault == Fault::UnknownId) {
            EXPECT_TRUE(device->Requests().empty());
        }
        // The next turn writes the same value again, so the failure must be gone first. Running
        // until idle then completes the removal, for a device still listed would keep the next one
        // from starting.
        Registry().ClearFailures();
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
}

}  // namespace
}  // namespace usbtest
