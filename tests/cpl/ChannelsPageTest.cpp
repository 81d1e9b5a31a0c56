// The Input Channels and Output Channels pages: on the real driver with the default device, the
// display-name preview against the names the driver gives ASIO hosts, the shared prepend choice
// and the renaming of a channel; on the scriptable control device, the states the real driver
// cannot reach (a channel whose device cannot be read, an unreadable list, a prepend read or set
// that fails).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DlgPgChannels.h"
#include "RealDriverCplTest.h"
#include "ScriptedCplTest.h"
#include "platform/gui/Rendering.h"

using namespace cpltest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Positions within one row of Rows, in the order of the list's columns. The enum is unscoped so
// that its values can be used directly as subscripts.
enum Column { kDevice, kChannel, kDisplay };

bool Checked(HWND page) { return IsDlgButtonChecked(page, IDC_PREPEND_DEVICE_NAME) == BST_CHECKED; }

// Opens the name dialog of `titled` from `id` on the selected row of `list`, types `name` and OKs it.
// The panel's requests may wait for the real driver's mutex while its streams run: each action
// lets machine time pass.
void Rename(CplProgram& cpl, HWND page, int list, int row, int edit, const char* title, int field,
            const std::string& name)
{
    // The row comes first because the edit button stays disabled until a channel is selected.
    cpl.user.SelectListRow(page, list, row);
    cpl.Settle();
    cpl.user.Click(page, edit);
    cpl.Settle();
    // The dialog is found among the top-level windows by its title alone, so the title passed in
    // must match exactly.
    HWND dialog = FindWindowA(nullptr, title);
    // Leaves Rename only: the calling test is marked as failed but goes on with its next line.
    ASSERT_NE(dialog, nullptr);
    cpl.user.Type(dialog, field, name);
    cpl.user.Click(dialog, IDOK);
    cpl.Settle();
    // OK must have destroyed the dialog by now; one left open would also be found by the next
    // search for its title.
    EXPECT_FALSE(IsWindow(dialog));
}

class ChannelsPageTest : public RealDriverCplTest {
protected:
    // Both pages are made from the same dialog template, so the second argument tells them apart:
    // 0 is the input page and 1 the output page.
    HWND Inputs() const { return cpl.Page(IDD_PAGE_CHANNELS, 0); }
    HWND Outputs() const { return cpl.Page(IDD_PAGE_CHANNELS, 1); }
    static Rows RowsOf(HWND page) { return CplProgram::Rows(page, IDC_CHANNEL_LIST, 3); }

    // The name the driver gives ASIO hosts for the first input channel.
    std::string DriverDisplayName()
    {
        // Stays empty if a request in the callback fails, because an ASSERT there leaves only the
        // lambda. The caller's comparison then fails as well.
        std::string name;
        InClient([&](CZeluUsbDriver& driver) {
            ZEL_USB_CHANNEL_LISTS lists{};
            ASSERT_EQ(driver.GetChannelList(&lists), 0u);
            ZEL_USB_ASIO_CHANNEL_INFO info{};
            // Goes through the raw control code with a 4-byte channel id in and the whole record
            // out, the exact lengths the control device asks for.
            ASSERT_EQ(driver.DeviceControl(IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, &lists.InputChannelIds[0],
                                           sizeof(uint32_t), &info, sizeof(info)),
                      0u);
            // The length is bounded by the array, so a name that fills it without a terminating
            // zero is not read past its end.
            name.assign(info.DisplayName, strnlen(info.DisplayName, sizeof(info.DisplayName)));
        });
        return name;
    }
    uint32_t DriverPrepend()
    {
        // Starts as neither 0 nor 1, so a call that writes nothing can't pass for a valid choice.
        uint32_t prepend = 0xDEAD;
        InClient([&](CZeluUsbDriver& driver) { EXPECT_EQ(driver.GetPrependDeviceName(&prepend), 0u); });
        return prepend;
    }
};

