// The statistics panel's frame and fixed pages on the scriptable control device: the tree built
// from what the driver reports, the driver-information, no-driver and trace-mask pages, the
// timer and the driver's events, Clear Statistics, and the window position kept in the registry.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "MachineTest.h"
#include "ScriptedControlDevice.h"
#include "StatsProgram.h"
#include "RenderedPixels.h"
#include "ZelUsbDriver.h"
#include "winreg.h"
#include "dbt.h"
#include "platform/gui/Rendering.h"
#include "platform/win32/ComApartments.h"

using namespace cpltest;
using namespace statstest;

namespace {

class StatsFrameTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        // One stream and one bundle each way.
        Scripted().isoStatistics.NumberOfInStreams = 1;
        Scripted().isoStatistics.NumberOfOutStreams = 1;
        Scripted().configuration.NumberOfInputBundles = 1;
        Scripted().configuration.InputBundleIds[0] = 0x301;
        Scripted().configuration.NumberOfOutputBundles = 1;
        Scripted().configuration.OutputBundleIds[0] = 0x302;
    }
    void TearDown() override
    {
        machine.RunUntilIdle();
        control.reset();
        MachineTest::TearDown();
    }
    static int CountOf(uint32_t code)
    {
        int n = 0;
        for (const LoggedRequest& r : Scripted().log)
            n += r.code == code;
        return n;
    }
    static std::vector<uint32_t> SentMasks(uint32_t code)
    {
        std::vector<uint32_t> masks;
        for (const LoggedRequest& r : Scripted().log)
            if (r.code == code && r.input.size() == sizeof(uint32_t)) {
                uint32_t mask = 0;
                std::memcpy(&mask, r.input.data(), sizeof mask);
                masks.push_back(mask);
            }
        return masks;
    }

    std::unique_ptr<ScriptedControlDevice> control;
    StatsProgram stats{machine};
};

TEST_F(StatsFrameTest, TheTreeShowsTheDriverInformationAndOneItemPerStreamAndBundle)
{
    platform::Process& program = stats.Start();
    ASSERT_NE(stats.Frame(), nullptr);
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics", "  IN Stream 0", "  OUT Stream 0",
                                                           "  IN Channel Bundle 0", "  OUT Channel Bundle 0"}));
    EXPECT_EQ(stats.SelectedItem(), "Driver Info");
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_DRV_INFO);
    EXPECT_EQ(StatsProgram::Text(stats.Page(IDD_FORM_DRV_INFO), IDC_DRIVER_INFO_TEXT),
              "\n\nQuellmar USB Audio Streaming Driver \n\nDriver version: \t  6.19.1234 (release build)\n\n"
              "Interface version: 3.00 \n");
    EXPECT_EQ(stats.Pane(0), "Ready");
    EXPECT_EQ(stats.Pane(1), "");
    EXPECT_EQ(stats.Exit(), 1u);
    (void)program;
}

}  // namespace

