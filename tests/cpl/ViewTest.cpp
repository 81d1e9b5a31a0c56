// The view on the scriptable control device: the page tree, the refresh of every page on driver
// events and device changes, and a driver of another interface version.
#include <cstring>

#include "ScriptedCplTest.h"
#include "CplView.h"
#include "dbt.h"
#include "platform/win32/DeviceNotifications.h"

using namespace cpltest;

namespace {

// What one refresh of every page asks of the scripted driver with one device, two inputs and two
// outputs: Devices, Input Channels, Output Channels, Streams, Settings, Synchronisation.
const std::vector<uint32_t> kStreams = {IOCTL_ZEL_USB_GET_DEVICE_LIST, IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES,
                                        IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS};
const std::vector<uint32_t> kRefreshAll = {
    IOCTL_ZEL_USB_GET_DEVICE_LIST,      IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES,   // Devices
    IOCTL_ZEL_USB_GET_CHANNEL_LIST,     IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES,  // Input Channels
    IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES,
    IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES, IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES,  // (each row's device)
    IOCTL_ZEL_USB_GET_CHANNEL_LIST,     IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES,  // Output Channels
    IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES,
    IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES, IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES,
    IOCTL_ZEL_USB_GET_DEVICE_LIST,      IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES,   // Streams
    IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS,
    IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH, IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES, // Settings
    IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE, IOCTL_ZEL_USB_GET_CLOCK_MASTER,        // Synchronisation
    IOCTL_ZEL_USB_GET_SAMPLE_RATES,     IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE,        // (the rate list's mode)
    IOCTL_ZEL_USB_GET_DEVICE_LIST,      IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE,
};

std::vector<uint32_t> Concat(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<uint32_t> kGetEvent = {IOCTL_ZEL_USB_GET_NOTIFICATION};

class ViewTest : public ScriptedCplTest {
protected:
    void SetUp() override
    {
        ScriptedCplTest::SetUp();
        program = &cpl.Start("");
        control->ClearLog();
    }

    // A device-change broadcast as the system would send it to the view.
    void Broadcast(UINT event, DWORD type, const std::string& name)
    {
        record.assign(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1, 0);
        auto* data = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
        data->dbcc_size = static_cast<DWORD>(std::max(record.size(), sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)));
        record.resize(data->dbcc_size);
        data = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
        data->dbcc_devicetype = type;
        std::memcpy(data->dbcc_name, name.c_str(), name.size() + 1);
        PostMessageA(cpl.View(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(data));
        machine.RunUntilIdle();
    }

    std::vector<unsigned char> record;
};

TEST_F(ViewTest, TheTreeListsTheSixPagesAndEachItemShowsItsPage)
{
    struct Item {
        const char* label;
        int page;
    } const items[] = {{"Devices", IDD_PAGE_DEVICES},        {"Input Channels", IDD_PAGE_CHANNELS},
                       {"Output Channels", IDD_PAGE_CHANNELS}, {"Synchronisation", IDD_PAGE_SYNC},
                       {"Settings", IDD_PAGE_SETTINGS},        {"Streams", IDD_PAGE_STREAMS}};
    for (const Item& item : items) {
        SCOPED_TRACE(item.label);
        cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, item.label);
        EXPECT_EQ(cpl.VisiblePage(), item.page);
        EXPECT_EQ(cpl.Pane(0), item.label);
    }
    // A page switch reads nothing from the driver but the Settings page's values, which it shows
    // again when it comes to the front and when it leaves, and the Streams page's, which it reads
    // when it comes to the front.
    const std::vector<uint32_t> settings = {IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH, IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES};
    EXPECT_EQ(control->Codes(), Concat({settings, settings, kStreams}));
}

TEST_F(ViewTest, EventsThatChangeTheConfigurationRefreshEveryPageOthersNone)
{
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    // Two queued events: the drain reads both and refreshes twice, whether the thread woke once
    // for both or once for each (a drain then also finds the queue empty), and on several
    // processors also when it drained the first before the second was queued.
    const std::vector<uint32_t> once = Concat({kGetEvent, kRefreshAll, kGetEvent, kRefreshAll, kGetEvent});
    const std::vector<uint32_t> twice = Concat({kGetEvent, kRefreshAll, kGetEvent, kRefreshAll, kGetEvent, kGetEvent});
    const std::vector<uint32_t> apart = Concat({kGetEvent, kRefreshAll, kGetEvent, kGetEvent, kRefreshAll, kGetEvent});
    EXPECT_TRUE(control->Codes() == once || control->Codes() == twice || control->Codes() == apart)
        << ::testing::PrintToString(control->Codes());

    control->ClearLog();
    control->QueueEvent(ZEL_USB_EVENT_ASIO_BUFFER_SIZE_CHANGED);
    machine.RunUntilIdle();
    EXPECT_EQ(control->Codes(), Concat({kGetEvent, kGetEvent}));

    control->ClearLog();
    control->QueueEvent(ZEL_USB_EVENT_DEVICES_STARTED);
    machine.RunUntilIdle();
    EXPECT_EQ(control->Codes(), Concat({kGetEvent, kRefreshAll, kGetEvent}));
}

TEST_F(ViewTest, ARefreshShowsWhatTheDriverNowListsAndLeavesOutUnreadableDevices)
{
    Scripted().devices = {DeviceRecord(7, 0, "A"), DeviceRecord(8, 1, "B"), DeviceRecord(9, 2, "C")};
    Scripted().failId[8] = ZEL_USB_STATUS_NOT_FOUND;
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_EQ(cpl.Pane(1), "2 Device(s) connected.");
}

TEST_F(ViewTest, OnlyArrivalsAndRemovalsOfNamedDeviceInterfacesRefresh)
{
    const std::string name = "\\\\?\\USB#VID_1234&PID_5678#1#{49f4a1ff-55dd-4d45-9743-7b623eff0361}";
    struct Case {
        const char* what;
        UINT event;
        DWORD type;
        std::string name;
        bool refreshes;
    } const cases[] = {
        {"arrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, name, true},
        {"removal", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, name, true},
        {"remove pending", DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE, name, false},
        {"query remove", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, name, false},
        {"four characters", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, "\\\\?\\", false},
        {"five characters", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, "\\\\?\\X", true},
        {"empty", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, "", false},
        // A port or volume broadcast carries another record: no name to read.
        {"port", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, "COM3 and more", false},
        {"volume", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, name, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control->ClearLog();
        Broadcast(c.event, c.type, c.name);
        // A re-open reads the driver's information; the pages then refresh.
        const std::vector<uint32_t> reopen = Concat({{IOCTL_ZEL_USB_GET_DRIVER_INFO}, kRefreshAll});
        EXPECT_EQ(control->Codes(), c.refreshes ? reopen : std::vector<uint32_t>{});
    }
    // A broadcast without a record changes nothing either.
    control->ClearLog();
    PostMessageA(cpl.View(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    machine.RunUntilIdle();
    EXPECT_TRUE(control->Codes().empty());
}

class OtherInterfaceVersionTest : public ScriptedCplTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(OtherInterfaceVersionTest, TheDriverIsRefusedAndThePagesStayEmpty)
{
    Scripted().info.InterfaceMajorVersion = GetParam();
    platform::Process& a = cpl.Start("");
    // The driver object and the notificator each read the information once; nothing follows.
    for (uint32_t code : control->Codes())
        EXPECT_EQ(code, IOCTL_ZEL_USB_GET_DRIVER_INFO);
    EXPECT_EQ(control->Codes().size(), 2u);
    EXPECT_EQ(cpl.Pane(1), "0 Device(s) connected.");
    EXPECT_EQ(cpl.VisiblePage(), IDD_PAGE_DEVICES);
    EXPECT_EQ(cpl.Quit(a), 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, OtherInterfaceVersionTest, ::testing::Values(2, 4));

}  // namespace

namespace {

TEST_F(ViewTest, TheViewRegistersForDeviceChangesOnceHoweverOftenItIsUpdated)
{
    HWND view = cpl.View();
    EXPECT_EQ(platform::win32::DeviceNotificationsOf(view), 1u);
    // The framework may send the initial update again (a new document in the same frame).
    machine.RunInProcess(*program, "update", [&] {
        auto* object = dynamic_cast<CZEL_USB_CPLView*>(CWnd::FromHandlePermanent(view));
        ASSERT_NE(object, nullptr);
        object->OnInitialUpdate();
    });
    machine.RunUntilIdle();
    EXPECT_EQ(platform::win32::DeviceNotificationsOf(view), 1u);
    // The registration ends with the window.
    EXPECT_EQ(cpl.Quit(*program), 0u);
    EXPECT_EQ(platform::win32::DeviceNotificationsOf(view), 0u);
}

}  // namespace

namespace {

// Each page's list holds its columns within its borders: nothing is cut off at the right.
TEST_F(ViewTest, EveryListIsWideEnoughForItsColumns)
{
    const struct {
        int page, nth, list;
    } lists[] = {
        {IDD_PAGE_DEVICES, 0, IDC_DEVICE_LIST},
        {IDD_PAGE_CHANNELS, 0, IDC_CHANNEL_LIST},
        {IDD_PAGE_CHANNELS, 1, IDC_CHANNEL_LIST},
        {IDD_PAGE_STREAMS, 0, IDC_STREAM_LIST},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(testing::Message() << "page " << l.page << " list " << l.list);
        HWND list = GetDlgItem(cpl.Page(l.page, l.nth), l.list);
        ASSERT_NE(list, nullptr);
        int columns = 0;
        for (int c = 0; c < 8; ++c)
            columns += static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
        RECT place{};
        GetWindowRect(list, &place);
        constexpr int kBorders = 2;
        EXPECT_GE(place.right - place.left - kBorders, columns);
    }
}

}  // namespace