// The cases run in order on one open panel, and names and choice carry over from one to the next.
// That is why a case sets the device name, the channel name and the box before it looks at the
// result.
TEST_F(ChannelsPageTest, ThePreviewIsTheNameTheDriverGivesAsioHostsCutTo32AndBothPagesShareTheChoice)
{
    struct Case {
        const char* what;
        bool prepend;
        std::string device, channel;
        // Cut to 32 characters after joining: "Studio Interface Number Two" has 27, " - " makes
        // 30, which leaves room for "Mi".
        std::string preview;  // of the first input channel
        // Storing and previewing cut separately: 50 characters are stored as 39, and the preview
        // shows 32 of those.
        std::string stored;   // the channel name the driver kept
    } const cases[] = {
        {"prepend on", true, "Studio", "Mic 1", "Studio - Mic 1", "Mic 1"},
        {"prepend off", false, "Studio", "Mic 1", "Mic 1", "Mic 1"},
        {"prepend on, cut to 32", true, "Studio Interface Number Two", "Mic 1", "Studio Interface Number Two - Mi",
         "Mic 1"},
        {"prepend off, a 50-character name stored as 39 and cut to 32", false, "Studio", std::string(50, 'm'),
         std::string(32, 'm'), std::string(39, 'm')},
    };
    PlugAndStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND devices = cpl.Page(IDD_PAGE_DEVICES);
        cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Devices");
        cpl.Settle();
        Rename(cpl, devices, IDC_DEVICE_LIST, 0, IDC_DEVICE_EDIT, "Edit Device Name", IDC_DEVICE_NAME_EDIT,
               c.device);
        cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Input Channels");
        cpl.Settle();
        Rename(cpl, Inputs(), IDC_CHANNEL_LIST, 0, IDC_CHANNEL_EDIT, "Edit Channel Name",
               IDC_CHANNEL_NAME_EDIT, c.channel);
        cpl.user.Check(Inputs(), IDC_PREPEND_DEVICE_NAME, c.prepend);
        cpl.Settle();

        const Rows inputs = RowsOf(Inputs());
        // The lines below read the first row, so an empty list has to stop the test.
        ASSERT_FALSE(inputs.empty());
        EXPECT_EQ(inputs[0][kDevice], c.device);
        EXPECT_EQ(inputs[0][kChannel], c.stored);
        EXPECT_EQ(inputs[0][kDisplay], c.preview);
        // What ASIO hosts get begins with the preview (the driver's own limit is longer).
        EXPECT_EQ(DriverDisplayName().substr(0, CDlgPgChannels::kDisplayNameLength), c.preview);
        EXPECT_EQ(DriverPrepend(), c.prepend ? 1u : 0u);

        // The Output Channels page ticks with it and names its channels the same way.
        EXPECT_EQ(Checked(Outputs()), c.prepend);
        const Rows outputs = RowsOf(Outputs());
        ASSERT_FALSE(outputs.empty());
        // The output channels were not renamed, so the expected text is built from the channel
        // name in the row itself. The new device name must still have reached this page.
        for (const std::vector<std::string>& row : outputs) {
            EXPECT_EQ(row[kDevice], c.device);
            const std::string expected = (c.prepend ? c.device + " - " : std::string()) + row[kChannel];
            EXPECT_EQ(row[kDisplay], expected.substr(0, CDlgPgChannels::kDisplayNameLength));
        }
    }
}

TEST_F(ChannelsPageTest, TheSelectedChannelShowsItsHardwareNameAfterABlankAndEnablesItsEditing)
{
    PlugAndStart();
    cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Output Channels");
    cpl.Settle();
    HWND page = Outputs();
    ASSERT_EQ(cpl.VisiblePage(), IDD_PAGE_CHANNELS);
    // Row 1 is selected below, so two channels are needed.
    ASSERT_GE(RowsOf(page).size(), 2u);
    for (int id : {IDC_CHANNEL_EDIT, IDC_HARDWARE_NAME_LABEL, IDC_HARDWARE_NAME})
        EXPECT_FALSE(CplProgram::Enabled(page, id)) << id;
    EXPECT_EQ(CplProgram::Text(page, IDC_HARDWARE_NAME), "");

    cpl.user.SelectListRow(page, IDC_CHANNEL_LIST, 1);
    cpl.Settle();
    std::string hardware;
    InClient([&](CZeluUsbDriver& driver) {
        ZEL_USB_CHANNEL_LISTS lists{};
        ASSERT_EQ(driver.GetChannelList(&lists), 0u);
        ZEL_USB_CHANNEL_PROPERTIES channel{};
        // Takes the id at the same index as the selected row, so the test relies on the page
        // listing channels in the driver's order.
        ASSERT_EQ(driver.GetChannelProperties(&lists.OutputChannelIds[1], &channel), 0u);
        hardware = channel.HardwareName;
    });
    // Without this, an empty hardware name would let a page that shows just the blank pass.
    ASSERT_FALSE(hardware.empty());
    EXPECT_EQ(CplProgram::Text(page, IDC_HARDWARE_NAME), " " + hardware);
    for (int id : {IDC_CHANNEL_EDIT, IDC_HARDWARE_NAME_LABEL, IDC_HARDWARE_NAME})
        EXPECT_TRUE(CplProgram::Enabled(page, id)) << id;

    // Cancel leaves the name and the selection.
    const Rows before = RowsOf(page);
    cpl.user.Click(page, IDC_CHANNEL_EDIT);
    cpl.Settle();
    HWND dialog = FindWindowA(nullptr, "Edit Channel Name");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(CplProgram::Text(dialog, IDC_CHANNEL_NAME_EDIT), before[1][kChannel]);
    cpl.user.Type(dialog, IDC_CHANNEL_NAME_EDIT, "Never stored");
    cpl.user.Click(dialog, IDCANCEL);
    cpl.Settle();
    // Compares all rows, so a change to another channel would show too. The hardware name on the
    // next line proves that the selection survived.
    EXPECT_EQ(RowsOf(page), before);
    EXPECT_EQ(CplProgram::Text(page, IDC_HARDWARE_NAME), " " + hardware);
}