namespace {

const std::u16string kPositionKey =
    u"\\Registry\\User\\S-1-5-21-1004336348-1177238915-682003330-1001\\Software\\Zelmarco\\Sonavex\\zelstats";

class StatsWindowPositionTest : public StatsFrameTest {
protected:
    void SavePosition(ULONG x, ULONG y, ULONG width, ULONG height)
    {
        Registry().SetDword(kPositionKey, u"PosX", x);
        Registry().SetDword(kPositionKey, u"PosY", y);
        Registry().SetDword(kPositionKey, u"Width", width);
        Registry().SetDword(kPositionKey, u"Height", height);
    }
    std::vector<ULONG> SavedPosition()
    {
        std::vector<ULONG> values;
        for (const char16_t* name : {u"PosX", u"PosY", u"Width", u"Height"})
            values.push_back(Registry().GetDword(kPositionKey, name).value_or(0xDEADBEEF));
        return values;
    }
    static RECT Place(HWND window)
    {
        RECT r{};
        GetWindowRect(window, &r);
        return r;
    }
    // Where the window lands when it is centred on the work area.
    static RECT Centred(HWND window)
    {
        RECT area{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        RECT r = Place(window);
        const LONG width = r.right - r.left;
        const LONG height = r.bottom - r.top;
        const LONG left = area.left + (area.right - area.left - width) / 2;
        const LONG top = area.top + (area.bottom - area.top - height) / 2;
        return RECT{left, top, left + width, top + height};
    }
};

TEST_F(StatsWindowPositionTest, TheWindowComesBackWhereItWasClosed)
{
    stats.Start();
    ASSERT_TRUE(SetWindowPos(stats.Frame(), nullptr, 100, 80, 700, 600, SWP_NOZORDER));
    EXPECT_EQ(stats.Exit(), 1u);
    EXPECT_EQ(SavedPosition(), (std::vector<ULONG>{100, 80, 700, 600}));

    stats.Start();
    const RECT r = Place(stats.Frame());
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 80);
    EXPECT_EQ(r.right - r.left, 700);
    EXPECT_EQ(r.bottom - r.top, 600);
    EXPECT_EQ(stats.Exit(), 1u);
}

// A width or height of 0 (what a failed save leaves) and a place off the work area centre the window;
// a panel closed while minimised keeps where it stood before.
TEST_F(StatsWindowPositionTest, AnUnusablePositionCentresTheWindow)
{
    const struct {
        ULONG x, y, width, height;
    } cases[] = {
        {100, 80, 0, 600},
        {100, 80, 700, 0},
        {static_cast<ULONG>(-32000), static_cast<ULONG>(-32000), 160, 28},
        {5000, 80, 700, 600},
        {100, 3000, 700, 600},
        {100, 80, 0xFFFFFFFF, 600},
        {0x7FFFFFF0, 80, 700, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        SavePosition(c.x, c.y, c.width, c.height);
        stats.Start();
        const RECT r = Place(stats.Frame());
        const RECT centred = Centred(stats.Frame());
        EXPECT_EQ(r.left, centred.left);
        EXPECT_EQ(r.top, centred.top);
        EXPECT_EQ(stats.Exit(), 1u);
    }
}

TEST_F(StatsWindowPositionTest, APanelClosedWhileMinimisedSavesWhereItStandsWhenRestored)
{
    stats.Start();
    ASSERT_TRUE(SetWindowPos(stats.Frame(), nullptr, 120, 90, 640, 560, SWP_NOZORDER));
    ShowWindow(stats.Frame(), SW_MINIMIZE);
    stats.Settle();
    EXPECT_EQ(stats.Exit(), 1u);
    EXPECT_EQ(SavedPosition(), (std::vector<ULONG>{120, 90, 640, 560}));

    stats.Start();
    const RECT r = Place(stats.Frame());
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 90);
    EXPECT_EQ(stats.Exit(), 1u);
}

}  // namespace

