// The Devices page on the scriptable control device: the rows in the driver's order, the buttons,
// the ranking and its Apply, and the renaming of a device.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptedCplTest.h"

using namespace cpltest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Scripted() holds the state the control device answers from and the log of requests it received.
// A test fills that state, starts the panel through StartWith, acts through cpl.user, then checks
// the page's controls for what the user sees and the log for what reached the driver. Later
// changes to the scripted state show on the page once a queued event makes it refresh.
class DevicesPageTest : public ScriptedCplTest {
protected:
    // The devices must be in place before Start, which lets the panel read them while it settles.
    // The log is cleared last, so a test counts just the requests its own actions cause. ASSERT_NE
    // requires this helper to return void.
    void StartWith(std::vector<ZEL_USB_DEVICE_PROPERTIES> devices)
    {
        Scripted().devices = std::move(devices);
        program = &cpl.Start("");
        page = cpl.Page(IDD_PAGE_DEVICES);
        ASSERT_NE(page, nullptr);
        control->ClearLog();
    }
    void StartWithThree()
    {
        // Ids 7 to 9 differ from the ranks and row numbers 0 to 2, so a mix-up of id, rank and row
        // fails a test.
        ZEL_USB_DEVICE_PROPERTIES a = DeviceRecord(7, 0, "Alpha"), b = DeviceRecord(8, 1, "Beta"),
                                  c = DeviceRecord(9, 2, "Gamma");
        std::strcpy(a.SerialNumber, "SN-A");
        std::strcpy(b.SerialNumber, "SN-B");
        std::strcpy(c.SerialNumber, "SN-C");
        StartWith({a, b, c});
    }

    // One entry per row from the top, with the nickname in column 0 and the serial number in
    // column 1; Names()[2][0] is the third row's nickname.
    Rows Names() const
    {
        Rows rows = CplProgram::Rows(page, IDC_DEVICE_LIST, 2);
        return rows;
    }
    // The device records the page sent, in order.
    static std::vector<ZEL_USB_DEVICE_PROPERTIES> SentDevices()
    {
        std::vector<ZEL_USB_DEVICE_PROPERTIES> sent;
        for (const LoggedRequest& request : Scripted().log)
            if (request.code == IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES) {
                EXPECT_EQ(request.input.size(), sizeof(ZEL_USB_DEVICE_PROPERTIES));
                ZEL_USB_DEVICE_PROPERTIES record{};
                // Copying the smaller of both sizes keeps within the logged bytes and the record;
                // after a short request the rest of the record stays zero.
                std::memcpy(&record, request.input.data(), std::min(request.input.size(), sizeof(record)));
                sent.push_back(record);
            }
        return sent;
    }
    // Counts from the last ClearLog on.
    static size_t Count(uint32_t code)
    {
        return static_cast<size_t>(std::count_if(Scripted().log.begin(), Scripted().log.end(),
                                                 [&](const LoggedRequest& r) { return r.code == code; }));
    }
    // Opens the name dialog on `row` and answers it: OK with `name`, or Cancel.
    void Rename(int row, const std::string* name)
    {
        // The Edit button is disabled without a selection, so the row has to be selected first.
        cpl.user.SelectListRow(page, IDC_DEVICE_LIST, row);
        cpl.user.Click(page, IDC_DEVICE_EDIT);
        HWND dialog = FindWindowA(nullptr, "Edit Device Name");
        ASSERT_NE(dialog, nullptr);
        if (name) {
            cpl.user.Type(dialog, IDC_DEVICE_NAME_EDIT, *name);
            cpl.user.Click(dialog, IDOK);
        } else {
            cpl.user.Click(dialog, IDCANCEL);
        }
        // The closing of the dialog and the request that follows need machine time; callers read
        // the log right after this returns.
        machine.RunUntilIdle();
        EXPECT_FALSE(IsWindow(dialog));
    }

    HWND page = nullptr;
};

TEST_F(DevicesPageTest, RowsShowNicknamesAndSerialNumbersInTheDriversOrderAndTheCount)
{
    StartWithThree();
    EXPECT_EQ(Names(), (Rows{{"Alpha", "SN-A"}, {"Beta", "SN-B"}, {"Gamma", "SN-C"}}));
    EXPECT_EQ(cpl.Pane(1), "3 Device(s) connected.");
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_DEVICE_APPLY));
    EXPECT_EQ(CplProgram::Text(page, IDC_DEVICE_HINT),
              "Use Up and Down buttons to change device ranking and press Apply to store settings.\n"
              "Device ranking defines the order of channels shown in ASIO hosts.");
}

