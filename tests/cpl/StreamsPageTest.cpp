// The Streams page: on the scriptable control device, each plug state and error code as its
// column and its details (the real driver's plugs never connect or fail); on the real driver, the
// device's row with empty plug columns; and the page reads the driver when it is shown.
#include <string>
#include <vector>

#include "RealDriverCplTest.h"
#include "ScriptedCplTest.h"

using namespace cpltest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Builds a connected plug for the scripted stream status, which the page turns into a column text
// and, once its row is selected, into details. The rate count is taken from the list, while the
// copy stops at the record's capacity, so a longer list cannot write past the array. `current` is
// the rate the details put in brackets; 0 matches none, so no rate is bracketed. A plug left as {}
// stands for one that is neither connected nor failed and shows nothing.
ZEL_USB_PLUG_STATUS Connected(int32_t stream, uint32_t current, std::vector<uint32_t> rates)
{
    ZEL_USB_PLUG_STATUS plug{ZEL_USB_PLUG_STATE_CONNECTED, 0, stream, current, static_cast<uint32_t>(rates.size()), {}};
    for (size_t i = 0; i < rates.size() && i < ZEL_USB_MAX_SAMPLE_RATES; ++i)
        plug.SampleRates[i] = rates[i];
    return plug;
}

// A failed plug has no stream and no rates; the error code alone decides the details, while the
// column reads "connect failed" whatever the code.
ZEL_USB_PLUG_STATUS Failed(uint32_t error)
{
    return ZEL_USB_PLUG_STATUS{ZEL_USB_PLUG_STATE_CONNECT_FAILED, error, ZEL_USB_NO_ISO_STREAM, 0, 0, {}};
}

class StreamsPageTest : public ScriptedCplTest {
protected:
    // The page's window exists before it is shown, so it can be fetched first; selecting it in the
    // tree makes it read the driver. Devices, statuses and failures must therefore be scripted
    // before this call.
    void Start()
    {
        program = &cpl.Start("");
        page = cpl.Page(IDD_PAGE_STREAMS);
        ASSERT_NE(page, nullptr);
        cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Streams");
        ASSERT_EQ(cpl.VisiblePage(), IDD_PAGE_STREAMS);
    }
    // The five columns are the device's name and its plugs in the order audio out, audio in, synch
    // out, synch in.
    Rows RowsShown() const { return CplProgram::Rows(page, IDC_STREAM_LIST, 5); }
    std::string Details() const { return CplProgram::Text(page, IDC_STREAM_DETAILS); }

    HWND page = nullptr;
};