namespace {

TEST_F(StatsFrameTest, AnotherInterfaceVersionShowsOnlyTheNoDriverPage)
{
    Scripted().info.InterfaceMajorVersion = 2;
    stats.Start();
    EXPECT_TRUE(stats.TreeItems().empty());
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_NO_DRIVER);
    EXPECT_EQ(StatsProgram::Text(stats.Page(IDD_FORM_NO_DRIVER), IDC_NO_DRIVER_TEXT), "No USB device driver available.");
    // The refused driver is asked nothing more: no events, no ticks, no Clear Statistics.
    const size_t asked = Scripted().log.size();
    PostMessageA(stats.Frame(), WM_COMMAND, ID_OPTIONS_CLEAR_STATISTICS, 0);
    stats.Tick();
    EXPECT_EQ(Scripted().log.size(), asked);
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT), 0);
    EXPECT_EQ(Scripted().statisticsClears, 0);
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, TheTreeHasItsImagesAndTheStatisticsItemsArePagesOfTheirOwn)
{
    stats.Start();
    const std::string tree = platform::gui::RenderText(stats.Tree());
    EXPECT_NE(tree.find("item \"Driver Info\" image=3"), std::string::npos) << tree;
    EXPECT_NE(tree.find("item \"Statistics\" image=6 expanded"), std::string::npos) << tree;
    EXPECT_NE(tree.find("item \"IN Stream 0\" image=1"), std::string::npos) << tree;
    EXPECT_NE(tree.find("item \"OUT Stream 0\" image=2"), std::string::npos) << tree;
    EXPECT_NE(tree.find("item \"IN Channel Bundle 0\" image=5"), std::string::npos) << tree;
    EXPECT_NE(tree.find("item \"OUT Channel Bundle 0\" image=5"), std::string::npos) << tree;
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 4);

    stats.Select("Statistics");
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_STATISTICS_MAIN);
    stats.Select("OUT Stream 0");
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_STATISTICS);
    EXPECT_TRUE(IsWindowVisible(stats.Page(IDD_FORM_STATISTICS, 1)));
    stats.Select("Driver Info");
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_DRV_INFO);
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, TheFrameLaysOutItsBarsAndTheFixedSplitter)
{
    stats.Start();
    // Laid out before it was first shown: the command bar along the top, the status bar along the
    // bottom, the splitter between them.
    RECT frame{}, bar{}, status{}, client{};
    GetWindowRect(stats.Frame(), &frame);
    GetClientRect(stats.Frame(), &client);
    // The command bar is the band of a rebar.
    const HWND rebar = GetDlgItem(stats.Frame(), ATL_IDW_TOOLBAR);
    const HWND commandBar = GetDlgItem(rebar, ATL_IDW_COMMAND_BAR);
    GetWindowRect(commandBar, &bar);
    GetWindowRect(GetDlgItem(stats.Frame(), ATL_IDW_STATUS_BAR), &status);
    EXPECT_EQ(status.bottom, frame.bottom);
    EXPECT_EQ(status.right - status.left, client.right);
    EXPECT_EQ(bar.right - bar.left, client.right);
    RECT splitterPlace{};
    GetWindowRect(stats.Splitter(), &splitterPlace);
    EXPECT_EQ(splitterPlace.top, bar.bottom);
    EXPECT_EQ(splitterPlace.bottom, status.top);

    ASSERT_TRUE(SetWindowPos(stats.Frame(), nullptr, 0, 0, 800, 600, SWP_NOZORDER));
    stats.Settle();
    RECT tree{}, page{}, splitter{};
    GetWindowRect(stats.TreePage(), &tree);
    GetWindowRect(stats.Page(IDD_FORM_DRV_INFO), &page);
    GetWindowRect(stats.Splitter(), &splitter);
    EXPECT_EQ(tree.right - tree.left, 230);
    EXPECT_EQ(page.right, splitter.right);
    EXPECT_GT(page.left, tree.right);
    MINMAXINFO info{};
    SendMessageA(stats.Frame(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 550);
    EXPECT_EQ(info.ptMinTrackSize.y, 550);
    EXPECT_EQ(platform::gui::RenderText(rebar), "window class=ReBarWindow32 59392 \"\"\n"
                                                "  window class=WTL_CommandBar 59394 \"&File  &Options  &Info\"\n");
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, ADebugDriverGetsTheTraceMaskPageWithOneCheckableRowPerBit)
{
    Scripted().info.Flags = ZEL_USB_DRIVER_FLAG_DEBUG_BUILD;
    Scripted().traceMask = 5;
    stats.Start();
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Trace Mask", "Statistics", "  IN Stream 0",
                                                           "  OUT Stream 0", "  IN Channel Bundle 0",
                                                           "  OUT Channel Bundle 0"}));
    EXPECT_NE(StatsProgram::Text(stats.Page(IDD_FORM_DRV_INFO), IDC_DRIVER_INFO_TEXT).find("6.19.1234 (debug build)"),
              std::string::npos);
    stats.Select("Trace Mask");
    HWND page = stats.Page(IDD_FORM_TRACE_MASK);
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_TRACE_MASK);
    const auto rows = StatsProgram::Rows(page, IDC_TRACE_LIST, 2);
    ASSERT_EQ(rows.size(), 32u);
    for (int bit = 0; bit < 32; ++bit) {
        char number[4];
        std::snprintf(number, sizeof number, "%2u", bit);
        EXPECT_EQ(rows[static_cast<size_t>(bit)][0], number);
        EXPECT_EQ(StatsProgram::Checked(page, IDC_TRACE_LIST, bit), bit == 0 || bit == 2) << bit;
    }
    EXPECT_EQ(rows[0][1], "Fatal Errors, assertions");
    EXPECT_EQ(rows[5][1], "");
    EXPECT_EQ(rows[7][1], "IOCTL dispatching, static and device objects");
    EXPECT_EQ(rows[30][1], "ASIO buffer pointers");
    EXPECT_EQ(rows[31][1], "");
    EXPECT_EQ(platform::gui::RenderText(GetDlgItem(page, IDC_TRACE_LIST)).find("columns \"Bit\":40 \"Trace Bit Description\":"),
              std::string("listview 1008 \"\"\n  ").size());
    // Building the list sent nothing.
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_SET_TRACE_MASK), 0);
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, TickingABitSendsTheMaskAndSetAsDefaultSendsTheMaskShown)
{
    Scripted().info.Flags = ZEL_USB_DRIVER_FLAG_DEBUG_BUILD;
    Scripted().traceMask = 1;
    stats.Start();
    stats.Select("Trace Mask");
    HWND page = stats.Page(IDD_FORM_TRACE_MASK);
    stats.user.TickListRow(page, IDC_TRACE_LIST, 7);
    EXPECT_EQ(SentMasks(IOCTL_ZEL_USB_SET_TRACE_MASK), (std::vector<uint32_t>{0x81}));
    stats.user.TickListRow(page, IDC_TRACE_LIST, 0);
    EXPECT_EQ(SentMasks(IOCTL_ZEL_USB_SET_TRACE_MASK), (std::vector<uint32_t>{0x81, 0x80}));
    stats.user.Click(page, IDC_SET_DEFAULT);
    EXPECT_EQ(SentMasks(IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK), (std::vector<uint32_t>{0x80}));
    EXPECT_EQ(Scripted().defaultTraceMask, 0x80u);
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, AnUnchangedMaskKeepsTheListAndAChangedOneIsShownAtTheNextTick)
{
    Scripted().info.Flags = ZEL_USB_DRIVER_FLAG_DEBUG_BUILD;
    Scripted().traceMask = 1;
    stats.Start();
    stats.Select("Trace Mask");
    HWND page = stats.Page(IDD_FORM_TRACE_MASK);
    stats.user.SelectListRow(page, IDC_TRACE_LIST, 3);
    // A change of selection sends the mask too, unchanged.
    EXPECT_EQ(SentMasks(IOCTL_ZEL_USB_SET_TRACE_MASK).back(), 1u);
    stats.Tick();
    EXPECT_EQ(SendDlgItemMessageA(page, IDC_TRACE_LIST, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3);

    Scripted().traceMask = 0x400;
    stats.Tick();
    EXPECT_FALSE(StatsProgram::Checked(page, IDC_TRACE_LIST, 0));
    EXPECT_TRUE(StatsProgram::Checked(page, IDC_TRACE_LIST, 10));
    EXPECT_EQ(SendDlgItemMessageA(page, IDC_TRACE_LIST, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), -1);
    EXPECT_EQ(stats.Exit(), 1u);
}

// The page starts with all bits as the mask shown: a driver whose mask has every bit set still
// gets its rows.
TEST_F(StatsFrameTest, ADriverWithEveryTraceBitSetFillsTheList)
{
    Scripted().info.Flags = ZEL_USB_DRIVER_FLAG_DEBUG_BUILD;
    Scripted().traceMask = 0xFFFFFFFF;
    stats.Start();
    stats.Select("Trace Mask");
    HWND page = stats.Page(IDD_FORM_TRACE_MASK);
    ASSERT_EQ(StatsProgram::Rows(page, IDC_TRACE_LIST, 1).size(), 32u);
    EXPECT_TRUE(StatsProgram::Checked(page, IDC_TRACE_LIST, 0));
    EXPECT_TRUE(StatsProgram::Checked(page, IDC_TRACE_LIST, 31));
    stats.user.TickListRow(page, IDC_TRACE_LIST, 31);
    EXPECT_EQ(SentMasks(IOCTL_ZEL_USB_SET_TRACE_MASK), (std::vector<uint32_t>{0x7FFFFFFF}));
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, AConfigurationEventRebuildsTheTreeOnlyWhenTheBundleCountsChanged)
{
    stats.Start();
    const HTREEITEM first = reinterpret_cast<HTREEITEM>(
        SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_CHILD,
                     SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_NEXT,
                                  SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0))));
    ASSERT_NE(first, nullptr);
    Scripted().log.clear();

    // The same counts: the page shown is read again, the tree stays.
    Scripted().info.DriverBuildNumber = 77;
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    stats.Settle();
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_GET_ISO_STATISTICS), 0);
    EXPECT_NE(StatsProgram::Text(stats.Page(IDD_FORM_DRV_INFO), IDC_DRIVER_INFO_TEXT).find("6.19.77 "), std::string::npos);
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 4);
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(
                  SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_CHILD,
                               SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_NEXT,
                                            SendMessageA(stats.Tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0)))),
              first);

    // Another bundle and another stream: a new tree, before the next tick.
    Scripted().configuration.NumberOfInputBundles = 2;
    Scripted().configuration.InputBundleIds[1] = 0x303;
    Scripted().isoStatistics.NumberOfInStreams = 2;
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics", "  IN Stream 0", "  IN Stream 1",
                                                           "  OUT Stream 0", "  IN Channel Bundle 0",
                                                           "  IN Channel Bundle 1", "  OUT Channel Bundle 0"}));
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 6);
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, ADevicesStartedEventRefreshesTheSelectedPage)
{
    stats.Start();
    Scripted().info.DriverBuildNumber = 4321;
    control->QueueEvent(ZEL_USB_EVENT_DEVICES_STARTED);
    machine.RunUntilIdle();
    EXPECT_NE(StatsProgram::Text(stats.Page(IDD_FORM_DRV_INFO), IDC_DRIVER_INFO_TEXT).find("6.19.4321 "),
              std::string::npos);
    // Other events are read and left.
    control->QueueEvent(ZEL_USB_EVENT_ASIO_BUFFER_SIZE_CHANGED);
    machine.RunUntilIdle();
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, TheTimerFollowsTheDriverAndASelectedCounterPageThatGoesHandsOverToStatistics)
{
    stats.Start();
    stats.Select("OUT Channel Bundle 0");
    // The output bundle goes: within a second the tree follows, and the page shown with it.
    Scripted().configuration.NumberOfOutputBundles = 0;
    stats.Tick();
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics", "  IN Stream 0", "  OUT Stream 0",
                                                           "  IN Channel Bundle 0"}));
    EXPECT_EQ(stats.SelectedItem(), "Statistics");
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_STATISTICS_MAIN);
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 3);

    // Reads that fail leave the tree as it is.
    Scripted().configuration.NumberOfOutputBundles = 1;
    Scripted().failCode[IOCTL_ZEL_USB_GET_CONFIGURATION] = ZEL_USB_STATUS_FAILURE;
    stats.Tick();
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 3);
    // A failed stream-count read leaves the tree without counter pages until the next change.
    Scripted().failCode.clear();
    Scripted().failCode[IOCTL_ZEL_USB_GET_ISO_STATISTICS] = ZEL_USB_STATUS_FAILURE;
    stats.Tick();
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics"}));
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 0);
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, ADriverWithoutBundlesGetsNoStreamPagesEither)
{
    Scripted().configuration = ZEL_USB_CONFIGURATION{};
    stats.Start();
    stats.Tick();
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics"}));
    EXPECT_EQ(stats.Exit(), 1u);
}