class ChannelsPageScriptedTest : public ScriptedCplTest {
protected:
    // Call this after filling Scripted(), since the panel reads devices, channels and the prepend
    // choice while it sets up. The log is cleared at the end, so that later checks see just the
    // requests caused by the test's own actions.
    void Start()
    {
        program = &cpl.Start("");
        inputs = cpl.Page(IDD_PAGE_CHANNELS, 0);
        outputs = cpl.Page(IDD_PAGE_CHANNELS, 1);
        ASSERT_NE(inputs, nullptr);
        ASSERT_NE(outputs, nullptr);
        cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Input Channels");
        control->ClearLog();
    }
    static size_t Count(uint32_t code)
    {
        // count_if returns a signed difference, hence the cast.
        return static_cast<size_t>(std::count_if(Scripted().log.begin(), Scripted().log.end(),
                                                 [&](const LoggedRequest& r) { return r.code == code; }));
    }

    HWND inputs = nullptr, outputs = nullptr;
};

TEST_F(ChannelsPageScriptedTest, StatesTheRealDriverCannotReach)
{
    struct Case {
        const char* what;
        // Two ways to make a request fail with a chosen status: by control code, or by the device
        // or channel id it names. Id 8 is the device "Mobile" and 0x102 is the channel "In 2".
        std::map<uint32_t, uint32_t> failCode, failId;
        uint32_t prepend;  // what the driver holds
        Rows rows;         // of the Input Channels page
        bool checked;
        // Selecting row 1 in the cases with a channel left out is the point of them: that row
        // shows "In 3", which is the third record and not the second.
        int select;  // a row to select, -1: none
        std::string hardware;
    } const cases[] = {
        {"the driver's prepend choice at set-up", {}, {}, 1,
         Rows{{"Studio", "In 1", "Studio - In 1"}, {"Mobile", "In 2", "Mobile - In 2"}, {"Studio", "In 3", "Studio - In 3"}},
         true, -1, ""},
        {"a channel whose device cannot be read is left out", {}, {{8, ZEL_USB_STATUS_NOT_FOUND}}, 0,
         Rows{{"Studio", "In 1", "In 1"}, {"Studio", "In 3", "In 3"}}, false, 1, " HW In 3"},
        {"an unreadable channel is left out and the others show", {}, {{0x102, ZEL_USB_STATUS_NOT_FOUND}}, 0,
         Rows{{"Studio", "In 1", "In 1"}, {"Studio", "In 3", "In 3"}}, false, 1, " HW In 3"},
        {"an unreadable channel list", {{IOCTL_ZEL_USB_GET_CHANNEL_LIST, ZEL_USB_STATUS_NOT_OPEN}}, {}, 0, Rows{},
         false, -1, ""},
        {"an unreadable prepend choice keeps the box clear",
         {{IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME, ZEL_USB_STATUS_NOT_OPEN}}, {}, 1,
         Rows{{"Studio", "In 1", "In 1"}, {"Mobile", "In 2", "In 2"}, {"Studio", "In 3", "In 3"}}, false, -1, ""},
    };
    // A case starts its own panel, because the states under test arise during set-up, and quits it
    // before the next one begins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted().devices = {DeviceRecord(7, 0, "Studio"), DeviceRecord(8, 1, "Mobile")};
        Scripted().inputs = {ChannelRecord(0x101, 7, ZEL_USB_DIRECTION_INPUT, "In 1"),
                             ChannelRecord(0x102, 8, ZEL_USB_DIRECTION_INPUT, "In 2"),
                             ChannelRecord(0x103, 7, ZEL_USB_DIRECTION_INPUT, "In 3")};
        // A recognisable hardware name for the third channel, so the test can tell which record
        // the selected row led to.
        std::strcpy(Scripted().inputs[2].HardwareName, "HW In 3");
        Scripted().prependDeviceName = c.prepend;
        Scripted().failCode = c.failCode;
        Scripted().failId = c.failId;
        Start();
        EXPECT_EQ(CplProgram::Rows(inputs, IDC_CHANNEL_LIST, 3), c.rows);
        EXPECT_EQ(Checked(inputs), c.checked);
        EXPECT_EQ(Checked(outputs), c.checked);
        if (c.select >= 0)
            cpl.user.SelectListRow(inputs, IDC_CHANNEL_LIST, c.select);
        EXPECT_EQ(CplProgram::Text(inputs, IDC_HARDWARE_NAME), c.hardware);
        // Without a selection both the button and the hardware name must be disabled.
        EXPECT_EQ(CplProgram::Enabled(inputs, IDC_CHANNEL_EDIT), c.select >= 0);
        EXPECT_EQ(CplProgram::Enabled(inputs, IDC_HARDWARE_NAME), c.select >= 0);
        if (c.select >= 0) {  // the row's data names its record, not its position
            cpl.user.Click(inputs, IDC_CHANNEL_EDIT);
            HWND dialog = FindWindowA(nullptr, "Edit Channel Name");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(CplProgram::Text(dialog, IDC_CHANNEL_NAME_EDIT), c.rows[c.select][kChannel]);
            cpl.user.Click(dialog, IDCANCEL);
            machine.RunUntilIdle();
        }
        // Lets the panel shut down without the injected failures; the next case assigns its own.
        Scripted().failCode.clear();
        Scripted().failId.clear();
        EXPECT_EQ(cpl.Quit(*program), 0u);
    }
}

