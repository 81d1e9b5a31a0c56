// The Synchronisation page on the scriptable control device: the rate-selection mode, the rate
// list and its Apply, and the clock source of the first device.
#include <cstring>
#include <string>
#include <vector>

#include "ScriptedCplTest.h"

using namespace cpltest;

namespace {

ZEL_USB_CLOCK_SOURCE Source(uint32_t id, const char* name)
{
    ZEL_USB_CLOCK_SOURCE source{0, id, {}};
    std::strncpy(source.Name, name, sizeof(source.Name) - 1);
    return source;
}

class SyncPageTest : public ScriptedCplTest {
protected:
    void Start()
    {
        program = &cpl.Start("");
        cpl.user.SelectTreeItem(cpl.View(), IDC_PAGE_TREE, "Synchronisation");
        page = cpl.Page(IDD_PAGE_SYNC);
        ASSERT_NE(page, nullptr);
        control->ClearLog();
    }
    void TearDown() override
    {
        if (program && !platform::win32::HasEnded(*program)) {
            EXPECT_EQ(cpl.Quit(*program), 0u);
        }
        ScriptedCplTest::TearDown();
    }
    static std::vector<LoggedRequest> Sent(uint32_t code)
    {
        std::vector<LoggedRequest> sent;
        for (const LoggedRequest& r : Scripted().log)
            if (r.code == code)
                sent.push_back(r);
        return sent;
    }
    // Clicks Apply of the rate and lets the set's settling time pass.
    void ApplyRate()
    {
        cpl.user.Click(page, IDC_SYNC_APPLY_RATE);
        machine.RunFor(platform::Milliseconds(2000));
        machine.RunUntilIdle();
    }

    platform::Process* program = nullptr;
    HWND page = nullptr;
};

TEST_F(SyncPageTest, RatesStandInTheDriversOrderAndAutomaticModeShowsTheCurrentRateDisabled)
{
    Scripted().rates = {0, 176400, 4, {48000, 44100, 176400, 88200}};
    Scripted().rateMode.SampleRateSelectionMode = ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC;
    Start();
    EXPECT_EQ(ComboItems(page, IDC_SYNC_RATE_LIST), (std::vector<std::string>{"48.0 kHz", "44.1 kHz", "176.4 kHz", "88.2 kHz"}));
    EXPECT_EQ(ComboSelection(page, IDC_SYNC_RATE_LIST), 2);
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_RATE_LIST));
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_SYNC_AUTOMATIC), static_cast<UINT>(BST_CHECKED));
    for (int id : {IDC_SYNC_APPLY_MODE, IDC_SYNC_APPLY_RATE, IDC_SYNC_APPLY_SOURCE})
        EXPECT_FALSE(CplProgram::Enabled(page, id)) << id;
    for (int id : {IDC_SYNC_PC_MASTER, IDC_SYNC_DEVICE_MASTER, IDC_SYNC_APPLY_MASTER})
        EXPECT_FALSE(CplProgram::Shown(page, id)) << id;

    // Manual mode applied: the list is usable at once.
    cpl.user.PickRadio(page, IDC_SYNC_MANUAL);
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_SYNC_APPLY_MODE));
    // The scripted driver answers the set without storing it: it holds the mode the set brings.
    Scripted().rateMode.SampleRateSelectionMode = ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL;
    cpl.user.Click(page, IDC_SYNC_APPLY_MODE);
    const std::vector<LoggedRequest> sent = Sent(IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE);
    ASSERT_EQ(sent.size(), 1u);
    ZEL_USB_SAMPLE_RATE_MODE mode{};
    std::memcpy(&mode, sent[0].input.data(), std::min(sent[0].input.size(), sizeof(mode)));
    EXPECT_EQ(mode.SampleRateSelectionMode, ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL);
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_APPLY_MODE));
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_SYNC_RATE_LIST));
}