// Counts above what the records hold make no more pages than the records have entries.
TEST_F(StatsFrameTest, CountsFromTheDriverAreClampedToTheRecords)
{
    Scripted().isoStatistics.NumberOfInStreams = 1000;
    Scripted().isoStatistics.NumberOfOutStreams = 17;
    Scripted().configuration.NumberOfInputBundles = 200;
    Scripted().configuration.NumberOfOutputBundles = 129;
    stats.Start();
    int in = 0, out = 0, inBundles = 0, outBundles = 0;
    for (const std::string& item : stats.TreeItems()) {
        in += item.rfind("  IN Stream ", 0) == 0;
        out += item.rfind("  OUT Stream ", 0) == 0;
        inBundles += item.rfind("  IN Channel Bundle ", 0) == 0;
        outBundles += item.rfind("  OUT Channel Bundle ", 0) == 0;
    }
    EXPECT_EQ(in, 16);
    EXPECT_EQ(out, 16);
    EXPECT_EQ(inBundles, 128);
    EXPECT_EQ(outBundles, 128);
    EXPECT_EQ(stats.TreeItems().back(), "  OUT Channel Bundle 127");
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, ClearStatisticsAsksTheDriverToClearItsCounters)
{
    stats.Start();
    PostMessageA(stats.Frame(), WM_COMMAND, ID_OPTIONS_CLEAR_STATISTICS, 0);
    machine.RunUntilIdle();
    EXPECT_EQ(Scripted().statisticsClears, 1);
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsFrameTest, TheAboutBoxShowsTheProgramAndClosesWithOk)
{
    stats.Start();
    PostMessageA(stats.Frame(), WM_COMMAND, ID_APP_ABOUT, 0);
    machine.RunUntilIdle();
    HWND about = FindWindowA(nullptr, "About");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(StatsProgram::Text(about, IDC_ABOUT_TEXT), "Quellmar USB Driver Statistics Panel v1.0");
    stats.user.Click(about, IDOK);
    machine.RunUntilIdle();
    EXPECT_EQ(FindWindowA(nullptr, "About"), nullptr);
    EXPECT_EQ(stats.Exit(), 1u);
}