TEST_F(DevicesPageTest, TheButtonsFollowTheSelection)
{
    struct Case {
        const char* what;
        int devices;
        int select;  // -1: none
        // Edit needs a selected row, Up a row above it, Down a row below it, and the hint a
        // selection among at least two devices. With three devices and row 2 selected, that gives
        // edit, up and hint but no down.
        bool edit, up, down, hint;
    } const cases[] = {
        {"one device, none selected", 1, -1, false, false, false, false},
        {"one device, selected", 1, 0, true, false, false, false},
        {"three, none selected", 3, -1, false, false, false, false},
        {"three, the first", 3, 0, true, false, true, true},
        {"three, the middle", 3, 1, true, true, true, true},
        {"three, the last", 3, 2, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZEL_USB_DEVICE_PROPERTIES> devices;
        for (int i = 0; i < c.devices; ++i)
            devices.push_back(DeviceRecord(7 + i, i, ("Device " + std::to_string(i)).c_str()));
        Scripted().devices = devices;
        // The first case starts the panel; the later ones keep it running and make it read the
        // replaced list through a configuration event.
        if (!program)
            StartWith(devices);
        else
            control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        // The refresh has to be over before a row is selected, or the selection would be made on
        // the previous case's rows.
        machine.RunUntilIdle();
        if (c.select >= 0)
            cpl.user.SelectListRow(page, IDC_DEVICE_LIST, c.select);
        else
            cpl.user.ClearListSelection(page, IDC_DEVICE_LIST);
        EXPECT_EQ(CplProgram::Enabled(page, IDC_DEVICE_EDIT), c.edit);
        EXPECT_EQ(CplProgram::Enabled(page, IDC_DEVICE_UP), c.up);
        EXPECT_EQ(CplProgram::Enabled(page, IDC_DEVICE_DOWN), c.down);
        EXPECT_EQ(CplProgram::Shown(page, IDC_DEVICE_HINT), c.hint);
    }
}

TEST_F(DevicesPageTest, MovingTheSecondRowUpAndApplyingRanksTheRowsInDisplayOrder)
{
    StartWithThree();
    cpl.user.SelectListRow(page, IDC_DEVICE_LIST, 1);
    cpl.user.Click(page, IDC_DEVICE_UP);
    // Nothing goes to the driver before Apply.
    EXPECT_TRUE(control->Codes().empty());
    // Up swaps the selected row 1 with row 0, on the page alone.
    EXPECT_EQ(Names(), (Rows{{"Beta", "SN-B"}, {"Alpha", "SN-A"}, {"Gamma", "SN-C"}}));
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_DEVICE_APPLY));

    cpl.user.Click(page, IDC_DEVICE_APPLY);
    const std::vector<ZEL_USB_DEVICE_PROPERTIES> sent = SentDevices();
    ASSERT_EQ(sent.size(), 3u);  // every cached record, in the cache's order
    EXPECT_EQ(sent[0].DeviceId, 7u);
    // Ranks come from the display rows while the records go out in cache order: Alpha, first in
    // the cache, now stands in row 1 and is sent with rank 1, and Beta from row 0 with rank 0.
    EXPECT_EQ(sent[0].Rank, 1u);
    EXPECT_EQ(sent[1].DeviceId, 8u);
    EXPECT_EQ(sent[1].Rank, 0u);
    EXPECT_EQ(sent[2].DeviceId, 9u);
    EXPECT_EQ(sent[2].Rank, 2u);
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_DEVICE_APPLY));
    // The page re-reads the driver's order, and the channel pages, which name the devices, re-read.
    EXPECT_EQ(Count(IOCTL_ZEL_USB_GET_DEVICE_LIST), 1u);
    EXPECT_EQ(Count(IOCTL_ZEL_USB_GET_CHANNEL_LIST), 2u);
}

TEST_F(DevicesPageTest, MovesNotAppliedAreDroppedByARefreshAndApplyStaysEnabled)
{
    StartWithThree();
    cpl.user.SelectListRow(page, IDC_DEVICE_LIST, 0);
    cpl.user.Click(page, IDC_DEVICE_DOWN);
    // The second click needs no new selection because the selection moves along with the row. Had
    // it stayed on row 0, this click would have moved Beta down and left Gamma last.
    cpl.user.Click(page, IDC_DEVICE_DOWN);
    EXPECT_EQ(Names()[2][0], "Alpha");
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_EQ(Names(), (Rows{{"Alpha", "SN-A"}, {"Beta", "SN-B"}, {"Gamma", "SN-C"}}));
    // The refresh puts the rows back but leaves the button alone, so an enabled Apply does not
    // prove that the rows differ from the driver's order.
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_DEVICE_APPLY));
    EXPECT_TRUE(SentDevices().empty());
}