TEST_F(StreamsPageTest, EachPlugStateShowsInItsColumnAndTheSelectedDevicesDetails)
{
    // The current rate stands in brackets at its place in the list, and each rate, the last
    // included, is followed by two spaces.
    const std::string connected48k = "successfully connected\n   Isochronous stream number: 1\n   "
                                     "Supported sampling rates (Hz): 44100  [48000]  96000  ";
    // The details join four plug texts with three line breaks, and an empty plug still keeps its
    // place. A failure in the second plug alone thus starts with one break and ends with two. A
    // code without a text leaves nothing after the colon, and 64000, a rate the page has no name
    // for, reads "unknown". An unreadable status gives no details at all, not even the breaks.
    struct Case {
        const char* what;
        ZEL_USB_DEVICE_STREAM_STATUS status;
        bool unreadable;
        std::vector<std::string> row;
        std::string details;
    } const cases[] = {
        {"state 3 in the first block",
         {0, Connected(1, 48000, {44100, 48000, 96000}), {}, {}, {}}, false,
         {"Studio", "connected (1)", "", "", ""},
         "AudioOutPlug: " + connected48k + "\n\n\n"},
        {"state 4 with 0xE0000073 in the second block",
         {0, {}, Failed(ZEL_USB_STATUS_BANDWIDTH_ALLOCATION_FAILED), {}, {}}, false,
         {"Studio", "", "connect failed", "", ""},
         "\nAudioInPlug: connect failed (Error code 0xE0000073: Bandwidth allocation failed.)\n\n"},
        {"a code without a text",
         {0, {}, {}, Failed(ZEL_USB_STATUS_FAILURE), {}}, false,
         {"Studio", "", "", "connect failed", ""},
         "\n\nSynchOutPlug: connect failed (Error code 0xE0000001: )\n"},
        {"each error text",
         {0, Failed(ZEL_USB_STATUS_FCP_REQUEST_REJECTED), Failed(ZEL_USB_STATUS_CHANNEL_ALLOCATION_FAILED),
          Failed(ZEL_USB_STATUS_ISO_RESOURCE_ALLOCATION_FAILED), Failed(ZEL_USB_STATUS_START_STREAMING_FAILED)},
         false,
         {"Studio", "connect failed", "connect failed", "connect failed", "connect failed"},
         "AudioOutPlug: connect failed (Error code 0xE0000022: Negative response for an FCP request.)\n"
         "AudioInPlug: connect failed (Error code 0xE0000072: Channel allocation failed.)\n"
         "SynchOutPlug: connect failed (Error code 0xE0000074: ISO resource allocation failed.)\n"
         "SynchInPlug: connect failed (Error code 0xE0000076: Start streaming failed.)"},
        {"the last two error texts and an unnamed rate",
         {0, Failed(ZEL_USB_STATUS_CHANNEL_NUMBER_CHANGED), Failed(ZEL_USB_STATUS_PLUG_RATE_NOT_SUPPORTED), {},
          Connected(4, 192000, {64000, 32000, 88200, 176400, 192000})},
         false,
         {"Studio", "connect failed", "connect failed", "", "connected (4)"},
         "AudioOutPlug: connect failed (Error code 0xE0000077: Channel number has changed because of bus reset.)\n"
         "AudioInPlug: connect failed (Error code 0xE0000080: Selected sampling rate not supported.)\n\n"
         "SynchInPlug: successfully connected\n   Isochronous stream number: 4\n   "
         "Supported sampling rates (Hz): unknown    32000  88200  176400  [192000]  "},
        {"a rate count above the record's eight",
         {0, Connected(2, 0, {32000, 44100, 48000, 88200, 96000, 176400, 192000, 32000}), {}, {}, {}}, false,
         {"Studio", "connected (2)", "", "", ""},
         "AudioOutPlug: successfully connected\n   Isochronous stream number: 2\n   Supported sampling rates (Hz): "
         "32000  44100  48000  88200  96000  176400  192000  32000  \n\n\n"},
        {"an unreadable status", {}, true, {"Studio", "", "", "", ""}, ""},
    };
    // Each case runs a program of its own, because the page reads the status on being shown;
    // quitting at the end makes way for the next start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted().devices = {DeviceRecord(7, 0, "Studio")};
        ZEL_USB_DEVICE_STREAM_STATUS status = c.status;
        // Connected can only count the rates it is given, so the excessive count is written in
        // afterwards. The page is told of 1000 rates and must stop at the eight the record holds.
        if (std::string(c.what) == "a rate count above the record's eight")
            status.AudioOutPlug.NumberOfSampleRates = 1000;  // more than the record holds
        Scripted().streamStatus = {{7, status}};
        Scripted().failCode.clear();
        if (c.unreadable)
            Scripted().failCode[IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS] = ZEL_USB_STATUS_NOT_FOUND;
        Start();
        // Stops the test on a wrong list, since the selection below relies on row 0 being there.
        ASSERT_EQ(RowsShown(), Rows{c.row});
        // Showing the page selects no row, so the details stay empty until the user picks one.
        EXPECT_EQ(Details(), "");
        cpl.user.SelectListRow(page, IDC_STREAM_LIST, 0);
        EXPECT_EQ(Details(), c.details);
        EXPECT_EQ(cpl.Quit(*program), 0u);
    }
}

