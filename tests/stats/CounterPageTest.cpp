// The counter pages as a user meets them, on the scriptable control device: the rows each page
// builds, the values at each refresh, red error counters, the description of the selected row,
// the columns' widths, and what a page keeps when the driver stops answering.
#include <cstring>

#include "CounterPageSupport.h"
#include "CounterPages.h"
#include "FormIsoChannel.h"
#include "FormIsoInStreams.h"
#include "FormIsoOutStreams.h"
#include "MachineTest.h"
#include "ScriptedControlDevice.h"
#include "StatsResources.h"
#include "ZelUsbDriver.h"
#include "platform/gui/ScriptedUser.h"
#include "resource.h"

using namespace cpltest;
using namespace statstest;

namespace {

// Checks what the counter pages draw when a scripted control device answers in the driver's place.
// SetUp writes a small configuration into the state behind Scripted(), and a test changes that
// state before or while a page is open. InPanel runs the test body in the panel's process with the
// global driver pointer set, and Make builds a page there and shows it. The result is read back
// from the list as text, with a colour appended when a value is not black. Pages and windows exist
// only inside an InPanel body, while the scripted state lasts from one body to the next within a
// test.
constexpr const char* kPrompt = "Please select a counter to show its description.";

class CounterPageTest : public testsupport::MachineTest {
protected:
    // Scripts two IN streams, one OUT stream, one input bundle and two output bundles. The tests
    // rely on these counts, for instance when they pick the first index that does not exist.
    void SetUp() override
    {
        stats::Resources();
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        app = &machine.CreateProcess(stats::kImageName);
        ZEL_USB_ISO_STATISTICS& s = Scripted().isoStatistics;
        s.NumberOfInStreams = 2;
        s.NumberOfOutStreams = 1;
        s.In[0].EndpointAddress = 0x82;
        s.In[0].TotalPacketsReceived = 8000;
        s.In[0].ExpectedDBS = 12;
        s.In[1].EndpointAddress = 0x84;
        s.Out[0].EndpointAddress = 0x01;
        s.Out[0].IsCallbackMaster = 1;
        s.Out[0].TotalPacketsSent = 7999;
        Scripted().configuration.NumberOfInputBundles = 1;
        Scripted().configuration.InputBundleIds[0] = 0x40;
        Scripted().configuration.NumberOfOutputBundles = 2;
        Scripted().configuration.OutputBundleIds[0] = 0x50;
        Scripted().configuration.OutputBundleIds[1] = 0x60;
        // The second argument is the first channel's id, so this bundle holds 0x101 and 0x102.
        // Just the first channel of each bundle gets a record below, since the pages ask for no
        // other.
        Scripted().bundles[0x40] = StereoBundle(0x40, 0x101);
        Scripted().bundles[0x50] = StereoBundle(0x50, 0x201);
        Scripted().bundles[0x60] = StereoBundle(0x60, 0x203);
        Scripted().inputs = {ChannelRecord(0x101, 7, ZEL_USB_DIRECTION_INPUT, "Analog In 1")};
        Scripted().outputs = {ChannelRecord(0x201, 7, ZEL_USB_DIRECTION_OUTPUT, "Analog Out 1"),
                              ChannelRecord(0x203, 7, ZEL_USB_DIRECTION_OUTPUT, "Analog Out 3")};
    }
    void TearDown() override
    {
        // The device was built on the machine's kernel, so it is released before the base class
        // tears down.
        control.reset();
        MachineTest::TearDown();
    }
    // Runs `body` in the panel's process with the driver open (unless `open` is false) and a
    // window to hold the pages.
    template <class F>
    void InPanel(F body, bool open = true)
    {
        machine.RunInProcess(*app, "gui", [&] {
            CZelUsbDriver driver;
            if (open) {
                ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
                // Set only when the driver is open, so with open false the pages meet a null
                // pointer.
                g_pZelUsbDriver = &driver;
            }
            parent = CreatePageParent();
            body();
            DestroyWindow(parent);
            // The driver is a local of this lambda, so the global must not keep pointing at it.
            g_pZelUsbDriver = nullptr;
        });
    }
    // The page's window made as the frame makes it, and shown.
    std::unique_ptr<CFormBase> Make(CounterPageKind kind, unsigned index)
    {
        std::unique_ptr<CFormBase> page = CreateCounterPage(kind, index, parent);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(page->GetFormWindow(), nullptr);
        // A page from here has its values filled in, unlike one made by Create alone, as the last
        // test shows.
        page->Show();
        return page;
    }
    static HWND List(CFormBase& page) { return GetDlgItem(page.GetFormWindow(), IDC_STATISTICS_LIST); }
    static std::string Description(CFormBase& page)
    {
        // Starts out empty, so a control without text gives an empty string. Text beyond 255
        // characters would be cut off.
        char text[256] = "";
        GetWindowTextA(GetDlgItem(page.GetFormWindow(), IDC_DESCRIPTION), text, sizeof(text));
        return text;
    }
    std::unique_ptr<ScriptedControlDevice> control;
    // Refers to the process that CreateProcess returned by reference, and is not owned here.
    platform::Process* app = nullptr;
    HWND parent = nullptr;
    platform::gui::ScriptedUser user{machine};
};

TEST_F(CounterPageTest, AnInStreamPageListsItsCountersWithValuesAndRedErrors)
{
    Scripted().isoStatistics.In[0].IsoRxError = 1;
    InPanel([&] {
        auto page = Make(CounterPageKind::IsoInStream, 0);
        const std::vector<std::string> rows = DrawnRows(*page);
        // A title row, a blank row and 26 counters, which take rows 2 to 27.
        ASSERT_EQ(rows.size(), 28u);
        EXPECT_EQ(rows[0], "row 0: \"In Stream 0\" | \"\"");
        EXPECT_EQ(rows[1], "row 1: \"\" | \"\"");
        EXPECT_EQ(rows[2], "row 2: \"USB ISO Endpoint\" | \"0x82\"");
        EXPECT_EQ(rows[27], "row 27: \"MaxDataBlocksPerPacket\" | \"0\"");
        EXPECT_EQ(DrawnRow(*page, "TotalPacketsReceived"), "\"TotalPacketsReceived\" | \"8000\"");
        EXPECT_EQ(DrawnRow(*page, "ExpectedDBS"), "\"ExpectedDBS\" | \"12 quadlets\"");
        // Red is 0x003200FA (red 250, blue 50), drawn in the value column only.
        EXPECT_EQ(DrawnRow(*page, "IsoRxError"), "\"IsoRxError\" | \"1\" #FA0032");
        // An error value of zero stays black, and codes are drawn as eight hexadecimal digits.
        EXPECT_EQ(DrawnRow(*page, "LastUrbError"), "\"LastUrbError\" | \"0x00000000\"");
        EXPECT_EQ(Description(*page), kPrompt);

        // Renders the whole list, because DrawnRows drops the lines that are not rows.
        std::string list = platform::gui::RenderText(List(*page));
        EXPECT_NE(list.find("columns \"\":"), std::string::npos) << list;
        DestroyWindow(page->GetFormWindow());
    });
}

TEST_F(CounterPageTest, EachRefreshShowsTheCountersAsTheDriverHasThemNow)
{
    InPanel([&] {
        auto page = Make(CounterPageKind::IsoInStream, 1);
        EXPECT_EQ(DrawnRows(*page)[0], "row 0: \"In Stream 1\" | \"\"");
        EXPECT_EQ(DrawnRow(*page, "USB ISO Endpoint"), "\"USB ISO Endpoint\" | \"0x84\"");
        EXPECT_EQ(DrawnRow(*page, "MissingPacket"), "\"MissingPacket\" | \"0\"");
        // Changes the device behind an open page, so the new values can reach the rows only
        // through Refresh.
        Scripted().isoStatistics.In[1].MissingPacket = 5;
        Scripted().isoStatistics.In[1].TotalPacketsReceived = 123456;
        page->Refresh();
        // A non-zero error counter turns red, while the packet total below is non-zero too and
        // stays black.
        EXPECT_EQ(DrawnRow(*page, "MissingPacket"), "\"MissingPacket\" | \"5\" #FA0032");
        EXPECT_EQ(DrawnRow(*page, "TotalPacketsReceived"), "\"TotalPacketsReceived\" | \"123456\"");
        // Cleared: back to black.
        Scripted().isoStatistics.In[1].MissingPacket = 0;
        page->Refresh();
        EXPECT_EQ(DrawnRow(*page, "MissingPacket"), "\"MissingPacket\" | \"0\"");
        DestroyWindow(page->GetFormWindow());
    });
}

TEST_F(CounterPageTest, AFailedReadKeepsTheValuesAndColoursShownBefore)
{
    Scripted().isoStatistics.In[0].IsoRxError = 2;
    InPanel([&] {
        auto in = Make(CounterPageKind::IsoInStream, 0);
        auto out = Make(CounterPageKind::OutputBundle, 1);
        // The snapshots hold the drawn text with its colours, so the comparisons below also catch
        // a colour lost in a failed refresh.
        const std::vector<std::string> inBefore = DrawnRows(*in);
        const std::vector<std::string> outBefore = DrawnRows(*out);
        EXPECT_EQ(DrawnRow(*in, "IsoRxError"), "\"IsoRxError\" | \"2\" #FA0032");
        EXPECT_EQ(DrawnRow(*out, "Direction"), "\"Direction\" | \"Output\"");

        // One failing request for each page. The configuration can still be read, so the bundle
        // page gets past its first request and fails at the second.
        Scripted().failCode[IOCTL_ZEL_USB_GET_ISO_STATISTICS] = ZEL_USB_STATUS_NO_DEVICE;
        Scripted().failCode[IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE] = ZEL_USB_STATUS_NO_DEVICE;
        in->Refresh();
        out->Refresh();
        EXPECT_EQ(DrawnRows(*in), inBefore);
        EXPECT_EQ(DrawnRows(*out), outBefore);

        // With the codes cleared, the configuration and the bundle can be read again, and only the
        // last step, the channel's properties, fails.
        Scripted().failCode.clear();
        Scripted().outputs.clear();  // the channel went away: its properties cannot be read
        out->Refresh();
        EXPECT_EQ(DrawnRows(*out), outBefore);
        DestroyWindow(in->GetFormWindow());
        DestroyWindow(out->GetFormWindow());
    });
}

TEST_F(CounterPageTest, AnOutStreamPageShowsTheMasterFlagsAndItsCounters)
{
    InPanel([&] {
        auto page = Make(CounterPageKind::IsoOutStream, 0);
        const std::vector<std::string> rows = DrawnRows(*page);
        // A title row, a blank row and 21 counters.
        ASSERT_EQ(rows.size(), 23u);
        EXPECT_EQ(rows[0], "row 0: \"Out Stream 0\" | \"\"");
        EXPECT_EQ(rows[2], "row 2: \"USB ISO Endpoint\" | \"0x01\"");
        // The flags are drawn as words: SetUp sets IsCallbackMaster to 1 and leaves this one
        // alone.
        EXPECT_EQ(rows[3], "row 3: \"IsSampleClockMaster\" | \"no\"");
        EXPECT_EQ(rows[4], "row 4: \"IsCallbackMaster\" | \"yes\"");
        EXPECT_EQ(rows[5], "row 5: \"TotalPacketsSent\" | \"7999\"");
        // 0xB5 is the micro sign in the Windows Latin code page. The escape ends before the s,
        // which is not a hexadecimal digit.
        EXPECT_EQ(DrawnRow(*page, "MinCallbackInterval"), "\"MinCallbackInterval\" | \"0 \xB5s\"");
        DestroyWindow(page->GetFormWindow());
    });
}

TEST_F(CounterPageTest, BundlePagesShowTheFirstChannelAndKeepItsNamesUntilRebuilt)
{
    InPanel([&] {
        auto input = Make(CounterPageKind::InputBundle, 0);
        auto output = Make(CounterPageKind::OutputBundle, 1);
        // The whole page is compared: title, blank row and three properties. Both names are the
        // same at first because the record was made from a single name.
        EXPECT_EQ(DrawnRows(*input), (std::vector<std::string>{"row 0: \"Input Channel Bundle 0\" | \"\"", "row 1: \"\" | \"\"",
                                                          "row 2: \"HardwareName\" | \"Analog In 1\"",
                                                          "row 3: \"NickName\" | \"Analog In 1\"",
                                                          "row 4: \"Direction\" | \"Input\""}));
        EXPECT_EQ(DrawnRows(*output)[0], "row 0: \"Output Channel Bundle 1\" | \"\"");
        EXPECT_EQ(DrawnRow(*output, "HardwareName"), "\"HardwareName\" | \"Analog Out 3\"");
        EXPECT_EQ(DrawnRow(*output, "Direction"), "\"Direction\" | \"Output\"");

        // A rename shows only on a page built afterwards.
        std::strcpy(Scripted().inputs[0].Nickname, "Vocals");
        // This refresh can read the new name and still leaves the row alone: the names are fixed
        // when the rows are built, unlike the stream counters.
        input->Refresh();
        EXPECT_EQ(DrawnRow(*input, "NickName"), "\"NickName\" | \"Analog In 1\"");
        // A second page on the same bundle shows that the device did offer the new name, so the
        // old page kept its own copy.
        auto rebuilt = Make(CounterPageKind::InputBundle, 0);
        EXPECT_EQ(DrawnRow(*rebuilt, "NickName"), "\"NickName\" | \"Vocals\"");
        for (auto* page : {input.get(), output.get(), rebuilt.get()})
            DestroyWindow(page->GetFormWindow());
    });
}

TEST_F(CounterPageTest, SelectingARowShowsItsDescriptionAndNoSelectionThePrompt)
{
    InPanel([&] {
        auto page = Make(CounterPageKind::IsoInStream, 0);
        HWND window = page->GetFormWindow();
        struct Case {
            int row;
            const char* description;
        };
        // Rows 0 and 1 are the title and the blank row, which have no description of their own. As
        // row 10 is selected first, the prompt has to replace a description already shown.
        for (const Case& c : {Case{10, "The USBD reported an error during reception of an isochronous packet."},
                              Case{0, kPrompt}, Case{1, kPrompt}, Case{2, "Isochronous endpoint number."},
                              Case{27, "Maximum number of data blocks per (non-empty) packet. Only available in the "
                                       "debug build."}}) {
            user.SelectListRow(window, IDC_STATISTICS_LIST, c.row);
            EXPECT_EQ(Description(*page), c.description) << c.row;
        }
        // The last case left row 27 selected, so its description must give way to the prompt here.
        user.ClearListSelection(window, IDC_STATISTICS_LIST);
        EXPECT_EQ(Description(*page), kPrompt);
        DestroyWindow(window);
    });
}

TEST_F(CounterPageTest, TheNamesTakeThreeFifthsOfTheListAndTheValuesTwo)
{
    InPanel([&] {
        auto page = Make(CounterPageKind::IsoInStream, 0);
        HWND list = List(*page);
        RECT window, client;
        GetWindowRect(list, &window);
        GetClientRect(list, &client);
        // The part of the window's width outside its client area. SetWindowPos takes the outer
        // width, so this is added to get an exact client width.
        const int border = (window.right - window.left) - client.right;
        struct Case {
            int clientWidth, names, values;
        };
        // Each width is rounded down on its own: for 416, three fifths are 249.6 and give 249, two
        // fifths are 166.4 and give 166, and one pixel stays unused. A width of 1 gives two
        // columns of 0.
        for (const Case& c : {Case{500, 300, 200}, Case{1, 0, 0}, Case{416, 249, 166}}) {
            SetWindowPos(list, nullptr, 0, 0, c.clientWidth + border, 100, SWP_NOZORDER | SWP_NOMOVE);
            // Resizing the list does not send the page a size message of its own, so the layout is
            // called directly.
            page->OnSize();
            EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), c.names) << c.clientWidth;
            EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), c.values) << c.clientWidth;
        }
        // No width: the columns stay as they were.
        SetWindowPos(list, nullptr, 0, 0, border, 100, SWP_NOZORDER | SWP_NOMOVE);
        page->OnSize();
        EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), 249);
        EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), 166);
        DestroyWindow(page->GetFormWindow());
    });
}