TEST_F(DevicesPageTest, RenamingStoresAtMost39CharactersAndCancelSendsNothing)
{
    StartWithThree();
    // 45 typed characters are cut to 39, which with the terminator makes 40.
    const std::string longName(45, 'n');
    Rename(1, &longName);
    std::vector<ZEL_USB_DEVICE_PROPERTIES> sent = SentDevices();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].DeviceId, 8u);
    EXPECT_EQ(std::string(sent[0].Nickname), std::string(39, 'n'));
    // The list shows the shortened name, the same text that was sent.
    EXPECT_EQ(Names()[1][0], std::string(39, 'n'));

    // The first rename's record is still in the log and would be taken for one sent by the
    // cancelled dialog.
    control->ClearLog();
    Rename(0, nullptr);
    EXPECT_TRUE(SentDevices().empty());

    // A double click on an empty part of the list, with no row selected, opens nothing.
    cpl.user.ClearListSelection(page, IDC_DEVICE_LIST);
    cpl.user.DoubleClickListRow(page, IDC_DEVICE_LIST, -1);
    EXPECT_EQ(FindWindowA(nullptr, "Edit Device Name"), nullptr);
    // A double click on a row opens the dialog on it.
    cpl.user.DoubleClickListRow(page, IDC_DEVICE_LIST, 2);
    HWND dialog = FindWindowA(nullptr, "Edit Device Name");
    ASSERT_NE(dialog, nullptr);
    // The dialog opens with the row's present nickname filled in.
    EXPECT_EQ(CplProgram::Text(dialog, IDC_DEVICE_NAME_EDIT), "Gamma");
    cpl.user.Click(dialog, IDCANCEL);
}

TEST_F(DevicesPageTest, RenamingKeepsARankingMadeElsewhereSinceTheLastRefresh)
{
    StartWithThree();
    // Another program ranks Gamma first; no event has reached this panel yet.
    Scripted().devices[2].Rank = 0;
    // The driver now ranks Alpha 1, Beta 2 and Gamma 0, while the page still holds 0, 1 and 2.
    Scripted().devices[0].Rank = 1;
    Scripted().devices[1].Rank = 2;
    const std::string name = "Renamed";
    // Row 0 is still Alpha, as the page has not been refreshed.
    Rename(0, &name);
    const std::vector<ZEL_USB_DEVICE_PROPERTIES> sent = SentDevices();
    ASSERT_EQ(sent.size(), 1u);
    // The device is read again before the name is stored. Sending the cached record instead would
    // put Alpha back to rank 0 and undo part of the other program's ranking.
    EXPECT_EQ(sent[0].DeviceId, 7u);
    EXPECT_EQ(sent[0].Rank, 1u);  // the driver's rank, not the cached 0
    EXPECT_STREQ(sent[0].Nickname, "Renamed");
}

// The device cannot be read again before the rename: the name still goes, with the rank the
// page holds.
TEST_F(DevicesPageTest, ARenameWhoseDeviceCannotBeReadAgainIsSentWithThePagesRank)
{
    StartWithThree();
    // failId is keyed by device id, so device 8 fails while the other two still answer.
    Scripted().failId[8] = ZEL_USB_STATUS_NOT_FOUND;
    const std::string name = "Renamed";
    Rename(1, &name);
    const std::vector<ZEL_USB_DEVICE_PROPERTIES> sent = SentDevices();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].DeviceId, 8u);
    // Beta's rank from the start, the one the page had read before the failure.
    EXPECT_EQ(sent[0].Rank, 1u);
    EXPECT_STREQ(sent[0].Nickname, "Renamed");
}

TEST_F(DevicesPageTest, AnUnreadableListShowsNoRowsAndNoDevices)
{
    StartWithThree();
    // With the middle of three rows selected, all three buttons and the hint are on, so the checks
    // below see them go off.
    cpl.user.SelectListRow(page, IDC_DEVICE_LIST, 1);
    Scripted().failCode[IOCTL_ZEL_USB_GET_DEVICE_LIST] = ZEL_USB_STATUS_NOT_OPEN;
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_TRUE(Names().empty());
    // The count follows the emptied list and does not keep the last good value of 3.
    EXPECT_EQ(cpl.Pane(1), "0 Device(s) connected.");
    for (int id : {IDC_DEVICE_EDIT, IDC_DEVICE_UP, IDC_DEVICE_DOWN})
        EXPECT_FALSE(CplProgram::Enabled(page, id)) << id;
    EXPECT_FALSE(CplProgram::Shown(page, IDC_DEVICE_HINT));
}

}  // namespace