// Both pages list their channels under the three headings at their widths.
TEST_F(ChannelsPageScriptedTest, BothListsHaveTheirThreeColumns)
{
    Scripted().devices = {DeviceRecord(7, 0, "Studio")};
    Start();
    for (HWND page : {inputs, outputs}) {
        const std::string drawn = platform::gui::RenderText(GetDlgItem(page, IDC_CHANNEL_LIST));
        // Searches the text drawing of the list for its column line, so headings, order and widths
        // are checked together.
        EXPECT_NE(drawn.find("columns \"Device name\":160 \"Channel name\":160 \"ASIO display name\":180\n"),
                  std::string::npos)
            << drawn;
    }
}

TEST_F(ChannelsPageScriptedTest, TheBoxSendsTheChoiceOnceReloadsNothingAndARefusalKeepsTheUsersChoice)
{
    Start();
    // Set after Start, so that the refusal meets the user's click and not the set-up.
    Scripted().failCode[IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME] = ZEL_USB_STATUS_REGISTRY_ERROR;
    cpl.user.Check(inputs, IDC_PREPEND_DEVICE_NAME, true);
    // The whole log must be this one request, which proves both that the choice was sent once and
    // that no list was reloaded. As an ASSERT it also guarantees that log[0] exists below.
    ASSERT_EQ(control->Codes(), std::vector<uint32_t>{IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME});
    uint32_t sent = 0;
    std::memcpy(&sent, Scripted().log[0].input.data(), sizeof(sent));
    EXPECT_EQ(sent, 1u);
    EXPECT_TRUE(Checked(inputs));
    EXPECT_TRUE(Checked(outputs));
    // The other page already shows the new form of the name, although the driver refused the
    // choice and nothing was reloaded.
    EXPECT_EQ(CplProgram::Rows(outputs, IDC_CHANNEL_LIST, 3)[0][kDisplay], "Studio Interface - Out 1");

    // A refresh keeps the choice: the driver's is read only at set-up.
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    // The log still reaches back to the end of Start, so this covers the click as well as the
    // refresh.
    EXPECT_EQ(Count(IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME), 0u);
    EXPECT_TRUE(Checked(outputs));
    // The refreshed rows are still built with the user's choice, not with one read again from the
    // driver.
    EXPECT_EQ(CplProgram::Rows(inputs, IDC_CHANNEL_LIST, 3)[1][kDisplay], "Studio Interface - In 2");
}

}  // namespace