// Follows one page through hiding, showing and an event. The script is changed behind its back at
// each step, so the rows tell whether the page has read the driver again.
TEST_F(StreamsPageTest, ThePageReadsTheDriverWhenShownAndOnDriverEventsOnly)
{
    Scripted().devices = {DeviceRecord(7, 0, "Studio"), DeviceRecord(8, 1, "Mobile")};
    Scripted().streamStatus = {{7, {0, Connected(1, 48000, {48000}), {}, {}, {}}}, {8, {}}};
    Scripted().synchModes[8].DeviceId = 8;
    Start();
    EXPECT_EQ(RowsShown(), (Rows{{"Studio", "connected (1)", "", "", ""}, {"Mobile", "", "", "", ""}}));
    cpl.user.SelectListRow(page, IDC_STREAM_LIST, 1);
    // A readable device with four empty plugs: only the three breaks between them remain.
    EXPECT_EQ(Details(), "\n\n\n");

    // Hidden, the page does not look.
    cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Devices");
    // Changed while the page is hidden; the new state must appear in the row only once the page is
    // shown again.
    Scripted().streamStatus[8].AudioInPlug = Failed(ZEL_USB_STATUS_BANDWIDTH_ALLOCATION_FAILED);
    control->ClearLog();
    // Three seconds are enough to expose a timer that polls once a second, as the Settings page
    // has.
    machine.RunFor(platform::Milliseconds(3000));
    machine.RunUntilIdle();
    for (uint32_t code : control->Codes())
        EXPECT_NE(code, IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS);

    // Shown again, it reads the driver and drops the details.
    cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Streams");
    // The failure scripted while the page was hidden is now in the row. The row selected before is
    // not selected again, hence the empty details.
    EXPECT_EQ(RowsShown()[1], (std::vector<std::string>{"Mobile", "", "connect failed", "", ""}));
    EXPECT_EQ(Details(), "");

    // A driver event reads it too, and an unreadable device list empties the page.
    Scripted().failCode[IOCTL_ZEL_USB_GET_DEVICE_LIST] = ZEL_USB_STATUS_NOT_OPEN;
    // The list fails before the event is queued, so the rows can only vanish if the event itself
    // made the page read again; nothing was selected or shown in between.
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_TRUE(RowsShown().empty());
    EXPECT_EQ(Details(), "");
}

// One device the driver cannot read is left out; the others show, as on the Devices page.
TEST_F(StreamsPageTest, ADeviceThatCannotBeReadIsLeftOutAndTheOthersShow)
{
    Scripted().devices = {DeviceRecord(7, 0, "Studio"), DeviceRecord(8, 1, "Mobile"), DeviceRecord(9, 2, "Desk")};
    Scripted().streamStatus = {{7, {0, Connected(1, 48000, {48000}), {}, {}, {}}}, {8, {}},
                               {9, {0, {}, Connected(2, 48000, {48000}), {}, {}}}};
    // Fails the reads for this one id while the device list still names it, so the page learns of
    // the device but cannot fill its row.
    Scripted().failId[8] = ZEL_USB_STATUS_NOT_FOUND;
    Start();
    EXPECT_EQ(RowsShown(), (Rows{{"Studio", "connected (1)", "", "", ""}, {"Desk", "", "connected (2)", "", ""}}));
    // Row numbers count the rows shown, not the devices listed: with "Mobile" left out, row 1 is
    // "Desk", the third device. Its stream number 2 in the details proves that the selection leads
    // to the right device.
    cpl.user.SelectListRow(page, IDC_STREAM_LIST, 1);
    EXPECT_EQ(Details(), "\nAudioInPlug: successfully connected\n   Isochronous stream number: 2\n   "
                         "Supported sampling rates (Hz): [48000]  \n\n");
    EXPECT_EQ(cpl.Quit(*program), 0u);
}

class StreamsPageRealDriverTest : public RealDriverCplTest {};

// The counterpart to the scripted cases: the row must come from a device the real driver found.
TEST_F(StreamsPageRealDriverTest, TheDevicesPlugsNeverConnectOrFailSoItsColumnsAndDetailsAreEmpty)
{
    PlugAndStart();
    cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Streams");
    HWND page = cpl.Page(IDD_PAGE_STREAMS);
    std::string nickname;
    // The expected name is taken from the driver through the client's handle, so the test does not
    // depend on what the plugged device is called.
    InClient([&](CZeluUsbDriver& driver) {
        ZEL_USB_DEVICE_LIST list{};
        ASSERT_EQ(driver.GetDeviceList(&list), 0u);
        ZEL_USB_DEVICE_PROPERTIES device{};
        // A failed ASSERT in here leaves only the lambda; the check for an empty nickname below
        // then stops the test itself.
        ASSERT_EQ(driver.GetDeviceProperties(&list.DeviceIds[0], &device), 0u);
        nickname = device.Nickname;
    });
    ASSERT_FALSE(nickname.empty());
    EXPECT_EQ(CplProgram::Rows(page, IDC_STREAM_LIST, 5), (Rows{{nickname, "", "", "", ""}}));
    cpl.user.SelectListRow(page, IDC_STREAM_LIST, 0);
    // Three breaks, not an empty text: the status was read, and its four plugs had nothing to
    // report.
    EXPECT_EQ(CplProgram::Text(page, IDC_STREAM_DETAILS), "\n\n\n");
}

}  // namespace