// A device-interface broadcast whose name runs past the record's one-character field.
class InterfaceBroadcast {
public:
    explicit InterfaceBroadcast(const char* name)
    {
        const size_t length = std::strlen(name) + 1;
        bytes_.resize(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + length);
        DEV_BROADCAST_DEVICEINTERFACE_A header{};
        header.dbcc_size = static_cast<DWORD>(bytes_.size());
        header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        std::memcpy(bytes_.data(), &header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
        std::memcpy(bytes_.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), name, length);
    }
    LPARAM Record() { return reinterpret_cast<LPARAM>(bytes_.data()); }

private:
    std::vector<char> bytes_;
};

// Only device-interface broadcasts with a device name count. A removal drains what the driver
// queued, closes the handle, opens it again and registers again.
TEST_F(StatsFrameTest, DeviceBroadcastsReopenTheDriver)
{
    stats.Start();
    const int opens = Scripted().opens;
    const int registrations = CountOf(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT);
    InterfaceBroadcast shortName("\\\\?\\");
    SendMessageA(stats.Frame(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, shortName.Record());
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
    SendMessageA(stats.Frame(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&volume));
    SendMessageA(stats.Frame(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
    EXPECT_EQ(Scripted().opens, opens);

    InterfaceBroadcast named("\\\\?\\ROOT#ZELUSB#0000");
    SendMessageA(stats.Frame(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, named.Record());
    EXPECT_EQ(Scripted().opens, opens);  // an open driver stays open
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT), registrations);
    SendMessageA(stats.Frame(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, named.Record());
    EXPECT_EQ(Scripted().opens, opens + 1);
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT), 1);
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT), registrations + 1);
    // The events reach the frame on the new handle.
    Scripted().configuration.NumberOfOutputBundles = 0;
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_EQ(stats.TreeItems().back(), "  IN Channel Bundle 0");
    EXPECT_EQ(stats.Exit(), 1u);
}

}  // namespace