TEST_F(SyncPageTest, ARefusedRateSaysWhyAndKeepsApplyEnabled)
{
    struct Case {
        const char* what;
        uint32_t status;  // 0: accepted
        const char* text;
    } const cases[] = {
        {"streaming", ZEL_USB_STATUS_STREAMING_IN_PROGRESS, "Select Sample Rate failed, Audio Streaming is in progress."},
        {"other", ZEL_USB_STATUS_NOT_FOUND, "Select Sample Rate failed."},
        {"accepted", 0, nullptr},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted().failCode.clear();
        if (c.status)
            Scripted().failCode[IOCTL_ZEL_USB_SET_SAMPLE_RATE] = c.status;
        control->ClearLog();
        cpl.user.SelectComboEntry(page, IDC_SYNC_RATE_LIST, 2);
        ASSERT_TRUE(CplProgram::Enabled(page, IDC_SYNC_APPLY_RATE));
        const size_t prompts = cpl.user.Prompts().size();
        if (c.text)
            cpl.user.AnswerNextMessageBox(IDOK);
        ApplyRate();
        const std::vector<LoggedRequest> sent = Sent(IOCTL_ZEL_USB_SET_SAMPLE_RATE);
        ASSERT_EQ(sent.size(), 1u);
        uint32_t rate = 0;
        std::memcpy(&rate, sent[0].input.data() + sent[0].input.size() - sizeof(rate), sizeof(rate));
        EXPECT_EQ(rate, 96000u);
        ASSERT_EQ(cpl.user.Prompts().size(), prompts + (c.text ? 1 : 0));
        if (c.text) {
            EXPECT_EQ(cpl.user.Prompts().back().caption, "Error");
            EXPECT_EQ(cpl.user.Prompts().back().text, c.text);
            EXPECT_EQ(cpl.user.Prompts().back().style, static_cast<UINT>(MB_OK));
        }
        EXPECT_EQ(CplProgram::Enabled(page, IDC_SYNC_APPLY_RATE), c.status != 0);
    }
}

TEST_F(SyncPageTest, TheClockSourceGoesOnlyToTheFirstDevice)
{
    Scripted().devices = {DeviceRecord(7, 0, "Studio"), DeviceRecord(8, 1, "Mobile")};
    ZEL_USB_DEVICE_SYNCH_MODE_INFO first{};
    first.DeviceId = 7;
    first.NumberOfClockSources = 2;
    first.ClockSources[0] = Source(0x10, "Internal");
    first.ClockSources[1] = Source(0x11, "S/PDIF");
    first.CurrentClockSource = first.ClockSources[0];
    ZEL_USB_DEVICE_SYNCH_MODE_INFO second{};  // a device without clock sources
    second.DeviceId = 8;
    Scripted().synchModes = {{7, first}, {8, second}};
    Start();
    EXPECT_EQ(ComboItems(page, IDC_SYNC_SOURCE_LIST), (std::vector<std::string>{"Internal", "S/PDIF"}));
    EXPECT_EQ(ComboSelection(page, IDC_SYNC_SOURCE_LIST), 0);

    cpl.user.SelectComboEntry(page, IDC_SYNC_SOURCE_LIST, 1);
    cpl.user.Click(page, IDC_SYNC_APPLY_SOURCE);
    // Each set restarts all devices: one for the device whose source changed, none with a clock id
    // 0 for the device that has no source.
    const std::vector<LoggedRequest> sent = Sent(IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].input.size(), ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH);
    uint32_t words[3] = {};
    std::memcpy(words, sent[0].input.data(), sizeof(words));
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[2], 0x11u);
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_APPLY_SOURCE));
}

TEST_F(SyncPageTest, ARefusedSourceSaysWhyAndADeviceWithoutSourcesLeavesTheListEmpty)
{
    Scripted().devices = {DeviceRecord(7, 0, "Studio")};
    ZEL_USB_DEVICE_SYNCH_MODE_INFO info{};
    info.DeviceId = 7;
    info.NumberOfClockSources = 2;
    info.ClockSources[0] = Source(0x10, "Internal");
    info.ClockSources[1] = Source(0x11, "S/PDIF");
    Scripted().synchModes = {{7, info}};
    Start();
    EXPECT_EQ(ComboSelection(page, IDC_SYNC_SOURCE_LIST), -1);  // no current source
    Scripted().failCode[IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE] = ZEL_USB_STATUS_STREAMING_IN_PROGRESS;
    cpl.user.SelectComboEntry(page, IDC_SYNC_SOURCE_LIST, 1);
    cpl.user.AnswerNextMessageBox(IDOK);
    cpl.user.Click(page, IDC_SYNC_APPLY_SOURCE);
    EXPECT_EQ(cpl.user.Prompts().back().text, "Select Clock Source failed, Audio Streaming is in progress.");
    EXPECT_TRUE(CplProgram::Enabled(page, IDC_SYNC_APPLY_SOURCE));

    Scripted().synchModes[7].NumberOfClockSources = 0;
    control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
    machine.RunUntilIdle();
    EXPECT_TRUE(ComboItems(page, IDC_SYNC_SOURCE_LIST).empty());
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_SOURCE_LIST));
    EXPECT_FALSE(CplProgram::Enabled(page, IDC_SYNC_APPLY_SOURCE));
}

}  // namespace