// Pages the driver has nothing for are made without rows, and their windows stay empty.
TEST_F(CounterPageTest, APageWithoutItsStreamOrBundleHasNoRows)
{
    struct Case {
        const char* what;
        CounterPageKind kind;
        unsigned index;
        // A plain function pointer, so the lambdas in the table cannot capture anything. They
        // reach the device through Scripted().
        void (*script)();
    };
    // The first four indexes are one past what SetUp scripts, for example IN stream 2 when streams
    // 0 and 1 exist. In the last two cases the index is below the claimed count, 16 of 100, so
    // only the size of the record can rule it out. Those cases leave their counts changed and must
    // stay at the end: with 100 IN streams claimed, index 2 would no longer be missing.
    const Case cases[] = {
        {"no such IN stream", CounterPageKind::IsoInStream, 2, [] {}},
        {"no such OUT stream", CounterPageKind::IsoOutStream, 1, [] {}},
        {"no such input bundle", CounterPageKind::InputBundle, 1, [] {}},
        {"no such output bundle", CounterPageKind::OutputBundle, 2, [] {}},
        {"statistics unreadable", CounterPageKind::IsoInStream, 0,
         [] { Scripted().failCode[IOCTL_ZEL_USB_GET_ISO_STATISTICS] = ZEL_USB_STATUS_NO_DEVICE; }},
        {"bundle unreadable", CounterPageKind::InputBundle, 0, [] { Scripted().bundles.clear(); }},
        // More streams than the record has room for: the entries past its end are not the driver's.
        {"IN stream past the record", CounterPageKind::IsoInStream, 16,
         [] { Scripted().isoStatistics.NumberOfInStreams = 100; }},
        {"OUT stream past the record", CounterPageKind::IsoOutStream, 20,
         [] { Scripted().isoStatistics.NumberOfOutStreams = 0xFFFFFFFF; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the failure that an earlier case may have scripted, before this case sets up its
        // own.
        Scripted().failCode.clear();
        c.script();
        InPanel([&] {
            auto page = Make(c.kind, c.index);
            EXPECT_TRUE(DrawnRows(*page).empty());
            // A refresh of a page without rows must cope with the empty list and must not add any.
            page->Refresh();
            EXPECT_TRUE(DrawnRows(*page).empty());
            DestroyWindow(page->GetFormWindow());
        });
        // Puts back the bundle that the unreadable case removes.
        Scripted().bundles[0x40] = StereoBundle(0x40, 0x101);
    }
}

TEST_F(CounterPageTest, WithoutTheDriverAPageIsMadeEmptyWithoutARequest)
{
    InPanel(
        [&] {
            for (CounterPageKind kind : {CounterPageKind::IsoInStream, CounterPageKind::IsoOutStream,
                                         CounterPageKind::InputBundle, CounterPageKind::OutputBundle}) {
                auto page = Make(kind, 0);
                EXPECT_TRUE(DrawnRows(*page).empty());
                DestroyWindow(page->GetFormWindow());
            }
        },
        false);
    // The scripted device is there and could answer, so an empty log means that the pages gave up
    // on the null driver pointer and not on a failed request.
    EXPECT_TRUE(Scripted().log.empty());
}

TEST_F(CounterPageTest, ADestroyedPageKeepsItsRowObjects)
{
    InPanel([&] {
        // Made directly instead of through Make, to see the page between its creation and its
        // first refresh.
        CFormIsoInStreams page(0);
        ASSERT_NE(page.Create(parent), nullptr);
        HWND list = GetDlgItem(page.m_hWnd, IDC_STATISTICS_LIST);
        EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 28);
        // The value column stays empty until the page is refreshed.
        EXPECT_EQ(DrawnRow(page, "TotalPacketsReceived"), "\"TotalPacketsReceived\" | \"\"");
        page.DestroyWindow();
        // The list control went with the window, so the rows counted here are the page's own
        // objects.
        EXPECT_EQ(page.GetItems().GetCount(), 28u);
    });
}

}  // namespace