namespace {

class StatsRebuildTest : public StatsFrameTest {
protected:
    static void AddOutputBundle()
    {
        Scripted().configuration.NumberOfOutputBundles = 2;
        Scripted().configuration.OutputBundleIds[1] = 0x304;
    }
    static void RemoveOutputBundle() { Scripted().configuration.NumberOfOutputBundles = 1; }
    // The requests of one tick, by control code.
    std::map<uint32_t, int> TickRequests()
    {
        Scripted().log.clear();
        stats.Tick();
        std::map<uint32_t, int> counts;
        for (const LoggedRequest& r : Scripted().log)
            ++counts[r.code];
        return counts;
    }
};

// The same change of the bundle counts rebuilds the tree, once with the statistics item selected
// (no deleted item is selected) and once with a stream selected: deleting it moves the selection
// through items that are about to go, up to the statistics item.
TEST_F(StatsRebuildTest, ACheckDuringTheRebuildWaitsForTheNextTick)
{
    stats.Start();
    stats.Select("Statistics");
    AddOutputBundle();
    const int undisturbed = TickRequests()[IOCTL_ZEL_USB_GET_CONFIGURATION];
    RemoveOutputBundle();
    stats.Tick();

    stats.Select("IN Stream 0");
    AddOutputBundle();
    // Selecting the statistics page inside the rebuild checks nothing: no second read, and no
    // rebuild inside the rebuild.
    EXPECT_EQ(TickRequests()[IOCTL_ZEL_USB_GET_CONFIGURATION], undisturbed);
    EXPECT_EQ(stats.SelectedItem(), "Statistics");
    EXPECT_EQ(stats.TreeItems(), (std::vector<std::string>{"Driver Info", "Statistics", "  IN Stream 0",
                                                           "  OUT Stream 0", "  IN Channel Bundle 0",
                                                           "  OUT Channel Bundle 0", "  OUT Channel Bundle 1"}));
    EXPECT_EQ(stats.Exit(), 1u);
}

TEST_F(StatsRebuildTest, ItemsForgetTheirPagesBeforeTheyAreDeleted)
{
    stats.Start();
    stats.Select("Statistics");
    AddOutputBundle();
    std::map<uint32_t, int> undisturbed = TickRequests();
    RemoveOutputBundle();
    stats.Tick();

    // The selection moves from the deleted stream to its neighbours, which are deleted next: none
    // of their pages is shown (and read) on its way out.
    stats.Select("IN Stream 0");
    AddOutputBundle();
    std::map<uint32_t, int> moved = TickRequests();
    EXPECT_EQ(moved[IOCTL_ZEL_USB_GET_ISO_STATISTICS], undisturbed[IOCTL_ZEL_USB_GET_ISO_STATISTICS]);
    EXPECT_EQ(moved[IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE], undisturbed[IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE]);
    EXPECT_EQ(stats.SelectedItem(), "Statistics");
    EXPECT_EQ(stats.VisiblePage(), IDD_FORM_STATISTICS_MAIN);
    EXPECT_EQ(stats.PageCount(IDD_FORM_STATISTICS), 5);
    EXPECT_EQ(stats.Exit(), 1u);
}

}  // namespace

namespace {

// Closing deletes the statistics items with a stream selected: the selection moves to the
// statistics item, which must not show its page (a read of the driver after Exit) nor, with the
// bundle counts changed since the last tick, rebuild the tree inside the teardown's own loop.
TEST_F(StatsRebuildTest, ClosingWithACounterPageSelectedReadsNothingAndRebuildsNothing)
{
    stats.Start();
    stats.Select("IN Stream 0");
    AddOutputBundle();
    Scripted().log.clear();
    EXPECT_EQ(stats.Exit(), 1u);
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_GET_CONFIGURATION), 0);
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_GET_ISO_STATISTICS), 0);
    EXPECT_EQ(CountOf(IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE), 0);
}

}  // namespace

namespace {

// The frame keeps its minimum size, its status bar's first pane takes what the 140-pixel pane
// leaves, and its picture shows the menu (with Options, where Clear Statistics is) and, on a
// counter page taller than the list, the list's scroll bar.
TEST_F(StatsFrameTest, TheFrameKeepsItsMinimumSizeAndItsPictureShowsTheMenuAndTheScrollBar)
{
    stats.Start();
    ASSERT_TRUE(SetWindowPos(stats.Frame(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER));
    stats.Settle();
    RECT frame{};
    GetWindowRect(stats.Frame(), &frame);
    EXPECT_EQ(frame.right - frame.left, 550);
    EXPECT_EQ(frame.bottom - frame.top, 550);

    HWND bar = GetDlgItem(stats.Frame(), ATL_IDW_STATUS_BAR);
    RECT barPlace{};
    GetClientRect(bar, &barPlace);
    int rights[2] = {};
    ASSERT_EQ(SendMessageA(bar, SB_GETPARTS, 2, reinterpret_cast<LPARAM>(rights)), 2);
    EXPECT_EQ(rights[0], barPlace.right - 140);

    stats.Select("IN Stream 0");
    const std::string svg = platform::gui::RenderSvg(stats.Frame());
    const size_t menu = svg.find("<g class=\"menubar\">");
    ASSERT_NE(menu, std::string::npos);
    const std::string bar0 = svg.substr(menu, svg.find("</g>", menu) - menu);
    for (const char* item : {">File</text>", ">Options</text>", ">Info</text>"})
        EXPECT_NE(bar0.find(item), std::string::npos) << item;
    EXPECT_NE(svg.find("<g class=\"vscroll\">"), std::string::npos);
    EXPECT_EQ(stats.Exit(), 1u);
}

}  // namespace

namespace {

// The program's thread has COM initialised (apartment) while the panel runs, and uninitialised
// once it has ended.
TEST_F(StatsFrameTest, TheProgramRunsWithComInitialisedAndUninitialisesIt)
{
    stats.Start();
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(stats.Frame(), &process);
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(platform::win32::ComInitialisations(thread), 1);
    EXPECT_EQ(stats.Exit(), 1u);
    EXPECT_EQ(platform::win32::ComInitialisations(thread), 0);
}

}  // namespace

namespace {

// Whether a list's rows need more height than its view, where a scroll bar belongs.
bool RowsExceedTheView(HWND list)
{
    constexpr int kRowHeight = 20;  // a row and the header, as the list draws them
    RECT place{};
    GetClientRect(list, &place);
    const auto rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    return rows * kRowHeight > place.bottom - 2 - kRowHeight;
}

// Every page the tree offers and the About box, rendered by rsvg-convert as people see them: the
// frame's menu bar below its title bar on every page, a list's scroll bar exactly where its rows
// exceed its view (the 26 counters of a stream), no menu bar on the About box.
TEST_F(StatsFrameTest, EveryPagesPictureShowsTheMenuBarAndAScrollBarWhereTheRowsExceedTheList)
{
    if (const std::string missing = testsupport::PixelsUnavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    Scripted().info.Flags = ZEL_USB_DRIVER_FLAG_DEBUG_BUILD;  // with the Trace Mask page
    stats.Start();
    // At its minimum size, where a stream's counters need more than the list shows.
    ASSERT_TRUE(SetWindowPos(stats.Frame(), nullptr, 0, 0, 550, 550, SWP_NOMOVE | SWP_NOZORDER));
    stats.Settle();
    std::vector<std::string> labels;
    for (const std::string& item : stats.TreeItems())
        labels.push_back(item.substr(item.find_first_not_of(' ')));
    ASSERT_GE(labels.size(), 5u);
    bool counterPageSeen = false;
    for (const std::string& label : labels) {
        SCOPED_TRACE(label);
        stats.Select(label);
        HWND page = stats.Page(stats.VisiblePage());
        testsupport::Pixels pixels;
        ASSERT_TRUE(testsupport::RenderPixels(stats.Frame(), &pixels));
        EXPECT_TRUE(testsupport::MenuBarDrawn(pixels));
        for (int id : {IDC_STATISTICS_LIST, IDC_TRACE_LIST}) {
            HWND list = page ? GetDlgItem(page, id) : nullptr;
            if (!list || !IsWindowVisible(list))
                continue;
            const bool exceeds = RowsExceedTheView(list);
            if (label == "IN Stream 0") {
                EXPECT_GE(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 26);
                EXPECT_TRUE(exceeds);
                counterPageSeen = true;
            }
            EXPECT_EQ(testsupport::VerticalThumbDrawn(pixels, testsupport::PlaceIn(stats.Frame(), list)), exceeds)
                << "list " << id;
        }
    }
    EXPECT_TRUE(counterPageSeen);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Trace Mask"), labels.end());

    PostMessageA(stats.Frame(), WM_COMMAND, ID_APP_ABOUT, 0);
    machine.RunUntilIdle();
    HWND about = FindWindowA(nullptr, "About");
    ASSERT_NE(about, nullptr);
    testsupport::Pixels pixels;
    ASSERT_TRUE(testsupport::RenderPixels(about, &pixels));
    EXPECT_FALSE(testsupport::MenuBarDrawn(pixels));
    EXPECT_EQ(pixels.At(static_cast<int>(pixels.Width()) - 4, platform::gui::Window::kCaptionHeight + 8), testsupport::kFace);
    stats.user.Click(about, IDOK);
    machine.RunUntilIdle();
    EXPECT_EQ(stats.Exit(), 1u);
}

// Without a usable driver the frame shows only the no-driver page, still below its menu bar.
TEST_F(StatsFrameTest, TheNoDriverPagesPictureShowsTheMenuBar)
{
    if (const std::string missing = testsupport::PixelsUnavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    Scripted().info.InterfaceMajorVersion = 2;
    stats.Start();
    ASSERT_EQ(stats.VisiblePage(), IDD_FORM_NO_DRIVER);
    testsupport::Pixels pixels;
    ASSERT_TRUE(testsupport::RenderPixels(stats.Frame(), &pixels));
    EXPECT_TRUE(testsupport::MenuBarDrawn(pixels));
    EXPECT_EQ(stats.Exit(), 1u);
}

}  // namespace
